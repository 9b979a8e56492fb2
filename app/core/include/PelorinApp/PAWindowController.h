#pragma once

#include "PelorinApp/PAPanelPlacement.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PANotificationWindow;
class PAViewController;
class PAWindowController;
class WindowFade;

// The owner of the panel window (the application controller).
class PAWindowControllerProtocol {
 public:
  virtual ~PAWindowControllerProtocol() = default;
  // The panel wants to be closed (Escape, or focus lost while the page allows it).
  virtual void windowControllerWantsCloseWindow(PAWindowController* controller) = 0;
  // After every open, change and animated close: the page now shown, or nullptr.
  virtual void windowController(PAWindowController* controller, PAViewController* current) = 0;
};

// Told by the panel window when Escape reaches it.
class PANotificationWindowProtocol {
 public:
  virtual ~PANotificationWindowProtocol() = default;
  virtual void notificationWindowGotEscapePressed(PANotificationWindow* window) = 0;
};

// The content of the panel window: hosts exactly one page, pinned to all four edges, and takes
// the page's size (the window follows the page's content height).
class PANotificationContentView : public QWidget {
  Q_OBJECT

 public:
  explicit PANotificationContentView(QWidget* parent = nullptr);
  // Puts `page` in place of whatever is hosted (nullptr hosts nothing); the old page is taken out
  // and left without a parent, never deleted.
  void setPage(QWidget* page);
  QWidget* page() const { return page_; }

 private:
  QPointer<QWidget> page_;
};

// The panel window: a frameless tool window that stays on top and can take the keyboard focus,
// or, framed, an ordinary window with the window manager's title bar (a desktop without a tray).
// It starts fully transparent; the controller fades it. Its shape and colours come from the
// hosted page. Escape, and the close button of the framed window, are handed to the keyboard
// delegate. Main thread only.
class PANotificationWindow : public QWidget {
  Q_OBJECT

 public:
  PANotificationWindow();
  ~PANotificationWindow() override;

  // Not owned; set by the window controller each time the panel opens.
  void setKeyboard_delegate(PANotificationWindowProtocol* delegate) { keyboard_delegate_ = delegate; }

  PANotificationContentView* contentView() const { return content_view_; }

  // Framed or not; changed only while hidden.
  void setFramed(bool framed);
  bool framed() const { return framed_; }
  // While hidden: the next showing makes a new window of the system's.
  void renewNativeWindow() { destroy(); }

 signals:
  // The window lost the keyboard focus (it stopped being the active window).
  void didResignKey();
  // The window's size changed.
  void didResize();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  PANotificationWindowProtocol* keyboard_delegate_ = nullptr;
  bool framed_ = false;
  PANotificationContentView* content_view_ = nullptr;
};

// Opens, swaps and closes the panel window, one page at a time, with a 0.1 s fade in and a 0.15 s
// fade out on the animation driver. States (window_is_open, animating): Closed (false, false),
// Opening (true, true), Open (true, false), Changing (true, true, only inside a change), Closing
// (false, true); a request that does not fit the state is dropped without a message.
//
// Pages are never owned: the caller keeps a page alive while it is shown (a page deleted while
// shown simply disappears from the panel). Main thread only.
class PAWindowController : public QObject, public PANotificationWindowProtocol {
  Q_OBJECT

 public:
  static constexpr int kOpenFadeMs = 100;
  static constexpr int kCloseFadeMs = 150;

  // The delegate is not owned and outlives the controller.
  explicit PAWindowController(PAWindowControllerProtocol* delegate, QObject* parent = nullptr);
  ~PAWindowController() override;

  // Opens the panel hanging from the anchor (a bare point: the panel's top edge on it), clamped
  // into the available area of the screen holding the anchor. Dropped when `controller` is null,
  // the panel is open or a transition runs.
  void openWithViewController(PAViewController* controller, const PAPanelAnchor& anchor);
  // Replaces the shown page at once (no fade). Dropped unless Open.
  void changeToViewController(PAViewController* controller);
  // Framed: the panel opens as an ordinary window (no tray to hang from): centred on the screen
  // at its first opening, then where the user left it, and it stays open when another window
  // takes the focus. Takes effect at the next opening; an open panel is shown again at once in
  // the new form, under `anchor` when unframed.
  void setFramed(bool framed, const PAPanelAnchor& anchor = {});
  bool framed() const { return window_->framed(); }
  // Where the framed window was left: the top left of the window manager's frame, in global
  // coordinates.
  // The next opening puts it there again; the owner keeps it for the next run. Nothing: centred.
  std::optional<QPoint> framedPosition() const { return framed_position_; }
  void setFramedPosition(std::optional<QPoint> position) { framed_position_ = position; }

  // true: the animated close; false: hides the window at once and changes nothing else (only
  // used as the program ends).
  void closeWindowWithAnimation(bool animated);
  // The animated close. On this desktop nothing hands the focus back: the window manager does
  // when the panel hides.
  void closeWindow();
  // The animated close alone (before opening the report window or the settings window).
  void closeWindowWithoutLosingFocus();

  bool windowIsOpen() const { return window_is_open_; }
  bool animating() const { return animating_; }
  PAViewController* current_controller() const { return current_controller_; }
  PANotificationWindow* window() const { return window_; }

  // The window's reports.
  void windowDidResignKey();
  void windowDidResize();
  void notificationWindowGotEscapePressed(PANotificationWindow* window) override;

 signals:
  // The framed window was closed or unframed somewhere else than it was before.
  void framedPositionChanged();

 private:
  void rememberFramedPosition();
  void openWindow();
  void fadeTo(double opacity, int duration_ms, std::function<void()> done);
  void placeWindow();

  PAWindowControllerProtocol* delegate_;
  PANotificationWindow* window_;
  bool window_is_open_ = false;
  bool animating_ = false;
  QPointer<PAViewController> current_controller_;
  PAPanelAnchor anchor_;
  std::optional<QPoint> framed_position_;
  std::unique_ptr<WindowFade> fade_;
};
