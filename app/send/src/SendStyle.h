#pragma once

#include <PelorinApp/PAFonts.h>

#include <Vorn/PelorinColor.h>

#include <QColor>
#include <QFont>

// Fonts and colours shared by the recipient area's drawn views.
namespace send_style {

// The drawn texts are "Helvetica" at the font manager's weight 3, which the substitute only
// has as its regular face.
inline QFont helvetica(double size) { return PAFonts::font(PAFonts::kHelvetica, size, QFont::Normal); }

inline QColor highlight() { return PelorinColor::colorWithRed(240, 252, 251); }
inline QColor white() { return PelorinColor::colorWithGray(255); }

}  // namespace send_style
