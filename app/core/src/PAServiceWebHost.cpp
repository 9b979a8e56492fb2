/*
 * Keeps the https origin that web pages are opened from and builds page addresses on it. The
 * origin comes from the environment at first use unless setHost() has set it before.
 */
#include "PelorinApp/PAServiceWebHost.h"

#include <QtGlobal>

#include <optional>

namespace {
constexpr char kHostVariable[] = "PELORIN_WEB_HOST";

std::optional<QUrl>& hostSlot() {
  static std::optional<QUrl> host;
  return host;
}

// The origin alone: scheme, host and port.
QUrl originOf(const QUrl& url) {
  QUrl origin;
  origin.setScheme(url.scheme());
  origin.setHost(url.host());
  origin.setPort(url.port());
  return origin;
}
}  // namespace

bool PAServiceWebHost::isValidHost(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
         url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == QLatin1String("/")) &&
         !url.hasQuery() && !url.hasFragment();
}

QUrl PAServiceWebHost::host() {
  std::optional<QUrl>& slot = hostSlot();
  // An unset slot means not read yet; an empty URL means no host. The environment is therefore
  // read once, and setHost() with an empty URL lasts.
  if (!slot) {
    QUrl const configured(qEnvironmentVariable(kHostVariable), QUrl::StrictMode);
    slot = isValidHost(configured) ? originOf(configured) : QUrl();
  }
  return *slot;
}

bool PAServiceWebHost::setHost(const QUrl& host) {
  if (!host.isEmpty() && !isValidHost(host)) return false;
  hostSlot() = host.isEmpty() ? QUrl() : originOf(host);
  return true;
}

QUrl PAServiceWebHost::pageUrl(const QString& path_and_query) {
  QUrl const origin = host();
  if (origin.isEmpty() || !path_and_query.startsWith(QLatin1Char('/'))) return {};
  // The page's own text is taken as written (its query is already encoded).
  return QUrl(origin.toString(QUrl::FullyEncoded) + path_and_query, QUrl::StrictMode);
}
