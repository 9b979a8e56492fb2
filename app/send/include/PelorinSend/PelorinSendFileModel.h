#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

// One entry of the composer's file list: a file or folder, or the trailing "Add files..." entry.
// Main thread; the thumbnail is made on a background thread and stored on the main thread.
class PelorinSendFileModel {
 public:
  // Makes thumbnails of paths off the main thread and hands each one back on the main thread.
  using ThumbnailRequest = std::function<void(const std::shared_ptr<PelorinSendFileModel>& model)>;

  // A file entry (a copy of `path`), or the placeholder for a null path.
  explicit PelorinSendFileModel(QString path = {});

  const QString& path() const { return path_; }
  bool add_files_placeholder() const { return path_.isNull(); }
  const QImage& preview() const { return preview_; }
  void setPreview(QImage preview) { preview_ = std::move(preview); }
  // "Add files..." for the placeholder, else the last component of the path.
  QString name() const;
  // The placeholder's image; else the preview once made; else the icon of the file's type.
  QImage icon() const;
  // Whether a thumbnail should be asked for now: a file (not a folder) without a preview that was
  // never asked for. Marks it asked.
  bool takeThumbnailRequest();

 private:
  QString path_;
  QImage preview_;
  bool thumbnail_asked_ = false;
};
