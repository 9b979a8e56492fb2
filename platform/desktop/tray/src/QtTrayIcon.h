#pragma once

#include "platform/desktop/TrayIcon.h"

#include <QSystemTrayIcon>

#include <memory>

class QWindow;

namespace platform {

// A TrayIcon over QSystemTrayIcon, made by the tray host once a host exists. Qt reports a click
// as Trigger (left) or Context (right), and the second press of a quick
// pair as DoubleClick; each counts as one click, but Context while a menu is set (the menu opens).
//
// On XEmbed, Qt asks the tray to dock the icon's window when it is shown and maps it only once the
// tray says it has embedded it: the icon is docked when that window is exposed. Qt makes the
// window (and its widget) anew when the tray changes, so from the icon's showing until it docks,
// the application's events are watched for that window's exposure. The program's one icon.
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
  bool docked() const override;
  void setDockedHandler(std::function<void()> handler) override;
  void setActivationHandler(std::function<void()> handler) override;
  void setContextMenu(QMenu* menu) override;

 private:
  void watchForDocking(bool watch);
  void exposed();
  static QWindow* trayWindow();

  TrayProtocol protocol_;
  QSystemTrayIcon icon_;
  std::function<void()> handler_;
  std::function<void()> docked_handler_;
  bool has_menu_ = false;
  // Sees the icon's window exposed, while installed on the application.
  std::unique_ptr<QObject> expose_watch_;
  bool watching_ = false;
  // Sees the docked icon's window hidden or gone.
  std::unique_ptr<QObject> window_watch_;
  bool was_docked_ = false;
};

}  // namespace platform
