#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace platform {

// A screenshot the desktop's tool saved.
struct ScreenshotFile {
  QString path;
  QDateTime created;
};

// What counts as a screenshot in the screenshot folder: a regular file (never a symbolic link),
// named as desktops name screenshots ("Screenshot…", "Screen Shot…", "Screenshot_…",
// "Bildschirmfoto…" and the like, see the source), holding a PNG or JPEG picture by its first
// bytes. Oldest first by the time the file was last written.
QList<ScreenshotFile> listScreenshots(const QString& folder);
bool isScreenshotName(const QString& file_name);

// Watches the screenshot folder. Main thread.
class ScreenshotFolderWatcher {
 public:
  using Handler = std::function<void()>;

  virtual ~ScreenshotFolderWatcher() = default;

  // Watches `folder` (replacing any earlier folder); `changed` runs on the main thread once
  // files in it changed and then kept their sizes for the settle time, so a file still being
  // written is not taken half-done.
  virtual void watch(const QString& folder, Handler changed) = 0;
  virtual void stop() = 0;
};

}  // namespace platform
