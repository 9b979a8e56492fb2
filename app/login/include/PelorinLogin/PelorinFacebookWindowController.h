#pragma once

#include "PelorinApp/PelorinFacebookWindowControllerInterface.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class IWebLogin;

// Signs the user in through Facebook's sign-in dialog (the token flow) in a web sign-in whose
// window stays hidden until a page other than the redirect has loaded, which means Facebook needs
// the user. The redirect to the login-success page, recognised by its exact address, carries the
// token or the error in its fragment. Every attempt ends with exactly one delegate call: the token,
// an error (Facebook's, the helper missing or ended, a page that did not load, or no answer within
// 60 s while hidden), or the user's closing of the window. Main thread.
class PelorinFacebookWindowController : public QObject, public PelorinFacebookWindowControllerInterface {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kHiddenWatchdog{60};
  static constexpr char kErrorDomainFacebook[] = "facebook";
  static constexpr char kErrorDomainWebLogin[] = "web-login";

  // The delegate is not owned (it owns the window controller).
  PelorinFacebookWindowController(PelorinFacebookWindowProtocol* delegate,
                                  std::unique_ptr<IWebLogin> web_login);
  // Closes the web sign-in; the delegate hears nothing more.
  ~PelorinFacebookWindowController() override;

  void showWindow() override;

  bool window_floating() const { return window_floating_; }
  // A token, an error or the user's close has been reported.
  bool done() const { return done_; }

  // The login-success page on the configured Facebook host.
  static QUrl _redirectURI();
  // The dialog with the query "?client_id=%@&redirect_uri=%@&response_type=token&scope=email,
  // public_profile,user_friends&display=popup", the redirect inserted as it is.
  static QUrl _facebookRequestURL();
  static QString facebookRequestText(const QUrl& host, const QString& client_id, const QUrl& redirect);
  // The redirect's parameters: empty unless `url` begins with `redirect`; then every "#" read as
  // "?", the text after the first "?" split at "&" and each piece at "=", keeping pieces of exactly
  // two parts (a later key wins). Nothing is percent-decoded.
  static QMap<QString, QString> _queryDictionaryFromResponse(const QString& url, const QString& redirect);

  QString description() const;

 private:
  void navigated(const QUrl& url);
  void loaded(const QUrl& url);
  void emptyReply();
  void finish();
  void failWithReason(const QString& reason);

  PelorinFacebookWindowProtocol* delegate_;
  std::unique_ptr<IWebLogin> web_login_;
  QUrl redirect_;
  bool window_floating_ = false;
  bool started_ = false;
  bool done_ = false;
};
