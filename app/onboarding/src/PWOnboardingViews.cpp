/*
 * Paints the tutorial's dots, pill buttons and flat colour areas by hand. The setters store a
 * value and ask for a repaint only when it changes, and paintEvent reads it later. Positions come
 * from static functions of sizes alone, so they can be computed without a painter or a widget.
 */
#include "PelorinOnboarding/PWOnboardingViews.h"

#include <Vorn/PelorinColor.h>

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr unsigned kDots = 5;
constexpr double kDotRadius = 5.0;
constexpr unsigned kDotGray = 204;
constexpr double kPressedAlpha = 0.3;
constexpr unsigned kBorderGray = 237;

// One colour for every pressed button.
const QColor& pressedColour() {
  static const QColor colour = [] {
    QColor c(Qt::black);
    c.setAlphaF(kPressedAlpha);
    return c;
  }();
  return colour;
}

}  // namespace

PWOnboardingProgressView::PWOnboardingProgressView(QWidget* parent) : QWidget(parent) {}

// The value is not limited: 0 or anything above 5 matches no dot and leaves the whole row grey.
void PWOnboardingProgressView::setProgress_count(unsigned count) {
  if (progress_count_ == count) return;
  progress_count_ = count;
  update();
}

QPoint PWOnboardingProgressView::dotCentre(unsigned i, const QSize& size) {
  // Six steps for five dots leave one step free at either end. A view of 100 by 21 has a step of
  // 16, so the dots stand at x 16, 32, 48, 64 and 80, and at y 21 - 10 = 11. Changing kDots means
  // changing this divisor too.
  const double step = std::floor(size.width() / 6.0);
  // Half the height from the bottom edge, as the dots were laid out from below.
  const int from_bottom = static_cast<int>(std::floor(size.height() / 2.0));
  return {static_cast<int>(std::floor(i * step)), size.height() - from_bottom};
}

void PWOnboardingProgressView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (unsigned i = 1; i <= kDots; ++i) {
    painter.setBrush(i == progress_count_ ? QColor(Qt::black) : PelorinColor::colorWithGray(kDotGray));
    painter.drawEllipse(QPointF(dotCentre(i, size())), kDotRadius, kDotRadius);
  }
}

PWOnboardingButton::PWOnboardingButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
}

void PWOnboardingButton::setBackground_color(const QColor& colour) {
  if (background_color_ == colour) return;
  background_color_ = colour;
  update();
}

// Centres the title, then lifts it by one pixel: a title of 41 by 16 in a button of 100 by 30
// starts at x 29, y 6. A title wider than the button gets a negative x and sticks out on both
// sides.
QRect PWOnboardingButton::titleRect(const QSize& text_size, const QSize& size) {
  const int x = static_cast<int>(std::floor((size.width() - text_size.width()) / 2.0));
  const int y = static_cast<int>(std::floor((size.height() - text_size.height()) / 2.0)) - 1;
  return {QPoint(x, y), text_size};
}

void PWOnboardingButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = std::floor(height() / 2.0);
  QPainterPath pill;
  pill.addRoundedRect(QRectF(rect()), radius, radius);
  painter.fillPath(pill, background_color_);
  const QFontMetrics metrics(font());
  const QSize text_size(metrics.horizontalAdvance(text()), metrics.height());
  painter.setPen(Qt::white);
  painter.drawText(titleRect(text_size, size()), Qt::AlignCenter, text());
  // Drawn last so that the veil darkens the title together with the pill.
  if (isDown()) painter.fillPath(pill, pressedColour());
}

// Fills just the area to be repainted; the temporary painter ends with the statement.
void PWWhiteView::paintEvent(QPaintEvent* event) { QPainter(this).fillRect(event->rect(), Qt::white); }

void PWBlackView::paintEvent(QPaintEvent* event) { QPainter(this).fillRect(event->rect(), Qt::black); }

void PWBorderView::paintEvent(QPaintEvent* event) {
  QPainter(this).fillRect(event->rect(), PelorinColor::colorWithGray(kBorderGray));
}
