#pragma once

#include "PelorinSend/PelorinSendFileModel.h"
#include "PelorinSend/PelorinSendFilesView.h"

#include <platform/OperationQueue.h>
#include <platform/desktop/ThumbnailProvider.h>

#include <QList>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class PelorinSendFilesViewController;
class PelorinSendFileView;
class QLabel;
class QScrollArea;

// What the file list tells the composer. Main thread.
class PelorinSendFilesViewProtocol {
 public:
  virtual ~PelorinSendFilesViewProtocol() = default;
  virtual void fileList(PelorinSendFilesViewController* list, int64_t index) = 0;  // wantsRemoveFileAtIndex:
  virtual void fileList(PelorinSendFilesViewController* list, double height) = 0;  // wantsChangeHeight:
  virtual void fileListGotAddFilesClicked(PelorinSendFilesViewController* list) = 0;
  virtual void fileList(PelorinSendFilesViewController* list,
                        const QStringList& files) = 0;  // gotFilesDropped:
};

// The composer's file area: a drop zone while empty; else a grid of the files (icon, name, a remove
// button shown while the pointer is over the item) ending in an "Add files..." item, with a line
// giving the number of files and their total size, counted on a background queue. It tells the
// composer the height it wants. Main thread only; the count and thumbnails run on other threads
// and come back on the main thread.
class PelorinSendFilesViewController : public QWidget, public PelorinSendFilesSubViewProtocol {
  Q_OBJECT

 public:
  static constexpr int kColumns = 3;
  static constexpr QSize kThumbnailSize{110, 110};

  PelorinSendFilesViewController(
      PelorinSendFilesViewProtocol* delegate,
      std::shared_ptr<platform::ThumbnailProvider> thumbnails = platform::makeDesktopThumbnailProvider(),
      QWidget* parent = nullptr);
  ~PelorinSendFilesViewController() override;

  QWidget* view() { return this; }
  PelorinSendFilesView* files_view() const { return files_view_; }
  QLabel* info() const { return info_; }
  QScrollArea* collection_view() const { return scroll_; }
  const QList<std::shared_ptr<PelorinSendFileModel>>& file_list() const { return file_list_; }
  // The item widgets of the grid, in list order (the placeholder last).
  QList<PelorinSendFileView*> itemViews() const;

  // Replaces the list with these paths (and the placeholder).
  void updateWithFiles(const QStringList& paths);
  // Total size in bytes from the last completed count; 0 until one completes.
  uint64_t file_size() const { return file_size_; }
  void stopCalculatingFileSize();
  // Whether a count is queued or running.
  bool calculating() const;

  // Grid actions: the remove button of the item for `path`; a click on an item's icon.
  void removeFileClicked(const QString& path);
  void fileIconClicked(const std::shared_ptr<PelorinSendFileModel>& model);

  // The size of the paths: files by their size, folders by the sizes of every file below them
  // that is not hidden (a name starting with a dot), links not followed, unreadable entries
  // counting 0. Nothing when `cancelled` turns true before the walk ends.
  static std::optional<uint64_t> countSize(const QStringList& paths, const std::function<bool()>& cancelled);
  // "1 file (1.2 MB)", "3 files (...)".
  static QString sizeText(int64_t files, uint64_t bytes);

  // PelorinSendFilesSubViewProtocol
  void sendFilesViewWantsAddFiles(PelorinSendFilesView* view) override;
  void sendFilesView(PelorinSendFilesView* view, const QStringList& files) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void filesChanged();
  void removeAt(qsizetype index);
  void startCount();
  void rebuildGrid();
  void layoutChildren();
  void askThumbnail(const std::shared_ptr<PelorinSendFileModel>& model);

  PelorinSendFilesViewProtocol* delegate_;
  std::shared_ptr<platform::ThumbnailProvider> thumbnails_;
  QList<std::shared_ptr<PelorinSendFileModel>> file_list_;
  uint64_t file_size_ = 0;
  // Counts since the last stop; a result of an older count is dropped.
  uint64_t count_generation_ = 0;
  std::unique_ptr<platform::OperationQueue> operation_queue_;
  std::unique_ptr<platform::OperationQueue> thumbnail_queue_;
  PelorinSendFilesView* files_view_;
  QScrollArea* scroll_;
  QWidget* grid_;
  QLabel* info_;
  QList<PelorinSendFileView*> items_;
};
