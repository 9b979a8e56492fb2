#include "QtTrayIcon.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QWindow>

#include <algorithm>

namespace platform {

namespace {

// Qt's name for the window of its XEmbed tray icon (its platform plugin knows the window by it).
const QString kTrayIconWindowName = QStringLiteral("QSystemTrayIconSysWindow");

// Tells when the tray icon's window is exposed, or (watching that window alone) hidden.
class TrayWindowExposeWatch : public QObject {
 public:
  explicit TrayWindowExposeWatch(std::function<void()> exposed) : exposed_(std::move(exposed)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type == QEvent::Expose || type == QEvent::Hide) && watched->isWindowType() &&
        watched->objectName() == kTrayIconWindowName)
      exposed_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> exposed_;
};

}  // namespace

QtTrayIcon::QtTrayIcon(TrayProtocol protocol) : protocol_(protocol) {
  QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // The second press of a quick pair arrives as DoubleClick alone.
                     const bool click = reason == QSystemTrayIcon::Trigger ||
                                        (reason == QSystemTrayIcon::Context && !has_menu_) ||
                                        reason == QSystemTrayIcon::DoubleClick;
                     if (click && handler_) handler_();
                   });
}

QtTrayIcon::~QtTrayIcon() { watchForDocking(false); }

void QtTrayIcon::setIcon(const QIcon& icon) { icon_.setIcon(icon); }

void QtTrayIcon::setToolTip(const QString& text) { icon_.setToolTip(text); }

void QtTrayIcon::setVisible(bool visible) {
  icon_.setVisible(visible);
  if (protocol_ == TrayProtocol::XEmbed) watchForDocking(visible);
  // (Nothing tells when a StatusNotifierItem host draws the item: shown, it counts as docked.)
  exposed();
}

void QtTrayIcon::watchForDocking(bool watch) {
  if (watch == watching_) return;
  watching_ = watch;
  if (!expose_watch_) expose_watch_ = std::make_unique<TrayWindowExposeWatch>([this] { exposed(); });
  if (!QCoreApplication::instance()) return;
  if (watch) {
    QCoreApplication::instance()->installEventFilter(expose_watch_.get());
  } else {
    QCoreApplication::instance()->removeEventFilter(expose_watch_.get());
  }
}

void QtTrayIcon::exposed() {
  const bool now = docked();
  if (now == was_docked_) return;
  was_docked_ = now;
  if (now) {
    // Docked: only the icon's own window needs a look, to see the tray go away (the tray's end
    // unmaps the window, or Qt drops it).
    watchForDocking(false);
    if (QWindow* window = trayWindow()) {
      if (!window_watch_) window_watch_ = std::make_unique<TrayWindowExposeWatch>([this] { exposed(); });
      window->installEventFilter(window_watch_.get());
      QObject::connect(window, &QObject::destroyed, window_watch_.get(), [this] { exposed(); });
    }
  } else {
    // The tray went away: a tray that comes back docks the icon again. The watch may be the
    // caller: it goes later.
    if (window_watch_) window_watch_.release()->deleteLater();
    watchForDocking(icon_.isVisible());
  }
  if (docked_handler_) docked_handler_();
}

QWindow* QtTrayIcon::trayWindow() {
  const QList<QWindow*> windows = QGuiApplication::allWindows();
  const auto found = std::find_if(windows.begin(), windows.end(), [](const QWindow* window) {
    return window->objectName() == kTrayIconWindowName;
  });
  return found == windows.end() ? nullptr : *found;
}

bool QtTrayIcon::docked() const {
  if (!icon_.isVisible()) return false;
  if (protocol_ != TrayProtocol::XEmbed) return true;
  const QList<QWindow*> windows = QGuiApplication::allWindows();
  return std::any_of(windows.begin(), windows.end(), [](const QWindow* window) {
    return window->objectName() == kTrayIconWindowName && window->isExposed();
  });
}

void QtTrayIcon::setDockedHandler(std::function<void()> handler) { docked_handler_ = std::move(handler); }

bool QtTrayIcon::isVisible() const { return icon_.isVisible(); }

QRect QtTrayIcon::geometry() const { return icon_.geometry(); }

void QtTrayIcon::setActivationHandler(std::function<void()> handler) { handler_ = std::move(handler); }

void QtTrayIcon::setContextMenu(QMenu* menu) {
  has_menu_ = menu != nullptr;
  icon_.setContextMenu(menu);
}

}  // namespace platform
