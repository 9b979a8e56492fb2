#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace platform {

// XML property lists (libplist) to and from QVariant, keeping each value's own property-list
// type: QString <-> <string>, bool <-> <true/>/<false/>, integral types <-> <integer> (read back as
// qlonglong), double <-> <real>, QByteArray <-> <data>, QDateTime <-> <date> (whole seconds, UTC),
// QVariantList and QStringList <-> <array>, QVariantMap <-> <dict>. Any other type, and an unsigned
// value above the largest signed 64-bit integer, is refused with an error naming its key.
std::optional<QByteArray> propertyListToXml(const QVariantMap& values, QString* error = nullptr);

// Reads a document whose root is a dictionary; anything else, malformed XML included, is refused.
std::optional<QVariantMap> propertyListFromXml(const QByteArray& xml, QString* error = nullptr);

}  // namespace platform
