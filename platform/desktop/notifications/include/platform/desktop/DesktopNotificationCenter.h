#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>

namespace platform {

// A button of a notice: the key an activation reports, and the label shown.
struct NotificationAction {
  QString key;
  QString label;
};

// One notice as the program builds it. Texts are plain: the centre escapes them for servers that
// read markup.
struct DesktopNotification {
  QString title;
  QString body;
  QString sound_file;  // a sound to play with the notice, a file or a theme's sound name; empty: silent
  QVariantMap user_info;
  QList<NotificationAction> actions;  // buttons besides a click on the notice itself
};

// What the user did with a notice of this process.
struct NotificationActivation {
  uint32_t id = 0;
  // kDefaultAction for a click on the notice itself, else the key of the button.
  QString action;
  QVariantMap user_info;
};

// The notices this process shows on the desktop, each known by an id of the centre's own
// registry (never the server's), with the user information it was delivered with. Activations
// arrive only for notices of the registry; once a notice is activated or closed, it leaves the
// registry. Main thread.
class DesktopNotificationCenter {
 public:
  using ActivationHandler = std::function<void(const NotificationActivation&)>;
  static constexpr const char* kDefaultAction = "default";

  virtual ~DesktopNotificationCenter() = default;

  // Shows a notice and returns its id. With `replaces` naming a notice of the registry that is
  // still shown, the new notice takes its place on screen and the old id leaves the registry.
  virtual uint32_t deliver(const DesktopNotification& notification, uint32_t replaces = 0) = 0;
  // Withdraws a notice (ids outside the registry are ignored).
  virtual void remove(uint32_t id) = 0;
  virtual void removeAll() = 0;
  // The notices still shown, id and user information, oldest first.
  virtual QList<QPair<uint32_t, QVariantMap>> delivered() const = 0;
  virtual void setActivationHandler(ActivationHandler handler) = 0;
};

}  // namespace platform
