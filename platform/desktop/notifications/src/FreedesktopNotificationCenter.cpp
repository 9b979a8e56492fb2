/*
 * Turns deliveries into Notify calls and keeps a registry that maps the centre's own ids to the
 * server's numbers. deliver hands out an id at once; send runs when the capabilities are known,
 * and the reply to Notify fills in server_id. A notice meant to replace one that has no number yet
 * is parked in waiting_for_number_ until that reply comes. Signals carry the server's numbers and
 * are translated back through idForServerId, so numbers the registry does not hold are ignored.
 */
#include "platform/desktop/FreedesktopNotificationCenter.h"

#include "notifications_interface.h"

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDir>

#include <utility>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kActions = QStringLiteral("actions");
const QString kBodyMarkup = QStringLiteral("body-markup");
const QString kSound = QStringLiteral("sound");

// The server chooses how long a notice stays.
constexpr int kServerDefaultTimeout = -1;

}  // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(Options options)
    : options_(std::move(options)),
      server_(std::make_unique<OrgFreedesktopNotificationsInterface>(kService, kPath, options_.bus)) {
  // QtDBus delivers these only when they come from the current owner of the service name, so a
  // client that addresses a forged signal to us is not heard.
  connect(server_.get(), &OrgFreedesktopNotificationsInterface::ActionInvoked, this,
          &FreedesktopNotificationCenter::onActionInvoked);
  connect(server_.get(), &OrgFreedesktopNotificationsInterface::NotificationClosed, this,
          &FreedesktopNotificationCenter::onNotificationClosed);
  watcher_ = new QDBusServiceWatcher(kService, options_.bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& new_owner) {
            // A new server shows none of the old one's notices and may do other things.
            QList<uint32_t> gone;
            // Only numbered entries go: those at 0 still wait to be sent or answered, and send and
            // the Notify reply look them up by id. The ids are collected first because removing
            // inside the loop would invalidate the iterator.
            for (auto it = registry_.begin(); it != registry_.end(); ++it) {
              if (it->server_id != 0) {
                gone.append(it.key());
              }
            }
            for (uint32_t id : gone) {
              registry_.remove(id);
            }
            capabilities_known_ = false;
            capabilities_.clear();
            if (!new_owner.isEmpty()) {
              askCapabilities();
            }
          });
  askCapabilities();
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() = default;

void FreedesktopNotificationCenter::askCapabilities() {
  // An answer counts only if no later question was asked: when the owner changes while question 1
  // is out, question 2 raises the counter and the answer to 1 is dropped.
  const uint32_t generation = ++capabilities_generation_;
  auto* call = new QDBusPendingCallWatcher(server_->GetCapabilities(), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (generation != capabilities_generation_) {
      return;
    }
    QDBusPendingReply<QStringList> reply = *w;
    // No server: nothing is shown, and every delivery fails quietly below.
    capabilities_ = reply.isError() ? QStringList() : reply.value();
    // Set before the loop, with the queue emptied first, so a deliver or remove made from
    // play_sound during send cannot alter the list being walked.
    capabilities_known_ = true;
    const QList<Pending> waiting = std::exchange(waiting_, {});
    for (const Pending& p : waiting) {
      send(p.id, p.notification, p.replaces);
    }
  });
}

uint32_t FreedesktopNotificationCenter::deliver(const DesktopNotification& notification, uint32_t replaces) {
  // Ids start at 1, which leaves 0 free to mean no notice, in replaces and in idForServerId.
  const uint32_t id = ++next_id_;
  registry_.insert(id, Entry{notification.user_info});
  if (!capabilities_known_) {
    waiting_.append(Pending{id, notification, replaces});
  } else {
    send(id, notification, replaces);
  }
  return id;
}

// Reached from deliver, from the capabilities answer and from the Notify reply of a notice to be
// replaced, so the entry may have been removed or withdrawn since deliver. Either way nothing is
// sent.
void FreedesktopNotificationCenter::send(uint32_t id, const DesktopNotification& notification,
                                         uint32_t replaces) {
  auto self = registry_.find(id);
  if (self == registry_.end()) {
    return;
  }
  if (self->withdrawn) {
    registry_.erase(self);  // withdrawn while it waited
    return;
  }
  uint32_t replaces_server_id = 0;
  if (replaces != 0 && replaces != id && registry_.contains(replaces)) {
    const Entry& old = registry_[replaces];
    if (old.server_id == 0 && !old.withdrawn) {
      // To take its place on screen the new notice needs the old one's number: it follows as
      // soon as the server gives it.
      waiting_for_number_.insert(replaces, Pending{id, notification, replaces});
      return;
    }
    // If the old notice has number 42, the server reuses 42 for the new one, so the old entry must
    // go for 42 to map to a single id. A withdrawn old notice gives 0: the new one is shown
    // afresh, and the old one's reply, if it was sent, finds no entry and closes it.
    replaces_server_id = registry_.take(replaces).server_id;
  }
  QStringList actions;
  if (capabilities_.contains(kActions)) {
    // Actions travel as a flat list of key and label pairs: one button with key "open" and label
    // "Open" gives "default", "", "open", "Open". The first pair lets a click on the notice itself
    // be reported.
    actions << QString::fromLatin1(kDefaultAction) << QString();
    for (const NotificationAction& action : notification.actions) {
      actions << action.key << action.label;
    }
  }
  // Names and file names come from other people: never let them read as markup.
  const QString body =
      capabilities_.contains(kBodyMarkup) ? notification.body.toHtmlEscaped() : notification.body;
  QVariantMap hints;
  if (!options_.desktop_entry.isEmpty()) {
    hints.insert(QStringLiteral("desktop-entry"), options_.desktop_entry);
  }
  if (capabilities_.contains(kSound)) {
    if (notification.sound_file.isEmpty()) {
      hints.insert(QStringLiteral("suppress-sound"), true);
    } else {
      // A file by its path, a sound of the desktop's theme by its name.
      hints.insert(QDir::isAbsolutePath(notification.sound_file) ? QStringLiteral("sound-file")
                                                                 : QStringLiteral("sound-name"),
                   notification.sound_file);
    }
  } else if (!notification.sound_file.isEmpty() && options_.play_sound) {
    options_.play_sound(notification.sound_file);
  }
  auto* call = new QDBusPendingCallWatcher(
      server_->Notify(options_.application_name, replaces_server_id, options_.application_icon,
                      notification.title, body, actions, hints, kServerDefaultTimeout),
      this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this, id](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    auto it = registry_.find(id);
    if (reply.isError()) {
      if (it != registry_.end()) {
        registry_.erase(it);
      }
    } else if (it == registry_.end() || it->withdrawn) {
      server_->CloseNotification(reply.value());
      registry_.remove(id);
    } else {
      it->server_id = reply.value();
    }
    // Done after success and failure alike: on success the parked notice finds server_id set and
    // takes that place; if the old entry is gone, it is shown as a new notice.
    if (waiting_for_number_.contains(id)) {
      const Pending next = waiting_for_number_.take(id);
      send(next.id, next.notification, next.replaces);
    }
  });
}

// How a notice is taken back depends on how far it got: with a number it is closed at the server,
// in the capabilities queue it is dropped unseen, and otherwise it is only marked, for send or the
// Notify reply to finish.
void FreedesktopNotificationCenter::remove(uint32_t id) {
  auto it = registry_.find(id);
  if (it == registry_.end()) {
    return;
  }
  if (it->server_id != 0) {
    server_->CloseNotification(it->server_id);
    registry_.erase(it);
    return;
  }
  for (qsizetype i = 0; i < waiting_.size(); ++i) {
    if (waiting_[i].id == id) {
      waiting_.removeAt(i);
      registry_.erase(it);
      return;
    }
  }
  it->withdrawn = true;  // sent, not numbered yet
}

void FreedesktopNotificationCenter::removeAll() {
  const QList<uint32_t> ids = registry_.keys();
  for (uint32_t id : ids) {
    remove(id);
  }
}

QList<QPair<uint32_t, QVariantMap>> FreedesktopNotificationCenter::delivered() const {
  QList<QPair<uint32_t, QVariantMap>> out;
  // QMap walks its keys in ascending order and ids grow with each delivery, which gives oldest
  // first.
  for (auto it = registry_.begin(); it != registry_.end(); ++it) {
    if (!it->withdrawn) {
      out.append({it.key(), it->user_info});
    }
  }
  return out;
}

void FreedesktopNotificationCenter::setActivationHandler(ActivationHandler handler) {
  handler_ = std::move(handler);
}

uint32_t FreedesktopNotificationCenter::idForServerId(uint32_t server_id) const {
  if (server_id == 0) {
    return 0;
  }
  for (auto it = registry_.begin(); it != registry_.end(); ++it) {
    if (it->server_id == server_id && !it->withdrawn) {
      return it.key();
    }
  }
  return 0;
}

void FreedesktopNotificationCenter::onActionInvoked(uint32_t server_id, const QString& key) {
  const uint32_t id = idForServerId(server_id);
  if (id == 0) {
    return;  // not one of ours (another program's notice, or one of an earlier run)
  }
  // The entry leaves the registry before the handler runs, so a handler that calls deliver or
  // remove finds the notice already gone, and the NotificationClosed that follows matches no id.
  const Entry entry = registry_.take(id);
  server_->CloseNotification(server_id);
  if (handler_) {
    handler_(NotificationActivation{id, key, entry.user_info});
  }
}

void FreedesktopNotificationCenter::onNotificationClosed(uint32_t server_id, uint32_t /*reason*/) {
  const uint32_t id = idForServerId(server_id);
  if (id != 0) {
    registry_.remove(id);
  }
}

}  // namespace platform
