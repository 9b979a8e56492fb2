/*
 * Ties the desktop program together: it owns the status icon, the panel navigator, the sign-in
 * flow and the request router, and carries events between them. Library notifications and the
 * callbacks of pages, settings window, desktop notifier and icon arrive here, and most are passed
 * on to one of those parts. Quitting, alerts, the report window, read marks and login items are
 * dealt with here. The constructor builds the parts in order of dependency and leaves the sign-in
 * to the event loop's next turn; handleQuit() takes things down again before asking the delegate
 * to end the program.
 */
#include "PelorinApp/PAMainController.h"

#include "PelorinApp/PAAlert.h"
#include "PelorinApp/PAAutoStartup.h"
#include "PelorinApp/PAPageFactory.h"
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PAViewController.h"
#include "PelorinApp/PelorinDesktopNotifier.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinApp/PelorinQuotaManager.h"
#include "PelorinApp/PelorinSoundsManager.h"
#include "PelorinApp/PelorinStayAwakeManager.h"

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinTransaction.h>
#include <Vorn/PelorinUser.h>

#include <platform/MainThread.h>
#include <platform/desktop/CanberraSoundPlayer.h>
#include <platform/desktop/SystemClipboard.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>

#include <vesk/log.h>

namespace {

constexpr char kMainLog[] = "OSX.ApplicationController";

// Metric codes the controller sends.
constexpr int32_t kMetricStatusItemClicked = 0;
constexpr int32_t kMetricSettings = 30;

}  // namespace

// The services of a real desktop. The tray host and drag watcher are given as functions, so
// neither is made until its function is called. No alert function or background-work stopper is
// set here; the code using them checks for that.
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
    // Each callback holds a bare this pointer, so the observers are kept as long as the controller
    // lives and are the first thing its destructor drops.
    observers_.push_back(
        center.addObserver(QString::fromLatin1(name),
                           [this, handler](const platform::Notification& n) { (this->*handler)(n); }));
  };
  observe(PELORIN_CONNECTION_STATUS_CHANGE, &PAMainController::connectionStatusChanged);
  observe(PELORIN_LINK_TRANSACTION_CREATED_NOTIFICATION, &PAMainController::linkTransactionCreated);
  // Every report of a link: the one that first tells a new link's address may change its status or
  // only its data.
  observe(PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION, &PAMainController::linkTransactionUpdated);
  observe(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION, &PAMainController::linkTransactionUpdated);
  observe(PELORIN_LINK_TRANSACTION_DATA_NOTIFICATION, &PAMainController::linkTransactionUpdated);
  observe(PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION, &PAMainController::peerTransactionCreated);
  observe(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, &PAMainController::peerTransactionAdded);
  observe(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, &PAMainController::peerTransactionUpdated);
  observe(PELORIN_PEER_TRANSACTION_ACCEPTED_NOTIFICATION, &PAMainController::peerTransactionAccepted);
  observe(PELORIN_ACCOUNT_PLAN_CHANGED, &PAMainController::accountPlanChanged);

  PelorinQuotaManager::start();

  // The icon comes before the navigator and the router because both are handed a pointer to it.
  status_item_ = std::make_unique<PelorinStatusBarIcon>(this, services_.tray_host());
  // Made once the icon shows: its sleep inhibitor, power source and sleep watch each reach for the
  // system bus, round trips the icon does not wait for. Nothing runs between the two.
  stay_awake_manager_ = PelorinStayAwakeManager::setUpInstanceWithDelegate(this);
  stay_awake_manager_->setDelegate(this);
  navigator_ = std::make_unique<PAPanelNavigator>(services_.page_factory,
                                                  PAPanelNavigator::Delegates{.window = this,
                                                                              .main = this,
                                                                              .conversation = this,
                                                                              .no_connection = this,
                                                                              .login = this,
                                                                              .not_logged_in = this},
                                                  status_item_.get(), description());
  auto alert = [this](const QString& message, const QString& informative) {
    showAlert(message, informative);
  };
  // The flow receives the navigator's raw pointer, so the navigator must be made first. The alert
  // function is shared with the router and leads back to showAlert().
  sign_in_ = std::make_unique<PASignInFlow>(PASignInFlow::Services{
      delegate_, this, this, services_.page_factory, navigator_.get(), alert, description()});
  status_menu_ = std::make_unique<QMenu>();
  router_ = std::make_unique<PARequestRouter>(PARequestRouter::Services{
      services_.page_factory, this, navigator_.get(), services_.clipboard, alert, this, status_item_.get(),
      status_menu_.get(), services_.drag_watcher, description()});
  // The navigator is built before the router that supplies the drop target, so the target is
  // handed over afterwards.
  navigator_->setDropTarget(router_->drop_target());
  status_item_->setMenu(status_menu_.get());
  PelorinDesktopNotifier::sharedInstance()->setDelegate(this);

  // Anything but "0" counts as a first launch, including a preference that reads as empty. Once
  // "0" is stored, a user who removes the login item does not get it back at the next start.
  if (PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::first_launch).toString() != QLatin1String("0")) {
    addToLoginItems();
    PAUserPrefs::sharedInstance()->setPref(QStringLiteral("0"), PAPrefKeys::first_launch);
  }

  // The keyring read and the sign-in wait for the event loop's next turn: the icon is shown first,
  // and nothing else delays it.
  QMetaObject::invokeMethod(
      sign_in_.get(), [flow = sign_in_.get()] { flow->start(); }, Qt::QueuedConnection);
}

PAMainController::~PAMainController() {
  observers_.clear();
  // The notifier and the stay-awake manager are shared, so each is cleared only if it still points
  // here; another controller that has taken over keeps its place.
  if (auto notifier = PelorinDesktopNotifier::sharedInstance(); notifier->delegate() == this) {
    notifier->setDelegate(nullptr);
  }
  if (stay_awake_manager_ && stay_awake_manager_->delegate() == this)
    stay_awake_manager_->setDelegate(nullptr);
  // The box was made without a parent, so one that is still open has to be deleted here.
  if (alert_box_) delete alert_box_.data();
}

QString PAMainController::description() const { return pelorin_description("PAMainController", this); }

// Connection and transfer events -------------------------------------------------------------------

void PAMainController::connectionStatusChanged(const platform::Notification& notification) {
  // The cast is unchecked: whoever posts this notification must attach a PelorinConnectionStatus
  // or nothing at all.
  const auto* status = static_cast<const PelorinConnectionStatus*>(notification.object.get());
  if (!status) return;
  // Down and no longer trying is handled as the end of the session. Down but still trying changes
  // nothing, and the method returns just below.
  if (!status->status() && !status->still_trying()) {
    sign_in_->kickedOut();
    return;
  }
  if (!status->status()) return;
  // Only the no-connection page is replaced; a user on any other page stays there. The requests
  // that waited for a connection are released after the page has changed.
  if (navigator_->currentPageKind() == PAPageKind::NoConnection) navigator_->showNotifications();
  router_->releasePendingRequests();
}

void PAMainController::playSentSound() {
  // Silent when sounds are off, when no player was supplied or when the sound file's path is
  // empty.
  if (!PelorinSoundsManager::soundsEnabled() || !services_.sound_player ||
      services_.sent_sound_file.isEmpty())
    return;
  services_.sound_player->play(services_.sent_sound_file);
}

void PAMainController::linkTransactionCreated(const platform::Notification& notification) {
  router_->linkCreated(pelorin_notificationTransactionId(notification));
  playSentSound();
}

void PAMainController::linkTransactionUpdated(const platform::Notification& notification) {
  router_->linkUpdated(pelorin_notificationTransactionId(notification));
}

void PAMainController::peerTransactionCreated(const platform::Notification&) { playSentSound(); }

void PAMainController::peerTransactionAdded(const platform::Notification& notification) {
  // An unknown id may give a null transaction, which markTransactionReadIfNeeded() accepts and
  // ignores.
  markTransactionReadIfNeeded(PelorinPeerTransactionManager::sharedInstance()->transactionWithId(
      pelorin_notificationTransactionId(notification)));
}

void PAMainController::peerTransactionUpdated(const platform::Notification& notification) {
  // Checked again at each status change, because the main page marks a transaction read only once
  // nothing with that user is incomplete.
  markTransactionReadIfNeeded(PelorinPeerTransactionManager::sharedInstance()->transactionWithId(
      pelorin_notificationTransactionId(notification)));
}

// Marks a transaction read when the page on show makes a separate look unnecessary. It depends on
// the current page, so with the panel on any page other than these two the transaction stays
// unread.
void PAMainController::markTransactionReadIfNeeded(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  const std::shared_ptr<PelorinUser> other = transaction->other_user();
  switch (navigator_->currentPageKind()) {
    case PAPageKind::Main:
      // On the main page exactly one transaction with this user may be unread. With two unread,
      // neither is marked and the count stays at 2.
      if (other && manager->incompleteTransactionsWithUser(*other) == 0 &&
          manager->unreadTransactionsWithUser(*other) == 1) {
        manager->markTransactionRead(transaction);
      }
      break;
    case PAPageKind::Conversation: {
      // The page kind Conversation must imply a current view controller, since the pointer is used
      // unchecked. The users are compared by value because the page and the transaction may hold
      // different objects for the same person.
      const std::shared_ptr<PelorinUser> shown = navigator_->current_view_controller()->conversationUser();
      if (other && shown && *other == *shown) manager->markTransactionRead(transaction);
      break;
    }
    default:
      break;
  }
}

void PAMainController::peerTransactionAccepted(const platform::Notification& notification) {
  auto transaction = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(
      pelorin_notificationTransactionId(notification));
  if (transaction)
    PelorinDesktopNotifier::sharedInstance()->desktopNotificationForTransactionAccepted(transaction);
}

void PAMainController::accountPlanChanged(const platform::Notification& notification) {
  PelorinDesktopNotifier::sharedInstance()->accountPlanChangedTo(
      notification.userInfo.value(QStringLiteral("name")).toString());
}

// Quit, updates, settings, login item --------------------------------------------------------------

void PAMainController::handleQuit() {
  quitting_ = true;
  // The manager asks this object about running transfers. It is cut off before the state is
  // stopped below, so that no such question arrives halfway through.
  if (stay_awake_manager_ && stay_awake_manager_->delegate() == this)
    stay_awake_manager_->setDelegate(nullptr);
  stay_awake_manager_.reset();
  PelorinStayAwakeManager::tearDownInstance();
  status_item_->setOpen(false);
  status_item_->setHidden(true);
  // Closed without the animation, because the remaining steps follow at once in this same call.
  navigator_->window_controller()->closeWindowWithAnimation(false);
  // Open dialogs are rejected, so that none stays on screen or keeps a nested event loop running
  // while the program ends.
  abortModal();
  // Background work stops before the state does, and the delegate is asked to terminate only after
  // both.
  if (services_.stop_background_work) services_.stop_background_work();
  PelorinStateManager::stopState();
  delegate_->terminateApplication(this);
}

// Any one of three things prevents an update: a log-in under way, a page open in the panel, or a
// running transfer. The answer holds only for the moment of the call.
bool PAMainController::canUpdate() {
  if (sign_in_->logging_in() || navigator_->current_view_controller() || transfersInProgress()) {
    VESK_INFO(kMainLog, "%s: preventing update", pelorin_text(description()));
    return false;
  }
  VESK_INFO(kMainLog, "%s: can update", pelorin_text(description()));
  return true;
}

// Answers both canUpdate() and the stay-awake manager, so a change to what counts as a transfer
// affects updates and sleep alike.
bool PAMainController::transfersInProgress() {
  return PelorinLinkTransactionManager::sharedInstance()->running_transactions() ||
         PelorinPeerTransactionManager::sharedInstance()->running_transactions();
}

void PAMainController::openPreferences() {
  // Without a connection the request is dropped without a message.
  if (!PelorinConnectionManager::sharedInstance()->connected()) return;
  PelorinSettingsWindowInterface* window = services_.page_factory->settingsWindow();
  if (!window) {
    VESK_WARN(kMainLog, "%s: no settings window in this build", pelorin_text(description()));
    return;
  }
  navigator_->closeNotificationWindowWithoutLosingFocus();
  // Set before the window shows, since the window gets its login-item and stay-awake values
  // through this delegate.
  window->setDelegate(this);
  window->showWindow();
}

void PAMainController::addToLoginItems() {
  // The list is checked before adding, and likewise before removing, so asking for the state that
  // already holds does nothing.
  if (!appInLoginItems()) PAAutoStartup::sharedInstance()->addAppAsLoginItem();
}

bool PAMainController::appInLoginItems() { return PAAutoStartup::sharedInstance()->appInLoginItemList(); }

void PAMainController::removeFromLoginItems() {
  if (appInLoginItems()) PAAutoStartup::sharedInstance()->removeAppFromLoginItem();
}

void PAMainController::showAlert(const QString& message, const QString& informative) {
  // A supplied alert function replaces the message box entirely.
  if (services_.alert) {
    services_.alert(message, informative);
    return;
  }
  // One box at a time: a new alert deletes the one still open, so alerts do not pile up.
  if (alert_box_) delete alert_box_.data();
  auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::Ok);
  box->setInformativeText(informative);
  box->setAttribute(Qt::WA_DeleteOnClose);
  pa_prepareAlert(box);
  alert_box_ = box;
  // open() returns at once, unlike exec(), so the caller carries on while the box is up. The box
  // deletes itself when closed.
  box->open();
}

void PAMainController::abortModal() {
  if (alert_box_) alert_box_->reject();
  // After the alert box, the dialog that is modal at this point is rejected too. A modal widget
  // that is not a QDialog is left alone.
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
}

// The parts' work ----------------------------------------------------------------------------------

void PAMainController::handlePelorinLink(const QString& link) { router_->handlePelorinLink(link); }
void PAMainController::handleContextualSendFiles(const QStringList& paths) {
  router_->handleContextualSendFiles(paths);
}
void PAMainController::handleContextualCreateLink(const QStringList& paths) {
  router_->handleContextualCreateLink(paths);
}

// Delegate protocols -------------------------------------------------------------------------------

void PAMainController::sendController(PAGeneralSendControllerInterface*, PAViewController* page) {
  // A null page is ignored and the current one stays.
  if (page) navigator_->showSendView(page);
}
void PAMainController::sendControllerWantsClose(PAGeneralSendControllerInterface*) {
  navigator_->closeNotificationWindow();
}
void PAMainController::sendControllerWantsBack(PAGeneralSendControllerInterface*) {
  navigator_->showNotifications();
}
QPointF PAMainController::sendControllerWantsMidpoint(PAGeneralSendControllerInterface*) {
  return navigator_->statusBarIconMiddle();
}

void PAMainController::noConnectionViewWantsBack(PAViewController*) { navigator_->showNotifications(); }

void PAMainController::notLoggedInViewWantsQuit(PAViewController*) { handleQuit(); }

void PAMainController::reportProblemControllerDone(PAReportProblemWindowControllerInterface* window) {
  // Only the window held here is accepted. A second call for the same window finds the pointer
  // already moved away and returns.
  if (!report_problem_controller_ || window != report_problem_controller_.get()) return;
  report_problem_controller_->close();
  // The window may still be inside its own handler: it goes once that has returned.
  platform::postToMain([window = std::shared_ptr<PAReportProblemWindowControllerInterface>(
                            std::move(report_problem_controller_))] {});
}

void PAMainController::windowControllerWantsCloseWindow(PAWindowController*) {
  navigator_->closeNotificationWindow();
}
void PAMainController::windowController(PAWindowController*, PAViewController* current) {
  // Keeps the navigator's current page in step with the window; canUpdate() and the read marks
  // both rely on it.
  navigator_->setCurrent(current);
}

void PAMainController::conversationView(PAViewController*, std::shared_ptr<PelorinUser> user) {
  router_->sendToUser(std::move(user));
}
void PAMainController::conversationViewWantsBack(PAViewController*) { navigator_->showNotifications(); }

void PAMainController::desktopNotifierHadClickNotificationForTransactionId(PelorinDesktopNotifier*,
                                                                           uint32_t id) {
  auto transaction = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(id);
  // The transaction may be gone by the time its notification is clicked; then nothing opens.
  if (transaction) navigator_->showConversationViewForUser(transaction->other_user());
}

void PAMainController::desktopNotifierHadAcceptTransaction(PelorinDesktopNotifier*, uint32_t id) {
  router_->acceptTransaction(id);
}

void PAMainController::desktopNotifierHadClickNotificationForLinkId(PelorinDesktopNotifier*, uint32_t) {
  navigator_->showLinks();
}
void PAMainController::desktopNotifierHadClickApplicationUpdatedNotification(PelorinDesktopNotifier*) {
  navigator_->showNotifications();
}

void PAMainController::facebookWindow(PelorinFacebookWindowControllerInterface*, const QString& token) {
  sign_in_->facebookGotToken(token);
}
void PAMainController::facebookWindow(PelorinFacebookWindowControllerInterface*,
                                      const PelorinFacebookError&) {
  // The error's details are not passed on; the sign-in flow learns only that the attempt failed.
  sign_in_->facebookGotError();
}

void PAMainController::loginViewDoneLogin(PAViewController*) { sign_in_->onSuccessfulLogin(); }
// Registering goes straight to the notifications page, whereas a log-in is first reported to the
// sign-in flow.
void PAMainController::loginViewDoneRegister(PAViewController*) { navigator_->showNotifications(); }
void PAMainController::loginViewWantsClose(PAViewController*) {
  // The panel is closed before the form is dropped, so the form is not taken away while still on
  // show.
  navigator_->closeNotificationWindow();
  navigator_->dropLoginForm();
}
void PAMainController::loginViewWantsCloseAndQuit(PAViewController*) { handleQuit(); }

void PAMainController::loginViewWantsReportProblem(PAViewController*) {
  navigator_->closeNotificationWindowWithoutLosingFocus();
  // The window is kept until reportProblemControllerDone(), so a second request shows the same one
  // again. The factory may return null, which is logged and ends the request.
  if (!report_problem_controller_)
    report_problem_controller_ = services_.page_factory->makeReportProblemWindow(this);
  if (!report_problem_controller_) {
    VESK_WARN(kMainLog, "%s: no report window in this build", pelorin_text(description()));
    return;
  }
  report_problem_controller_->show();
}

void PAMainController::loginViewWantsCheckForUpdate(PAViewController*) {
  delegate_->mainControllerWantsCheckForUpdate(this);
}

void PAMainController::userGotClicked(std::shared_ptr<PelorinUser> user) {
  navigator_->showConversationViewForUser(std::move(user));
}
// The flag picks what is composed: false for sending to a person, true for making a link.
void PAMainController::sendGotClicked(PAViewController*) { router_->compose(false); }
void PAMainController::makeLinkGotClicked(PAViewController*) { router_->compose(true); }
void PAMainController::copyLinkToClipboard(std::shared_ptr<PelorinLinkTransaction> link) {
  router_->copyLinkToClipboard(link, true);
}
void PAMainController::settings(PAViewController*) {
  // The metric counts the click, so it is sent even when openPreferences() opens nothing.
  openPreferences();
  PelorinMetricsManager::sendMetric(kMetricSettings);
}
void PAMainController::reportAProblem(PAViewController* page) { loginViewWantsReportProblem(page); }
void PAMainController::logout(PAViewController*) { sign_in_->handleLogout(); }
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

void PAMainController::statusBarIconDragEntered(PelorinDropTarget*) { router_->dragEntered(); }
void PAMainController::statusBarIconDragDrop(PelorinDropTarget*, const QStringList& files) {
  router_->dragDrop(files);
}

void PAMainController::statusBarIconClicked(PelorinStatusBarIcon*) {
  // A click that closed the panel has done its work: no page is chosen and no metric is sent.
  if (navigator_->closeOnClick()) return;
  sign_in_->selectView();
  PelorinMetricsManager::sendMetric(kMetricStatusItemClicked);
}

void PAMainController::statusBarIconWindowedChanged(PelorinStatusBarIcon* icon) {
  // The navigator hears of each change in either direction; the log line and the notice below are
  // only for a desktop without a tray.
  navigator_->windowedChanged();
  if (!icon->windowed()) return;
  VESK_INFO(kMainLog, "%s: no system tray, the panel opens as a window", pelorin_text(description()));
  auto prefs = PAUserPrefs::sharedInstance();
  // A tray going away is news each time; a desktop that never had one is said once.
  if (!icon->tray_lost() &&
      prefs->prefsForKey(PAPrefKeys::no_tray_notice_shown).toString() == QLatin1String("1"))
    return;
  // Stored after a lost tray as well, so a later start on a desktop with no tray at all stays
  // quiet.
  prefs->setPref(QStringLiteral("1"), PAPrefKeys::no_tray_notice_shown);
  PelorinDesktopNotifier::sharedInstance()->desktopNotificationForNoTray();
}

void PAMainController::handleShowPanel() {
  // On the next turn: at the program's start the automatic sign-in has begun by then, so a stored
  // account gets the signing-in page rather than the form.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A panel that is already open is brought forward; otherwise the sign-in flow picks the
        // page, as it does for a click on the icon. Unlike that click, this request does not close
        // an open panel.
        if (!navigator_->raiseOpenPanel()) sign_in_->selectView();
      },
      Qt::QueuedConnection);
}

bool PAMainController::stayAwakeManagerWantsActiveTransactions(PelorinStayAwakeManager*) {
  return transfersInProgress();
}
