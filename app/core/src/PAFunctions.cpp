/*
 * Drawing and text helpers shared by the views: named images from the resources, outlines with
 * some corners rounded, round avatars with border and shadow, initials and short number texts.
 * imageNamed() finds a file with imagePath(), renders it and keeps the result in a process-wide
 * cache. makeRoundAvatar() builds on blurred() and fittedImage(), and makeAvatarFor() on
 * initialsFor(). The outlines are built with y growing upwards and turned into Qt's coordinates by
 * mirrored() as the last step.
 */
#include "PelorinApp/PAFunctions.h"

#include "PelorinApp/PAFonts.h"
#include "platform/desktop/SyslogSystemLog.h"

#include <QFile>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextBoundaryFinder>
#include <QTransform>

#include <cmath>

namespace {

constexpr char kImagePrefix[] = ":/images/";
const char* const kImageSuffixes[] = {".svg", ".png"};

// Initials avatar.
constexpr int kAvatarSide = 256;
const QColor kAvatarBackground(202, 217, 223);
const QColor kAvatarText(255, 255, 255);
constexpr double kAvatarFontSize = 105;

QImage transparentImage(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Renders at size times the pixel ratio: 16x16 at ratio 2 gives 32x32 pixels that still count as
// 16x16 when drawn. With an empty size an SVG takes its own default size, while any other file is
// returned as loaded, without the ratio being set. A file that cannot be read gives a null image.
QImage renderImage(const QString& path, const QSizeF& size, double device_pixel_ratio) {
  if (path.endsWith(QLatin1String(".svg"))) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return {};
    QSizeF const logical = size.isEmpty() ? QSizeF(renderer.defaultSize()) : size;
    QImage image = transparentImage((logical * device_pixel_ratio).toSize());
    if (image.isNull()) return {};
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    // Set only after the painter has ended, so the drawing above works in plain pixels.
    image.setDevicePixelRatio(device_pixel_ratio);
    return image;
  }
  QImage image(path);
  if (image.isNull() || size.isEmpty()) return image;
  image = image.scaled((size * device_pixel_ratio).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  image.setDevicePixelRatio(device_pixel_ratio);
  return image;
}

std::shared_ptr<platform::SystemLog>& systemLogSlot() {
  static std::shared_ptr<platform::SystemLog> log;
  return log;
}

void warn(const QString& text) {
  std::shared_ptr<platform::SystemLog>& log = systemLogSlot();
  // The default log is made at the first warning. Passing null to setSystemLog() therefore brings
  // the default back at the next one.
  if (!log) log = std::make_shared<platform::SyslogSystemLog>();
  log->write(platform::SystemLog::Severity::warning, text.toStdString());
}

// Views draw on the main thread only, so the cache needs no lock.
QHash<QString, QImage>& imageCache() {
  static QHash<QString, QImage> cache;
  return cache;
}

// Angles in degrees as the outlines are drawn: y growing upwards, counter-clockwise.
void appendArc(QPainterPath& path, QPointF centre, double radius, double start, double end) {
  // Adding 360 before fmod() keeps the sweep positive across the zero angle: from 270 to 0 it is
  // fmod(90, 360) = 90. Equal angles come out as 0, which the next line takes as a full circle.
  double sweep = std::fmod(end - start + 360.0, 360.0);
  if (sweep == 0) sweep = 360.0;
  // Qt's arcs put positive angles above the centre in a y-down space; negated, they land where a
  // y-up arc does, and the finished outline is then mirrored into Qt's coordinates.
  path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), -start, -sweep);
}

// Mirrors an outline built with y growing upwards onto the same rectangle in Qt's coordinates.
QPainterPath mirrored(const QPainterPath& path, const QRectF& rect) {
  // Maps y to 2 * rect.y() + height - y. For a rectangle from y 10 with height 20 that is 40 - y,
  // so 10 and 30 change places and the outline stays within the rectangle.
  QTransform const flip(1, 0, 0, -1, 0, 2 * rect.y() + rect.height());
  return flip.map(path);
}

// A Gaussian-like blur of the alpha channel (three box passes), for the ring's shadow.
QImage blurred(const QImage& source, double radius) {
  QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The box reaches this many pixels to each side, so radius 4 gives 2 and a window of 5 pixels.
  // The minimum of 1 keeps a small radius from having no effect.
  int const box = std::max(1, static_cast<int>(std::lround(radius / 2.0)));
  int const w = image.width();
  int const h = image.height();
  std::vector<int> line(static_cast<size_t>(std::max(w, h)));
  auto pass = [&](bool horizontal) {
    int const length = horizontal ? w : h;
    int const count = horizontal ? h : w;
    for (int i = 0; i < count; ++i) {
      auto pixel = [&](int j) -> QRgb& {
        return reinterpret_cast<QRgb*>(image.scanLine(horizontal ? i : j))[horizontal ? j : i];
      };
      // The row or column is copied first, because the pixels are overwritten while later sums
      // still need their old alpha.
      for (int j = 0; j < length; ++j) line[static_cast<size_t>(j)] = qAlpha(pixel(j));
      int sum = 0;
      // Pixels beyond the edge count as alpha 0, so a shape touching the border fades there. The
      // sum is taken in full once and then slides along: each step drops the pixel leaving the
      // window and adds the one entering it.
      for (int j = -box; j <= box; ++j) sum += (j >= 0 && j < length) ? line[static_cast<size_t>(j)] : 0;
      for (int j = 0; j < length; ++j) {
        int const a = sum / (2 * box + 1);
        // Only the alpha survives and the colour becomes black, which is a valid premultiplied
        // pixel at any alpha.
        pixel(j) = qRgba(0, 0, 0, a);
        int const out = j - box;
        int const in = j + box + 1;
        if (out >= 0) sum -= line[static_cast<size_t>(out)];
        if (in < length) sum += line[static_cast<size_t>(in)];
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
  return image;
}

}  // namespace

void PAFunctions::setSystemLog(std::shared_ptr<platform::SystemLog> log) { systemLogSlot() = std::move(log); }

QString PAFunctions::imagePath(const QString& name) {
  if (name.isEmpty()) return {};
  // The suffixes are tried in order, so when a name has both files the SVG wins over the PNG.
  for (const char* suffix : kImageSuffixes) {
    QString const path = QLatin1String(kImagePrefix) + name + QLatin1String(suffix);
    if (QFile::exists(path)) return path;
  }
  return {};
}

QImage PAFunctions::imageNamed(const QString& name) { return imageNamed(name, QSizeF(), 1.0); }

QImage PAFunctions::imageNamed(const QString& name, const QSizeF& size, double device_pixel_ratio) {
  // Only a null name is caught here. An empty but non-null one goes on to imagePath(), which finds
  // nothing, and is reported as a missing path.
  if (name.isNull()) {
    warn(QStringLiteral("WARNING: Retrieve image with nil name"));
    return {};
  }
  // Kept by name: the images are the program's resources, so a name always finds the same file,
  // and a kept image is found without looking for its file again.
  QString const key =
      QStringLiteral("%1|%2x%3@%4").arg(name).arg(size.width()).arg(size.height()).arg(device_pixel_ratio);
  // The size and ratio are part of the key, so one name can be kept in several renderings.
  // Failures are not kept: each later request for a missing image looks again and warns again.
  auto found = imageCache().constFind(key);
  if (found != imageCache().constEnd()) return *found;
  QString const path = imagePath(name);
  if (path.isEmpty()) {
    warn(QStringLiteral("WARNING: Cannot find path for image %1").arg(name));
    return {};
  }
  QImage const image = renderImage(path, size, device_pixel_ratio);
  if (image.isNull()) {
    // The text is the program's own, spelling included.
    warn(QStringLiteral("WARNING: Cannnot load image from path %1").arg(path));
    return {};
  }
  imageCache().insert(key, image);
  return image;
}

PATextStyle PAFunctions::textStyleWithFont(std::optional<QFont> font,
                                           std::optional<PAParagraphStyle> paragraph_style,
                                           std::optional<QColor> colour, std::optional<PAShadow> shadow) {
  return {std::move(font), paragraph_style, colour, shadow};
}

PAShadow PAFunctions::shadowWithOffset(QPointF offset, double blur_radius, QColor colour) {
  return {offset, blur_radius, colour};
}

// The arcs lie at y + h because the outline is still upside down here; mirrored() moves that edge
// to the top. The radius is used as given, so callers must keep it within half the width and
// within the height.
QPainterPath PAFunctions::roundedTopBezierWithRect(const QRectF& rect, double r) {
  double const x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  QPainterPath path(QPointF(x, y));
  path.lineTo(x + w, y);
  appendArc(path, {x + w - r, y + h - r}, r, 0, 90);
  path.lineTo(x + r, y + h);
  appendArc(path, {x + r, y + h - r}, r, 90, 180);
  path.lineTo(x, y);
  path.closeSubpath();
  return mirrored(path, rect);
}

QPainterPath PAFunctions::roundedBottomBezierWithRect(const QRectF& rect, double r) {
  double const x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  QPainterPath path(QPointF(x, y + h));
  // arcTo() draws a straight line from the current point to the start of the arc, which supplies
  // the left side here and the bottom edge before the second arc.
  appendArc(path, {x + r, y + r}, r, 180, 270);
  appendArc(path, {x + w - r, y + r}, r, 270, 0);
  path.lineTo(x + w, y + h);
  path.lineTo(x, y + h);
  path.closeSubpath();
  return mirrored(path, rect);
}

QPainterPath PAFunctions::roundedLeftSideBezierWithRect(const QRectF& rect, double r) {
  double const x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
  QPainterPath path(QPointF(x + r, y));
  path.lineTo(x + w, y);
  path.lineTo(x + w, y + h);
  path.lineTo(x + r, y + h);
  appendArc(path, {x + r, y + h - r}, r, 90, 180);
  path.lineTo(x, y + r);
  appendArc(path, {x + r, y + r}, r, 180, 270);
  path.closeSubpath();
  return mirrored(path, rect);
}

QImage PAFunctions::makeRoundAvatar(const QImage& image, double diameter, double thickness,
                                    const QColor& border_colour, double shadow_radius) {
  // Rounded up so that a fractional diameter is not cut off: 40.5 gives a 41 pixel square.
  int const side = std::max(0, static_cast<int>(std::ceil(diameter)));
  QImage result = transparentImage(QSize(side, side));
  // The shadow lies outermost, then the border, then the picture. With diameter 40, thickness 2
  // and shadow 3 the ring is 34 wide at offset 3, and the picture 30 wide at offset 5.
  double const inner = diameter - 2 * thickness - 2 * shadow_radius;
  // Nothing fits inside a border and shadow wider than the image.
  if (side == 0 || inner <= 0) return result;

  QPainter painter(&result);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shadow belongs to the ring: with thickness 0 neither is drawn, though the picture is still
  // inset by the shadow radius.
  if (thickness > 0) {
    QRectF const ring(shadow_radius, shadow_radius, diameter - 2 * shadow_radius,
                      diameter - 2 * shadow_radius);
    if (shadow_radius > 0) {
      QImage shape = transparentImage(result.size());
      QPainter shape_painter(&shape);
      shape_painter.setRenderHint(QPainter::Antialiasing);
      shape_painter.setPen(Qt::NoPen);
      shape_painter.setBrush(Qt::black);
      shape_painter.drawEllipse(ring);
      shape_painter.end();
      painter.drawImage(0, 0, blurred(shape, shadow_radius));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(border_colour);
    painter.drawEllipse(ring);
  }
  QRectF const picture(thickness + shadow_radius, thickness + shadow_radius, inner, inner);
  QPainterPath clip;
  clip.addEllipse(picture);
  painter.setClipPath(clip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The picture is stretched to fill the square, so an image that is not square loses its
  // proportions.
  painter.drawImage(picture, fittedImage(image, picture.size()));
  return result;
}

QImage PAFunctions::fittedImage(const QImage& image, const QSizeF& size) {
  const QSize pixels(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
  // Up to twice the size the painter's own smooth scaling keeps every stroke.
  if (image.isNull() || pixels.isEmpty() ||
      (image.width() <= 2 * pixels.width() && image.height() <= 2 * pixels.height()))
    return image;
  // Reached when either side is more than twice the target: for 30x30 a 60x60 image is returned as
  // it is, and a 61x60 one is scaled down first.
  return image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Takes the first character of each word, so "mary ann lee" gives "MAL". An empty name gives "U",
// but one of spaces only gives an empty text.
QString PAFunctions::initialsFor(const QString& full_name) {
  if (full_name.isEmpty()) return QStringLiteral("U");
  QString initials;
  for (const QString& word : full_name.split(QLatin1Char(' '))) {
    // Two spaces in a row make split() return an empty word, which has no first character to take.
    if (word.isEmpty()) continue;
    // Cut at a grapheme boundary, so that a letter with combining marks or a character made of two
    // UTF-16 units stays whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    qsizetype const end = finder.toNextBoundary();
    initials += word.left(end > 0 ? end : 1);
  }
  return initials.toUpper();
}

QImage PAFunctions::makeAvatarFor(const QString& full_name) {
  QImage image(kAvatarSide, kAvatarSide, QImage::Format_ARGB32_Premultiplied);
  image.fill(kAvatarBackground);
  QString const text = initialsFor(full_name);
  QFont font = PAFonts::font(QString::fromLatin1(PAFonts::kHelvetica), kAvatarFontSize);
  QFontMetricsF const metrics(font);
  QSizeF const text_size(metrics.horizontalAdvance(text), metrics.height());
  // Centred by hand from the measured size: text 150 wide starts at (256 - 150) * 0.5 = 53. The
  // drawing below can therefore align to the top left.
  QRectF const text_rect((kAvatarSide - text_size.width()) * 0.5, (kAvatarSide - text_size.height()) * 0.5,
                         text_size.width(), text_size.height());
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font);
  painter.setPen(kAvatarText);
  painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  return image;
}

// Larger units get more decimals: 999 gives "999", 1500 "1.5 K", 2500000 "2.50 M" and 1000000000
// "1.000 G". A negative number takes the first branch and is written out without a unit.
QString PAFunctions::numberInUnits(double number) {
  if (number < 1000) return QString::asprintf("%.0f", number);
  if (number < 1000000) return QString::asprintf("%.1f K", number / 1000);
  if (number < 1000000000) return QString::asprintf("%.2f M", number / 1000000);
  return QString::asprintf("%.3f G", number / 1000000000);
}
