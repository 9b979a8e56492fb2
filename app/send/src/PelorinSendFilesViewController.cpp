/*
 * Holds the list of files to send and shows it as a grid, with a line below giving the number and
 * total size. Each change of the list runs through filesChanged, which starts a new count,
 * rebuilds the grid and reports the wanted height to the delegate. Sizes and thumbnails are worked
 * out on two queues and posted back to the main thread, where models and widgets are touched.
 * Files dropped or asked for are only reported; the list takes new ones through updateWithFiles.
 */
#include "PelorinSend/PelorinSendFilesViewController.h"

#include "PelorinSend/PelorinSendFileView.h"

#include <PelorinApp/PAFonts.h>
#include <PelorinApp/PALocalized.h>
#include <PelorinApp/PelorinMetricsManager.h>
#include <Vorn/PelorinNumber.h>
#include <platform/MainThread.h>

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <filesystem>
#include <system_error>

namespace {

constexpr int32_t kAddFilesMetric = 2;
// The info line under the grid.
constexpr double kInfoPointSize = 11;
const QColor kInfoColour(190, 190, 190);
constexpr int kInfoRight = 16;
constexpr int kInfoHeight = 20;
constexpr int kInfoBottom = 12;
constexpr int kGridTop = 4;

// Hidden means a leading dot in the last part of the path; the parent folders do not count.
bool hidden(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

// The size of one path; `cancelled` is asked before each entry of a folder.
std::optional<uint64_t> sizeOf(const std::filesystem::path& path, const std::function<bool()>& cancelled) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The status of the path itself is taken, not of a link's target, so a chosen link counts as 0.
  // Errors also give 0, since nullopt is kept for a cancelled walk.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) return 0;
  if (!fs::is_directory(status)) {
    if (!fs::is_regular_file(status)) return 0;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
  }
  uint64_t total = 0;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
  const fs::recursive_directory_iterator end;
  while (!error && it != end) {
    if (cancelled()) return std::nullopt;
    const fs::directory_entry& entry = *it;
    if (hidden(entry.path())) {
      // Keeps the walk out of a hidden folder, so nothing below it is counted. This has to be set
      // before the increment, which is what would enter the folder.
      if (entry.is_directory(error)) it.disable_recursion_pending();
    } else {
      // A separate error code keeps one unreadable file from ending the loop, which tests the
      // other.
      std::error_code entry_error;
      // is_regular_file follows links, so links are ruled out as well; their targets may lie
      // outside the folder or be counted already.
      if (entry.is_regular_file(entry_error) && !entry.is_symlink(entry_error)) {
        const uintmax_t size = entry.file_size(entry_error);
        if (!entry_error) total += size;
      }
    }
    it.increment(error);
    // An entry that cannot be read is skipped, not the rest of the walk.
    if (error) {
      error.clear();
      if (it != end) continue;
    }
  }
  return total;
}

}  // namespace

PelorinSendFilesViewController::PelorinSendFilesViewController(
    PelorinSendFilesViewProtocol* delegate, std::shared_ptr<platform::ThumbnailProvider> thumbnails,
    QWidget* parent)
    : QWidget(parent),
      delegate_(delegate),
      thumbnails_(std::move(thumbnails)),
      operation_queue_(std::make_unique<platform::OperationQueue>("PelorinSendFilesSizeQueue")),
      thumbnail_queue_(std::make_unique<platform::OperationQueue>("PelorinSendFilesThumbnailQueue")),
      files_view_(new PelorinSendFilesView(this, this)),
      scroll_(new QScrollArea(this)),
      grid_(new QWidget),
      info_(new QLabel(this)) {
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->verticalScrollBar()->setFixedWidth(8);
  // The scroll area takes ownership of the grid, which was made without a parent.
  scroll_->setWidget(grid_);
  // The grid keeps the size that rebuildGrid gives it, and the area scrolls when that is taller
  // than itself.
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setAutoFillBackground(false);
  grid_->setAutoFillBackground(false);
  scroll_->hide();
  info_->setFont(PAFonts::font(PAFonts::kHelvetica, kInfoPointSize, QFont::Light));
  info_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPalette palette = info_->palette();
  palette.setColor(QPalette::WindowText, kInfoColour);
  info_->setPalette(palette);
  info_->hide();
  // The placeholder is the last entry of the list, even of an empty one, so a size of 1 means no
  // files.
  file_list_.append(std::make_shared<PelorinSendFileModel>());
  rebuildGrid();
}

PelorinSendFilesViewController::~PelorinSendFilesViewController() {
  // Both queues are cancelled before either is waited for, so a running count can give up at its
  // next check instead of walking a large folder to the end.
  operation_queue_->cancelAllOperations();
  thumbnail_queue_->cancelAllOperations();
  // The queues wait for what runs; its result then finds nobody to deliver to.
  operation_queue_.reset();
  thumbnail_queue_.reset();
}

QList<PelorinSendFileView*> PelorinSendFilesViewController::itemViews() const { return items_; }

void PelorinSendFilesViewController::updateWithFiles(const QStringList& paths) {
  stopCalculatingFileSize();
  QList<std::shared_ptr<PelorinSendFileModel>> list;
  list.reserve(paths.size() + 1);
  // New models are made even for paths already shown, so their previews are asked for again.
  for (const QString& path : paths) list.append(std::make_shared<PelorinSendFileModel>(QString(path)));
  list.append(std::make_shared<PelorinSendFileModel>());
  file_list_ = std::move(list);
  filesChanged();
}

void PelorinSendFilesViewController::stopCalculatingFileSize() {
  // A count that ended just before is not taken either.
  ++count_generation_;
  operation_queue_->cancelAllOperations();
}

bool PelorinSendFilesViewController::calculating() const { return operation_queue_->operationCount() > 0; }

void PelorinSendFilesViewController::removeFileClicked(const QString& path) {
  for (qsizetype i = 0; i < file_list_.size(); ++i) {
    // The file is found by path, and if a path is listed twice the first one goes.
    if (!file_list_[i]->add_files_placeholder() && file_list_[i]->path() == path) {
      removeAt(i);
      return;
    }
  }
}

void PelorinSendFilesViewController::removeAt(qsizetype index) {
  file_list_.removeAt(index);
  // The placeholder comes last, so this index is also the position among the files alone, as it
  // was before the removal.
  if (delegate_) delegate_->fileList(this, static_cast<int64_t>(index));
  filesChanged();
}

void PelorinSendFilesViewController::fileIconClicked(const std::shared_ptr<PelorinSendFileModel>& model) {
  // Every item is given this callback, but only the placeholder's click is passed on.
  if (model && model->add_files_placeholder() && delegate_) delegate_->fileListGotAddFilesClicked(this);
}

void PelorinSendFilesViewController::sendFilesViewWantsAddFiles(PelorinSendFilesView*) {
  if (delegate_) delegate_->fileListGotAddFilesClicked(this);
  PelorinMetricsManager::sendMetric(kAddFilesMetric);
}

void PelorinSendFilesViewController::sendFilesView(PelorinSendFilesView*, const QStringList& files) {
  // file_list_ is left alone here; the dropped files appear once updateWithFiles is called with
  // them.
  if (delegate_) delegate_->fileList(this, files);
  PelorinMetricsManager::sendMetric(kAddFilesMetric);
}

void PelorinSendFilesViewController::filesChanged() {
  const qsizetype entries = file_list_.size();
  if (entries > 1) {
    // This text stands until the count's result arrives, or stays if the count is stopped.
    info_->setText(pa_localized("Calculating size..."));
    startCount();
  }
  if (entries <= 1) {
    files_view_->setRows(0);
    scroll_->hide();
    info_->hide();
  } else {
    // The placeholder counts as an entry: two files make 3 entries and one row, three files make 4
    // and two rows. Two is the most that show at once, and the rest is scrolled to.
    files_view_->setRows(entries > 3 ? 2 : 1);
    scroll_->show();
    info_->show();
  }
  rebuildGrid();
  layoutChildren();
  // The height is reported last, when the grid and the layout already match the new list.
  if (delegate_)
    delegate_->fileList(this,
                        static_cast<double>(PelorinSendFilesView::intrinsicHeight(files_view_->rows())));
}

// Replaces any running count. The worker gets copies of the paths and a generation number, so it
// reads neither the models nor the widgets.
void PelorinSendFilesViewController::startCount() {
  stopCalculatingFileSize();
  const uint64_t generation = count_generation_;
  QStringList paths;
  for (const auto& model : file_list_) {
    if (!model->add_files_placeholder()) paths.append(model->path());
  }
  const auto files = static_cast<int64_t>(paths.size());
  QPointer<PelorinSendFilesViewController> self(this);
  operation_queue_->addOperation(
      [paths, files, self, generation](platform::Operation& operation) {
        const std::optional<uint64_t> total =
            countSize(paths, [&operation] { return operation.isCancelled(); });
        // A cancelled count has no total, and a partial sum is never shown.
        if (!total || operation.isCancelled()) return;
        const QString text = sizeText(files, *total);
        platform::postToMain([self, total = *total, text, generation] {
          // Checked on the main thread, where the view is destroyed and the generation changes. A
          // count started as generation 5 is dropped if a stop has since made it 6, even when its
          // result was already posted.
          if (!self || self->count_generation_ != generation) return;
          self->file_size_ = total;
          self->info_->setText(text);
        });
      },
      "count size");
}

// Adds up the sizes of all paths, or gives nullopt as soon as the count is cancelled. Unreadable
// paths add 0, and a path listed twice is counted twice.
std::optional<uint64_t> PelorinSendFilesViewController::countSize(const QStringList& paths,
                                                                  const std::function<bool()>& cancelled) {
  uint64_t total = 0;
  for (const QString& path : paths) {
    if (cancelled()) return std::nullopt;
    const std::optional<uint64_t> size = sizeOf(std::filesystem::path(path.toStdString()), cancelled);
    if (!size) return std::nullopt;
    total += *size;
  }
  return total;
}

// The number is that of the chosen paths, so a folder counts as one file however much it holds,
// while the size covers its content.
QString PelorinSendFilesViewController::sizeText(int64_t files, uint64_t bytes) {
  const QString size = pelorin_fileSize(static_cast<double>(bytes));
  if (files == 1) return pa_format("1 %@ (%@)", {pa_localized("file"), size});
  return pa_format("%ld %@ (%@)", {static_cast<long long>(files), pa_localized("files"), size});
}

void PelorinSendFilesViewController::rebuildGrid() {
  // An item may be the sender of the click that changed the list: it goes once the click is over.
  for (PelorinSendFileView* item : items_) {
    item->hide();
    // Taking the item out of the grid at once keeps it from showing among the new ones until it is
    // deleted.
    item->setParent(nullptr);
    item->deleteLater();
  }
  items_.clear();
  // Qt does not put a second layout on a widget that still has one, so the old one is deleted
  // first.
  delete grid_->layout();
  auto* layout = new QGridLayout(grid_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (qsizetype i = 0; i < file_list_.size(); ++i) {
    const std::shared_ptr<PelorinSendFileModel> model = file_list_[i];
    const QString path = model->path();
    QPointer<PelorinSendFilesViewController> self(this);
    auto* item = new PelorinSendFileView(
        model,
        [self, path] {
          if (self) self->removeFileClicked(path);
        },
        [self, model] {
          if (self) self->fileIconClicked(model);
        },
        grid_);
    layout->addWidget(item, static_cast<int>(i / kColumns), static_cast<int>(i % kColumns));
    items_.append(item);
    // Asked at every rebuild, but the model lets only the first request through.
    askThumbnail(model);
  }
  // Rounds up, so a last row that is only partly filled still gets its full height.
  const int rows = static_cast<int>((file_list_.size() + kColumns - 1) / kColumns);
  grid_->setFixedSize(kColumns * PelorinSendFileView::kSize.width(),
                      rows * PelorinSendFileView::kSize.height());
}

void PelorinSendFilesViewController::askThumbnail(const std::shared_ptr<PelorinSendFileModel>& model) {
  // Without a provider the test ends first, so the model's single request is not used up.
  if (!thumbnails_ || !model->takeThumbnailRequest()) return;
  // A weak pointer, so that a waiting request does not keep a removed file's model alive.
  std::weak_ptr<PelorinSendFileModel> weak_model = model;
  QPointer<PelorinSendFilesViewController> self(this);
  std::shared_ptr<platform::ThumbnailProvider> provider = thumbnails_;
  const QString path = model->path();
  thumbnail_queue_->addOperation(
      [provider, path, weak_model, self](platform::Operation&) {
        QImage image = provider->thumbnail(path, kThumbnailSize);
        if (image.isNull()) return;
        platform::postToMain([image = std::move(image), weak_model, self] {
          auto model = weak_model.lock();
          if (!self || !model) return;
          model->setPreview(image);
          // The grid may have been rebuilt since the request, so the view is looked up by its
          // model instead of being remembered.
          for (PelorinSendFileView* item : self->items_) {
            if (item->model() == model) item->iconChanged();
          }
        });
      },
      "thumbnail");
}

void PelorinSendFilesViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
}

void PelorinSendFilesViewController::layoutChildren() {
  files_view_->setGeometry(rect());
  const int rows = files_view_->rows();
  // The scroll area lies over the files view and is as high as the visible rows, not the whole
  // grid; with no rows its height is 0.
  scroll_->setGeometry(0, kGridTop, width(), rows * PelorinSendFilesView::kRowHeight);
  // The info line is placed from the bottom: at a height of 200 it runs from 168 to 188.
  info_->setGeometry(0, height() - kInfoBottom - kInfoHeight, width() - kInfoRight, kInfoHeight);
}
