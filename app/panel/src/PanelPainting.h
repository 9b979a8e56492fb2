#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>

#include <cmath>

// Text as the panel's views place it: the origin of a text's box is given in drawing coordinates
// with y growing upwards from the bottom of a view `height` high, as the views are drawn.
namespace panel_paint {

inline QSizeF textSize(const QFont& font, const QString& text) {
  const QFontMetricsF metrics(font);
  return {metrics.horizontalAdvance(text), metrics.height()};
}

// Draws `text` with the bottom-left corner of its box at (x, y) measured from the view's bottom.
inline void drawTextAt(QPainter& painter, const QFont& font, const QColor& colour, double x, double y,
                       double height, const QString& text) {
  const QFontMetricsF metrics(font);
  const double top = height - y - metrics.height();
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(QPointF(x, top + metrics.ascent()), text);
}

}  // namespace panel_paint
