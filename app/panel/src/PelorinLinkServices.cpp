/*
 * Decides which URL a link opens. A link on the service's own https origin gets the login token
 * and email added to its query, another web link comes back as it was, and a string that is no
 * http or https link gives nullopt. The token is handed to a completion, so a caller builds the
 * URL once that has run.
 */
#include "PelorinPanel/PelorinLinkServices.h"

#include <Vorn/PelorinStateManager.h>

#include <QRegularExpression>

PelorinLinkServices::TokenRequest PelorinLinkServices::frameworkTokenRequest() {
  return [](TokenCompletion completion) {
    PelorinStateManager::sharedInstance()->webLoginTokenWithCompletionBlock(std::move(completion));
  };
}

namespace {

// Unreserved characters and percent escapes only: nothing that could end the value.
bool isEncodedValue(const QString& value) {
  static const QRegularExpression pattern(QStringLiteral("^(?:[A-Za-z0-9._~-]|%[0-9A-Fa-f]{2})+$"));
  return pattern.match(value).hasMatch();
}

// An omitted port counts as 443, so a host written with :443 matches one without. An empty host
// matches nothing, which keeps the token off the link.
bool sameOrigin(const QUrl& url, const QUrl& host) {
  return !host.isEmpty() && url.scheme() == QLatin1String("https") &&
         host.scheme() == QLatin1String("https") &&
         url.host().compare(host.host(), Qt::CaseInsensitive) == 0 && url.port(443) == host.port(443);
}

}  // namespace

bool pelorin_isWebLink(const QString& link) {
  const QUrl url(link, QUrl::StrictMode);
  return url.isValid() && !url.host().isEmpty() &&
         (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

std::optional<QUrl> pelorin_administerLinkUrl(const QString& link, const QString& token, const QString& email,
                                              const QUrl& service_host) {
  if (!pelorin_isWebLink(link)) return std::nullopt;
  const QUrl url(link, QUrl::StrictMode);
  if (!sameOrigin(url, service_host)) return url;
  return pelorin_tokenPageUrl(url, token, email);
}

std::optional<QUrl> pelorin_tokenPageUrl(const QUrl& page, const QString& token, const QString& email) {
  // Both values must arrive percent-encoded and non-empty; otherwise a link of the service gives
  // nullopt instead of opening without a login.
  if (!isEncodedValue(token) || !isEncodedValue(email)) return std::nullopt;
  QUrl url = page;
  const QString added = QStringLiteral("login_token=") + token + QStringLiteral("&email=") + email;
  // The page's own query is kept in encoded form: "a=1" becomes "a=1&login_token=T&email=E".
  const QString query = url.query(QUrl::FullyEncoded);
  url.setQuery(query.isEmpty() ? added : query + QLatin1Char('&') + added, QUrl::StrictMode);
  return url;
}
