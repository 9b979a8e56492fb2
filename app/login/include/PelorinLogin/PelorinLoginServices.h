#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class IWebLogin;
namespace platform {
class Clipboard;
class Workspace;
}  // namespace platform

// The addresses the sign-in pages use, read from the environment at first use:
// - PELORIN_HELP_HOST: the help site, an https origin; the service's web site when unset or not one;
// - PELORIN_FACEBOOK_HOST: Facebook's web host for the sign-in dialog, an https origin, or http on
//   a loopback address (the tests' fake page); "https://www.facebook.com" when unset or not one;
// - PELORIN_SUPPORT_MAIL: the support mailbox; the build's address when unset or not an address.
// Main thread.
class PelorinLoginSites {
 public:
  PelorinLoginSites() = delete;

  static QUrl helpHost();
  static QUrl facebookHost();
  static QString supportMail();
  // Each setter answers false and changes nothing for a value its rule above refuses; an empty
  // value goes back to the default.
  static bool setHelpHost(const QUrl& host);
  static bool setFacebookHost(const QUrl& host);
  static bool setSupportMail(const QString& address);
  static bool isValidFacebookHost(const QUrl& host);

  // The help page "/knowledgebase?utm_source=app&utm_medium=mac"; empty while there is no host.
  static QUrl helpPage();
  // "/forgot_password?utm_source=app&utm_medium=mac&utm_campaign=forgot_password" on the
  // service's web site; empty while it has none.
  static QUrl forgotPasswordPage();
  // "mailto:<support>?Subject=Login%20Connection%20Problem".
  static QUrl problemMail();
};

// What the sign-in pages reach outside themselves: the browser and mail program, the clipboard,
// and the maker of the web sign-in that the Facebook window drives. The program's own by default;
// tests set theirs. Main thread.
struct PelorinLoginServices {
  platform::Workspace* workspace = nullptr;
  platform::Clipboard* clipboard = nullptr;
  std::function<std::unique_ptr<IWebLogin>()> make_web_login;

  // The services in use: the desktop's (the helper program beside the program for the web
  // sign-in) unless a test set others.
  static PelorinLoginServices shared();
  // Replaces them; an empty value (no workspace) restores the desktop's.
  static void setShared(PelorinLoginServices services);
};
