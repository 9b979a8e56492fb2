/*
 * Paints one piece of text in a given style, wrapped from the top or on a single line centred
 * vertically. The setters store and repaint only on a real change, and unset style parts fall back
 * to the widget's font, black and a default paragraph.
 */
#include "PelorinPanel/PelorinPanelTextView.h"

#include <QFontMetrics>
#include <QPainter>

PelorinPanelTextView::PelorinPanelTextView(QWidget* parent) : QWidget(parent) {
  // Clicks pass through to whatever lies under the text.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PelorinPanelTextView::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  update();
}

void PelorinPanelTextView::setStyle(const PATextStyle& style) {
  if (style == style_) return;
  style_ = style;
  update();
}

QColor PelorinPanelTextView::colour() const { return style_.colour.value_or(QColor(Qt::black)); }

QString PelorinPanelTextView::shownText() const {
  const PAParagraphStyle paragraph = style_.paragraph_style.value_or(PAParagraphStyle{});
  // Only single-line text is shortened, to the present width at each paint; text_ and the
  // accessible name keep the full wording.
  if (paragraph.wraps || paragraph.elide == Qt::ElideNone) return text_;
  return QFontMetrics(style_.font.value_or(font())).elidedText(text_, paragraph.elide, width());
}

void PelorinPanelTextView::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  QPainter painter(this);
  const PAParagraphStyle paragraph = style_.paragraph_style.value_or(PAParagraphStyle{});
  painter.setFont(style_.font.value_or(font()));
  painter.setPen(colour());
  int flags = static_cast<int>(paragraph.alignment);
  if (paragraph.wraps) {
    flags |= Qt::TextWordWrap | Qt::AlignTop;
  } else {
    flags |= Qt::AlignVCenter;
  }
  painter.drawText(QRectF(rect()), flags, shownText());
}
