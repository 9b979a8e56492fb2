#pragma once

#include "platform/desktop/ScreenCapture.h"

#include <QDBusConnection>

#include <memory>

namespace platform {

// Screenshots through the desktop portal (Wayland, where no program may read the screen): the
// portal's own dialog lets the user choose an area for an area capture; a full-screen capture
// asks for none. The picture the portal saved is moved to the path. A portal that answers
// "cancelled" finishes without a picture; one that is missing or fails fails the capture. Main
// thread.
class PortalScreenCapture : public ScreenCapture {
 public:
  explicit PortalScreenCapture(QDBusConnection bus = QDBusConnection::sessionBus());
  ~PortalScreenCapture() override;

  void capture(CaptureKind kind, const QString& path, Done done) override;

  class Request;

 private:
  QDBusConnection bus_;
  int next_token_ = 0;
};

}  // namespace platform
