/*
 * Turns a burst of folder notifications into one call of the handler: folderChanged() starts a
 * chain of delayed looks, and look() posts itself again until two size maps agree. While looking_
 * is set, further notifications are dropped, as the next look sees their files. stop() cancels the
 * chain, and watch() begins with it.
 */
#include "platform/desktop/XdgScreenshotFolderWatcher.h"

#include <platform/MainThread.h>

#include <QFileInfo>

namespace platform {

XdgScreenshotFolderWatcher::XdgScreenshotFolderWatcher() {
  QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, [this] { folderChanged(); });
}

XdgScreenshotFolderWatcher::~XdgScreenshotFolderWatcher() { cancelDelayedCalls(this); }

void XdgScreenshotFolderWatcher::watch(const QString& folder, Handler changed) {
  stop();
  folder_ = folder;
  changed_ = std::move(changed);
  if (QFileInfo(folder).isDir()) watcher_.addPath(folder);
}

void XdgScreenshotFolderWatcher::stop() {
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  cancelDelayedCalls(this);
  looking_ = false;
  changed_ = nullptr;
  sizes_.clear();
}

void XdgScreenshotFolderWatcher::folderChanged() {
  if (looking_) return;
  looking_ = true;
  sizes_.clear();
  postToMainAfter(
      kSettleTime, [this] { look(); }, this);
}

void XdgScreenshotFolderWatcher::look() {
  QMap<QString, qint64> sizes;
  for (const ScreenshotFile& file : listScreenshots(folder_))
    sizes.insert(file.path, QFileInfo(file.path).size());
  // A new 10-byte picture differs from the empty map at 500 ms and matches at 1000 ms, which
  // reports it.
  if (sizes != sizes_) {
    sizes_ = sizes;
    postToMainAfter(
        kSettleTime, [this] { look(); }, this);
    return;
  }
  looking_ = false;
  if (changed_) changed_();
}

}  // namespace platform
