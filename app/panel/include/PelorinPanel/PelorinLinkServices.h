#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class PelorinStateResult;
namespace platform {
class Clipboard;
class Workspace;
}  // namespace platform

// What the link rows reach outside the panel: the browser, the clipboard and the framework's
// web-login token. The main panel hands the program's own to the links list. Not owned.
struct PelorinLinkServices {
  using TokenCompletion =
      std::function<void(const PelorinStateResult& result, const QString& token, const QString& email)>;
  // Asks for a web-login token; the completion may run on any thread.
  using TokenRequest = std::function<void(TokenCompletion completion)>;

  platform::Workspace* workspace = nullptr;
  platform::Clipboard* clipboard = nullptr;
  TokenRequest web_login_token;

  // The framework's request (the completion runs on its operation queue's thread).
  static TokenRequest frameworkTokenRequest();
};

// The address that opens a link's administration page. Only http and https links with a host
// open. The token and the e-mail address, as the framework gives them (already percent-encoded:
// they are appended unchanged), are added only when the link lies on the service's own web host
// over https; any other link opens without them. A link that has a query gets "&", else "?".
// Nothing for a link that may not open, or for a token or address that is not percent-encoded text.
// Whether a link is a web page (http or https with a host), the only links that open.
bool pelorin_isWebLink(const QString& link);

std::optional<QUrl> pelorin_administerLinkUrl(const QString& link, const QString& token, const QString& email,
                                              const QUrl& service_host);

// A page of the service's web site with the web-login token and the e-mail address appended
// ("&login_token=...&email=..."), both as the framework gives them (already percent-encoded, so
// never encoded again). Nothing when either is empty or not percent-encoded text.
std::optional<QUrl> pelorin_tokenPageUrl(const QUrl& page, const QString& token, const QString& email);
