#pragma once

#include "PelorinApp/PelorinStatusIconRenderer.h"

#include <platform/Clock.h>
#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/TrayIcon.h>

#include <QPointer>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PelorinStatusBarIcon;
class QMenu;

// The owner of the status item (the application controller). A desktop tray delivers no drops and
// no hover to its icons, so the item reports clicks only.
class PelorinStatusBarIconProtocol {
 public:
  virtual ~PelorinStatusBarIconProtocol() = default;
  // The icon was clicked, after the item toggled its open look.
  virtual void statusBarIconClicked(PelorinStatusBarIcon* icon) = 0;
  // windowed() changed: no tray showed the icon within kDockWait, or the icon docked at last.
  virtual void statusBarIconWindowedChanged(PelorinStatusBarIcon* /*icon*/) {}
};

// The program's icon in the desktop's tray: online or offline, the number of incoming transfers
// waiting for the user as a badge, a turning arc while a transfer runs, and the open look while
// the panel is open. It observes the framework's connection and transfer notifications itself
// and keeps its state current; the controller tells it when the panel opens or closes.
//
// The tray icon is made once a tray host exists (see platform::TrayHost); until then the item
// keeps its state and shows it when the icon appears. A window that the program shows by itself
// at start waits for the icon to dock (afterDocking), at most kDockWait from the item's making. The animation
// advances 18 frames a turn, one turn a second: every frame on XEmbed, every third on StatusNotifierItem,
// where each new image costs a round over D-Bus. Images are pushed only when they change.
//
// Main thread only; the sign-out notification, which arrives on the signing-out thread, is
// handled on the main thread.
class PelorinStatusBarIcon {
 public:
  // What the item reads of the transfers; by default the framework's managers, asked afresh
  // each time (they are replaced at sign-out).
  class Transfers {
   public:
    virtual ~Transfers() = default;
    // The count of incoming transfers the user can accept.
    virtual uint64_t receivable_transaction_count() = 0;
    // A link or a peer transfer is running.
    virtual bool are_running_transfers() = 0;
    // The status of the transfer with this identifier; nothing when it is unknown.
    virtual std::optional<int32_t> peerTransactionStatus(uint32_t id) = 0;
    virtual std::optional<int32_t> linkTransactionStatus(uint32_t id) = 0;
  };
  static std::unique_ptr<Transfers> frameworkTransfers();

  // The timer's interval and the frames it advances, per tray protocol.
  static constexpr platform::Duration kXEmbedFrameInterval{56};  // 1/18 s
  static constexpr int kXEmbedFrameStep = 1;
  static constexpr platform::Duration kStatusNotifierFrameInterval{167};  // 1/6 s
  static constexpr int kStatusNotifierFrameStep = 3;
  // The status refresh after the connection came up.
  static constexpr platform::Duration kStatusRefreshDelay{1000};
  // How long, from the item's making, a window waits for the icon to dock: a desktop without a
  // tray, or whose tray never docks the icon, still gets its windows.
  static constexpr platform::Duration kDockWait{2000};

  // The delegate is not owned and outlives the item.
  explicit PelorinStatusBarIcon(
      PelorinStatusBarIconProtocol* delegate,
      std::unique_ptr<platform::TrayHost> host = platform::makeDesktopTrayHost(),
      std::unique_ptr<Transfers> transfers = frameworkTransfers(),
      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
  ~PelorinStatusBarIcon();
  PelorinStatusBarIcon(const PelorinStatusBarIcon&) = delete;
  PelorinStatusBarIcon& operator=(const PelorinStatusBarIcon&) = delete;

  // The icon's rectangle on screen; empty while no tray icon exists or when the tray does not
  // tell (StatusNotifierItem): the panel then hangs at the pointer.
  QRect frame() const;
  // The tray icon; nullptr until a tray host exists.
  platform::TrayIcon* view() const { return tray_.get(); }
  // The menu of a right click on the icon (not owned), given to the icon once it exists.
  void setMenu(QMenu* menu);

  // The tray shows the icon now.
  bool docked() const { return tray_ && tray_->docked(); }
  // The tray that showed the icon went away (and none has shown it since).
  bool tray_lost() const { return tray_lost_; }
  // A window shown now would come before the icon: it has not docked yet, and kDockWait has not
  // passed.
  bool awaitingDock() const { return !docked_once_ && !dock_wait_over_; }
  // No tray shows the icon: kDockWait passed without a dock (a desktop without a tray host, or
  // one that never docks the icon). The panel is then a window of its own, until the icon docks.
  bool windowed() const { return windowed_; }
  // Runs `fn` once the icon has docked or kDockWait has passed (at once when either is so), on
  // the main thread; dropped with the item.
  void afterDocking(std::function<void()> fn);

  bool hidden() const { return hidden_; }
  void setHidden(bool hidden);
  // The panel is open: the icon shows its open look.
  bool open() const { return open_; }
  void setOpen(bool open);
  // Online: the tool tip says so ("Online, send something!" or "Offline!").
  bool connected() const { return connected_; }
  void setConnected(bool connected);
  // The count of incoming transfers the user can accept: the badge, red while connected.
  uint64_t number() const { return number_; }
  void setNumber(uint64_t number);
  // A transfer runs: the animation turns.
  bool transferring() const { return transferring_; }
  void setTransferring(bool transferring);

  // The click: toggles the open look, then tells the delegate.
  void iconClicked();
  // One step of the animation.
  void updateButtonImage();

  // What the icon shows now, and the tool tip.
  PelorinStatusIconLook look() const;
  const QString& toolTip() const { return tool_tip_; }

  QString description() const;

 private:
  void _iconMade(std::unique_ptr<platform::TrayIcon> icon);
  void _iconDocked();
  void _dockWaitOver();
  void _runAfterDocking();
  void _setWindowed(bool windowed);
  void _startAnimation();
  void _stopAnimation();
  void _show();

  void connectionStatusChanged(const platform::Notification& notification);
  void delayedStatusUpdate();
  void linkTransactionUpdated(const platform::Notification& notification);
  void linkDeleted();
  void peerTransactionUpdated(const platform::Notification& notification);
  void willLogout();

  PelorinStatusBarIconProtocol* delegate_;
  std::unique_ptr<platform::TrayHost> host_;
  std::unique_ptr<Transfers> transfers_;
  std::unique_ptr<platform::TrayIcon> tray_;
  QPointer<QMenu> menu_;
  PelorinStatusIconRenderer renderer_;
  platform::Timer animation_timer_;
  int frame_ = 0;
  bool hidden_ = false;
  bool open_ = false;
  bool connected_ = false;
  bool transferring_ = false;
  uint64_t number_ = 0;
  QString tool_tip_;
  std::optional<PelorinStatusIconLook> shown_look_;
  platform::DelayedCall dock_wait_;
  bool docked_once_ = false;
  bool tray_lost_ = false;
  bool dock_wait_over_ = false;
  bool windowed_ = false;
  std::vector<std::function<void()>> after_docking_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::vector<platform::NotificationObserver> observers_;
};
