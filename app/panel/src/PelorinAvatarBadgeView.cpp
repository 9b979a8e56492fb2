/*
 * Paints a filled ellipse with a short count in it, and paints nothing at all while the count is
 * zero. setCount turns the number into text once, and paintEvent only measures and places that
 * text.
 */
#include "PelorinPanel/PelorinAvatarBadgeView.h"

#include "PanelPainting.h"
#include "PelorinApp/PAFonts.h"
#include "PelorinPanel/PelorinMainCounterView.h"

#include <QPainter>

#include <cmath>

namespace {

const QColor kBadgeColour(0, 174, 242);
const QColor kTextColour(255, 255, 255);
constexpr double kTextPointSize = 12.0;
constexpr double kTextOffset = 1.0;

}  // namespace

PelorinAvatarBadgeView::PelorinAvatarBadgeView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PelorinAvatarBadgeView::setCount(uint64_t count) {
  // The null text lets the first call through even when its count equals the stored one, so the
  // text gets made.
  if (count == count_ && !text_.isNull()) return;
  count_ = count;
  text_ = PelorinMainCounterView::textForCount(count);
  update();
}

void PelorinAvatarBadgeView::paintEvent(QPaintEvent*) {
  if (count_ == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kBadgeColour);
  painter.drawEllipse(QRectF(rect()));
  const QFont font = PAFonts::font(PAFonts::kHelvetica, kTextPointSize);
  const QSizeF size = panel_paint::textSize(font, text_);
  // For a width of 20 and a text 7 wide, x is floor(6.5 + 1) = 7.
  panel_paint::drawTextAt(painter, font, kTextColour, std::floor((width() - size.width()) / 2 + kTextOffset),
                          std::floor((height() - size.height()) / 2 + kTextOffset), height(), text_);
}
