#pragma once

#include <Vorn/PelorinTransaction.h>

#include <QStringList>

#include <optional>

class PelorinUser;

// A transfer of files from one user to another user, or to one of the sender's devices.
class PelorinPeerTransaction : public PelorinTransaction {
 public:
  // The report as the core gives it: users by identifier, devices by identifier text,
  // the canceler by server identifier (empty when nobody canceled).
  struct Init {
    uint32_t id_ = 0;
    QString meta_id;
    PelorinTransactionStatus status = PelorinTransactionStatusNew;
    uint32_t sender = 0;
    QString sender_device;
    uint32_t recipient = 0;
    QString recipient_device;
    QStringList files;
    double mtime = 0;
    QString message;
    int64_t size = 0;
    bool directory = false;
    QString canceler;
    int32_t status_info = 1;
    // With PelorinStatusInfoSourceMissing: the sent file that was gone, its path as sent.
    QString missing_file;
  };

  explicit PelorinPeerTransaction(const Init& init);
  static std::shared_ptr<PelorinPeerTransaction> create(const Init& init) {
    return std::make_shared<PelorinPeerTransaction>(init);
  }

  // The signed-in user and device as the predicates below see them. A run of merges reads them
  // once (current()) and hands them to each; the forms without them read them per call.
  struct Self {
    uint32_t id = 0;
    QString device_id;
    static Self current();
  };

  // Merges a newer report of the same transfer into this record.
  void updateWithTransaction(const PelorinPeerTransaction& newer);
  // The same with the signed-in user and device given. Returns the status before and after.
  struct Merged {
    PelorinTransactionStatus before;
    PelorinTransactionStatus after;
  };
  Merged updateWithTransaction(const PelorinPeerTransaction& newer, const Self& self);

  bool directory() const { return directory_; }
  QStringList files() const { return fixedTexts(); }
  bool unread() const;
  void setUnread(bool unread);
  QString recipient_device() const;
  uint32_t sender_id() const { return sender_id_; }
  uint32_t recipient_id() const;
  std::optional<uint32_t> canceler_id() const;
  // The sent file that was gone when the transfer failed for it (status_info()
  // PelorinStatusInfoSourceMissing), its path as sent ("album/one.jpg"); empty otherwise.
  QString missing_file() const;

  // Users resolved through the user manager; null when it does not know them.
  std::shared_ptr<PelorinUser> sender() const;
  std::shared_ptr<PelorinUser> recipient() const;
  std::shared_ptr<PelorinUser> canceler() const;
  // The recipient when the signed-in user sent it, else the sender.
  std::shared_ptr<PelorinUser> other_user() const;
  // Identifier of other_user() without asking the user manager.
  uint32_t other_user_id() const;

  bool receivable() const;
  bool to_device() const;
  bool to_device(const Self& self) const;
  bool from_device() const override;
  bool from_device(const Self& self) const;
  bool concerns_device() const override;

  void locallyAccepted();
  void locallyRejected();
  void locallyCanceled();

  QString description() const override;

 private:
  // The merge of both updateWithTransaction forms.
  Merged merge(const PelorinPeerTransaction& newer, const Self& self);
  bool senderIsSelf() const;
  bool recipientIsSelf() const;

  // The fields a merge touches first; the canceler's identifier counts when has_canceler_ is set.
  const uint32_t sender_id_;
  uint32_t recipient_id_;
  uint32_t canceler_id_ = 0;
  bool has_canceler_ = false;
  bool unread_ = false;
  const bool directory_;
  // An interned text.
  const QString* recipient_device_;
  // Only a failed transfer has one: no text is kept for all the others.
  std::shared_ptr<const QString> missing_file_;
};
