#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The program's fonts: Montserrat and Source Sans Pro, loaded from the folder the set-up installs
// them in, and "Helvetica" substituted by Nimbus Sans (same metrics). Main thread.
namespace PAFonts {

inline constexpr char kMontserrat[] = "Montserrat";
inline constexpr char kSourceSansPro[] = "Source Sans Pro";
inline constexpr char kHelvetica[] = "Helvetica";
inline constexpr char kHelveticaSubstitute[] = "Nimbus Sans";

// The folder holding the .woff files: PELORIN_FONT_DIR when set, else the build's folder.
QString fontDirectory();
// Loads every .woff file of the folder once per process and sets the substitution; returns the
// families loaded (empty when the folder is missing: the fonts' fallbacks then apply).
QStringList loadApplicationFonts();
// A font of `family` at `point_size` with `weight`; the views' sizes are points that are pixels at
// scale 1, so the size is set in pixels.
QFont font(const QString& family, double point_size, QFont::Weight weight = QFont::Normal);

}  // namespace PAFonts
