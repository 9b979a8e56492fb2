/*
 * Both kinds of check end in answerNoUpdate(), which queues the delegate's notice on the main
 * thread, so the delegate is not called from inside the check.
 */
#include "platform/desktop/NullUpdater.h"

#include "platform/MainThread.h"

namespace platform {

const char* const NullUpdater::kUpToDateTitle = "Pelorin is up to date";
const char* const NullUpdater::kUpToDateText = "Pelorin is updated by your distribution's package manager.";

NullUpdater::NullUpdater(TellUser tell_user) : tell_user_(std::move(tell_user)) {}

NullUpdater::~NullUpdater() = default;

void NullUpdater::checkForUpdatesInBackground() { answerNoUpdate(); }

void NullUpdater::checkForUpdates() {
  if (tell_user_) tell_user_(QString::fromUtf8(kUpToDateTitle), QString::fromUtf8(kUpToDateText));
  answerNoUpdate();
}

void NullUpdater::answerNoUpdate() {
  // Expires with the updater, so a notice still queued then returns before touching `this`.
  std::weak_ptr<int> alive = alive_;
  postToMain([this, alive] {
    if (alive.expired()) return;
    if (delegate_) delegate_->updaterDidNotFindUpdate();
  });
}

}  // namespace platform
