#include "QtTrayIcon.h"

#include <QMenu>

namespace platform {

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

QtTrayIcon::~QtTrayIcon() = default;

void QtTrayIcon::setIcon(const QIcon& icon) { icon_.setIcon(icon); }

void QtTrayIcon::setToolTip(const QString& text) { icon_.setToolTip(text); }

void QtTrayIcon::setVisible(bool visible) { icon_.setVisible(visible); }

bool QtTrayIcon::isVisible() const { return icon_.isVisible(); }

QRect QtTrayIcon::geometry() const { return icon_.geometry(); }

void QtTrayIcon::setActivationHandler(std::function<void()> handler) { handler_ = std::move(handler); }

void QtTrayIcon::setContextMenu(QMenu* menu) {
  has_menu_ = menu != nullptr;
  icon_.setContextMenu(menu);
}

}  // namespace platform
