#include "PelorinApp/PelorinSoundsManager.h"

#include "PelorinApp/PAUserPrefs.h"
#include "platform/ResettableSingleton.h"

namespace {

platform::ResettableSingleton<PelorinSoundsManager>& slot() {
  static platform::ResettableSingleton<PelorinSoundsManager> manager(
      [] { return std::make_shared<PelorinSoundsManager>(PAUserPrefs::sharedInstance()); });
  return manager;
}

}  // namespace

std::shared_ptr<PelorinSoundsManager> PelorinSoundsManager::sharedInstance() { return slot().instance(); }

void PelorinSoundsManager::setSharedInstance(std::shared_ptr<PelorinSoundsManager> manager) {
  slot().replace(std::move(manager));
}

bool PelorinSoundsManager::soundsEnabled() { return sharedInstance()->sounds_enabled(); }

void PelorinSoundsManager::setSoundsEnabled(bool enabled) { sharedInstance()->set_sounds_enabled(enabled); }

PelorinSoundsManager::PelorinSoundsManager(std::shared_ptr<PAUserPrefs> prefs) : prefs_(std::move(prefs)) {
  const QVariant stored = prefs_->prefsForKey(PAPrefKeys::sounds_enabled);
  sounds_enabled_ = stored.isValid() ? stored.toBool() : true;
}

void PelorinSoundsManager::set_sounds_enabled(bool enabled) {
  if (sounds_enabled_.exchange(enabled) == enabled) return;
  prefs_->setPref(enabled, PAPrefKeys::sounds_enabled);
}
