#pragma once

// Reading the status item's images: the colours the images are drawn in, and the pixels where
// every image shows its mark, wherever the image came from (the renderer, a tray window on screen,
// a StatusNotifierItem's published pixmap).

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdlib>

namespace tray_test {

inline const QColor kBlack(32, 32, 32);
inline const QColor kRed(221, 0, 0);
inline const QColor kGrey(93, 93, 93);
inline const QColor kWhite(255, 255, 255);
inline const QColor kOpenFill(0x2a, 0x62, 0xd9);

inline int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) +
         std::abs(a.alpha() - b.alpha());
}

// The pixel under a point of the images' 32 x 32 drawing grid.
inline QColor at(const QImage& image, double x, double y) {
  const double scale = image.width() / 32.0;
  return image.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

// A point inside the arrow's head, drawn in the mark's colour in every image.
inline QColor arrowHead(const QImage& image) { return at(image, 20.5, 12.5); }

// The share of the pixels of `rect` that have this colour.
inline double share(const QImage& image, const QRect& rect, const QColor& colour) {
  int hits = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (distance(image.pixelColor(x, y), colour) < 24) ++hits;
  return double(hits) / (rect.width() * rect.height());
}

}  // namespace tray_test
