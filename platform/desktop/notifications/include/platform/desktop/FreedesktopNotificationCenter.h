#pragma once

#include "platform/desktop/DesktopNotificationCenter.h"

#include <QDBusConnection>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <memory>

class OrgFreedesktopNotificationsInterface;
class QDBusServiceWatcher;

namespace platform {

// Desktop notices through the session bus's org.freedesktop.Notifications server. Buttons are
// sent only when the server lists "actions" (a click on the notice still activates it), texts
// are escaped when it lists "body-markup", and a sound goes to the server as a file only when it
// lists "sound"; otherwise the centre plays it through `play_sound`. Only the signals of the
// name's current owner are heard (QtDBus matches them against the owner it tracks), and only for
// ids of this centre's notices. The server's capabilities are asked once per server (again when
// the name changes hands); notices delivered before the answer wait for it. Main thread.
class FreedesktopNotificationCenter : public QObject, public DesktopNotificationCenter {
  Q_OBJECT
 public:
  struct Options {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString application_name;  // the app_name of every notice
    QString application_icon;  // an icon name or file for app_icon
    QString desktop_entry;     // the "desktop-entry" hint, the desktop file's name without .desktop
    std::function<void(const QString& sound_file)> play_sound;
  };

  explicit FreedesktopNotificationCenter(Options options);
  ~FreedesktopNotificationCenter() override;

  uint32_t deliver(const DesktopNotification& notification, uint32_t replaces = 0) override;
  void remove(uint32_t id) override;
  void removeAll() override;
  QList<QPair<uint32_t, QVariantMap>> delivered() const override;
  void setActivationHandler(ActivationHandler handler) override;

  // The server's capabilities as last answered (empty until then).
  QStringList capabilities() const { return capabilities_; }

 private:
  struct Entry {
    QVariantMap user_info;
    uint32_t server_id = 0;  // 0 until the server answered
    bool withdrawn = false;  // removed before the server answered: closed once it does
  };
  struct Pending {
    uint32_t id;
    DesktopNotification notification;
    uint32_t replaces;
  };

  void askCapabilities();
  void send(uint32_t id, const DesktopNotification& notification, uint32_t replaces);
  void onActionInvoked(uint32_t server_id, const QString& key);
  void onNotificationClosed(uint32_t server_id, uint32_t reason);
  uint32_t idForServerId(uint32_t server_id) const;

  Options options_;
  std::unique_ptr<OrgFreedesktopNotificationsInterface> server_;
  QDBusServiceWatcher* watcher_ = nullptr;
  ActivationHandler handler_;
  QStringList capabilities_;
  bool capabilities_known_ = false;
  uint32_t capabilities_generation_ = 0;
  QList<Pending> waiting_;                      // for the capabilities
  QMap<uint32_t, Pending> waiting_for_number_;  // by the id of the notice they replace
  QMap<uint32_t, Entry> registry_;
  uint32_t next_id_ = 0;
};

}  // namespace platform
