#pragma once

#include "platform/desktop/ScreenCapture.h"

#include <QDBusConnection>

#include <chrono>
#include <cstddef>
#include <memory>

class QObject;

namespace platform {

// Screenshots through the desktop portal (Wayland, where no program may read the screen): the
// portal's own dialog lets the user choose an area for an area capture; a full-screen capture
// asks for none. The picture the portal saved is moved to the path. A portal that answers
// "cancelled" finishes without a picture; one that is missing or fails fails the capture.
//
// A request the portal leaves unanswered for `answer_timeout` (on the process's clock) is closed
// at the portal and fails the capture; destroying the capture closes its open requests and ends
// none of them: no `done` runs after the capture is gone. Main thread.
class PortalScreenCapture : public ScreenCapture {
 public:
  // Long enough for a user choosing an area in the portal's dialog.
  static constexpr std::chrono::milliseconds kDefaultAnswerTimeout = std::chrono::minutes(2);

  explicit PortalScreenCapture(QDBusConnection bus = QDBusConnection::sessionBus(),
                               std::chrono::milliseconds answer_timeout = kDefaultAnswerTimeout);
  ~PortalScreenCapture() override;
  PortalScreenCapture(const PortalScreenCapture&) = delete;
  PortalScreenCapture& operator=(const PortalScreenCapture&) = delete;

  void capture(CaptureKind kind, const QString& path, Done done) override;

  // Requests waiting for the portal's answer.
  std::size_t pendingRequests() const;

  class Request;

 private:
  QDBusConnection bus_;
  std::chrono::milliseconds answer_timeout_;
  // Parent of the open requests.
  std::unique_ptr<QObject> requests_;
};

}  // namespace platform
