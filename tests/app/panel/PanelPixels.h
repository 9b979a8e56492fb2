#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// Renders a widget to an image the way the screen would show it, at a device pixel ratio, and
// reads pixels by device-independent coordinates.
namespace panel_test {

inline QImage render(QWidget& widget, double ratio = 1.0, QColor background = QColor(255, 0, 255)) {
  QImage image((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(background);
  widget.render(&image);
  return image;
}

// The colour at device-independent (x, y): the pixel at the middle of that point.
inline QColor pixel(const QImage& image, double x, double y) {
  const double ratio = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * ratio + ratio / 2), static_cast<int>(y * ratio + ratio / 2));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace panel_test
