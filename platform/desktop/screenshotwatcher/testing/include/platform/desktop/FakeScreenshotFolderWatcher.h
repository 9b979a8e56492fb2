#pragma once

#include "platform/desktop/ScreenshotFolderWatcher.h"

#include <utility>

namespace platform {

// A watcher that reports a change when the test says so.
class FakeScreenshotFolderWatcher : public ScreenshotFolderWatcher {
 public:
  void watch(const QString& watched, Handler changed) override {
    folder = watched;
    handler = std::move(changed);
    watching = true;
  }
  void stop() override { watching = false; }
  bool change() {
    if (!watching || !handler) return false;
    handler();
    return true;
  }

  QString folder;
  bool watching = false;
  Handler handler;
};

}  // namespace platform
