#pragma once

#include "platform/desktop/SystemProxySource.h"

namespace platform {

// Proxy settings set by the test; each read is counted.
class FakeSystemProxySource : public SystemProxySource {
 public:
  SystemProxies proxySettings() override {
    ++reads;
    return proxies;
  }

  // Enables `kind` with the host, port and, when not empty, user.
  void set(const QString& kind, const QString& host, qulonglong port, const QString& user = {}) {
    proxies.settings.insert(kind + QStringLiteral("Enable"), true);
    proxies.settings.insert(kind + QStringLiteral("Proxy"), host);
    proxies.settings.insert(kind + QStringLiteral("Port"), port);
    if (!user.isEmpty()) proxies.settings.insert(kind + QStringLiteral("User"), user);
  }

  SystemProxies proxies;
  int reads = 0;
};

}  // namespace platform
