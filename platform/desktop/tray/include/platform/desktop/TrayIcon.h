#pragma once

#include <QIcon>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QMenu;

namespace platform {

// How the desktop's tray shows our icon. StatusNotifierItem sends every new image over D-Bus to the
// host, which reads it back; XEmbed paints it into a small window of ours docked in the tray.
enum class TrayProtocol { StatusNotifierItem, XEmbed };

// One icon in the desktop's tray (system tray, notification area). Main thread only.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  virtual TrayProtocol protocol() const = 0;
  virtual void setIcon(const QIcon& icon) = 0;
  // Whether the icon animates: while it does, a new image follows each one within the animation's
  // frame interval, until setAnimating(false). An icon whose images cost a round trip with the
  // host (StatusNotifierItem) then serves the host's reads together with the next image.
  virtual void setAnimating(bool animating) = 0;
  virtual void setToolTip(const QString& text) = 0;
  virtual void setVisible(bool visible) = 0;
  virtual bool isVisible() const = 0;
  // The icon's rectangle on screen (Qt's global coordinates); empty when the tray does not say,
  // which is always the case with StatusNotifierItem.
  virtual QRect geometry() const = 0;
  // Whether the tray shows the icon now. XEmbed: the tray has embedded the icon's window and it is
  // on screen (from then on geometry() tells where). A StatusNotifierItem's host says nothing of
  // when it draws an item: one counts as docked as soon as it is shown.
  virtual bool docked() const = 0;
  // Runs `handler` when the icon, once shown, becomes docked (once per showing), and when the
  // tray that showed it goes away; docked() tells which (nullptr for none).
  virtual void setDockedHandler(std::function<void()> handler) = 0;
  // Runs `handler` when the user clicks the icon, with the left or the right button (a tray takes
  // no drops and reports no hover).
  virtual void setActivationHandler(std::function<void()> handler) = 0;
  // The menu of a right click (not owned, it outlives the icon; nullptr for none). While there is
  // one, a right click opens it and is not reported as a click.
  virtual void setContextMenu(QMenu* menu) = 0;
};

// The desktop's tray host, and the maker of our icon in it.
//
// Qt settles once per process, at the first tray icon it makes, whether it speaks
// StatusNotifierItem or XEmbed, and keeps that answer; an icon made before the desktop's panel
// runs would never appear. So the icon is made only once a host exists: a
// StatusNotifierWatcher with a registered host on the session bus, or an owner of the XEmbed
// selection "_NET_SYSTEM_TRAY_S<screen>". Main thread only.
class TrayHost {
 public:
  using IconReady = std::function<void(std::unique_ptr<TrayIcon>)>;

  virtual ~TrayHost() = default;

  // Hands a new, hidden icon to `ready` once a tray host exists: within this call when one exists
  // now, else later on the main thread when the first one appears. A later call replaces an
  // unanswered one; destroying the host drops it.
  virtual void makeIconWhenAvailable(IconReady ready) = 0;
};

// The tray host of this desktop session (X11, or Wayland through the session bus).
std::unique_ptr<TrayHost> makeDesktopTrayHost();

}  // namespace platform
