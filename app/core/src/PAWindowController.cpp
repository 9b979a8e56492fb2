#include "PelorinApp/PAWindowController.h"

#include "PelorinApp/PAPopupPlacement.h"
#include "PelorinApp/PAViewController.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "WindowFade.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr Qt::WindowFlags kPanelFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
// Without a tray: a window the window manager frames and lists, with a close button and no
// maximise button (the page fixes its size).
constexpr Qt::WindowFlags kFramedFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                         Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint;

QVBoxLayout* fixedSizeLayout(QWidget* widget) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The widget is always the size of what it hosts.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  return layout;
}

}  // namespace

PANotificationContentView::PANotificationContentView(QWidget* parent) : QWidget(parent) {
  fixedSizeLayout(this);
}

void PANotificationContentView::setPage(QWidget* page) {
  if (page == page_) return;
  if (QWidget* old = page_) {
    layout()->removeWidget(old);
    old->hide();
    old->setParent(nullptr);
  }
  page_ = page;
  if (page) {
    layout()->addWidget(page);
    page->show();
  }
  layout()->activate();
}

PANotificationWindow::PANotificationWindow() : QWidget(nullptr, kPanelFlags) {
  setWindowTitle(QStringLiteral("Pelorin"));
  // The panel is not a popup: drags and file choosers started from it must not close it.
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  setFocusPolicy(Qt::StrongFocus);
  content_view_ = new PANotificationContentView(this);
  fixedSizeLayout(this)->addWidget(content_view_);
  setWindowOpacity(0.0);
}

PANotificationWindow::~PANotificationWindow() = default;

void PANotificationWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && keyboard_delegate_) {
    keyboard_delegate_->notificationWindowGotEscapePressed(this);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PANotificationWindow::setFramed(bool framed) {
  if (framed == framed_) return;
  framed_ = framed;
  setWindowFlags(framed ? kFramedFlags : kPanelFlags);
}

void PANotificationWindow::closeEvent(QCloseEvent* event) {
  // The title bar's close button: the controller closes the panel with its fade, as on Escape.
  if (keyboard_delegate_ && event->spontaneous()) {
    event->ignore();
    keyboard_delegate_->notificationWindowGotEscapePressed(this);
    return;
  }
  QWidget::closeEvent(event);
}

void PANotificationWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) emit didResignKey();
}

void PANotificationWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emit didResize();
}

PAWindowController::PAWindowController(PAWindowControllerProtocol* delegate, QObject* parent)
    : QObject(parent), delegate_(delegate), window_(new PANotificationWindow) {
  connect(window_, &PANotificationWindow::didResignKey, this, &PAWindowController::windowDidResignKey);
  connect(window_, &PANotificationWindow::didResize, this, &PAWindowController::windowDidResize);
}

PAWindowController::~PAWindowController() {
  fade_.reset();
  // Pages belong to the caller: take the shown one out before the window goes.
  window_->contentView()->setPage(nullptr);
  delete window_;
}

void PAWindowController::openWithViewController(PAViewController* controller, const PAPanelAnchor& anchor) {
  if (!controller || window_is_open_ || animating_) return;
  window_is_open_ = true;
  animating_ = true;
  current_controller_ = controller;
  anchor_ = anchor;
  window_->contentView()->setPage(controller);
  window_->layout()->activate();
  placeWindow();
  openWindow();
}

void PAWindowController::openWindow() {
  window_->setKeyboard_delegate(this);
  window_->show();
  window_->raise();
  window_->activateWindow();
  fadeTo(1.0, kOpenFadeMs, [this] {
    window_->setWindowOpacity(1.0);
    delegate_->windowController(this, current_controller_);
    animating_ = false;
    if (PAViewController* current = current_controller_) current->viewActive();
  });
}

void PAWindowController::changeToViewController(PAViewController* controller) {
  if (!controller || !window_is_open_ || animating_) return;
  animating_ = true;
  if (PAViewController* old = current_controller_) old->aboutToChangeView();
  window_->contentView()->setPage(controller);
  current_controller_ = controller;
  delegate_->windowController(this, controller);
  controller->viewActive();
  animating_ = false;
}

void PAWindowController::setFramed(bool framed, const PAPanelAnchor& anchor) {
  if (framed == window_->framed()) return;
  const bool shown = window_is_open_ && window_->isVisible();
  if (shown) rememberFramedPosition();
  window_->setFramed(framed);
  if (!framed) anchor_ = anchor;
  if (!shown) return;
  // Changing the flags hid the window: shown again, at once, in its new form.
  placeWindow();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void PAWindowController::closeWindowWithAnimation(bool animated) {
  if (!animated) {
    if (fade_) fade_->stop();
    rememberFramedPosition();
    window_->hide();
    return;
  }
  if (!window_is_open_ || animating_) return;
  rememberFramedPosition();
  window_is_open_ = false;
  animating_ = true;
  if (PAViewController* current = current_controller_) current->aboutToChangeView();
  fadeTo(0.0, kCloseFadeMs, [this] {
    window_->setWindowOpacity(0.0);
    window_->hide();
    window_->contentView()->setPage(nullptr);
    animating_ = false;
    current_controller_ = nullptr;
    delegate_->windowController(this, nullptr);
  });
}

// Nothing on this desktop owns the focus the way a menu bar does: the window manager gives it
// back when the panel hides.
void PAWindowController::closeWindow() { closeWindowWithAnimation(true); }

void PAWindowController::closeWindowWithoutLosingFocus() { closeWindowWithAnimation(true); }

void PAWindowController::windowDidResignKey() {
  PAViewController* current = current_controller_;
  // A hidden window losing the focus is the end of our own close, not the user moving away; a
  // framed window is an ordinary one, left open as the user moves to another.
  if (!current || window_->isHidden() || window_->framed()) return;
  bool const close = current->closeOnFocusLost();
  if (close && !animating_) delegate_->windowControllerWantsCloseWindow(this);
}

void PAWindowController::windowDidResize() {
  // A page changing its height keeps the panel hanging from its anchor (a framed window stays
  // where it is).
  if (window_is_open_ && !window_->framed()) placeWindow();
  window_->update();
}

void PAWindowController::notificationWindowGotEscapePressed(PANotificationWindow*) {
  PAViewController* current = current_controller_;
  if (current && current->pageKind() == PAPageKind::Send)
    PelorinMetricsManager::sendMetric(PelorinMetricSendViewCancel);
  delegate_->windowControllerWantsCloseWindow(this);
}

void PAWindowController::rememberFramedPosition() {
  if (!window_->framed() || !window_->isVisible()) return;
  // The frame's place, put back with move(), which places the frame.
  const QPoint position = window_->frameGeometry().topLeft();
  if (framed_position_ == position) return;
  framed_position_ = position;
  emit framedPositionChanged();
}

void PAWindowController::placeWindow() {
  if (window_->framed()) {
    // Where it was left, while that is on a screen (a screen may have gone since), in a window of
    // the system's made anew: weston's X window manager put a window shown again 32 px up and left
    // of its place and never said so, while a new window goes where it is asked.
    if (framed_position_ && QGuiApplication::screenAt(*framed_position_)) {
      if (!window_->isVisible()) window_->renewNativeWindow();
      window_->move(*framed_position_);
      return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame(QPoint(), window_->size());
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
    return;
  }
  QRect const available = PAPopupPlacement::availableAt(anchor_.midpoint.toPoint());
  QRect const frame = PAPanelPlacement::panelFrame(anchor_, window_->size(), available);
  window_->move(frame.topLeft());
}

void PAWindowController::fadeTo(double opacity, int duration_ms, std::function<void()> done) {
  if (!fade_) fade_ = std::make_unique<WindowFade>(window_);
  fade_->run(opacity, duration_ms, std::move(done));
}
