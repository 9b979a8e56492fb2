#pragma once

#include "platform/desktop/Updater.h"

#include <functional>
#include <memory>

namespace platform {

// The Linux build's updater: the distribution's package manager updates the program, so every
// check finds no update. A background check answers "no update" on the next pass of the main loop;
// a check the user asked for shows `tell_user`'s message and posts the same notice. It never
// downloads or installs anything.
class NullUpdater : public Updater {
 public:
  // Shows a message to the user (title, text); it must not block (no nested event loop).
  using TellUser = std::function<void(const QString& title, const QString& text)>;

  static const char* const kUpToDateTitle;
  static const char* const kUpToDateText;

  explicit NullUpdater(TellUser tell_user);
  ~NullUpdater() override;

  bool updatesItself() const override { return false; }
  void setDelegate(UpdaterDelegate* delegate) override { delegate_ = delegate; }
  void setAutomaticallyDownloadsUpdates(bool automatically) override { downloads_ = automatically; }
  void setAutomaticallyChecksForUpdates(bool automatically) override { checks_ = automatically; }
  void setUpdateCheckInterval(Duration interval) override { interval_ = interval; }
  void checkForUpdatesInBackground() override;
  void checkForUpdates() override;

  bool automaticallyDownloadsUpdates() const { return downloads_; }
  bool automaticallyChecksForUpdates() const { return checks_; }
  Duration updateCheckInterval() const { return interval_; }

 private:
  void answerNoUpdate();

  TellUser tell_user_;
  UpdaterDelegate* delegate_ = nullptr;
  bool downloads_ = false;
  bool checks_ = false;
  Duration interval_{0};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform
