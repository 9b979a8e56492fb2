/*
 * Builds QColor values from channels of 0 to 255, a grey level or an index into a fixed table; the
 * other two go through colorWithRed, which scales the channels to 0..1 and takes alpha as a
 * fraction already.
 */
#include <Vorn/PelorinColor.h>

#include <array>

namespace {

struct Rgb {
  unsigned red, green, blue;
};

constexpr std::array<Rgb, 6> kPalette = {{
    {242, 94, 90},
    {43, 190, 189},
    {100, 100, 90},
    {243, 243, 243},
    {46, 46, 46},
    {91, 99, 106},
}};

float component(unsigned value) { return static_cast<float>(value) / 255.0f; }

}  // namespace

QColor PelorinColor::colorWithRed(unsigned red, unsigned green, unsigned blue, double alpha) {
  return QColor::fromRgbF(component(red), component(green), component(blue), static_cast<float>(alpha));
}

QColor PelorinColor::colorWithGray(unsigned level, double alpha) {
  return colorWithRed(level, level, level, alpha);
}

QColor PelorinColor::colorFromPalette(unsigned index, double alpha) {
  // An index past the table gives an invalid QColor, one whose isValid() is false.
  if (index >= kPalette.size()) return QColor();
  const Rgb& c = kPalette[index];
  return colorWithRed(c.red, c.green, c.blue, alpha);
}
