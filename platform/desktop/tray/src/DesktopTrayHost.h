#pragma once

#include "platform/desktop/TrayIcon.h"

#include <QObject>

#include <cstdint>
#include <memory>

class QDBusServiceWatcher;
class QSocketNotifier;
struct xcb_connection_t;

namespace platform {

// Finds the desktop's tray host and waits for one: a StatusNotifierWatcher on the session bus
// (appearing, or telling that a host registered), or the XEmbed selection taken (the new owner
// announces itself with a MANAGER message to the root window, which a connection of our own
// listens for, so that Qt's own event mask on the root window stays untouched). Nothing polls.
class DesktopTrayHost : public QObject, public TrayHost {
  Q_OBJECT

 public:
  DesktopTrayHost();
  ~DesktopTrayHost() override;

  void makeIconWhenAvailable(IconReady ready) override;

 private slots:
  void statusNotifierHostRegistered();

 private:
  bool statusNotifierHostExists() const;
  bool xembedHostExists();
  void startWatching();
  void readXEvents();
  void offerIcon();

  IconReady ready_;
  QDBusServiceWatcher* dbus_watcher_ = nullptr;
  bool watching_ = false;
  xcb_connection_t* xcb_ = nullptr;
  std::uint32_t tray_selection_ = 0;
  std::uint32_t manager_atom_ = 0;
  QSocketNotifier* x_notifier_ = nullptr;
};

}  // namespace platform
