#pragma once

#include "platform/desktop/SystemProxySource.h"

class QUrl;

// What the proxy source takes of Qt's system proxy answer (QNetworkProxyFactory), from the module
// libpelorin-system-proxies.so: the module alone links Qt's network library, which with Kerberos
// and libproxy would otherwise be mapped at every start of the program, although the proxies are
// first read at a sign-in. The table's functions run on the main thread.
struct PelorinSystemProxies {
  // Fills `proxies` (empty before) with the system's proxies for the service's addresses, as
  // platform::QtSystemProxySource describes.
  void (*read)(const QUrl& service, platform::SystemProxies& proxies);
};

// The module's entry point.
extern "C" const PelorinSystemProxies* pelorin_system_proxies();
