/*
 * Paints a push button wholly by itself: a flat background, a faint overlay for hover or press, a
 * line at the left and a centred title with a shadow. The hover state is kept from the enter and
 * leave events, while enabled and pressed are read from the button at each paint.
 */
#include "PelorinSend/PelorinSendButtonCell.h"

#include <PelorinApp/PAFonts.h>

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kBevel = 3;
const QColor kBackground(221, 72, 73);
const QColor kLeftLine(196, 54, 55);
const QColor kTitle(255, 255, 255);
const QColor kDisabledTitle(255, 255, 255, 128);
const QColor kTitleShadow(0, 0, 0, 85);
const QPointF kShadowOffset(0, 1);  // (0, −1) with the origin bottom left

QFont titleFont() {
  return PAFonts::font(PAFonts::kMontserrat, PelorinSendButtonCell::kTitlePointSize, QFont::Light);
}

}  // namespace

PelorinSendButtonCell::PelorinSendButtonCell(QWidget* parent) : QPushButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFont(titleFont());
}

// Measures with the font that paintEvent sets, so both must keep using titleFont. No margin is
// included.
double PelorinSendButtonCell::titleWidth() const {
  return QFontMetricsF(titleFont()).horizontalAdvance(text());
}

// A press wins over hover, and a disabled button gets no overlay whatever the mouse does. Alpha 26
// of 255 is about a tenth.
QColor PelorinSendButtonCell::bezelColour(bool enabled, bool hover, bool pressed) {
  if (enabled && pressed) return {0, 0, 0, 26};
  if (enabled && hover) return {255, 255, 255, 26};
  return Qt::transparent;
}

void PelorinSendButtonCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF frame(rect());
  painter.fillRect(frame, kBackground);
  QPainterPath bezel;
  bezel.moveTo(frame.topLeft());
  // The overlay cuts off the top right corner: at a width of 100 its top edge ends at 97 and
  // slants down to (100, 3).
  bezel.lineTo(frame.right() - kBevel, frame.top());
  bezel.lineTo(frame.right(), frame.top() + kBevel);
  bezel.lineTo(frame.bottomRight());
  bezel.lineTo(frame.bottomLeft());
  bezel.closeSubpath();
  painter.fillPath(bezel, bezelColour(isEnabled(), hover_, isDown()));
  painter.fillRect(QRectF(frame.left(), frame.top(), 1, frame.height()), kLeftLine);
  painter.setFont(titleFont());
  // The shadow goes first so that the title covers it.
  painter.setPen(kTitleShadow);
  painter.drawText(frame.translated(kShadowOffset), Qt::AlignCenter, text());
  painter.setPen(isEnabled() ? kTitle : kDisabledTitle);
  painter.drawText(frame, Qt::AlignCenter, text());
}

void PelorinSendButtonCell::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  hover_ = true;
  update();
}

void PelorinSendButtonCell::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  hover_ = false;
  update();
}
