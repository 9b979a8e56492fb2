#pragma once

// Property-list files holding one array of strings, as the framework keeps its small lists.

#include <QString>
#include <QStringList>

#include <optional>

// The strings of the file's root array; nothing when the file cannot be read or is not such a list.
std::optional<QStringList> pelorin_readStringArrayPlist(const QString& path);
// Replaces the file with the list, atomically; false when it cannot be written.
bool pelorin_writeStringArrayPlist(const QString& path, const QStringList& strings);
