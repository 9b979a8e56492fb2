#pragma once

#include "platform/desktop/TrayIcon.h"

#include <QSystemTrayIcon>

namespace platform {

// A TrayIcon over QSystemTrayIcon, made by the tray host once a host exists. Qt reports a click
// as Trigger (left) or Context (right), and the second press of a quick
// pair as DoubleClick; each counts as one click, but Context while a menu is set (the menu opens).
class QtTrayIcon : public TrayIcon {
 public:
  explicit QtTrayIcon(TrayProtocol protocol);
  ~QtTrayIcon() override;

  TrayProtocol protocol() const override { return protocol_; }
  void setIcon(const QIcon& icon) override;
  // Qt sends each image as it comes.
  void setAnimating(bool) override {}
  void setToolTip(const QString& text) override;
  void setVisible(bool visible) override;
  bool isVisible() const override;
  QRect geometry() const override;
  void setActivationHandler(std::function<void()> handler) override;
  void setContextMenu(QMenu* menu) override;

 private:
  TrayProtocol protocol_;
  QSystemTrayIcon icon_;
  std::function<void()> handler_;
  bool has_menu_ = false;
};

}  // namespace platform
