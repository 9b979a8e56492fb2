#pragma once

#include "BusObjectCall.h"
#include "MainLoopBusConnection.h"

#include "platform/desktop/TrayIcon.h"

#include <platform/Clock.h>

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

class QMenu;

namespace platform {

class DBusMenuExporter;

// Our icon as a StatusNotifierItem of our own, on a bus connection served by the main thread
// (MainLoopBusConnection): the object "/StatusNotifierItem" under the name
// "org.kde.StatusNotifierItem-<pid>-<n>" (n from 1001), registered with the StatusNotifierWatcher, and again
// whenever a new watcher appears (the desktop's panel restarted).
//
// Each image is converted into the protocol's pixmaps (ARGB32 in network byte order, one per
// size of the icon) once: an icon given again (the same QIcon, by its cache key) reuses its
// pixmaps, so an animation costs, per image, the NewIcon signal and the answer to the host's
// read of IconPixmap, both sent from the main thread.
//
// While the icon animates, the bus is read when the next image comes rather than when the
// host's read arrives: the read is answered with the new image, just before its NewIcon and in the
// same write to the socket, so an image costs one wake-up instead of two. Any other call (a click, the menu)
// waits at most one image; after one, the bus is read as calls arrive for kAnswerAtOnce, so that a menu the
// user opens keeps up.
//
// The context menu is exported as com.canonical.dbusmenu (DBusMenuExporter), which hosts read
// and show themselves; a host that asks the item instead (ContextMenu) gets the same menu popped
// up where it says. Hidden, the item gives up its name, so hosts drop it. Main thread only.
class StatusNotifierItem : public TrayIcon {
 public:
  // nullptr when no bus connection can be made.
  static std::unique_ptr<StatusNotifierItem> create();
  ~StatusNotifierItem() override;

  TrayProtocol protocol() const override { return TrayProtocol::StatusNotifierItem; }
  void setIcon(const QIcon& icon) override;
  void setAnimating(bool animating) override;
  void setToolTip(const QString& text) override;
  void setVisible(bool visible) override;
  bool isVisible() const override { return visible_; }
  // StatusNotifierItem tells an item nothing of where its icon is.
  QRect geometry() const override { return {}; }
  // Its host says nothing of when it draws the item: docked once shown, while a watcher is there
  // to hand it to a host.
  bool docked() const override { return visible_ && watcher_present_; }
  void setDockedHandler(std::function<void()> handler) override { docked_ = std::move(handler); }
  void setActivationHandler(std::function<void()> handler) override;
  void setContextMenu(QMenu* menu) override;

  // The bus name the item takes while it shows.
  const QString& serviceName() const { return service_; }
  // How many pixmap sets are kept (the images of the latest icons).
  static constexpr std::size_t kKeptImages = 48;
  // How long after a call other than a property read the bus is read at once, animating or not.
  static constexpr Duration kAnswerAtOnce{5000};

 private:
  explicit StatusNotifierItem(std::unique_ptr<MainLoopBusConnection> bus);

  // One size of one image, ready to send.
  struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;  // network byte order
  };
  using Pixmaps = std::vector<Pixmap>;

  static DBusHandlerResult handleItemMessage(DBusConnection*, DBusMessage* message, void* data);
  static DBusHandlerResult filterMessage(DBusConnection*, DBusMessage* message, void* data);
  DBusHandlerResult answer(DBusMessage* message);
  // The properties, answering from the item's state when asked.
  std::vector<BusProperty> makeProperties();
  static void appendPixmaps(DBusMessageIter* iter, const Pixmaps& list);
  void registerWithWatcher();
  void emitSignal(const char* name, const char* argument = nullptr);
  // Runs a user-facing reaction after the current dispatch, so that it may do anything
  // (destroy this item included).
  void later(std::function<void()> fn);
  void popUpMenu(int x, int y);
  std::shared_ptr<const Pixmaps> pixmapsFor(const QIcon& icon);

  std::unique_ptr<MainLoopBusConnection> bus_;
  QString service_;
  bool visible_ = false;
  bool animating_ = false;
  // Until then, the bus is read as messages arrive (a user acted through the host).
  TimePoint answer_at_once_until_{};
  QString tool_tip_;
  std::shared_ptr<const Pixmaps> pixmaps_ = std::make_shared<Pixmaps>();
  // The pixmaps of the latest icons by cache key, newest last.
  std::deque<std::pair<qint64, std::shared_ptr<const Pixmaps>>> kept_;
  qint64 shown_key_ = 0;
  std::function<void()> activated_;
  std::function<void()> docked_;
  // The watcher left the bus (the tray went away) and has not come back.
  bool watcher_present_ = true;
  QPointer<QMenu> menu_;
  std::unique_ptr<DBusMenuExporter> menu_exporter_;
  std::vector<BusProperty> properties_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform
