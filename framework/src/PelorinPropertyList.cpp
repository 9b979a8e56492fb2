/*
 * Reads and writes a plist whose root holds a single array of strings. Reading is strict: any
 * other element, or malformed XML, discards the whole list instead of returning part of it.
 */
#include "PelorinPropertyList.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

std::optional<QStringList> pelorin_readStringArrayPlist(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QXmlStreamReader reader(&file);
  if (!reader.readNextStartElement() || reader.name() != QLatin1String("plist")) return std::nullopt;
  if (!reader.readNextStartElement() || reader.name() != QLatin1String("array")) return std::nullopt;
  QStringList strings;
  while (reader.readNextStartElement()) {
    if (reader.name() != QLatin1String("string")) return std::nullopt;
    strings.append(reader.readElementText());
    if (reader.hasError()) return std::nullopt;
  }
  // The loop ends both at the array's closing tag and on a parse error; only this check tells a
  // complete list from a truncated one.
  if (reader.hasError()) return std::nullopt;
  return strings;
}

bool pelorin_writeStringArrayPlist(const QString& path, const QStringList& strings) {
  // QSaveFile writes to a temporary file, so every return before commit() leaves the previous file
  // untouched.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QXmlStreamWriter writer(&file);
  writer.setAutoFormatting(true);
  writer.writeStartDocument();
  writer.writeStartElement(QStringLiteral("plist"));
  writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
  writer.writeStartElement(QStringLiteral("array"));
  for (const QString& string : strings) writer.writeTextElement(QStringLiteral("string"), string);
  writer.writeEndElement();
  writer.writeEndElement();
  writer.writeEndDocument();
  return !writer.hasError() && file.commit();
}
