/*
 * Keeps the settings the login screens share: the help and Facebook hosts, the support address,
 * and the desktop services. A site value is undecided until a setter stores it or its getter first
 * asks for it; the getter then tries the environment and falls back to a default. Setters refuse a
 * bad value and leave the old one in place. Services are handed out as a copy, completed with the
 * desktop ones when no workspace has been set.
 */
#include "PelorinLogin/PelorinLoginServices.h"

#include "PelorinLogin/PelorinWebLogin.h"

#include "PelorinApp/PAServiceWebHost.h"

#include <Vorn/PelorinString.h>

#include <platform/desktop/DesktopWorkspace.h>
#include <platform/desktop/SystemClipboard.h>

#include <QRegularExpression>

#include <optional>

namespace {

const QUrl kDefaultFacebookHost(QStringLiteral("https://www.facebook.com"));

// Accepts a bare host, with or without a final slash; a longer path, a user name, a query or a
// fragment makes it fail.
bool isOrigin(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() &&
         !url.hasFragment() && (url.path().isEmpty() || url.path() == QLatin1String("/"));
}

bool isLoopback(const QString& host) {
  if (host == QLatin1String("localhost")) return true;
  // QUrl gives IPv6 hosts without their brackets.
  static const QRegularExpression ipv4_loopback(QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
  return ipv4_loopback.match(host).hasMatch() || host == QLatin1String("::1");
}

// Keeps scheme, host and port alone. A final slash is dropped, so that paths beginning with a
// slash can be appended; port(-1) leaves the port unset when none was given.
QUrl origin(const QUrl& url) {
  QUrl result;
  result.setScheme(url.scheme());
  result.setHost(url.host());
  result.setPort(url.port(-1));
  return result;
}

// An empty optional means not decided yet. For help, a stored empty address is a decision too: use
// the service's web host.
struct Sites {
  std::optional<QUrl> help;
  std::optional<QUrl> facebook;
  std::optional<QString> support;
};

// Built on first use, so it does not depend on the order in which static objects of the program
// are made.
Sites& sites() {
  static Sites value;
  return value;
}

// An unset variable gives an empty address, which the setters take as a request for the default.
QUrl fromEnvironment(const char* name) { return QUrl(qEnvironmentVariable(name), QUrl::StrictMode); }

PelorinLoginServices& current() {
  static PelorinLoginServices services;
  return services;
}

}  // namespace

// Plain http is accepted only for this machine, where the traffic does not cross a network.
bool PelorinLoginSites::isValidFacebookHost(const QUrl& host) {
  if (!isOrigin(host)) return false;
  if (host.scheme() == QLatin1String("https")) return true;
  return host.scheme() == QLatin1String("http") && isLoopback(host.host());
}

bool PelorinLoginSites::setHelpHost(const QUrl& host) {
  if (host.isEmpty()) {
    sites().help = QUrl();
    return true;
  }
  if (!PAServiceWebHost::isValidHost(host)) return false;
  sites().help = origin(host);
  return true;
}

bool PelorinLoginSites::setFacebookHost(const QUrl& host) {
  if (host.isEmpty()) {
    sites().facebook = kDefaultFacebookHost;
    return true;
  }
  if (!isValidFacebookHost(host)) return false;
  sites().facebook = origin(host);
  return true;
}

bool PelorinLoginSites::setSupportMail(const QString& address) {
  if (address.isEmpty()) {
    sites().support = QStringLiteral(PELORIN_SUPPORT_MAIL);
    return true;
  }
  if (!pelorin_isEmail(address)) return false;
  sites().support = address;
  return true;
}

QUrl PelorinLoginSites::helpHost() {
  if (!sites().help && !setHelpHost(fromEnvironment("PELORIN_HELP_HOST"))) sites().help = QUrl();
  // The service's host is asked for at each call and not stored, so a later change of it is
  // followed.
  return sites().help->isEmpty() ? PAServiceWebHost::host() : *sites().help;
}

QUrl PelorinLoginSites::facebookHost() {
  // A refused environment value ends in the default, so the optional always holds a value at the
  // return.
  if (!sites().facebook && !setFacebookHost(fromEnvironment("PELORIN_FACEBOOK_HOST"))) {
    sites().facebook = kDefaultFacebookHost;
  }
  return *sites().facebook;
}

QString PelorinLoginSites::supportMail() {
  if (!sites().support && !setSupportMail(qEnvironmentVariable("PELORIN_SUPPORT_MAIL"))) {
    sites().support = QStringLiteral(PELORIN_SUPPORT_MAIL);
  }
  return *sites().support;
}

QUrl PelorinLoginSites::helpPage() {
  const QUrl host = helpHost();
  // An empty result tells the caller that there is no page to open.
  if (host.isEmpty()) return {};
  return QUrl::fromEncoded(host.toEncoded() + "/knowledgebase?utm_source=app&utm_medium=mac",
                           QUrl::StrictMode);
}

QUrl PelorinLoginSites::forgotPasswordPage() {
  return PAServiceWebHost::pageUrl(
      QStringLiteral("/forgot_password?utm_source=app&utm_medium=mac&utm_campaign=forgot_password"));
}

QUrl PelorinLoginSites::problemMail() {
  // The at sign is kept as it is, while a character such as a plus becomes %2B and cannot be
  // misread.
  return QUrl::fromEncoded(
      "mailto:" + QUrl::toPercentEncoding(supportMail(), "@") + "?Subject=Login%20Connection%20Problem",
      QUrl::StrictMode);
}

// Works on a copy, so the desktop defaults are not stored in the shared settings. The workspace
// alone decides: when it is set, the other members are returned as given, even if empty. The
// static objects live until the program ends, so the pointers stay valid.
PelorinLoginServices PelorinLoginServices::shared() {
  PelorinLoginServices services = current();
  if (!services.workspace) {
    static platform::DesktopWorkspace workspace;
    static platform::SystemClipboard clipboard;
    services.workspace = &workspace;
    services.clipboard = &clipboard;
    services.make_web_login = [] { return std::make_unique<WebLoginProcess>(); };
  }
  return services;
}

void PelorinLoginServices::setShared(PelorinLoginServices services) { current() = std::move(services); }
