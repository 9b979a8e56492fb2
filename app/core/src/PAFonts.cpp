#include "PelorinApp/PAFonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QtGlobal>

#include <cmath>

namespace PAFonts {

QString fontDirectory() {
  QString const configured = qEnvironmentVariable("PELORIN_FONT_DIR");
  if (!configured.isEmpty()) return configured;
  return QStringLiteral(PELORIN_DEFAULT_FONT_DIR);
}

QStringList loadApplicationFonts() {
  // Once per process: the database keeps what was added.
  static const QStringList families = [] {
    // Same metrics as the font the views were laid out with.
    QFont::insertSubstitution(QString::fromLatin1(kHelvetica), QString::fromLatin1(kHelveticaSubstitute));
    QStringList loaded;
    QDir const folder(fontDirectory());
    // Only the .woff files: Qt reads the family of the .woff2 ones wrongly.
    for (const QString& file : folder.entryList({QStringLiteral("*.woff")}, QDir::Files, QDir::Name)) {
      int const id = QFontDatabase::addApplicationFont(folder.filePath(file));
      if (id < 0) continue;
      for (const QString& family : QFontDatabase::applicationFontFamilies(id))
        if (!loaded.contains(family)) loaded << family;
    }
    return loaded;
  }();
  return families;
}

QFont font(const QString& family, double point_size, QFont::Weight weight) {
  QFont result(family);
  // The views were laid out in points that are pixels at scale 1.
  result.setPixelSize(std::max(1, static_cast<int>(std::lround(point_size))));
  result.setWeight(weight);
  return result;
}

}  // namespace PAFonts
