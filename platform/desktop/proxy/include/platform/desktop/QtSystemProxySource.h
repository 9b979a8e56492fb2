#pragma once

#include "platform/desktop/SystemProxySource.h"

#include <platform/LoadableModule.h>

#include <QUrl>

namespace platform {

// The proxies the system names for the service's addresses, through Qt's system proxy answer:
// libproxy on this platform, so the proxy environment variables (http_proxy, https_proxy,
// all_proxy, no_proxy) and, with its plugins, the desktop's settings count. The http:// query fills
// the HTTP kind and the https:// query the HTTPS kind; a SOCKS proxy named for either fills the
// SOCKS kind. Kinds without a proxy are left out (not enabled).
//
// Qt's network library is reached through a module of its own (libpelorin-system-proxies.so),
// loaded at the first read: nothing of it is mapped before. Where the module cannot be loaded, the
// source says so once and answers no proxies.
class QtSystemProxySource : public SystemProxySource {
 public:
  static constexpr char kModule[] = "libpelorin-system-proxies.so";

  // `service` is an address of the service the program talks to; its host is asked about.
  // `module` is the module's file name in the folder of our libraries, or a path (a test's).
  explicit QtSystemProxySource(QUrl service = QUrl(QStringLiteral("https://pelorin.net/")),
                               const QString& module = QString::fromLatin1(kModule));

  SystemProxies proxySettings() override;

 private:
  QUrl service_;
  LoadableModule module_;
};

}  // namespace platform
