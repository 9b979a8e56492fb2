#pragma once

#include "platform/desktop/Updater.h"

namespace platform {

// An updater for unit tests: it records the checks asked of it and answers nothing by itself; the
// test raises the notices and hooks on the delegate when it wants.
class ScriptedUpdater : public Updater {
 public:
  bool updatesItself() const override { return updates_itself; }
  void setDelegate(UpdaterDelegate* delegate) override { delegate_ = delegate; }
  void setAutomaticallyDownloadsUpdates(bool automatically) override { downloads = automatically; }
  void setAutomaticallyChecksForUpdates(bool automatically) override { checks = automatically; }
  void setUpdateCheckInterval(Duration value) override { interval = value; }
  void checkForUpdatesInBackground() override { ++background_checks; }
  void checkForUpdates() override { ++user_checks; }

  UpdaterDelegate* delegate() const { return delegate_; }

  bool updates_itself = true;
  bool downloads = false;
  bool checks = false;
  Duration interval{0};
  int background_checks = 0;
  int user_checks = 0;

 private:
  UpdaterDelegate* delegate_ = nullptr;
};

}  // namespace platform
