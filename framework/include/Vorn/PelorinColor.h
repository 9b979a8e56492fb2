#pragma once

#include <QColor>

#include <cstdint>

// The framework's colour constructors and the fixed six-colour palette of every view.
// Components are given on 0-255.
class PelorinColor {
 public:
  static QColor colorWithRed(unsigned red, unsigned green, unsigned blue, double alpha = 1.0);
  static QColor colorWithGray(unsigned level, double alpha = 1.0);
  // The palette colour; an index above 5 gives an invalid colour (no colour).
  static QColor colorFromPalette(unsigned index, double alpha = 1.0);

  PelorinColor() = delete;
};
