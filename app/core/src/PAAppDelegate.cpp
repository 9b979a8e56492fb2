/*
 * Takes the program from launch to exit around two collaborators, the updater and the main
 * controller. At launch it either starts the controller directly or first waits, for a limited
 * time, for the updater's answer; applicationWillFinishLaunching must come earlier, since it makes
 * this object the updater's delegate. Links, files and panel requests go to the controller once it
 * exists and are kept in members until then. Quitting ends in terminateApplication, which runs a
 * stored update installation first if there is one.
 */
#include "PelorinApp/PAAppDelegate.h"

#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PelorinDesktopNotifier.h"
#include "PelorinApp/PelorinDownloadDestinationManager.h"
#include "PelorinApp/PelorinFeatureManager.h"
#include "PelorinApp/PelorinKeychain.h"
#include "PelorinApp/PelorinNetworkManager.h"
#include "PelorinApp/PelorinQuotaManager.h"
#include "PelorinApp/PelorinScreenshotManager.h"
#include "PelorinApp/PelorinStayAwakeManager.h"

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinGhostCodeManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinURLParser.h>

#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/SyslogSystemLog.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <sys/statvfs.h>

using Severity = platform::SystemLog::Severity;

PAAppDelegate::PAAppDelegate(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // Services left unset get defaults here, so a caller may replace just some of them. The updater
  // and make_controller get none, and launching uses both unchecked, so the caller must supply
  // them.
  if (!services_.start_state) {
    services_.start_state = [](const QString& dir) {
      PelorinStateManager::startStateWithDownloadDir(dir);
      // Transfers go straight between two devices that reach each other unless the preference says
      // no (for a user who wants no open port).
      const QVariant direct = PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::direct_transfers);
      PelorinStateManager::sharedInstance()->setDirectTransfers(!direct.isValid() || direct.toBool());
    };
  }
  if (!services_.terminate) services_.terminate = [] { QCoreApplication::quit(); };
  if (!services_.readonly_volume) {
    services_.readonly_volume = [] { return isReadOnlyVolume(QCoreApplication::applicationDirPath()); };
  }
  if (!services_.system_log) services_.system_log = std::make_shared<platform::SyslogSystemLog>();
}

PAAppDelegate::~PAAppDelegate() {
  // Delayed calls posted with this object as their owner capture it, as do both timers and the
  // connection observer, so all of them end here. The updater is told to forget its delegate
  // because it is not owned and may live longer.
  platform::cancelDelayedCalls(this);
  startup_check_timeout_.stop();
  startup_install_timeout_.stop();
  connection_observer_.reset();
  if (services_.updater) services_.updater->setDelegate(nullptr);
}

void PAAppDelegate::log(Severity severity, const QString& text) {
  services_.system_log->write(severity, text.toStdString());
}

void PAAppDelegate::applicationWillFinishLaunching() {
  platform::Updater* updater = services_.updater;
  updater->setDelegate(this);
  // Another updates the program (the distribution's package manager): nothing to set up or check.
  if (!updater->updatesItself()) return;
  updater->setAutomaticallyDownloadsUpdates(true);
  updater->setAutomaticallyChecksForUpdates(true);
  updater->setUpdateCheckInterval(kUpdateCheckInterval);
  log(Severity::info, QStringLiteral("Will check for updates"));
}

QString PAAppDelegate::fingerprintFromArguments(const QStringList& arguments) {
  QString fingerprint;
  // The last non-empty value after the word "code" wins: "code a1 code b2" gives "b2". Stopping
  // one short of the end keeps a trailing "code" from reading past the list.
  for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("code") && !arguments[i + 1].isEmpty()) fingerprint = arguments[i + 1];
  }
  return fingerprint;
}

bool PAAppDelegate::isReadOnlyVolume(const QString& path) {
  struct statvfs info {};
  // A path that cannot be examined counts as read-only, so the startup update check is skipped for
  // it.
  if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) return true;
  return (info.f_flag & ST_RDONLY) != 0;
}

bool PAAppDelegate::readonly_volume() const { return services_.readonly_volume(); }

void PAAppDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
  fingerprint_ = fingerprintFromArguments(arguments);
  if (!services_.updater->updatesItself()) {
    startMainController();
    return;
  }
  if (!fingerprint_.isEmpty() || readonly_volume()) {
    log(Severity::info,
        QStringLiteral("Skip startup update check because of fingerprint or read only volume"));
    startMainController();
    return;
  }
  log(Severity::info, QStringLiteral("Startup update check"));
  // The flag and the timeout are set before the check begins, because an answer that arrives while
  // the flag is false is ignored.
  waiting_for_check_ = true;
  startup_check_timeout_ =
      platform::clock()->singleShot(kStartupCheckTimeout, [this] { startupCheckTimedOut(); });
  services_.updater->checkForUpdatesInBackground();
}

// Called first by each of the three outcomes (no update, update found, timeout). The first one
// clears the flag, and a later one then returns at its own test of it.
void PAAppDelegate::endStartupWait() {
  waiting_for_check_ = false;
  startup_check_timeout_.stop();
}

void PAAppDelegate::updaterDidNotFindUpdate() {
  if (!waiting_for_check_) return;
  endStartupWait();
  log(Severity::info, QStringLiteral("No update available on startup"));
  startMainControllerAsync();
}

void PAAppDelegate::startupCheckTimedOut() {
  if (!waiting_for_check_) return;
  endStartupWait();
  log(Severity::info, QStringLiteral("Startup check for updates timed out"));
  startMainControllerAsync();
}

void PAAppDelegate::updaterDidFindValidUpdate() {
  if (!waiting_for_check_) return;
  endStartupWait();
  log(Severity::info, QStringLiteral("Update available on startup"));
  // The controller stays unmade while the update installs. This second timer starts it after all
  // if no relaunch is announced within kStartupInstallTimeout.
  startup_install_timeout_ =
      platform::clock()->singleShot(kStartupInstallTimeout, [this] { startupInstallTimedOut(); });
}

void PAAppDelegate::startupInstallTimedOut() {
  log(Severity::info, QStringLiteral("Startup update install timedout"));
  startMainControllerAsync();
}

void PAAppDelegate::startMainControllerAsync() {
  // Posted so that the updater's callback or the timer returns before the controller is made. The
  // guard covers a delegate deleted before the call runs, since this post names no owner.
  platform::postToMain([guard = QPointer<PAAppDelegate>(this)] {
    if (guard) guard->startMainController();
  });
}

void PAAppDelegate::startMainController() {
  if (started_) return;
  // Set before the controller is made, so that a start arriving meanwhile, or later from another
  // path, does not make a second one.
  started_ = true;
  services_.start_state(PelorinDownloadDestinationManager::sharedInstance()->download_destination());
  PelorinFeatureManager::sharedInstance();
  controller_ = services_.make_controller(this);
  // At most one kept request is handed over, in this order: link, files to send, files to link,
  // panel. With both a link and a panel request waiting, the controller gets the link. Each
  // exchange empties the member before the controller is called.
  if (!pelorin_url_.isEmpty()) {
    controller_->handlePelorinLink(std::exchange(pelorin_url_, QString()));
  } else if (!contextual_send_files_.isEmpty()) {
    controller_->handleContextualSendFiles(std::exchange(contextual_send_files_, QStringList()));
  } else if (!contextual_link_files_.isEmpty()) {
    controller_->handleContextualCreateLink(std::exchange(contextual_link_files_, QStringList()));
  } else if (std::exchange(show_panel_, false)) {
    controller_->handleShowPanel();
  }
  if (!fingerprint_.isEmpty()) PelorinStateManager::sharedInstance()->addFingerprint(fingerprint_);
}

void PAAppDelegate::getURL(const QString& link) {
  if (link.trimmed().isEmpty()) {
    // Nothing to hand over: an earlier pending link stays.
    log(Severity::warning, QStringLiteral("Ignoring an empty link"));
    return;
  }
  const QString code = PelorinURLParser::getGhostCodeFromURL(link);
  if (!code.isEmpty()) {
    // Ghost codes never go to the controller. A newer code replaces one still waiting for the
    // connection, and the observer is registered once and then kept, so it serves later codes too.
    ghost_code_ = code;
    if (PelorinConnectionManager::sharedInstance()->connected()) {
      handOverGhostCode();
    } else if (!connection_observer_) {
      // Used only once the user is signed in: a link opened before that waits for it.
      connection_observer_ = platform::NotificationCenter::defaultCenter().addObserver(
          QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE), [this](const platform::Notification&) {
            if (PelorinConnectionManager::sharedInstance()->connected()) handOverGhostCode();
          });
    }
    return;
  }
  if (controller_) {
    controller_->handlePelorinLink(link);
  } else {
    pelorin_url_ = link;
  }
}

void PAAppDelegate::handOverGhostCode() {
  if (ghost_code_.isEmpty()) return;
  // The exchange empties ghost_code_ at once, so another connection notification during the delay
  // finds nothing and the code is not set twice.
  platform::postToMainAfter(
      kGhostCodeDelay,
      [code = std::exchange(ghost_code_, QString())] {
        PelorinGhostCodeManager::sharedInstance()->setCode(code, true, {});
      },
      this);
}

void PAAppDelegate::showPanel() {
  if (controller_) {
    controller_->handleShowPanel();
  } else {
    show_panel_ = true;
  }
}

void PAAppDelegate::contextMenuSendFile(const QStringList& paths) {
  if (paths.isEmpty()) return;
  if (controller_) {
    controller_->handleContextualSendFiles(paths);
  } else {
    // Replaces files kept from an earlier request; the two lists are not joined.
    contextual_send_files_ = paths;
  }
}

void PAAppDelegate::contextMenuCreateLink(const QStringList& paths) {
  if (paths.isEmpty()) return;
  if (controller_) {
    controller_->handleContextualCreateLink(paths);
  } else {
    contextual_link_files_ = paths;
  }
}

bool PAAppDelegate::updaterShouldPostponeRelaunch(const platform::UpdateInstallation& installation) {
  // Both members are set before quitting begins, because terminateApplication needs them to choose
  // the installation over a plain exit. Returning true makes the updater wait for that.
  updating_ = true;
  update_invocation_ = installation;
  if (controller_) {
    controller_->handleQuit();
  } else {
    terminateApplication(nullptr);
  }
  return true;
}

void PAAppDelegate::updaterWillRelaunch() {
  log(Severity::info, QStringLiteral("Will relaunch"));
  // Otherwise the install timeout could still start the main controller while the relaunch is
  // under way.
  startup_install_timeout_.stop();
  PAUserPrefs::sharedInstance()->setPrefNow(QStringLiteral("1"), PAPrefKeys::updated);
}

void PAAppDelegate::updaterWillInstallUpdateOnQuit(const platform::UpdateInstallation& installation) {
  // While the controller says no, the method calls itself again every kInstallRetryInterval with
  // its own copy of the installation. Without a controller the installation runs at once.
  if (controller_ && !controller_->canUpdate()) {
    platform::postToMainAfter(
        kInstallRetryInterval, [this, installation] { updaterWillInstallUpdateOnQuit(installation); }, this);
    return;
  }
  // update_invocation_ is not set here, so a later terminateApplication does not invoke this
  // installation a second time.
  updating_ = true;
  if (installation.invoke) installation.invoke();
}

void PAAppDelegate::terminateApplication(PAMainControllerInterface*) {
  if (updating_ && update_invocation_) {
    // A copy, so the callable stays alive during the call even if the member is replaced or reset
    // meanwhile.
    const platform::UpdateInstallation installation = *update_invocation_;
    log(Severity::info, QStringLiteral("Invoking update: %1").arg(installation.description));
    // Drops the forced quit that cleanQuit may have scheduled, which could end the process in the
    // middle of the installation. It must come before the grace call below is posted, or it would
    // cancel that too.
    platform::cancelDelayedCalls(this);
    if (installation.invoke) installation.invoke();
    log(Severity::info, QStringLiteral("Update invoked"));
    // An installation that does not take the program over must not leave it unable to quit.
    platform::postToMainAfter(
        kUpdateInvokeGrace,
        [this] {
          log(Severity::warning, QStringLiteral("Update did not replace the application, terminating"));
          // With both cleared, any further terminateApplication takes the plain exit.
          updating_ = false;
          update_invocation_.reset();
          terminateNow();
        },
        this);
    return;
  }
  log(Severity::info, QStringLiteral("Terminating application"));
  terminateNow();
}

void PAAppDelegate::terminateNow() {
  // Posted so that the caller's work unwinds first. The callable is copied, so the exit does not
  // depend on this object still existing.
  platform::postToMain([terminate = services_.terminate] { terminate(); });
}

void PAAppDelegate::handleQuitEvent() {
  log(Severity::info, QStringLiteral("Handle quit event"));
  if (!controller_) {
    // Nothing started yet: there is nothing to clean up.
    terminateApplication(nullptr);
    return;
  }
  cleanQuit();
}

void PAAppDelegate::cleanQuit() {
  if (!controller_) {
    terminateApplication(nullptr);
    return;
  }
  controller_->handleQuit();
  // A limit on the controller's cleanup: if the process still runs after kForcedQuitDelay, it ends
  // without passing through terminateApplication.
  platform::postToMainAfter(
      kForcedQuitDelay,
      [this] {
        log(Severity::warning, QStringLiteral("Cleaning up took to long, killing application"));
        terminateNow();
      },
      this);
}

void PAAppDelegate::releaseSharedDesktopServices() {
  PelorinScreenshotManager::setSharedInstance(nullptr);
  PelorinDesktopNotifier::setSharedInstance(nullptr);
  PelorinQuotaManager::setSharedInstance(nullptr);
  PelorinNetworkManager::setSharedInstance(nullptr);
  PelorinKeychain::setSharedInstance(nullptr);
  PelorinStayAwakeManager::tearDownInstance();
}

void PAAppDelegate::openPreferences() {
  // Unlike showPanel, a request made before the controller exists is dropped, not kept.
  if (controller_) controller_->openPreferences();
}

void PAAppDelegate::mainControllerWantsCheckForUpdate(PAMainControllerInterface*) {
  log(Severity::info, QStringLiteral("Checking for update verbosely"));
  services_.updater->checkForUpdates();
}

void PAAppDelegate::mainControllerWantsBackgroundUpdateChecks(PAMainControllerInterface*) {
  // The controller exists only after the startup wait is over, so if this check is reported
  // through the startup callbacks, they return at once.
  services_.updater->checkForUpdatesInBackground();
}
