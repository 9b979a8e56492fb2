#include "PelorinApp/PASignInFlow.h"

#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAMainControllerInterface.h"
#include "PelorinApp/PAMainControllerProtocol.h"
#include "PelorinApp/PAPageFactory.h"
#include "PelorinApp/PAPanelNavigator.h"
#include "PelorinApp/PAServiceProbe.h"
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PAWindowController.h"
#include "PelorinApp/PelorinDesktopNotifier.h"
#include "PelorinApp/PelorinKeychain.h"
#include "PelorinApp/PelorinNetworkManager.h"
#include "PelorinApp/PelorinScreenshotManager.h"
#include "PelorinApp/PelorinSettingsWindowInterface.h"

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinStateResult.h>

#include <platform/MainThread.h>

#include <QPointer>

#include <vesk/log.h>

#include <algorithm>
#include <optional>

namespace {

constexpr char kSignInLog[] = "OSX.ApplicationController";

constexpr platform::Duration kLoginFormDelay{300};
constexpr platform::Duration kRetryDelay{3000};
// The waits before an automatic sign-in tries again after the service could not be reached, or
// while another copy of the program holds this device's session: the first, and the longest they
// grow to.
constexpr platform::Duration kAutomaticRetryFirstWait{3000};
constexpr platform::Duration kAutomaticRetryLongestWait{30000};

// Sign-in statuses with their own answer.
constexpr int32_t kStatusWrongCredentials = -10101;
constexpr int32_t kStatusUpdateNeeded = -888;
constexpr int32_t kStatusEmailNotConfirmed = -105;
constexpr int32_t kStatusAlreadyLoggedIn = -102;
constexpr int32_t kStatusUnavailable = -14;

QString storedPreference(const PAPrefKey& key) {
  return PAUserPrefs::sharedInstance()->prefsForKey(key).toString();
}

QString failureMessage(int32_t status) {
  const QString refused =
      PAServiceProbe::refusedSignInLine(status, PelorinStateManager::sharedInstance()->signInRetryAfter());
  if (!refused.isNull()) return refused;
  switch (status) {
    case kStatusWrongCredentials:
      return pa_localizedFormat("%@", {pa_localized("Email or password incorrect.")});
    case kStatusUpdateNeeded:
      return pa_localizedFormat("%@", {pa_localized("Please update Pelorin.")});
    case kStatusEmailNotConfirmed:
      return pa_localizedFormat("%@", {pa_localized("You need to confirm your email, check your inbox.")});
    case kStatusUnavailable:
      return pa_localizedFormat("%@", {pa_localized("Pelorin is currently unavailable.")});
    default:
      return pa_localizedFormat("%@.", {pa_localized("Unknown login error")});
  }
}

}  // namespace

PASignInFlow::PASignInFlow(Services services) : services_(std::move(services)) {}

PASignInFlow::~PASignInFlow() {
  platform::cancelDelayedCalls(this);
  platform::cancelDelayedCalls(&retry_pending_);
}

void PASignInFlow::openFormLater() {
  register_form_due_ = true;
  platform::postToMainAfter(
      kLoginFormDelay, [this] { delayedLoginViewOpen(); }, this);
}

void PASignInFlow::start() {
  if (tryAutomaticLogin()) return;
  VESK_INFO(kSignInLog, "%s: autologin failed", description().toStdString());
  openFormLater();
}

bool PASignInFlow::tryAutomaticLogin() {
  if (services_.delegate->applicationUpdating()) return false;
  if (storedPreference(PAPrefKeys::facebook_connect) == QLatin1String("1")) {
    if (auto window = services_.page_factory->makeFacebookWindow(services_.facebook_delegate)) {
      facebook_window_ = std::move(window);
      facebook_window_->showWindow();
      return true;
    }
    VESK_WARN(kSignInLog, "%s: no Facebook sign-in in this build", description().toStdString());
  }
  const QString email = storedPreference(PAPrefKeys::user_email);
  if (email.isEmpty()) return false;
  // The keyring answers later: the sign-in runs as soon as the password is read, and a missing
  // password ends as a failed automatic sign-in.
  logging_in_ = true;
  PelorinKeychain::sharedInstance()->passwordForAccount(
      email, [this, alive = QPointer<PASignInFlow>(this), email](std::optional<QString> password) {
        if (!alive) return;
        if (password && !password->isEmpty()) {
          loginWithUsername(email, *password);
          return;
        }
        logging_in_ = false;
        VESK_INFO(kSignInLog, "%s: autologin failed", description().toStdString());
        openFormLater();
      });
  return true;
}

void PASignInFlow::loginWithUsername(const QString& email, const QString& password) {
  logging_in_ = true;
  PAPanelNavigator& navigator = *services_.navigator;
  if (navigator.currentPageKind() == PAPageKind::NotLoggedIn && navigator.not_logged_view_controller()) {
    navigator.not_logged_view_controller()->setMode(PANotLoggedInViewModeLoggingIn);
  }
  // Nothing goes to a service whose certificate is not the one the user trusted; then the core
  // takes the system's proxy before it connects.
  PAServiceProbe::checkBeforeSignIn(
      this, [this, email, password](const std::optional<PAServiceProbe::Refusal>& refusal) {
        if (refusal) {
          refuseSignIn(*refusal);
          return;
        }
        PelorinNetworkManager::sharedInstance()->checkProxySettings(
            [alive = QPointer<PASignInFlow>(this), email, password] {
              if (!alive) return;
              PelorinStateManager::sharedInstance()->login(
                  email, password, PELORIN_SELECTOR(alive.data(), PASignInFlow, loginCallback));
            });
      });
}

void PASignInFlow::refuseSignIn(const PAServiceProbe::Refusal& refusal) {
  logging_in_ = false;
  VESK_ERR(kSignInLog, "%s: no sign-in: %s", description().toStdString(), refusal.line.toStdString());
  if (refusal.unreachable) {
    // An outage is no cause for an alert: the form says it, and the sign-in is tried again.
    showFormWithError(refusal.line);
    retryAutomaticLogin("the service cannot be reached");
    return;
  }
  services_.alert(refusal.title, refusal.informative);
  showFormWithError(refusal.line);
}

void PASignInFlow::loginCallback(const PelorinStateResult& result) {
  logging_in_ = false;
  if (result.success()) {
    retry_wait_ = platform::Duration::zero();
    onSuccessfulLogin();
    services_.delegate->mainControllerWantsBackgroundUpdateChecks(services_.controller);
  } else {
    onUnsuccessfulLogin(result);
  }
}

void PASignInFlow::facebookConnectCallback(const PelorinStateResult& result) { loginCallback(result); }

void PASignInFlow::onSuccessfulLogin() {
  VESK_INFO(kSignInLog, "%s: completed login", description().toStdString());
  PelorinScreenshotManager::sharedInstance();
  services_.page_factory->uploadContacts();
  if (storedPreference(PAPrefKeys::updated) == QLatin1String("1")) {
    PAUserPrefs::sharedInstance()->setPref(QStringLiteral("0"), PAPrefKeys::updated);
    PelorinDesktopNotifier::sharedInstance()->desktopNotificationForApplicationUpdated();
  }
  PAPanelNavigator& navigator = *services_.navigator;
  // A panel waiting for the icon (or for the end of the wait for a tray) is wanted as much as an
  // open one.
  const bool waiting = navigator.waitingForIcon();
  navigator.dropLoginForm();
  if (waiting || (navigator.window_controller()->windowIsOpen() && !navigator.showsMainPage()))
    navigator.showNotifications();
  PelorinDesktopNotifier::sharedInstance()->checkPendingTransactions();
}

void PASignInFlow::onUnsuccessfulLogin(const PelorinStateResult& result) {
  VESK_ERR(kSignInLog, "%s: couldn't login with status: %d", description().toStdString(), result.status());
  PAPanelNavigator& navigator = *services_.navigator;
  const int32_t status = result.status();
  if (status == kStatusAlreadyLoggedIn) {
    if (navigator.login_view_controller() &&
        navigator.current_view_controller() == navigator.login_view_controller()) {
      navigator.closeNotificationWindow();
    }
    navigator.dropLoginForm();
    // Nothing is signed in here: the session is another running copy's on this device. Rather
    // than leave the logging-in page waiting on nothing, the sign-in tries again until it is gone.
    retryAutomaticLogin("signed in on this device by another copy");
    return;
  }
  const QString message = failureMessage(status);
  if (status == kStatusUnavailable) retryAutomaticLogin("the service is unavailable");
  if (status == kStatusUpdateNeeded) {
    services_.delegate->mainControllerWantsCheckForUpdate(services_.controller);
  } else if (status == kStatusEmailNotConfirmed) {
    services_.alert(
        pa_localized("Email not confirmed"),
        pa_localized("Please check your email inbox for an email from us asking to confirm your email "
                     "address. This email may be in your spam folder."));
  }
  showFormWithError(message);
}

void PASignInFlow::retryAutomaticLogin(const char* reason) {
  // The Facebook road would open its window again at every retry: the form stays the way there.
  if (storedPreference(PAPrefKeys::facebook_connect) == QLatin1String("1")) return;
  retry_wait_ = retry_wait_ == platform::Duration::zero()
                    ? kAutomaticRetryFirstWait
                    : std::min(retry_wait_ * 2, kAutomaticRetryLongestWait);
  retry_pending_ = true;
  VESK_INFO(kSignInLog, "%s: %s; signing in again in %d s", description().toStdString(), reason,
            static_cast<int>(retry_wait_.count() / 1000));
  platform::cancelDelayedCalls(&retry_pending_);
  platform::postToMainAfter(
      retry_wait_,
      [this] {
        retry_pending_ = false;
        // Signed in meanwhile, from the form.
        if (PelorinStateManager::sharedInstance()->logged_in() || logging_in_) return;
        if (tryAutomaticLogin()) return;
        VESK_WARN(kSignInLog, "%s: autologin failed", description().toStdString());
        openFormLater();
      },
      &retry_pending_);
}

void PASignInFlow::showFormWithError(const QString& message) {
  PAPanelNavigator& navigator = *services_.navigator;
  if (PelorinLoginViewControllerInterface* form = navigator.login_view_controller()) {
    form->setMode(PelorinLoginViewModeLoginWithError);
  } else {
    navigator.loginForm(PelorinLoginViewModeLoginWithError);
  }
  const QString email = storedPreference(PAPrefKeys::user_email);
  auto show = [this, message, email](const QString& password) {
    PAPanelNavigator& navigator = *services_.navigator;
    PelorinLoginViewControllerInterface* form = navigator.login_view_controller();
    if (!form) {
      VESK_WARN(kSignInLog, "%s: no sign-in form in this build", description().toStdString());
      return;
    }
    if (navigator.current_view_controller() != form)
      navigator.showLoginViewForMode(PelorinLoginViewModeLoginWithError);
    form->showWithError(message, email, password);
  };
  if (email.isEmpty()) {
    show(QString());
    return;
  }
  PelorinKeychain::sharedInstance()->passwordForAccount(
      email, [alive = QPointer<PASignInFlow>(this), show](std::optional<QString> password) {
        if (alive) show(password.value_or(QString()));
      });
}

void PASignInFlow::facebookGotToken(const QString& token) {
  logging_in_ = true;
  PAServiceProbe::checkBeforeSignIn(
      this, [this, token](const std::optional<PAServiceProbe::Refusal>& refusal) {
        if (refusal) {
          refuseSignIn(*refusal);
          return;
        }
        PelorinStateManager::sharedInstance()->facebookConnect(
            token, QString(), PELORIN_SELECTOR(this, PASignInFlow, facebookConnectCallback));
      });
}

void PASignInFlow::facebookGotError() {
  services_.alert(pa_localized("Unable to login with Facebook."),
                  pa_localized("Ensure that you give Pelorin permission to use your Facebook account."));
}

void PASignInFlow::handleLogout() {
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("0"), PAPrefKeys::facebook_connect);
  services_.page_factory->forgetWebSignIn();
  const QString email = storedPreference(PAPrefKeys::user_email);
  if (!email.isEmpty()) PelorinKeychain::sharedInstance()->removeAccount(email, {});
  if (PelorinSettingsWindowInterface* window = services_.page_factory->settingsWindow()) window->close();
  services_.navigator->closeNotificationWindow();
  // A form still held was kept after this session's registration, in register mode with the new
  // user's name: the form shown after sign-out is a fresh one in sign-in mode.
  services_.navigator->dropLoginForm();
  PelorinStateManager::sharedInstance()->logoutPerformSelector(
      PELORIN_SELECTOR(this, PASignInFlow, logoutAndShowLoginCallback));
}

void PASignInFlow::logoutAndShowLoginCallback(const PelorinStateResult& result) {
  if (result.success()) {
    VESK_INFO(kSignInLog, "%s: logged out", description().toStdString());
  } else {
    // The framework has already dropped the session's model: without the form the user would be
    // left with nothing to sign in with.
    VESK_WARN(kSignInLog, "%s: logout failed", description().toStdString());
  }
  platform::postToMainAfter(
      kLoginFormDelay, [this] { showLoginViewForLogout(); }, this);
}

void PASignInFlow::showLoginViewForLogout() {
  services_.navigator->showLoginViewForMode(PelorinLoginViewModeLogin);
}

void PASignInFlow::kickedOut() {
  VESK_INFO(kSignInLog, "%s: user kicked out", description().toStdString());
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("0"), PAPrefKeys::facebook_connect);
  platform::postToMainAfter(
      kRetryDelay, [this] { delayedRetryLogin(); }, this);
}

void PASignInFlow::delayedRetryLogin() {
  if (tryAutomaticLogin()) return;
  VESK_WARN(kSignInLog, "%s: autologin failed", description().toStdString());
  openFormLater();
}

void PASignInFlow::delayedLoginViewOpen() {
  register_form_due_ = false;
  services_.navigator->showLoginViewForMode(PelorinLoginViewModeRegister);
}

void PASignInFlow::selectView() {
  if (PelorinConnectionManager::sharedInstance()->was_logged_in()) {
    services_.navigator->showNotifications();
  } else {
    showNotLoggedInView();
  }
}

void PASignInFlow::showNotLoggedInView() {
  if (PelorinConnectionManager::sharedInstance()->still_trying()) {
    services_.navigator->showNotLoggedInView(PANotLoggedInViewModeTrying);
  } else if (logging_in_ || retry_pending_) {
    services_.navigator->showNotLoggedInView(PANotLoggedInViewModeLoggingIn);
  } else if (register_form_due_) {
    // A start from the menu asks for the panel before the form opens by itself: the form made now
    // is the one due, so the first start shows the sign-up form whichever comes first.
    delayedLoginViewOpen();
  } else {
    services_.navigator->showLoginViewForMode(PelorinLoginViewModeLogin);
  }
}
