#pragma once

#include <QString>

#include <functional>

namespace platform {

enum class CaptureKind {
  Area,        // a rectangle the user drags out
  FullScreen,  // the whole screen that has the focus
};

// How a capture ended: the capture ran to its end (a picture at the path, or none when the user
// cancelled), or it broke off.
enum class CaptureEnd {
  Finished,
  Failed,
};

// Takes a screenshot into a PNG file. Main thread.
class ScreenCapture {
 public:
  using Done = std::function<void(CaptureEnd end)>;

  virtual ~ScreenCapture() = default;

  // Starts a capture written to `path`; `done` runs later on the main thread, once.
  virtual void capture(CaptureKind kind, const QString& path, Done done) = 0;
};

}  // namespace platform
