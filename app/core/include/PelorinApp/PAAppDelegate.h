#pragma once

#include "PelorinApp/PAMainControllerInterface.h"
#include "PelorinApp/PAMainControllerProtocol.h"

#include <platform/Clock.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/SystemLog.h>
#include <platform/desktop/Updater.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The program's start-up and end: sets up the updater, reads the fingerprint argument, runs the
// start-up update check (at most 45 s, or 1200 s once an update was found), then starts the
// framework and makes the application controller exactly once, handing it the link or file
// requests that arrived before it existed. It serves the controller (update checks, termination),
// lets the updater install only while the program is idle, and owns the clean quit with its 15 s
// forced end.
//
// It logs to the system log. Main thread only; every delay runs through the platform clock.
class PAAppDelegate : public QObject, public PAMainControllerProtocol, public platform::UpdaterDelegate {
  Q_OBJECT

 public:
  static constexpr platform::Duration kStartupCheckTimeout{45000};
  static constexpr platform::Duration kStartupInstallTimeout{1200000};
  static constexpr platform::Duration kInstallRetryInterval{120000};
  static constexpr platform::Duration kForcedQuitDelay{15000};
  static constexpr platform::Duration kUpdateCheckInterval{86400000};
  static constexpr platform::Duration kGhostCodeDelay{500};
  // How long the process may still run after an update installation was invoked before the
  // delegate gives up on it and quits normally.
  static constexpr platform::Duration kUpdateInvokeGrace{5000};

  struct Services {
    // Not owned; outlives the delegate.
    platform::Updater* updater = nullptr;
    // Makes the application controller (after the framework was started).
    std::function<std::unique_ptr<PAMainControllerInterface>(PAMainControllerProtocol* delegate)>
        make_controller;
    // Starts the framework's state with the download folder; by default the framework's own.
    std::function<void(const QString& download_dir)> start_state;
    // Ends the program's event loop; by default QCoreApplication::quit.
    std::function<void()> terminate;
    // Whether the program's files sit on a read-only file system; by default asked of the file
    // system holding the executable (a failed query counts as read-only).
    std::function<bool()> readonly_volume;
    // The system log; by default syslog.
    std::shared_ptr<platform::SystemLog> system_log;
  };

  explicit PAAppDelegate(Services services, QObject* parent = nullptr);
  ~PAAppDelegate() override;

  // Sets up the updater (only its delegate when the program does not update itself).
  void applicationWillFinishLaunching();
  // Reads the fingerprint from the program's arguments and runs the start-up update check, or
  // starts the controller at once (always when the program does not update itself).
  void applicationDidFinishLaunching(const QStringList& arguments);

  // A link of the program's own scheme (raw text) from the desktop: an invitation code goes to
  // the framework 0.5 s later, once the user is signed in; any other link goes to the controller,
  // or waits for it.
  void getURL(const QString& link);
  // Files from the file manager's actions; an empty list is ignored.
  void contextMenuSendFile(const QStringList& paths);
  void contextMenuCreateLink(const QStringList& paths);
  // A start from the desktop's menu: the controller shows the panel, at once or once it exists.
  void showPanel();
  // The desktop asks the program to quit (a signal or the single-instance channel): the
  // controller's quit, with the forced end 15 s later; without a controller the program ends.
  void handleQuitEvent();
  // The controller's quit, with the forced end 15 s later.
  void cleanQuit();
  void openPreferences();

  // Starts the framework and makes the controller; runs once, later calls do nothing.
  void startMainController();

  // Drops the process-wide objects of the application core that hold the desktop's resources: the
  // screenshot manager's hot-key grabs, capture and folder watch, the desktop notifier's bus
  // connection and reminders, the quota and proxy windows, the keyring's jobs, the sleep
  // inhibitor. They use the application object's X and bus connections, which end with it, so
  // the program runs this after its event loop and before the application object goes; left to
  // the end of the process they would reach connections already freed.
  static void releaseSharedDesktopServices();

  // The value after the last "code" argument that has a non-empty next argument.
  static QString fingerprintFromArguments(const QStringList& arguments);
  // Whether the file system holding `path` is mounted read-only (true when the query fails).
  static bool isReadOnlyVolume(const QString& path);

  // PAMainControllerProtocol
  void terminateApplication(PAMainControllerInterface* sender) override;
  void mainControllerWantsCheckForUpdate(PAMainControllerInterface* sender) override;
  void mainControllerWantsBackgroundUpdateChecks(PAMainControllerInterface* sender) override;
  bool applicationUpdating() override { return updating_; }

  // platform::UpdaterDelegate
  void updaterDidNotFindUpdate() override;
  void updaterDidFindValidUpdate() override;
  bool updaterShouldPromptForPermissionToCheckForUpdates() override { return false; }
  bool updaterShouldPostponeRelaunch(const platform::UpdateInstallation& installation) override;
  void updaterWillRelaunch() override;
  void updaterWillInstallUpdateOnQuit(const platform::UpdateInstallation& installation) override;

  PAMainControllerInterface* controller() const { return controller_.get(); }
  const QString& fingerprint() const { return fingerprint_; }
  const QString& pelorin_url() const { return pelorin_url_; }
  const QStringList& contextual_send_files() const { return contextual_send_files_; }
  const QStringList& contextual_link_files() const { return contextual_link_files_; }
  bool readonly_volume() const;

 private:
  void log(platform::SystemLog::Severity severity, const QString& text);
  void handOverGhostCode();
  void endStartupWait();
  void startupCheckTimedOut();
  void startupInstallTimedOut();
  void startMainControllerAsync();
  void terminateNow();

  Services services_;
  std::unique_ptr<PAMainControllerInterface> controller_;
  QString fingerprint_;
  QString pelorin_url_;
  QStringList contextual_send_files_;
  QStringList contextual_link_files_;
  bool show_panel_ = false;
  std::optional<platform::UpdateInstallation> update_invocation_;
  bool updating_ = false;
  bool started_ = false;
  bool waiting_for_check_ = false;
  // Timers rather than delayed calls keyed to the delegate: the update's hand-over cancels the
  // delegate's delayed calls and leaves these running. The destructor stops them.
  platform::Timer startup_check_timeout_;
  platform::Timer startup_install_timeout_;
  // An invitation code from a link, held until the user is signed in.
  QString ghost_code_;
  platform::NotificationObserver connection_observer_;
};
