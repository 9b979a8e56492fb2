#pragma once

#include <QPainter>
#include <QRect>

// The content of the program's small question windows: white, with a line one point high, one
// point above the bottom edge, across the full width, in grey level `grey`.
inline void pa_paintWhiteWithBottomLine(QPainter& painter, const QRect& bounds, int grey) {
  painter.fillRect(bounds, Qt::white);
  painter.fillRect(QRect(bounds.left(), bounds.bottom() - 1, bounds.width(), 1), QColor(grey, grey, grey));
}
