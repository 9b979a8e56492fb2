/*
 * Asks Qt for the system's proxies once per scheme and files the answers under their kind words,
 * handing the function out through a static table.
 */
#include "PelorinSystemProxies.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

namespace {

// The first proxy named for a kind wins. As the http query runs first, its SOCKS proxy is kept
// over one named for https.
void fill(platform::SystemProxies& proxies, const QString& kind, const QNetworkProxy& proxy) {
  if (proxies.settings.contains(kind + QStringLiteral("Enable"))) return;
  proxies.settings.insert(kind + QStringLiteral("Enable"), true);
  proxies.settings.insert(kind + QStringLiteral("Proxy"), proxy.hostName());
  proxies.settings.insert(kind + QStringLiteral("Port"), qulonglong(proxy.port()));
  if (!proxy.user().isEmpty()) proxies.settings.insert(kind + QStringLiteral("User"), proxy.user());
  if (!proxy.password().isEmpty()) proxies.passwords.insert(kind, proxy.password());
}

void read(const QUrl& service, platform::SystemProxies& proxies) {
  for (const char* scheme : {"http", "https"}) {
    QUrl url = service;
    url.setScheme(QString::fromLatin1(scheme));
    // A port in the service's address belongs to its own scheme; -1 leaves each query with its
    // scheme's default.
    url.setPort(-1);
    const QString kind = QString::fromLatin1(scheme).toUpper();
    for (const QNetworkProxy& proxy : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))) {
      if (proxy.hostName().isEmpty()) continue;
      if (proxy.type() == QNetworkProxy::HttpProxy) fill(proxies, kind, proxy);
      if (proxy.type() == QNetworkProxy::Socks5Proxy) fill(proxies, QStringLiteral("SOCKS"), proxy);
    }
  }
}

constexpr PelorinSystemProxies kFunctions = {&read};

}  // namespace

// C linkage keeps the symbol's name plain, so the loader can find it by that string.
extern "C" Q_DECL_EXPORT const PelorinSystemProxies* pelorin_system_proxies() { return &kFunctions; }
