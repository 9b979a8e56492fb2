#pragma once

#include "platform/desktop/SystemProxySource.h"

#include <QUrl>

namespace platform {

// The proxies the system names for the service's addresses, through Qt's system proxy answer:
// libproxy on this platform, so the proxy environment variables (http_proxy, https_proxy,
// all_proxy, no_proxy) and, with its plugins, the desktop's settings count. The http:// query fills
// the HTTP kind and the https:// query the HTTPS kind; a SOCKS proxy named for either fills the
// SOCKS kind. Kinds without a proxy are left out (not enabled).
class QtSystemProxySource : public SystemProxySource {
 public:
  // `service` is an address of the service the program talks to; its host is asked about.
  explicit QtSystemProxySource(QUrl service = QUrl(QStringLiteral("https://pelorin.net/")));

  SystemProxies proxySettings() override;

 private:
  QUrl service_;
};

}  // namespace platform
