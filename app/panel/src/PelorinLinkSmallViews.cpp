/*
 * Small painted parts of a link row: a click counter, a file icon, an upload bar and a fading
 * backdrop, with the lookup that picks an icon name from a file name. Each setter stores its value
 * and asks for a repaint, and paintEvent draws from the stored state alone. The counter and the
 * bar let mouse events through to the widgets below them.
 */
#include "PelorinPanel/PelorinLinkSmallViews.h"

#include "PanelPainting.h"
#include "PanelStyle.h"
#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"

#include <QLinearGradient>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr double kCountPointSize = 12.0;
const QColor kCountTextColour(255, 255, 255);
const QColor kCountShapeColour(204, 204, 204);
constexpr double kPillPadding = 14.0;
constexpr double kCountTextOffset = 1.0;
// Up to this count the text is a single digit, which fits a circle; from 10 on the shape becomes a
// pill as wide as its text needs.
constexpr double kLargestCircleCount = 9;

constexpr double kIconCornerRadius = 4.0;

const QColor kBarColour(0, 214, 241);
constexpr double kBarY = 2.0;
constexpr double kLinkSmallViewsBarHeight = 2.0;

// The share of the backdrop's width over which it fades in.
constexpr double kBlurFadeShare = 0.25;

}  // namespace

PelorinLinkClickCountView::PelorinLinkClickCountView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PelorinLinkClickCountView::setCount(double count) {
  count_ = count;
  text_ = PAFunctions::numberInUnits(count);
  update();
}

void PelorinLinkClickCountView::setAlpha(double alpha) {
  if (alpha_ == alpha) return;
  alpha_ = alpha;
  update();
}

// The shape is held to the right edge and grows leftwards. In a view 60 wide and 20 high, a count
// of 5 gives a 20 by 20 circle at x = 40, while a text 30 wide gives a pill of 30 + 14 = 44 at x =
// 16.
QRectF PelorinLinkClickCountView::shapeRect() const {
  const double h = height();
  if (count_ <= kLargestCircleCount) return QRectF(width() - h, 0, h, h);
  const QFont font = PAFonts::font(PAFonts::kMontserrat, kCountPointSize);
  const double w = panel_paint::textSize(font, text_).width() + kPillPadding;
  return QRectF(width() - w, 0, w, h);
}

void PelorinLinkClickCountView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(alpha_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kCountShapeColour);
  const QRectF shape = shapeRect();
  // Half the height rounds the ends fully; flooring keeps it whole, so a height of 21 gives 10.
  const double radius = std::floor(height() * 0.5);
  // The shape sits at y = 0 from the bottom, which is the top here too: it fills the height.
  painter.drawRoundedRect(shape, radius, radius);
  const QFont font = PAFonts::font(PAFonts::kMontserrat, kCountPointSize);
  // Measured with the same font as in shapeRect(), or the text would not sit centred in the pill.
  // With a pill of 44 and a text of 30 the text starts 1 + 7 = 8 right of the pill's left edge.
  const QSizeF size = panel_paint::textSize(font, text_);
  panel_paint::drawTextAt(painter, font, kCountTextColour,
                          shape.x() + kCountTextOffset + std::floor((shape.width() - size.width()) * 0.5),
                          kCountTextOffset + std::floor((height() - size.height()) * 0.5), height(), text_);
}

PelorinLinkFileIconView::PelorinLinkFileIconView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void PelorinLinkFileIconView::setIcon(const QImage& icon) {
  icon_ = icon;
  update();
}

void PelorinLinkFileIconView::paintEvent(QPaintEvent*) {
  if (icon_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), kIconCornerRadius, kIconCornerRadius);
  // The clip has to be set before the image is drawn, since it is what rounds the corners. The
  // image is stretched to the whole widget whatever its own proportions.
  painter.setClipPath(clip);
  painter.drawImage(QRectF(rect()), icon_);
}

PelorinLinkProgressIndicator::PelorinLinkProgressIndicator(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The bar never moves back: after 0.6 a report of 0.4 is dropped. A widget that is to show a new
// upload from the start therefore has to be a new one.
void PelorinLinkProgressIndicator::setDoubleValue(double value) {
  if (value < value_ || value == value_) return;
  value_ = value;
  update();
}

void PelorinLinkProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The value is a share of the width, so 0.5 in a view 200 wide fills 100. The bar's top is 4
  // above the bottom edge, which leaves 2 free beneath it.
  painter.fillRect(
      QRectF(0, height() - kBarY - kLinkSmallViewsBarHeight, value_ * width(), kLinkSmallViewsBarHeight),
      kBarColour);
}

PelorinLinkBlurView::PelorinLinkBlurView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void PelorinLinkBlurView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Both stops share the row's colour and differ in alpha alone, so the fade blends into the row.
  // In a view 200 wide it runs over the first 50; past the last stop the gradient stays at the
  // full row colour.
  QColor clear = panel_style::kRowBackground;
  clear.setAlphaF(0);
  QLinearGradient fade(QPointF(0, 0), QPointF(width() * kBlurFadeShare, 0));
  fade.setColorAt(0, clear);
  fade.setColorAt(1, panel_style::kRowBackground);
  painter.fillRect(rect(), fade);
}

// Takes what follows the last dot: "a.tar.gz" gives "gz". A name without a dot and a name ending
// in one both give an empty string.
QString PelorinLinkIconManager::extensionForFile(const QString& file_name) {
  const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : file_name.mid(dot + 1);
}

// A name without an extension is taken for a folder here, whereas iconNameForFile() calls the same
// name a file. Callers that know they hold a file should use the latter.
QString PelorinLinkIconManager::iconNameForFilename(const QString& file_name) {
  if (extensionForFile(file_name).isEmpty()) return QStringLiteral("folder");
  return iconNameForFile(file_name);
}

QString PelorinLinkIconManager::iconNameForFile(const QString& file_name) {
  const QString extension = extensionForFile(file_name);
  if (extension.isEmpty()) return QStringLiteral("file");
  // By the extension alone: the file is never read.
  const QMimeType type =
      QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
  // inherits() also accepts parent types, so a source file whose type derives from text/plain
  // counts as a document. This makes the order of the tests matter: images go first because SVG is
  // XML and so text as well, and office formats go before archives because a type built on zip
  // would match there too.
  const auto is_any = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (type.inherits(QString::fromLatin1(name))) return true;
    }
    return false;
  };
  const QString name = type.name();
  if (name.startsWith(QLatin1String("image/"))) {
    if (name == QLatin1String("image/gif")) return QStringLiteral("cat");
    if (name == QLatin1String("image/vnd.adobe.photoshop")) return QStringLiteral("photoshop");
    return QStringLiteral("picture");
  }
  if (name == QLatin1String("application/illustrator")) return QStringLiteral("illustrator");
  if (name.startsWith(QLatin1String("video/"))) return QStringLiteral("video");
  if (name.startsWith(QLatin1String("audio/"))) return QStringLiteral("music");
  if (is_any({"text/plain", "application/pdf", "application/msword", "application/rtf",
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
              "application/vnd.oasis.opendocument.text", "application/vnd.apple.pages"})) {
    return QStringLiteral("document");
  }
  if (is_any({"application/vnd.ms-powerpoint",
              "application/vnd.openxmlformats-officedocument.presentationml.presentation",
              "application/vnd.oasis.opendocument.presentation", "application/vnd.apple.keynote",
              "application/vnd.ms-excel", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
              "application/vnd.oasis.opendocument.spreadsheet", "application/vnd.apple.numbers"})) {
    return QStringLiteral("powerpoint");
  }
  if (is_any({"application/zip", "application/x-tar", "application/gzip", "application/x-7z-compressed",
              "application/vnd.rar", "application/x-rar", "application/x-bzip2", "application/x-bzip",
              "application/x-xz", "application/x-compressed-tar"})) {
    return QStringLiteral("archive");
  }
  // A type without a picture of its own is still a file: never the folder's picture.
  return QStringLiteral("file");
}

QImage PelorinLinkIconManager::iconForFilename(const QString& file_name) {
  return PAFunctions::imageNamed(iconNameForFilename(file_name));
}
