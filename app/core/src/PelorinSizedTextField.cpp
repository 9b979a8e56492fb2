/*
 * A label that shows its text as plain text, fits its height to its current width when wrapping,
 * and can measure the text on one line.
 */
#include "PelorinApp/PelorinSizedTextField.h"

#include <QFontMetrics>

PelorinSizedTextField::PelorinSizedTextField(QWidget* parent) : PelorinSizedTextField(QString(), parent) {}

PelorinSizedTextField::PelorinSizedTextField(const QString& text, QWidget* parent) : QLabel(parent) {
  // Texts from other people must never be read as markup.
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setText(text);
}

QSize PelorinSizedTextField::sizeHint() const {
  if (!wordWrap()) return QLabel::sizeHint();
  // The current width is kept and only the height follows from it.
  return QSize(width(), heightForWidth(width()));
}

QSize PelorinSizedTextField::singleLineSize() const {
  QFontMetrics const metrics(font());
  QMargins const margins = contentsMargins();
  // Counted for both sides: a margin of 2 and a frame of 1 add 6.
  int const frame = 2 * (margin() + frameWidth());
  return QSize(metrics.horizontalAdvance(text()) + margins.left() + margins.right() + frame,
               metrics.height() + margins.top() + margins.bottom() + frame);
}
