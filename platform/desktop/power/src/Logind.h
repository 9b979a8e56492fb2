#pragma once

// Where the login manager answers on the system bus.

#include <QString>

namespace platform::login1 {

inline const QString kService = QStringLiteral("org.freedesktop.login1");
inline const QString kPath = QStringLiteral("/org/freedesktop/login1");

}  // namespace platform::login1
