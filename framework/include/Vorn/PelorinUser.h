#pragma once

#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// One person of the service: the signed-in user, a contact, a favourite, the peer of a
// transfer or a user found by a lookup. Shared between the user manager's map (merged
// on the core's callback thread) and the views; fields are guarded by the record's mutex.
class PelorinUser {
 public:
  struct Init {
    uint32_t id_ = 0;
    bool status = false;
    QString fullname;
    QString handle;
    bool swagger = false;
    bool deleted = false;
    bool ghost = false;
    QString ghost_code;
    QString ghost_invitation_url;
    QString meta_id;
    QString phone_number;
  };

  explicit PelorinUser(const Init& init);
  static std::shared_ptr<PelorinUser> create(const Init& init) { return std::make_shared<PelorinUser>(init); }
  // A new "Unknown" user with identifier 0 on every call.
  static std::shared_ptr<PelorinUser> initNullUser();

  PelorinUser(const PelorinUser&) = delete;
  PelorinUser& operator=(const PelorinUser&) = delete;

  // Merges a newer record of the same user into this one.
  void updateWithUser(const PelorinUser& newer);

  uint32_t id_() const { return identifier_; }
  QString meta_id() const { return meta_id_; }
  QString fullname() const;
  // Only the signed-in user's own name can change locally.
  void setFullname(const QString& fullname);
  QString handle() const;
  bool status() const;
  void setStatus(bool online);
  bool swagger() const { return swagger_.load(); }
  bool favorite() const { return favorite_.load(); }
  void setFavorite(bool favorite);
  bool deleted() const { return deleted_.load(); }
  void setDeleted(bool deleted);
  // Counts the changes of any record's swagger, favourite or deleted flag in this process: a
  // reader that keeps copies of the flags reads them again when the count moved. Read it before
  // the flags.
  static uint64_t flagChanges();
  bool ghost() const;
  QString ghost_code() const;
  QString ghost_invitation_url() const;
  QString phone_number() const;
  QString ghost_identifier() const;
  void setGhost_identifier(const QString& identifier);

  // The identifier is the signed-in user's.
  bool is_self() const;
  // The user's picture from the avatar manager (main thread).
  QImage avatar() const;

  bool isEqual(const PelorinUser& other) const { return identifier_ == other.identifier_; }
  bool operator==(const PelorinUser& other) const { return isEqual(other); }
  size_t hash() const { return std::hash<uint32_t>()(identifier_); }
  QString description() const;

 private:
  mutable std::mutex mutex_;
  // A copy of a field read under the record's mutex.
  template <class T>
  T locked(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  const uint32_t identifier_;
  const QString meta_id_;
  QString fullname_;
  QString handle_;
  bool status_;
  // Read without the mutex: the user manager's searches and lists read them for every user.
  std::atomic<bool> swagger_;
  std::atomic<bool> favorite_ = false;
  std::atomic<bool> deleted_;
  static std::atomic<uint64_t> flag_changes_;
  bool ghost_;
  QString ghost_code_;
  QString ghost_invitation_url_;
  QString phone_number_;
  QString ghost_identifier_;
};

template <>
struct std::hash<PelorinUser> {
  size_t operator()(const PelorinUser& u) const noexcept { return u.hash(); }
};
