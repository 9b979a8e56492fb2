#pragma once

// A drag watcher that reports the drags a test starts and ends.

#include <platform/desktop/DragWatcher.h>

#include <utility>

namespace platform {

class FakeDragWatcher : public DragWatcher {
 public:
  explicit FakeDragWatcher(bool available = true) : available_(available) {}

  bool available() const override { return available_; }
  void setHandler(Handler handler) override { handler_ = std::move(handler); }
  bool dragging() const override { return dragging_; }

  // What the desktop would report.
  void setDragging(bool dragging) {
    if (!available_ || dragging == dragging_) return;
    dragging_ = dragging;
    if (handler_) handler_(dragging);
  }

 private:
  bool available_;
  bool dragging_ = false;
  Handler handler_;
};

}  // namespace platform
