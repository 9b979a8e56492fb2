/*
 * A round badge that shows a count as one character and hides itself at zero. setCount() stores
 * the count and its text, and paintEvent() places that text through textOrigin(), which needs the
 * count as well to correct one digit's position.
 */
#include "PelorinPanel/PelorinMainCounterView.h"

#include "PanelPainting.h"
#include "PanelStyle.h"
#include "PelorinApp/PAFonts.h"

#include <QPainter>

#include <cmath>

namespace {

constexpr double kMainCounterTextPointSize = 10.0;
const QColor kMainCounterTextColour(255, 255, 255);
// The text sits one point right of the centre and two above it.
constexpr double kTextOffsetX = 1.0;
constexpr double kTextOffsetY = 2.0;
// The digit 8 looks one point too far right at that offset.
constexpr uint64_t kCountDrawnWithoutOffset = 8;

}  // namespace

PelorinMainCounterView::PelorinMainCounterView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  hide();
}

// The badge has room for one character: 9 gives "9", 10 and above give "+".
QString PelorinMainCounterView::textForCount(uint64_t count) {
  return count > 9 ? QStringLiteral("+") : QString::number(count);
}

// With a view of 20 by 20 and a text of 7 by 12, a count of 5 gives x = 6 + 1 = 7 and y = 4 + 2 =
// 6; a count of 8 stays at x = 6.
QPointF PelorinMainCounterView::textOrigin(QSizeF view, QSizeF text, uint64_t count) {
  double x = std::floor((view.width() - text.width()) / 2);
  if (count != kCountDrawnWithoutOffset) x += kTextOffsetX;
  return {x, std::floor((view.height() - text.height()) / 2) + kTextOffsetY};
}

void PelorinMainCounterView::setCount(uint64_t count) {
  // Zero returns before anything is stored, so the old text stays behind the hidden badge until
  // the next count replaces it.
  if (count == 0) {
    hide();
    return;
  }
  show();
  count_ = count;
  text_ = textForCount(count);
  update();
}

void PelorinMainCounterView::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  update();
}

void PelorinMainCounterView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(highlighted_ ? panel_style::kTeal : panel_style::kTitleNormal);
  painter.drawEllipse(QRectF(rect()));
  if (text_.isEmpty()) return;
  const QFont font = PAFonts::font(PAFonts::kMontserrat, kMainCounterTextPointSize);
  const QPointF origin = textOrigin(QSizeF(size()), panel_paint::textSize(font, text_), count_);
  panel_paint::drawTextAt(painter, font, kMainCounterTextColour, origin.x(), origin.y(), height(), text_);
}
