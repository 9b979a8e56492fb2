#pragma once

#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"

#include <QColor>
#include <QFont>

// Fonts and colours shared by the sign-in pages.
namespace login_style {

// The system font manager's weight scale (0 to 15, 5 regular, 9 bold) on Qt's weights.
inline QFont::Weight weightFromScale(int weight) {
  if (weight <= 2) return QFont::Light;
  if (weight <= 6) return QFont::Normal;
  if (weight <= 8) return QFont::DemiBold;
  return QFont::Bold;
}

// "Helvetica" (substituted by the app core) without the bold trait, at `weight` of the scale.
inline QFont helvetica(int weight, double size) {
  return PAFonts::font(QString::fromLatin1(PAFonts::kHelvetica), size, weightFromScale(weight));
}

// "Source Sans Pro Bold".
inline QFont sourceSansProBold(double size) {
  return PAFonts::font(QString::fromLatin1(PAFonts::kSourceSansPro), size, QFont::Bold);
}

// The title style of every login button: "Source Sans Pro Bold" 12 pt, white, centred.
inline QFont buttonTitleFont() {
  static const QFont font = sourceSansProBold(12);
  return font;
}
inline const QColor kButtonTitleColour(255, 255, 255);

inline PATextStyle style(const QFont& font, Qt::Alignment alignment, const QColor& colour) {
  return PAFunctions::textStyleWithFont(font, PAParagraphStyle{alignment}, colour, std::nullopt);
}

}  // namespace login_style
