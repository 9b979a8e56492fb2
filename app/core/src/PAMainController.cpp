#include "PelorinApp/PAMainController.h"

#include "PelorinApp/PAAutoStartup.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAPageFactory.h"
#include "PelorinApp/PAPanelPlacement.h"
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PAViewController.h"
#include "PelorinApp/PelorinDesktopNotifier.h"
#include "PelorinApp/PelorinDownloadDestinationManager.h"
#include "PelorinApp/PelorinKeychain.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinApp/PelorinNetworkManager.h"
#include "PelorinApp/PelorinQuotaManager.h"
#include "PelorinApp/PelorinScreenshotManager.h"
#include "PelorinApp/PelorinSoundsManager.h"
#include "PelorinApp/PelorinStayAwakeManager.h"

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinFileSystemError.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinStateResult.h>
#include <Vorn/PelorinTransaction.h>
#include <Vorn/PelorinUserManager.h>

#include <platform/MainThread.h>
#include <platform/desktop/CanberraSoundPlayer.h>
#include <platform/desktop/SystemClipboard.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QMenu>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <vesk/log.h>

#include <cmath>

namespace {

constexpr char kLog[] = "OSX.ApplicationController";

constexpr platform::Duration kLoginViewDelay{300};
constexpr platform::Duration kRetryLoginDelay{3000};

// Metric codes the controller sends.
constexpr int32_t kMetricStatusItemClicked = 0;
constexpr int32_t kMetricStatusItemDrop = 1;
constexpr int32_t kMetricContextualSend = 28;
constexpr int32_t kMetricContextualLink = 29;
constexpr int32_t kMetricSettings = 30;

// Sign-in statuses with their own answer.
constexpr int32_t kStatusWrongCredentials = -10101;
constexpr int32_t kStatusUpdateNeeded = -888;
constexpr int32_t kStatusEmailNotConfirmed = -105;
constexpr int32_t kStatusAlreadyLoggedIn = -102;
constexpr int32_t kStatusUnavailable = -14;

std::string text(const QString& value) { return value.toStdString(); }

uint32_t notificationId(const platform::Notification& notification) {
  return notification.userInfo.value(QStringLiteral("id")).toUInt();
}

QString preference(const PAPrefKey& key) {
  return PAUserPrefs::sharedInstance()->prefsForKey(key).toString();
}

// Drops a page later, so a page that asked for its own removal is not deleted under its feet.
template <class Page>
void dropPage(std::unique_ptr<Page>& slot) {
  if (Page* page = slot.release()) {
    page->hide();
    page->deleteLater();
  }
}

template <class Page>
void replacePage(std::unique_ptr<Page>& slot, std::unique_ptr<Page> page) {
  dropPage(slot);
  slot = std::move(page);
}

}  // namespace

PAMainController::Services PAMainController::desktopServices(PAPageFactory* page_factory) {
  Services services;
  services.page_factory = page_factory;
  services.clipboard = std::make_shared<platform::SystemClipboard>();
  services.sound_player = std::make_shared<platform::CanberraSoundPlayer>(QStringLiteral("Pelorin"));
  services.tray_host = [] { return platform::makeDesktopTrayHost(); };
  services.drag_watcher = [] { return platform::makeDesktopDragWatcher(); };
  services.sent_sound_file = PelorinSoundsManager::soundFor(QStringLiteral("sound_sent"));
  return services;
}

PAMainController::PAMainController(PAMainControllerProtocol* delegate, Services services)
    : delegate_(delegate), services_(std::move(services)) {
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  auto observe = [&](const char* name, void (PAMainController::*handler)(const platform::Notification&)) {
    observers_.push_back(
        center.addObserver(QString::fromLatin1(name),
                           [this, handler](const platform::Notification& n) { (this->*handler)(n); }));
  };
  observe(PELORIN_CONNECTION_STATUS_CHANGE, &PAMainController::connectionStatusChanged);
  observe(PELORIN_LINK_TRANSACTION_CREATED_NOTIFICATION, &PAMainController::linkTransactionCreated);
  observe(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION, &PAMainController::linkTransactionUpdated);
  observe(PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION, &PAMainController::peerTransactionCreated);
  observe(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, &PAMainController::peerTransactionAdded);
  observe(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, &PAMainController::peerTransactionUpdated);
  observe(PELORIN_PEER_TRANSACTION_ACCEPTED_NOTIFICATION, &PAMainController::peerTransactionAccepted);
  observe(PELORIN_ACCOUNT_PLAN_CHANGED, &PAMainController::accountPlanChanged);

  PelorinQuotaManager::start();

  status_item_ = std::make_unique<PelorinStatusBarIcon>(this, services_.tray_host());
  // Made once the icon shows: its sleep inhibitor, power source and sleep watch each reach for the
  // system bus, round trips the icon does not wait for. Nothing runs between the two.
  stay_awake_manager_ = PelorinStayAwakeManager::setUpInstanceWithDelegate(this);
  stay_awake_manager_->setDelegate(this);
  makeDropTarget();
  window_controller_ = std::make_unique<PAWindowController>(this);
  PelorinDesktopNotifier::sharedInstance()->setDelegate(this);

  pelorin_link_.clear();
  contextual_send_files_.clear();
  contextual_link_files_.clear();

  if (preference(PAPrefKeys::first_launch) != QLatin1String("0")) {
    addToLoginItems();
    PAUserPrefs::sharedInstance()->setPref(QStringLiteral("0"), PAPrefKeys::first_launch);
  }

  // The keyring read and the sign-in wait for the event loop's next turn: the icon is shown first,
  // and nothing else delays it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!tryAutomaticLogin()) {
          VESK_INFO(kLog, "%s: autologin failed", text(description()));
          platform::postToMainAfter(
              kLoginViewDelay, [this] { delayedLoginViewOpen(); }, this);
        }
      },
      Qt::QueuedConnection);
}

PAMainController::~PAMainController() {
  platform::cancelDelayedCalls(this);
  observers_.clear();
  if (auto notifier = PelorinDesktopNotifier::sharedInstance(); notifier->delegate() == this) {
    notifier->setDelegate(nullptr);
  }
  if (stay_awake_manager_ && stay_awake_manager_->delegate() == this)
    stay_awake_manager_->setDelegate(nullptr);
  if (alert_box_) delete alert_box_.data();
  // The panel goes before the pages it may still show.
  window_controller_.reset();
}

QString PAMainController::description() const { return pelorin_description("PAMainController", this); }

bool PAMainController::connected() const { return PelorinConnectionManager::sharedInstance()->connected(); }

PAPageKind PAMainController::currentPageKind() const {
  return current_view_controller_ ? current_view_controller_->pageKind() : PAPageKind::Other;
}

// Sign-in ------------------------------------------------------------------------------------------

bool PAMainController::tryAutomaticLogin() {
  if (delegate_->applicationUpdating()) return false;
  if (preference(PAPrefKeys::facebook_connect) == QLatin1String("1")) {
    if (auto window = services_.page_factory->makeFacebookWindow(this)) {
      facebook_window_ = std::move(window);
      facebook_window_->showWindow();
      return true;
    }
    VESK_WARN(kLog, "%s: no Facebook sign-in in this build", text(description()));
  }
  const QString email = preference(PAPrefKeys::user_email);
  if (email.isEmpty()) return false;
  // The keyring answers later: the sign-in runs as soon as the password is read, and a missing
  // password ends as a failed automatic sign-in.
  logging_in_ = true;
  PelorinKeychain::sharedInstance()->passwordForAccount(
      email, [this, alive = QPointer<PAMainController>(this), email](std::optional<QString> password) {
        if (!alive) return;
        if (password && !password->isEmpty()) {
          loginWithUsername(email, *password);
          return;
        }
        logging_in_ = false;
        VESK_INFO(kLog, "%s: autologin failed", text(description()));
        platform::postToMainAfter(
            kLoginViewDelay, [this] { delayedLoginViewOpen(); }, this);
      });
  return true;
}

void PAMainController::loginWithUsername(const QString& email, const QString& password) {
  logging_in_ = true;
  if (currentPageKind() == PAPageKind::NotLoggedIn && not_logged_view_controller_) {
    not_logged_view_controller_->setMode(PANotLoggedInViewModeLoggingIn);
  }
  // The core takes the system's proxy before it connects.
  PelorinNetworkManager::sharedInstance()->checkProxySettings(
      [alive = QPointer<PAMainController>(this), email, password] {
        if (!alive) return;
        PelorinStateManager::sharedInstance()->login(
            email, password, PELORIN_SELECTOR(alive.data(), PAMainController, loginCallback));
      });
}

void PAMainController::loginCallback(const PelorinStateResult& result) {
  logging_in_ = false;
  if (result.success()) {
    onSuccessfulLogin();
    delegate_->mainControllerWantsBackgroundUpdateChecks(this);
  } else {
    onUnsuccessfulLogin(result);
  }
}

void PAMainController::facebookConnectCallback(const PelorinStateResult& result) { loginCallback(result); }

void PAMainController::onSuccessfulLogin() {
  VESK_INFO(kLog, "%s: completed login", text(description()));
  PelorinScreenshotManager::sharedInstance();
  services_.page_factory->uploadContacts();
  if (preference(PAPrefKeys::updated) == QLatin1String("1")) {
    PAUserPrefs::sharedInstance()->setPref(QStringLiteral("0"), PAPrefKeys::updated);
    PelorinDesktopNotifier::sharedInstance()->desktopNotificationForApplicationUpdated();
  }
  dropPage(login_view_controller_);
  if (window_controller_->windowIsOpen() && current_view_controller_ != main_view_controller_.get()) {
    showNotifications();
  }
  PelorinDesktopNotifier::sharedInstance()->checkPendingTransactions();
}

void PAMainController::onUnsuccessfulLogin(const PelorinStateResult& result) {
  VESK_ERR(kLog, "%s: couldn't login with status: %d", text(description()), result.status());
  QString message;
  switch (result.status()) {
    case kStatusWrongCredentials:
      message = pa_localizedFormat("%@", {pa_localized("Email or password incorrect.")});
      break;
    case kStatusUpdateNeeded:
      message = pa_localizedFormat("%@", {pa_localized("Please update Pelorin.")});
      delegate_->mainControllerWantsCheckForUpdate(this);
      break;
    case kStatusEmailNotConfirmed:
      message = pa_localizedFormat("%@", {pa_localized("You need to confirm your email, check your inbox.")});
      showAlert(
          pa_localized("Email not confirmed"),
          pa_localized("Please check your email inbox for an email from us asking to confirm your email "
                       "address. This email may be in your spam folder."));
      break;
    case kStatusAlreadyLoggedIn:
      if (login_view_controller_ && current_view_controller_ == login_view_controller_.get()) {
        closeNotificationWindow();
      }
      dropPage(login_view_controller_);
      return;
    case kStatusUnavailable:
      message = pa_localizedFormat("%@", {pa_localized("Pelorin is currently unavailable.")});
      break;
    default:
      message = pa_localizedFormat("%@.", {pa_localized("Unknown login error")});
      break;
  }
  if (login_view_controller_) {
    login_view_controller_->setMode(PelorinLoginViewModeLoginWithError);
  } else {
    login_view_controller_ = services_.page_factory->makeLoginView(this, PelorinLoginViewModeLoginWithError);
  }
  const QString email = preference(PAPrefKeys::user_email);
  auto show = [this, message, email](const QString& password) {
    if (!login_view_controller_) {
      VESK_WARN(kLog, "%s: no sign-in form in this build", text(description()));
      return;
    }
    if (current_view_controller_ != login_view_controller_.get())
      showLoginViewForMode(PelorinLoginViewModeLoginWithError);
    login_view_controller_->showWithError(message, email, password);
  };
  if (email.isEmpty()) {
    show(QString());
    return;
  }
  PelorinKeychain::sharedInstance()->passwordForAccount(
      email, [alive = QPointer<PAMainController>(this), show](std::optional<QString> password) {
        if (alive) show(password.value_or(QString()));
      });
}

void PAMainController::facebookWindow(PelorinFacebookWindowControllerInterface*, const QString& token) {
  logging_in_ = true;
  PelorinStateManager::sharedInstance()->facebookConnect(
      token, QString(), PELORIN_SELECTOR(this, PAMainController, facebookConnectCallback));
}

void PAMainController::facebookWindow(PelorinFacebookWindowControllerInterface*,
                                      const PelorinFacebookError&) {
  showAlert(pa_localized("Unable to login with Facebook."),
            pa_localized("Ensure that you give Pelorin permission to use your Facebook account."));
}

void PAMainController::handleLogout() {
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("0"), PAPrefKeys::facebook_connect);
  services_.page_factory->forgetWebSignIn();
  const QString email = preference(PAPrefKeys::user_email);
  if (!email.isEmpty()) PelorinKeychain::sharedInstance()->removeAccount(email, {});
  if (PelorinSettingsWindowInterface* window = services_.page_factory->settingsWindow()) window->close();
  closeNotificationWindow();
  // A form still held was kept after this session's registration, in register mode with the new
  // user's name: the form shown after sign-out is a fresh one in sign-in mode.
  dropPage(login_view_controller_);
  PelorinStateManager::sharedInstance()->logoutPerformSelector(
      PELORIN_SELECTOR(this, PAMainController, logoutAndShowLoginCallback));
}

void PAMainController::logoutAndShowLoginCallback(const PelorinStateResult& result) {
  if (result.success()) {
    VESK_INFO(kLog, "%s: logged out", text(description()));
  } else {
    // The framework has already dropped the session's model: without the form the user would be
    // left with nothing to sign in with.
    VESK_WARN(kLog, "%s: logout failed", text(description()));
  }
  platform::postToMainAfter(
      kLoginViewDelay, [this] { showLoginViewForLogout(); }, this);
}

void PAMainController::showLoginViewForLogout() { showLoginViewForMode(PelorinLoginViewModeLogin); }

void PAMainController::connectionStatusChanged(const platform::Notification& notification) {
  const auto* status = static_cast<const PelorinConnectionStatus*>(notification.object.get());
  if (!status) return;
  if (!status->status() && !status->still_trying()) {
    kickedOut();
    return;
  }
  if (!status->status()) return;
  if (currentPageKind() == PAPageKind::NoConnection) showNotifications();
  if (!pelorin_link_.isEmpty()) handlePelorinLink(std::exchange(pelorin_link_, QString()));
  if (!contextual_send_files_.isEmpty()) handleContextualSendFiles(contextual_send_files_);
  if (!contextual_link_files_.isEmpty()) handleContextualCreateLink(contextual_link_files_);
}

void PAMainController::kickedOut() {
  VESK_INFO(kLog, "%s: user kicked out", text(description()));
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("0"), PAPrefKeys::facebook_connect);
  platform::postToMainAfter(
      kRetryLoginDelay, [this] { delayedRetryLogin(); }, this);
}

void PAMainController::delayedRetryLogin() {
  if (!tryAutomaticLogin()) {
    VESK_WARN(kLog, "%s: autologin failed", text(description()));
    platform::postToMainAfter(
        kLoginViewDelay, [this] { delayedLoginViewOpen(); }, this);
  }
}

void PAMainController::delayedLoginViewOpen() {
  if (!login_view_controller_) {
    login_view_controller_ = services_.page_factory->makeLoginView(this, PelorinLoginViewModeRegister);
  }
  if (!login_view_controller_) {
    VESK_WARN(kLog, "%s: no sign-in form in this build", text(description()));
    return;
  }
  openOrChangeViewController(login_view_controller_.get());
}

void PAMainController::selectView() {
  if (PelorinConnectionManager::sharedInstance()->was_logged_in()) {
    showNotifications();
  } else {
    showNotLoggedInView();
  }
}

void PAMainController::showNotLoggedInView() {
  PANotLoggedInViewMode mode;
  if (PelorinConnectionManager::sharedInstance()->still_trying()) {
    mode = PANotLoggedInViewModeTrying;
  } else if (logging_in_) {
    mode = PANotLoggedInViewModeLoggingIn;
  } else {
    showLoginViewForMode(PelorinLoginViewModeLogin);
    return;
  }
  if (!not_logged_view_controller_) {
    not_logged_view_controller_ = services_.page_factory->makeNotLoggedInView(mode, this);
  } else {
    not_logged_view_controller_->setMode(mode);
  }
  openOrChangeViewController(not_logged_view_controller_.get());
}

// Quit, updates, settings, login item --------------------------------------------------------------

void PAMainController::handleQuit() {
  quitting_ = true;
  if (stay_awake_manager_ && stay_awake_manager_->delegate() == this)
    stay_awake_manager_->setDelegate(nullptr);
  stay_awake_manager_.reset();
  PelorinStayAwakeManager::tearDownInstance();
  status_item_->setOpen(false);
  status_item_->setHidden(true);
  window_controller_->closeWindowWithAnimation(false);
  abortModal();
  if (services_.stop_background_work) services_.stop_background_work();
  PelorinStateManager::stopState();
  delegate_->terminateApplication(this);
}

bool PAMainController::canUpdate() {
  if (logging_in_ || current_view_controller_ || transfersInProgress()) {
    VESK_INFO(kLog, "%s: preventing update", text(description()));
    return false;
  }
  VESK_INFO(kLog, "%s: can update", text(description()));
  return true;
}

bool PAMainController::transfersInProgress() {
  return PelorinLinkTransactionManager::sharedInstance()->running_transactions() ||
         PelorinPeerTransactionManager::sharedInstance()->running_transactions();
}

void PAMainController::openPreferences() {
  if (!connected()) return;
  PelorinSettingsWindowInterface* window = services_.page_factory->settingsWindow();
  if (!window) {
    VESK_WARN(kLog, "%s: no settings window in this build", text(description()));
    return;
  }
  closeNotificationWindowWithoutLosingFocus();
  window->setDelegate(this);
  window->showWindow();
}

void PAMainController::addToLoginItems() {
  if (!appInLoginItems()) PAAutoStartup::sharedInstance()->addAppAsLoginItem();
}

bool PAMainController::appInLoginItems() { return PAAutoStartup::sharedInstance()->appInLoginItemList(); }

void PAMainController::removeFromLoginItems() {
  if (appInLoginItems()) PAAutoStartup::sharedInstance()->removeAppFromLoginItem();
}

void PAMainController::showAlert(const QString& message, const QString& informative) {
  if (services_.alert) {
    services_.alert(message, informative);
    return;
  }
  if (alert_box_) delete alert_box_.data();
  auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::Ok);
  box->setInformativeText(informative);
  box->setAttribute(Qt::WA_DeleteOnClose);
  alert_box_ = box;
  box->open();
}

void PAMainController::abortModal() {
  if (alert_box_) alert_box_->reject();
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
}

// The panel ----------------------------------------------------------------------------------------

void PAMainController::setStatusItemOpen(bool open) { status_item_->setOpen(open); }

void PAMainController::openOrChangeViewController(PAViewController* controller) {
  if (!controller) return;
  if (window_controller_->windowIsOpen()) {
    setStatusItemOpen(true);
    window_controller_->changeToViewController(controller);
  } else if (!window_controller_->animating()) {
    // An open asked during the closing fade is dropped by the panel: the icon keeps its closed look.
    setStatusItemOpen(true);
    window_controller_->openWithViewController(controller, panelAnchor());
  }
}

void PAMainController::clearDeliveredNotices() {
  PelorinDesktopNotifier::sharedInstance()->clearAllNotifications();
}

void PAMainController::closeNotificationWindow() {
  clearDeliveredNotices();
  window_controller_->closeWindow();
  setStatusItemOpen(false);
}

void PAMainController::closeNotificationWindowWithoutLosingFocus() {
  clearDeliveredNotices();
  window_controller_->closeWindowWithoutLosingFocus();
  setStatusItemOpen(false);
}

PAPanelAnchor PAMainController::panelAnchor() const {
  const QRect icon = status_item_->frame();
  const QPoint pointer = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(icon.isValid() && !icon.isEmpty() ? icon.center() : pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect();
  return PAPanelPlacement::anchorFor(icon, pointer, available);
}

QPointF PAMainController::statusBarIconMiddle() {
  // While the drop target shows, the favourites overlay hangs under it.
  if (drop_target_ && drop_target_->isVisible()) return drop_target_->midpoint();
  return panelAnchor().midpoint;
}

bool PAMainController::notificationViewOpen() const { return currentPageKind() == PAPageKind::Main; }

bool PAMainController::conversationViewOpen() const { return currentPageKind() == PAPageKind::Conversation; }

bool PAMainController::sendViewShown() const { return currentPageKind() == PAPageKind::Send; }

// Pages --------------------------------------------------------------------------------------------

void PAMainController::showNotifications() {
  clearDeliveredNotices();
  auto page = services_.page_factory->makeMainView(this, true);
  openOrChangeViewController(page.get());
  replacePage(main_view_controller_, std::move(page));
}

void PAMainController::showLinks() {
  clearDeliveredNotices();
  auto page = services_.page_factory->makeMainView(this, false);
  openOrChangeViewController(page.get());
  replacePage(main_view_controller_, std::move(page));
}

void PAMainController::showConversationViewForUser(std::shared_ptr<PelorinUser> user) {
  auto page = services_.page_factory->makeConversationView(this, std::move(user));
  openOrChangeViewController(page.get());
  replacePage(conversation_view_controller_, std::move(page));
}

void PAMainController::showLoginViewForMode(PelorinLoginViewMode mode) {
  if (!login_view_controller_) login_view_controller_ = services_.page_factory->makeLoginView(this, mode);
  if (!login_view_controller_) {
    VESK_WARN(kLog, "%s: no sign-in form in this build", text(description()));
    return;
  }
  openOrChangeViewController(login_view_controller_.get());
}

void PAMainController::showNotConnectedView() {
  if (!no_connection_view_controller_)
    no_connection_view_controller_ = services_.page_factory->makeNoConnectionView(this);
  openOrChangeViewController(no_connection_view_controller_.get());
}

void PAMainController::showSendView(PAViewController* controller) {
  if (connected()) {
    openOrChangeViewController(controller);
  } else {
    showNotConnectedView();
  }
}

// Links and file requests --------------------------------------------------------------------------

void PAMainController::handlePelorinLink(const QString& link) {
  if (!connected()) {
    pelorin_link_ = link;
    return;
  }
  const QUrl url(link);
  if (url.scheme() != QLatin1String("pelorin")) {
    VESK_WARN(kLog, "%s: unknown scheme in link: %s", text(description()), text(link));
    return;
  }
  if (url.host() == QLatin1String("send")) {
    openSendViewForLink(link);
  } else if (url.host() == QLatin1String("open")) {
    showNotifications();
  } else {
    VESK_WARN(kLog, "%s: unknown action in link: %s", text(description()), text(link));
  }
}

void PAMainController::openSendViewForLink(const QString& link) {
  const QStringList parts = QUrl(link).path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.size() != 2) {
    VESK_WARN(kLog, "%s: unknown link type: %s", text(description()), text(link));
    return;
  }
  if (parts[0] != QLatin1String("user")) {
    VESK_WARN(kLog, "%s: unknown destination in link: %s", text(description()), text(link));
    return;
  }
  auto data = std::make_shared<QVariantMap>();
  data->insert(QStringLiteral("handle"), parts[1]);
  PelorinStateManager::sharedInstance()->userByHandle(
      parts[1], PELORIN_SELECTOR(this, PAMainController, linkHandleUserCallback), data);
  pelorin_link_.clear();
}

void PAMainController::linkHandleUserCallback(const PelorinStateResult& result) {
  if (!result.success()) {
    VESK_WARN(kLog, "%s: problem checking for link user id", text(description()));
    return;
  }
  const QVariantMap data = result.data() ? *result.data() : QVariantMap();
  const uint32_t id = data.value(QStringLiteral("id")).toUInt();
  if (id == 0) {
    VESK_WARN(kLog, "%s: link user not on Pelorin: %s", text(description()),
              text(data.value(QStringLiteral("handle")).toString()));
    return;
  }
  // The user may be unknown to this device yet: the composer then opens without a recipient.
  std::shared_ptr<PelorinUser> user = PelorinUserManager::sharedInstance()->userWithId(id);
  newSendController();
  if (general_send_controller_) general_send_controller_->openWithFiles({}, user);
}

void PAMainController::newSendController() {
  general_send_controller_.reset();
  general_send_controller_ = services_.page_factory->makeGeneralSendController(this);
  if (!general_send_controller_) VESK_WARN(kLog, "%s: no composer in this build", text(description()));
}

void PAMainController::handleContextualSendFiles(const QStringList& paths) {
  if (!connected()) {
    contextual_send_files_ = paths;
    return;
  }
  openSendViewForFiles(paths);
  contextual_send_files_.clear();
  PelorinMetricsManager::sendMetric(kMetricContextualSend);
}

void PAMainController::openSendViewForFiles(const QStringList& paths) {
  if (!sendViewShown() || !general_send_controller_) {
    setStatusItemOpen(true);
    newSendController();
  }
  if (general_send_controller_) general_send_controller_->openWithFiles(paths, nullptr);
  contextual_send_files_.clear();
}

void PAMainController::handleContextualCreateLink(const QStringList& paths) {
  if (!connected()) {
    contextual_link_files_ = paths;
    return;
  }
  createLinkWithFiles(paths, QString(), false);
  contextual_link_files_.clear();
  PelorinMetricsManager::sendMetric(kMetricContextualLink);
}

std::optional<uint32_t> PAMainController::createLinkWithFiles(const QStringList& paths,
                                                              const QString& message, bool for_screenshot) {
  if (for_screenshot && paths.size() == 1) {
    return PelorinLinkTransactionManager::sharedInstance()->createScreenshotLink(paths.first());
  }
  return PelorinLinkTransactionManager::sharedInstance()->createLinkWithFiles(paths, message);
}

void PAMainController::statusBarIconDragDrop(const QStringList& paths) {
  if (!connected()) return;
  if (!sendViewShown() || !general_send_controller_) newSendController();
  if (general_send_controller_) general_send_controller_->openWithFiles(paths, nullptr);
}

void PAMainController::statusBarIconLinkDrop(const QStringList& paths) {
  createLinkWithFiles(paths, QString(), false);
}

void PAMainController::statusBarIconDragEntered() {
  if (!connected() || sendViewShown()) return;
  // A drag back over the target keeps the flow whose overlay shows: a new flow would close it.
  if (!general_send_controller_ || !general_send_controller_->favouritesOpen()) newSendController();
  if (general_send_controller_) general_send_controller_->filesOverStatusBarIcon();
}

void PAMainController::statusBarIconDragEntered(PelorinDropTarget*) { statusBarIconDragEntered(); }

void PAMainController::statusBarIconDragDrop(PelorinDropTarget*, const QStringList& files) {
  if (files.isEmpty()) return;
  statusBarIconDragDrop(files);
  PelorinMetricsManager::sendMetric(kMetricStatusItemDrop);
}

// The drop target stands in for the tray icon, which takes no drops; the icon's menu shows it.
void PAMainController::makeDropTarget() {
  drop_target_ = std::make_unique<PelorinDropTarget>(
      this, PAUserPrefs::sharedInstance(), services_.drag_watcher ? services_.drag_watcher() : nullptr);
  drop_target_->setLookSource([this] { return status_item_->look(); });
  drop_target_->setTraySource([this] { return status_item_->frame(); });
  status_menu_ = std::make_unique<QMenu>();
  show_drop_target_ = status_menu_->addAction(pa_localized("Show drop target"));
  show_drop_target_->setCheckable(true);
  connect(show_drop_target_, &QAction::triggered, this, [this](bool on) { drop_target_->setPinned(on); });
  show_while_dragging_ = status_menu_->addAction(pa_localized("Show drop target while dragging"));
  show_while_dragging_->setCheckable(true);
  connect(show_while_dragging_, &QAction::triggered, this,
          [this](bool on) { drop_target_->setShowWhileDragging(on); });
  connect(status_menu_.get(), &QMenu::aboutToShow, this, [this] { updateDropTargetItems(); });
  updateDropTargetItems();
  status_item_->setMenu(status_menu_.get());
}

void PAMainController::updateDropTargetItems() {
  show_drop_target_->setChecked(drop_target_->pinned());
  // Where drags cannot be seen (Wayland) the target shows only when pinned.
  show_while_dragging_->setEnabled(drop_target_->canShowWhileDragging());
  show_while_dragging_->setChecked(drop_target_->canShowWhileDragging() && drop_target_->showWhileDragging());
}

// Clipboard and transfer events --------------------------------------------------------------------

void PAMainController::_copyLinkToClipboard(const std::shared_ptr<PelorinLinkTransaction>& link,
                                            bool with_notification) {
  if (!link) return;
  services_.clipboard->setText(link->link());
  if (with_notification) {
    closeNotificationWindow();
    PelorinDesktopNotifier::sharedInstance()->desktopNotificationForLinkCopied(link);
  }
}

void PAMainController::copyLinkToClipboard(std::shared_ptr<PelorinLinkTransaction> link) {
  _copyLinkToClipboard(link, true);
}

void PAMainController::linkTransactionUpdated(const platform::Notification& notification) {
  const uint32_t id = notificationId(notification);
  auto link = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(id);
  if (!link || !link->from_device()) return;
  const PelorinTransactionStatus status = link->status();
  // The link goes onto the clipboard as its upload starts; a link of this run whose upload ended
  // between two reports (a small file) is copied at its first report.
  const bool uploading = status == PelorinTransactionStatusTransferring;
  const bool uploaded = created_links_.contains(id) && (status == PelorinTransactionStatusCloudBuffered ||
                                                        status == PelorinTransactionStatusFinished);
  if (!uploading && !uploaded) return;
  // Once per link: a paused and resumed upload must not take the clipboard from the user again.
  if (copied_links_.contains(id)) return;
  copied_links_.insert(id);
  _copyLinkToClipboard(link, false);
}

void PAMainController::playSentSound() {
  if (!PelorinSoundsManager::soundsEnabled() || !services_.sound_player ||
      services_.sent_sound_file.isEmpty())
    return;
  services_.sound_player->play(services_.sent_sound_file);
}

void PAMainController::linkTransactionCreated(const platform::Notification& notification) {
  created_links_.insert(notificationId(notification));
  playSentSound();
}

void PAMainController::peerTransactionCreated(const platform::Notification&) { playSentSound(); }

void PAMainController::peerTransactionAdded(const platform::Notification& notification) {
  markTransactionReadIfNeeded(
      PelorinPeerTransactionManager::sharedInstance()->transactionWithId(notificationId(notification)));
}

void PAMainController::peerTransactionUpdated(const platform::Notification& notification) {
  markTransactionReadIfNeeded(
      PelorinPeerTransactionManager::sharedInstance()->transactionWithId(notificationId(notification)));
}

void PAMainController::markTransactionReadIfNeeded(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  const std::shared_ptr<PelorinUser> other = transaction->other_user();
  switch (currentPageKind()) {
    case PAPageKind::Main:
      if (other && manager->incompleteTransactionsWithUser(*other) == 0 &&
          manager->unreadTransactionsWithUser(*other) == 1) {
        manager->markTransactionRead(transaction);
      }
      break;
    case PAPageKind::Conversation: {
      const std::shared_ptr<PelorinUser> shown = current_view_controller_->conversationUser();
      if (other && shown && *other == *shown) manager->markTransactionRead(transaction);
      break;
    }
    default:
      break;
  }
}

void PAMainController::peerTransactionAccepted(const platform::Notification& notification) {
  auto transaction =
      PelorinPeerTransactionManager::sharedInstance()->transactionWithId(notificationId(notification));
  if (transaction)
    PelorinDesktopNotifier::sharedInstance()->desktopNotificationForTransactionAccepted(transaction);
}

void PAMainController::accountPlanChanged(const platform::Notification& notification) {
  PelorinDesktopNotifier::sharedInstance()->accountPlanChangedTo(
      notification.userInfo.value(QStringLiteral("name")).toString());
}

// Delegate protocols -------------------------------------------------------------------------------

void PAMainController::sendController(PAGeneralSendControllerInterface*, PAViewController* page) {
  if (page) showSendView(page);
}

void PAMainController::sendControllerWantsClose(PAGeneralSendControllerInterface*) {
  closeNotificationWindow();
}

void PAMainController::sendControllerWantsBack(PAGeneralSendControllerInterface*) { showNotifications(); }

QPointF PAMainController::sendControllerWantsMidpoint(PAGeneralSendControllerInterface*) {
  return statusBarIconMiddle();
}

void PAMainController::noConnectionViewWantsBack(PAViewController*) { showNotifications(); }

void PAMainController::notLoggedInViewWantsQuit(PAViewController*) { handleQuit(); }

void PAMainController::reportProblemControllerDone(PAReportProblemWindowControllerInterface* window) {
  if (!report_problem_controller_ || window != report_problem_controller_.get()) return;
  report_problem_controller_->close();
  // The window may still be inside its own handler: it goes once that has returned.
  platform::postToMain([window = std::shared_ptr<PAReportProblemWindowControllerInterface>(
                            std::move(report_problem_controller_))] {});
}

void PAMainController::windowControllerWantsCloseWindow(PAWindowController*) { closeNotificationWindow(); }

void PAMainController::windowController(PAWindowController*, PAViewController* current) {
  current_view_controller_ = current;
  // The icon's open look follows what the panel reports, whatever closed it.
  if (!current) setStatusItemOpen(false);
}

void PAMainController::conversationView(PAViewController*, std::shared_ptr<PelorinUser> user) {
  if (!connected()) {
    showNotConnectedView();
    return;
  }
  newSendController();
  if (general_send_controller_) general_send_controller_->openWithFiles({}, std::move(user));
}

void PAMainController::conversationViewWantsBack(PAViewController*) { showNotifications(); }

void PAMainController::desktopNotifierHadClickNotificationForTransactionId(PelorinDesktopNotifier*,
                                                                           uint32_t id) {
  auto transaction = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(id);
  if (transaction) showConversationViewForUser(transaction->other_user());
}

void PAMainController::desktopNotifierHadAcceptTransaction(PelorinDesktopNotifier*, uint32_t id) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  auto transaction = manager->transactionWithId(id);
  if (!transaction) return;
  PelorinDownloadDestinationManager::sharedInstance()->ensureDownloadDestination();
  PelorinFileSystemError error;
  if (!manager->acceptTransaction(transaction, &error)) {
    // Accepting from a notice has no other place to say why nothing happens.
    showAlert(pa_localized("The transfer could not be accepted."), error.localizedDescription());
  }
}

void PAMainController::desktopNotifierHadClickNotificationForLinkId(PelorinDesktopNotifier*, uint32_t) {
  showLinks();
}

void PAMainController::desktopNotifierHadClickApplicationUpdatedNotification(PelorinDesktopNotifier*) {
  showNotifications();
}

void PAMainController::loginViewDoneLogin(PAViewController*) { onSuccessfulLogin(); }

void PAMainController::loginViewDoneRegister(PAViewController*) { showNotifications(); }

void PAMainController::loginViewWantsClose(PAViewController*) {
  closeNotificationWindow();
  dropPage(login_view_controller_);
}

void PAMainController::loginViewWantsCloseAndQuit(PAViewController*) { handleQuit(); }

void PAMainController::loginViewWantsReportProblem(PAViewController*) {
  closeNotificationWindowWithoutLosingFocus();
  if (!report_problem_controller_)
    report_problem_controller_ = services_.page_factory->makeReportProblemWindow(this);
  if (!report_problem_controller_) {
    VESK_WARN(kLog, "%s: no report window in this build", text(description()));
    return;
  }
  report_problem_controller_->show();
}

void PAMainController::loginViewWantsCheckForUpdate(PAViewController*) {
  delegate_->mainControllerWantsCheckForUpdate(this);
}

void PAMainController::userGotClicked(std::shared_ptr<PelorinUser> user) {
  showConversationViewForUser(std::move(user));
}

void PAMainController::sendGotClicked(PAViewController*) {
  newSendController();
  if (general_send_controller_) general_send_controller_->openWithNoFileForLink(false);
}

void PAMainController::makeLinkGotClicked(PAViewController*) {
  newSendController();
  if (general_send_controller_) general_send_controller_->openWithNoFileForLink(true);
}

void PAMainController::settings(PAViewController*) {
  openPreferences();
  PelorinMetricsManager::sendMetric(kMetricSettings);
}

void PAMainController::reportAProblem(PAViewController* page) { loginViewWantsReportProblem(page); }

void PAMainController::logout(PAViewController*) { handleLogout(); }

void PAMainController::quit(PAViewController*) { handleQuit(); }

bool PAMainController::pelorinInLoginItems(PelorinSettingsWindowInterface*) { return appInLoginItems(); }

void PAMainController::setPelorinInLoginItems(PelorinSettingsWindowInterface*, bool in_login_items) {
  if (in_login_items) {
    addToLoginItems();
  } else {
    removeFromLoginItems();
  }
}

bool PAMainController::stayAwake(PelorinSettingsWindowInterface*) {
  return PelorinStayAwakeManager::stayAwake();
}

void PAMainController::setStayAwake(PelorinSettingsWindowInterface*, bool stay_awake) {
  PelorinStayAwakeManager::setStayAwake(stay_awake);
}

void PAMainController::checkForUpdate(PelorinSettingsWindowInterface*) {
  delegate_->mainControllerWantsCheckForUpdate(this);
}

void PAMainController::statusBarIconClicked(PelorinStatusBarIcon*) {
  if (window_controller_->windowIsOpen()) {
    closeNotificationWindow();
    return;
  }
  if (window_controller_->animating()) {
    // A click during the closing fade (the panel lost the focus to the tray first) opens nothing.
    setStatusItemOpen(false);
    return;
  }
  selectView();
  PelorinMetricsManager::sendMetric(kMetricStatusItemClicked);
}

bool PAMainController::stayAwakeManagerWantsActiveTransactions(PelorinStayAwakeManager*) {
  return transfersInProgress();
}
