/*
 * Shows an avatar as a round picture and takes a new one by drag and drop. A drag is judged on
 * entry by file name or data format, and the drop then goes one of two ways: a local file is
 * decoded on a background queue and returns through fileDecoded(), while raw image data is handled
 * within the drop event itself. Both ways check the size in bytes against the delegate's limit
 * before calling setImage(). The square picture is kept beside its round rendering, so a resize
 * can render again from the source.
 */
#include "PelorinSettings/PelorinSettingsAvatarView.h"

#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PALocalized.h"

#include <platform/MainThread.h>
#include <platform/SerialQueue.h>

#include <QBuffer>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace {

// Half of kHoverLineWidth, because a pen is centred on its path. In a view 100 wide the rectangle
// runs from 1 to 99 and the 2 wide line covers 0 to 2 and 98 to 100, so the border is not clipped.
constexpr double kInset = 1.0;
constexpr double kBorderThickness = 2.0;
constexpr double kShadowRadius = 1.0;
constexpr double kHoverCornerRadius = 7.0;
constexpr double kHoverDash = 3.0;
constexpr double kHoverLineWidth = 2.0;
constexpr int kHoverGray = 132;
constexpr double kDropFontSize = 12.0;
constexpr double kUploadingVeilAlpha = 0.9;

const QStringList& imageDataTypes() {
  static const QStringList types{QStringLiteral("image/png"), QStringLiteral("image/tiff"),
                                 QStringLiteral("application/x-qt-image")};
  return types;
}

// The first local file of the drag, or an empty text.
QString firstLocalFile(const QMimeData* data) {
  if (!data->hasUrls() || data->urls().isEmpty()) return {};
  return data->urls().first().toLocalFile();
}

// Goes by the name alone and does not open the file, which keeps it cheap during a drag. A file
// with a misleading extension passes here and shows up later as a null image in fileDecoded().
bool hasImageExtension(const QString& path) {
  return QMimeDatabase()
      .mimeTypeForFile(path, QMimeDatabase::MatchExtension)
      .name()
      .startsWith(QLatin1String("image/"));
}

bool hasImageData(const QMimeData* data) {
  for (const QString& type : imageDataTypes()) {
    if (data->hasFormat(type)) return true;
  }
  return false;
}

// Prefers the image Qt can hand over directly, then tries the listed formats in order until one
// decodes. The result is null if none does, which dropEvent() must expect even after
// hasImageData() said yes.
QImage readImageData(const QMimeData* data) {
  if (data->hasImage()) {
    QImage image = qvariant_cast<QImage>(data->imageData());
    if (!image.isNull()) return image;
  }
  for (const QString& type : imageDataTypes()) {
    if (!data->hasFormat(type)) continue;
    QImage image;
    if (image.loadFromData(data->data(type))) return image;
  }
  return {};
}

QString dropText() { return pa_localized("PelorinSettingsAvatarView", "Drop"); }

}  // namespace

PelorinSettingsAvatarView::PelorinSettingsAvatarView(QWidget* parent)
    : QWidget(parent), decoder_(std::make_unique<platform::SerialQueue>("PelorinSettingsAvatarView.decode")) {
  setAcceptDrops(true);
  draw_rect_ = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
}

// Defined where platform::SerialQueue is a complete type, which the unique_ptr needs to delete it.
PelorinSettingsAvatarView::~PelorinSettingsAvatarView() = default;

// Keeps the centre and cuts the longer side evenly: 300 x 200 gives side 200, x 50 and y 0. With
// an odd difference the extra pixel is lost on the right or at the bottom.
QImage PelorinSettingsAvatarView::squareCrop(const QImage& image) {
  const int side = std::min(image.width(), image.height());
  const int x = (image.width() - side) / 2;
  const int y = (image.height() - side) / 2;
  return image.copy(x, y, side, side);
}

void PelorinSettingsAvatarView::setImage(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
    // No signed-in user: nothing to crop or draw.
    image_ = QImage();
    round_image_ = QImage();
  } else {
    image_ = image.width() == image.height() ? image : squareCrop(image);
    round_image_ = PAFunctions::makeRoundAvatar(image_, width(), kBorderThickness, Qt::white, kShadowRadius);
  }
  update();
}

// Clears the hover state too, since paintEvent() draws the drop hint in place of the avatar and
// would otherwise hide the veil.
void PelorinSettingsAvatarView::setUploading(bool uploading) {
  hover_ = false;
  uploading_ = uploading;
  update();
}

void PelorinSettingsAvatarView::setHover(bool hover) {
  if (hover_ == hover) return;
  hover_ = hover;
  update();
}

void PelorinSettingsAvatarView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  draw_rect_ = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
  // The round rendering fits one width only, so it is made again from image_ rather than scaled
  // from the previous rendering.
  if (!image_.isNull()) {
    round_image_ = PAFunctions::makeRoundAvatar(image_, width(), kBorderThickness, Qt::white, kShadowRadius);
  }
}

void PelorinSettingsAvatarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hover_) {
    QPen pen(QColor(kHoverGray, kHoverGray, kHoverGray), kHoverLineWidth);
    // Qt counts dash lengths in pen widths: 3.0 / 2.0 gives 1.5, which is 3 units on screen with a
    // 2 wide pen.
    pen.setDashPattern({kHoverDash / kHoverLineWidth, kHoverDash / kHoverLineWidth});
    painter.setPen(pen);
    painter.drawRoundedRect(draw_rect_, kHoverCornerRadius, kHoverCornerRadius);
    painter.setFont(PAFonts::font(QStringLiteral("Helvetica"), kDropFontSize));
    painter.setPen(QColor(kHoverGray, kHoverGray, kHoverGray));
    painter.drawText(rect(), Qt::AlignCenter, dropText());
    return;
  }
  if (round_image_.isNull()) return;
  painter.drawImage(draw_rect_, round_image_);
  if (uploading_) {
    painter.setPen(Qt::NoPen);
    QColor veil(Qt::white);
    veil.setAlphaF(kUploadingVeilAlpha);
    painter.setBrush(veil);
    painter.drawEllipse(draw_rect_);
  }
}

void PelorinSettingsAvatarView::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  bool acceptable = false;
  if (!uploading_) {
    const QString file = firstLocalFile(data);
    // A local file is judged by its extension alone, even if the drag carries image data as well.
    // A link to a remote picture has no local path, so there the image data decides.
    acceptable = file.isEmpty() ? hasImageData(data) : hasImageExtension(file);
  }
  if (!acceptable) {
    event->ignore();
    return;
  }
  setHover(true);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void PelorinSettingsAvatarView::dragLeaveEvent(QDragLeaveEvent* event) {
  setHover(false);
  event->accept();
}

void PelorinSettingsAvatarView::dropEvent(QDropEvent* event) {
  // Asked again although dragEnterEvent() checked it, because an upload can start while the drag
  // is over the view.
  if (uploading_) {
    event->ignore();
    return;
  }
  setHover(false);
  const QMimeData* data = event->mimeData();
  const QString file = firstLocalFile(data);
  if (!file.isEmpty()) {
    if (!hasImageExtension(file)) {
      event->ignore();
      return;
    }
    // A large photo takes longer to decode than a frame lasts: the decode runs on the view's own
    // queue and the newest drop wins.
    const uint64_t generation = ++drop_generation_;
    // The view may be destroyed while the decode is under way; the posted call then finds a null
    // pointer and does nothing.
    QPointer<PelorinSettingsAvatarView> guard(this);
    decoder_->async([guard, generation, file] {
      QImageReader reader(file);
      // Must be set before read(), so that a photo stored sideways with an orientation tag comes
      // out upright.
      reader.setAutoTransform(true);
      QImage image = reader.read();
      const auto size = static_cast<uint64_t>(QFileInfo(file).size());
      platform::postToMain([guard, generation, image = std::move(image), size] {
        if (guard) guard->fileDecoded(generation, image, size);
      });
    });
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  if (!hasImageData(data)) {
    event->ignore();
    return;
  }
  const QImage source = readImageData(data);
  QByteArray png;
  // Raw image data has no file size, so the picture is encoded as PNG and the length of that is
  // measured against the limit. A null source leaves png empty, and the drop is refused below.
  if (!source.isNull()) {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    source.save(&buffer, "PNG");
  }
  QImage image;
  if (png.isEmpty() || !image.loadFromData(png, "PNG")) {
    event->ignore();
    return;
  }
  const auto size = static_cast<uint64_t>(png.size());
  if (delegate_) delegate_->settingsAvatarGotImage(image_, size);
  if (!delegate_ || size > delegate_->maxAvatarSize()) {
    event->ignore();
    return;
  }
  setImage(image);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void PelorinSettingsAvatarView::fileDecoded(uint64_t generation, const QImage& image, uint64_t size) {
  // With two files dropped in a row the counter stands at 2, so the result carrying 1 is
  // discarded. The upload state is read again because it may have changed during the decode.
  if (generation == drop_generation_ && !uploading_ && !image.isNull()) {
    if (delegate_) delegate_->settingsAvatarGotImage(image_, size);
    if (delegate_ && size <= delegate_->maxAvatarSize()) setImage(image);
  }
  // Sent for stale, failed and oversized results as well, so a listener learns that a decode has
  // ended, not that the picture changed.
  emit dropFinished();
}
