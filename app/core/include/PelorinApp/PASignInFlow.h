#pragma once

#include "PelorinApp/PAServiceProbe.h"
#include "PelorinApp/PelorinFacebookWindowControllerInterface.h"

#include <platform/Clock.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class PAMainControllerInterface;
class PAMainControllerProtocol;
class PAPageFactory;
class PAPanelNavigator;
class PelorinStateResult;

// Signing in and out, for the application controller: the automatic sign-in from the stored
// credentials (or the Facebook window), the sign-in with a user name, the framework's answers, the
// sign-in form after a failure, sign-out, and the retries after the service has signed the user out
// or while another copy of the program holds this device's session.
// It owns the Facebook window; the pages it shows are the navigator's. Main thread only; its
// delayed calls end with it.
class PASignInFlow : public QObject {
  Q_OBJECT

 public:
  struct Services {
    // The application delegate and the controller it knows (named in the delegate's calls).
    PAMainControllerProtocol* delegate = nullptr;
    PAMainControllerInterface* controller = nullptr;
    // Answers the Facebook window (the controller).
    PelorinFacebookWindowProtocol* facebook_delegate = nullptr;
    PAPageFactory* page_factory = nullptr;
    PAPanelNavigator* navigator = nullptr;
    // Shows an alert with one "OK" button (message, informative text).
    std::function<void(const QString& message, const QString& informative)> alert;
    // The controller's description, which starts the log lines.
    QString description;
  };

  explicit PASignInFlow(Services services);
  ~PASignInFlow() override;

  // As the controller starts: the automatic sign-in, or the register form 0.3 s later.
  void start();
  // Starts the sign-in from the stored credentials (or the Facebook window); false when there are
  // none or an update installs. The keyring answers later: a missing password then also ends
  // with the form 0.3 s later.
  bool tryAutomaticLogin();
  void loginWithUsername(const QString& email, const QString& password);
  void loginCallback(const PelorinStateResult& result);
  void facebookConnectCallback(const PelorinStateResult& result);
  void onSuccessfulLogin();
  void onUnsuccessfulLogin(const PelorinStateResult& result);
  void facebookGotToken(const QString& token);
  void facebookGotError();

  void handleLogout();
  void logoutAndShowLoginCallback(const PelorinStateResult& result);
  void showLoginViewForLogout();

  // The service signed the user out: the automatic sign-in again 3 s later.
  void kickedOut();
  void delayedRetryLogin();
  void delayedLoginViewOpen();

  // The page a click on the status item opens: the people page once signed in, else the
  // logging-in page or the sign-in form.
  void selectView();
  void showNotLoggedInView();

  // A sign-in started here (stored credentials, Facebook token) is running.
  bool logging_in() const { return logging_in_; }
  // A sign-in answered "already signed in" is to be tried again.
  bool retry_pending() const { return retry_pending_; }
  PelorinFacebookWindowControllerInterface* facebook_window() const { return facebook_window_.get(); }
  // The controller's, so that the framework's log names the controller as the callbacks' target.
  QString description() const { return services_.description; }

 private:
  void openFormLater();
  // The form with `message` under its fields, and the stored account's address and password.
  void showFormWithError(const QString& message);
  // A sign-in stopped before anything went to the service: says why, in an alert and on the form.
  void refuseSignIn(const PAServiceProbe::Refusal& refusal);
  // The service could not be reached, or answered "already signed in" (another copy on this
  // device holds the session): the automatic sign-in again after a wait that grows with each
  // retry, from 3 s to half a minute, until a sign-in succeeds.
  void retryAutomaticLogin(const char* reason);

  Services services_;
  std::unique_ptr<PelorinFacebookWindowControllerInterface> facebook_window_;
  bool logging_in_ = false;
  // An automatic sign-in is to run after the wait of retryAutomaticLogin.
  bool retry_pending_ = false;
  platform::Duration retry_wait_{0};
  // The sign-up form is due (no automatic sign-in ran): a panel asked for before it opens shows it.
  bool register_form_due_ = false;
};
