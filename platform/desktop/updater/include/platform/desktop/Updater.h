#pragma once

#include "platform/Clock.h"

#include <QString>

#include <functional>

namespace platform {

// A downloaded update, ready to be installed: invoking it installs the update and relaunches the
// program. The description names it in log lines.
struct UpdateInstallation {
  QString description;
  std::function<void()> invoke;
};

// What an updater tells its owner (the application delegate). Main thread.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;

  // The notice that a check found no update.
  virtual void updaterDidNotFindUpdate() = 0;
  // The notice that a check found a valid update (it downloads and installs on its own).
  virtual void updaterDidFindValidUpdate() = 0;
  // Whether the updater may ask the user for permission to check automatically.
  virtual bool updaterShouldPromptForPermissionToCheckForUpdates() = 0;
  // The updater is about to install `installation` and relaunch: true postpones it, and the owner
  // invokes the installation when it is ready to go.
  virtual bool updaterShouldPostponeRelaunch(const UpdateInstallation& installation) = 0;
  // The relaunch is about to happen.
  virtual void updaterWillRelaunch() = 0;
  // An update is ready and would be installed at quit; invoking `installation` installs it now.
  virtual void updaterWillInstallUpdateOnQuit(const UpdateInstallation& installation) = 0;
};

// The program's software updater. Main thread.
class Updater {
 public:
  virtual ~Updater() = default;

  // Whether the program updates itself: false where another (a package manager) updates it, and
  // then there is no check at start or in the background.
  virtual bool updatesItself() const = 0;
  // Not owned; outlives the updater or is reset to nullptr first.
  virtual void setDelegate(UpdaterDelegate* delegate) = 0;
  virtual void setAutomaticallyDownloadsUpdates(bool automatically) = 0;
  virtual void setAutomaticallyChecksForUpdates(bool automatically) = 0;
  virtual void setUpdateCheckInterval(Duration interval) = 0;

  // A silent check: the answer comes as one of the delegate's two notices.
  virtual void checkForUpdatesInBackground() = 0;
  // A check the user asked for: the updater itself tells the user what it found.
  virtual void checkForUpdates() = 0;
};

}  // namespace platform
