#pragma once

#include "platform/desktop/ScreenshotFolderWatcher.h"

#include <QFileSystemWatcher>
#include <QMap>

#include <chrono>

namespace platform {

// Watches the folder with the kernel's file notifications. After a change it looks at the
// screenshots' sizes every settle time until two looks agree, then reports; a picture the
// desktop is still writing is reported once it is complete. The looks run on the platform clock.
// Main thread.
class XdgScreenshotFolderWatcher : public ScreenshotFolderWatcher {
 public:
  static constexpr std::chrono::milliseconds kSettleTime{500};

  XdgScreenshotFolderWatcher();
  ~XdgScreenshotFolderWatcher() override;

  void watch(const QString& folder, Handler changed) override;
  void stop() override;

 private:
  void folderChanged();
  void look();

  QFileSystemWatcher watcher_;
  QString folder_;
  Handler changed_;
  QMap<QString, qint64> sizes_;
  bool looking_ = false;
};

}  // namespace platform
