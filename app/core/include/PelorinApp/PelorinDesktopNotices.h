#pragma once

#include <Vorn/PelorinTransaction.h>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// What the notices say of a peer transfer, read from its record once (the record's answers
// depend on the signed-in user and this device).
struct PelorinPeerTransactionFacts {
  uint32_t id_ = 0;
  QString meta_id;
  PelorinTransactionStatus status = PelorinTransactionStatusNew;
  QString status_text;
  bool from_device = false;
  bool to_device = false;
  bool receivable = false;
  bool sender_is_self = false;
  bool recipient_is_self = false;
  QString sender_fullname;
  QString recipient_fullname;
  QString other_user_fullname;
  QString recipient_device;
  bool has_canceler = false;
  bool canceler_is_self = false;
  QString canceler_fullname;
  QStringList files;
  // Why a failed transfer failed, where the core says (PelorinStatusInfoNoOtherDevice,
  // PelorinStatusInfoSourceMissing with the missing file's path as sent).
  int32_t status_info = 1;
  QString missing_file;
};

// What the notices say of a link.
struct PelorinLinkTransactionFacts {
  uint32_t id_ = 0;
  QString meta_id;
  PelorinTransactionStatus status = PelorinTransactionStatusNew;
  QString status_text;
  bool from_device = false;
  bool screenshot = false;
  QString name;
  bool folder = false;  // the link is of one folder
};

// One notice as the notifier builds it, before the desktop sees it.
struct PelorinDesktopNotice {
  enum class Sound { None, Incoming, Finished };
  QString title;
  QString text;
  Sound sound = Sound::None;
  // "transaction_id" or "link_id", and "pid", as numbers; empty for a notice nobody acts on.
  QVariantMap user_info;
  // The Accept and Snooze buttons of an incoming transfer.
  bool accept_buttons = false;

  bool operator==(const PelorinDesktopNotice&) const = default;
};

// The texts of the notices, one pure function per kind (the English texts are the lookup keys of
// the default table). Any thread.
namespace PelorinDesktopNotices {
// The user information of a transfer's or a link's notice, with this process's id.
QVariantMap transactionUserInfo(uint32_t transaction_id);
QVariantMap linkUserInfo(uint32_t link_id);

// The file name shown: a name whose base (less its extension; a leading dot starts no
// extension) has 16 characters or more keeps its first 15, widened to whole characters as the
// user sees them, then "...", then the extension without its dot.
QString truncateFilename(const QString& name);
// The file label of a transfer: its first file name (shortened from 19 characters on), or
// "%lu files".
QString fileLabel(const QStringList& files);

// The notice of a transfer's status, or none.
std::optional<PelorinDesktopNotice> statusNotice(const PelorinPeerTransactionFacts& transaction);
PelorinDesktopNotice acceptedNotice(const PelorinPeerTransactionFacts& transaction);
// The notice of a new link of this device, put on the clipboard as its upload started.
PelorinDesktopNotice linkNotice(const PelorinLinkTransactionFacts& link);
PelorinDesktopNotice linkFailedNotice();
// An action on a transfer or a link that the core refused: what the user did ("accept", "reject",
// "pause", "resume", "cancel", "delete"), the core's status, and what it was done to (a file
// label; empty for a link). `user_info` ties the notice to its transfer or link.
PelorinDesktopNotice actionFailedNotice(const QString& action, int32_t result, const QString& subject,
                                        QVariantMap user_info);
// Why the core refused an action, as a plain sentence that says what to do.
QString actionFailureReason(int32_t result);
PelorinDesktopNotice linkCopiedNotice(const PelorinLinkTransactionFacts& link);
PelorinDesktopNotice applicationUpdatedNotice(const QString& version);
PelorinDesktopNotice contactJoinedNotice(const QString& name, const QString& details);
PelorinDesktopNotice planChangedNotice(const QString& plan);
// No tray shows the program's icon: a start from the menu shows the panel. A click opens it.
PelorinDesktopNotice noTrayNotice();
}  // namespace PelorinDesktopNotices
