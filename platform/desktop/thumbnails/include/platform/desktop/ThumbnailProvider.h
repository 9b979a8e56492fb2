#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

namespace platform {

// Small pictures of files. Any thread; a call may read the disk, so callers keep it off the main
// thread.
class ThumbnailProvider {
 public:
  virtual ~ThumbnailProvider() = default;
  // A picture of the file at most `max` pixels in each direction, or a null image when none can
  // be had.
  virtual QImage thumbnail(const QString& path, const QSize& max) = 0;
};

// The desktop's thumbnails: the freedesktop thumbnail cache ($XDG_CACHE_HOME/thumbnails, "large"
// then "normal", a picture counting only while its "Thumb::MTime" matches the file's), else the
// file itself decoded in process when it is an image (Qt's allocation limit applies). Nothing is
// ever run to make a thumbnail.
std::unique_ptr<ThumbnailProvider> makeDesktopThumbnailProvider();

}  // namespace platform
