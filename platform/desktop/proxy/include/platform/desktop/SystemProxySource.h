#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

namespace platform {

// The system's proxy settings as one dictionary: for each kind word K of "HTTP", "HTTPS" and
// "SOCKS", "<K>Enable" (a boolean), "<K>Proxy" (the host), "<K>Port" (a number) and, when the
// proxy names a user, "<K>User". A password written into the system's proxy address is kept
// apart, per kind word, and never put in the dictionary.
struct SystemProxies {
  QVariantMap settings;
  QMap<QString, QString> passwords;
};

// Where the system's proxy settings come from. Main thread.
class SystemProxySource {
 public:
  virtual ~SystemProxySource() = default;
  virtual SystemProxies proxySettings() = 0;
};

}  // namespace platform
