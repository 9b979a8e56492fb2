#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The value of a desktop entry's Exec key that runs exactly `arguments` (program first), with no
// field codes: each argument is quoted, '"', '`', '$' and '\' inside the quotes are escaped, '%'
// is doubled, and the whole is escaped as a desktop entry string (backslash, newline, tab,
// carriage return), so that no path can change the command.
QString desktopEntryExecValue(const QStringList& arguments);

// A value escaped as a desktop entry string (Name=, Comment=, ...).
QString desktopEntryStringValue(const QString& text);

}  // namespace platform
