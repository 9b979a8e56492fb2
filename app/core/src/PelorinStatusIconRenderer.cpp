/*
 * Draws the tray icon for a look: an SVG picture chosen by mode, with an optional counter badge in
 * the bottom right corner. lookFor() turns the program's state into a look, and icon() builds one
 * QIcon from a render at each panel size. Two caches are shared: plain pictures by name and size,
 * and finished icons by look. prepare() fills the picture cache on another thread, so render(),
 * icon(), prepare() and prerender() first wait for it through finishPreparing().
 */
#include "PelorinApp/PelorinStatusIconRenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace {

using Look = PelorinStatusIconLook;

// The counter styles' colours (device RGB, alpha 1).
const QColor kStatusIconRendererWhite(255, 255, 255);
const QColor kRed(221, 0, 0);
const QColor kBlack(32, 32, 32);
const QColor kGrey(93, 93, 93);

// The badge: its height as a share of the image, its smallest height in pixels, the text's
// height as a share of the badge, the side margin around the text and the width of its rim (in
// the contrasting colour, so the badge reads on light and dark panels).
constexpr double kBadgeHeightShare = 0.56;
// At 16 pixels the share already gives 9 (8.96 rounded), so this floor matters only for smaller
// images.
constexpr int kBadgeMinHeight = 9;
constexpr double kBadgeTextShare = 0.72;
constexpr double kBadgeSideMargin = 0.2;
constexpr double kBadgeRim = 1.0;

const char* const kStatusIconRendererImagePrefix = ":/images/";

// The icon sizes tray panels ask for at scale 1.
constexpr int kPanelSizes[] = {16, 22, 24};

// badgeRect() measures and drawBadge() paints with this same font, so the badge's width fits its
// text. A badge 9 high gives 6 pixels (6.48 rounded), one 13 high gives 9.
QFont badgeFont(int badge_height) {
  QFont font;
  font.setBold(true);
  font.setPixelSize(std::max(6, static_cast<int>(std::lround(badge_height * kBadgeTextShare))));
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

// A picture that can't be loaded gives a fully transparent image, not an error.
QImage drawSvg(const QString& name, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, and the SVG is painted over what is there.
  image.fill(Qt::transparent);
  QSvgRenderer svg(QString::fromLatin1(kStatusIconRendererImagePrefix) + name + QStringLiteral(".svg"));
  if (svg.isValid()) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, size, size));
  }
  return image;
}

void drawBadge(QImage& image, const Look& look, int size) {
  const QRect rect = PelorinStatusIconRenderer::badgeRect(look.counter, size);
  if (rect.isEmpty()) return;
  const QColor fill = PelorinStatusIconRenderer::styleColour(look.style);
  const QColor contrast = look.style == Look::Style::White ? kBlack : kStatusIconRendererWhite;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF outer(rect);
  // Half the height as radius makes a pill, or a circle when the badge is as wide as it is high.
  const double radius = outer.height() / 2;
  QPainterPath rim;
  rim.addRoundedRect(outer, radius, radius);
  painter.fillPath(rim, contrast);
  // The rim is what remains visible of the outer shape after this smaller one is filled over it.
  const QRectF inner = outer.adjusted(kBadgeRim, kBadgeRim, -kBadgeRim, -kBadgeRim);
  QPainterPath body;
  body.addRoundedRect(inner, inner.height() / 2, inner.height() / 2);
  painter.fillPath(body, fill);
  painter.setFont(badgeFont(rect.height()));
  painter.setPen(contrast);
  painter.drawText(outer, Qt::AlignCenter, look.counter);
}

}  // namespace

// The order of the tests is the priority: an open panel hides a lost connection, which hides a
// transfer. The frame is set only for animated modes, so the still looks share one key in the icon
// cache.
Look Look::lookFor(bool open, bool connected, bool transferring, uint64_t number, int frame) {
  Look look;
  const bool fire = number != 0;
  if (open) {
    look.mode = Mode::Clicked;
  } else if (!connected) {
    look.mode = Mode::Inactive;
  } else if (transferring) {
    look.mode = fire ? Mode::AnimatedRed : Mode::AnimatedBlack;
    // The remainder of a negative number is negative in C++, so it is shifted and reduced again:
    // frame -1 becomes kFrames - 1.
    look.frame = ((frame % kFrames) + kFrames) % kFrames;
  } else {
    look.mode = fire ? Mode::Fire : Mode::Active;
  }
  look.counter = counterText(number);
  look.style = counterStyle(open, connected, number);
  return look;
}

// An empty text means no badge. 98 is the last number shown; 99 and above become "+".
QString Look::counterText(uint64_t number) {
  if (number == 0) return {};
  if (number > 98) return QStringLiteral("+");
  return QString::number(number);
}

// Black is left for a connected program with a count of 0, where lookFor() gives an empty counter
// and no badge is painted.
Look::Style Look::counterStyle(bool open, bool connected, uint64_t number) {
  if (open) return Style::White;
  if (connected && number != 0) return Style::Red;
  if (!connected) return Style::Grey;
  return Style::Black;
}

const std::vector<int>& PelorinStatusIconRenderer::iconSizes() {
  static const std::vector<int> sizes{16, 22, 24, 32, 44, 48};
  return sizes;
}

// A ratio of 1.5 gives 24, 33 and 36; ratios below 1 count as 1. Before the clamp the sizes differ
// by at least two pixels, so duplicates come only from the limits.
std::vector<int> PelorinStatusIconRenderer::iconSizes(double device_pixel_ratio) {
  const double ratio = std::max(1.0, device_pixel_ratio);
  std::vector<int> sizes;
  for (int size : kPanelSizes) {
    const int scaled = std::clamp(static_cast<int>(std::lround(size * ratio)), kMinSize, kMaxSize);
    if (std::find(sizes.begin(), sizes.end(), scaled) == sizes.end()) sizes.push_back(scaled);
  }
  return sizes;
}

QString PelorinStatusIconRenderer::imageName(const Look& look) {
  switch (look.mode) {
    case Look::Mode::Active:
      return QStringLiteral("icon-menu-bar-active");
    case Look::Mode::Fire:
      return QStringLiteral("icon-menu-bar-fire");
    case Look::Mode::Clicked:
      return QStringLiteral("icon-menu-bar-clicked");
    case Look::Mode::Inactive:
      return QStringLiteral("icon-menu-bar-inactive");
    case Look::Mode::AnimatedBlack:
      // Frames count from 0, the picture files from 1.
      return QStringLiteral("icon-menu-bar-animated-black-%1").arg(look.frame + 1);
    case Look::Mode::AnimatedRed:
      return QStringLiteral("icon-menu-bar-animated-red-%1").arg(look.frame + 1);
  }
  return {};
}

// For size 22 the height is 12 (12.32 rounded). A text 14 wide plus margins of 2.4 on each side
// gives 18.8, so the width is 19 and the badge starts at (3, 10). The width stays between the
// height and the image's size; std::clamp needs these in order, so kMinSize must not be below
// kBadgeMinHeight.
QRect PelorinStatusIconRenderer::badgeRect(const QString& counter, int size) {
  if (counter.isEmpty()) return {};
  size = std::clamp(size, kMinSize, kMaxSize);
  const int height = std::max(kBadgeMinHeight, static_cast<int>(std::lround(size * kBadgeHeightShare)));
  const double text_width = QFontMetricsF(badgeFont(height)).horizontalAdvance(counter);
  const int width =
      std::clamp(static_cast<int>(std::ceil(text_width + 2 * kBadgeSideMargin * height)), height, size);
  return QRect(size - width, size - height, width, height);
}

QColor PelorinStatusIconRenderer::styleColour(Look::Style style) {
  switch (style) {
    case Look::Style::White:
      return kStatusIconRendererWhite;
    case Look::Style::Red:
      return kRed;
    case Look::Style::Black:
      return kBlack;
    case Look::Style::Grey:
      return kGrey;
  }
  return kGrey;
}

// Uses neither cache, so it needs no wait for the preparing thread.
QImage PelorinStatusIconRenderer::renderUncached(const Look& look, int size) {
  size = std::clamp(size, kMinSize, kMaxSize);
  QImage image = drawSvg(imageName(look), size);
  drawBadge(image, look, size);
  return image;
}

QImage PelorinStatusIconRenderer::render(const Look& look, int size) {
  finishPreparing();
  size = std::clamp(size, kMinSize, kMaxSize);
  // This must be a copy, not a reference: QImage shares its pixels until painted on, so the badge
  // goes on the copy and the cached picture stays plain.
  QImage image = base(imageName(look), size);
  if (!look.counter.isEmpty()) {
    drawBadge(image, look, size);
  }
  return image;
}

// Qt reports the highest ratio among the screens here.
double PelorinStatusIconRenderer::screensRatio() { return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0; }

QIcon PelorinStatusIconRenderer::icon(const Look& look) {
  finishPreparing();
  const auto key =
      std::make_tuple(static_cast<int>(look.mode), look.frame, look.counter, static_cast<int>(look.style));
  const double ratio = screensRatio();
  // A screen of another scale came or went: the kept icons have the wrong sizes.
  if (ratio != icons_ratio_) icons_.clear();
  icons_ratio_ = ratio;
  if (auto kept = icons_.find(key); kept != icons_.end()) return kept->second;
  // A new count makes new looks: the old ones go.
  if (icons_.size() >= kKeptIcons) icons_.clear();
  QIcon icon;
  // QPixmap belongs to the GUI thread, which is why prepare() makes only QImage pictures and
  // leaves this step to icon().
  for (int size : iconSizes(ratio)) icon.addPixmap(QPixmap::fromImage(render(look, size)));
  icons_.emplace(key, icon);
  return icon;
}

void PelorinStatusIconRenderer::warmUp() { renderUncached(Look(), kPanelSizes[1]); }

void PelorinStatusIconRenderer::prepare(const Look& look) {
  finishPreparing();
  // The name and sizes are worked out before the thread starts, so `look` need not outlive the
  // call. The thread writes to bases_ through `this`, so the renderer must stay alive until it
  // ends.
  preparing_ =
      std::async(std::launch::async, [this, name = imageName(look), sizes = iconSizes(screensRatio())] {
        for (int size : sizes) base(name, size);
      });
}

void PelorinStatusIconRenderer::finishPreparing() {
  // get() also empties the future, so later calls return at once.
  if (preparing_.valid()) preparing_.get();
}

void PelorinStatusIconRenderer::prerender() {
  finishPreparing();
  Look look;
  for (int size : iconSizes()) {
    for (auto mode : {Look::Mode::Active, Look::Mode::Fire, Look::Mode::Clicked, Look::Mode::Inactive}) {
      look.mode = mode;
      base(imageName(look), size);
    }
    for (auto mode : {Look::Mode::AnimatedBlack, Look::Mode::AnimatedRed}) {
      look.mode = mode;
      for (look.frame = 0; look.frame < Look::kFrames; ++look.frame) base(imageName(look), size);
      look.frame = 0;
    }
  }
}

// There is no lock here: call it only after finishPreparing() or from the preparing thread itself.
// A picture that failed to load is kept as well and not tried again.
const QImage& PelorinStatusIconRenderer::base(const QString& name, int size) {
  auto key = std::make_tuple(name, size);
  auto found = bases_.find(key);
  if (found == bases_.end()) found = bases_.emplace(key, drawSvg(name, size)).first;
  return found->second;
}
