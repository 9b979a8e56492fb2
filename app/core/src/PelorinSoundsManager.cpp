/*
 * Holds the sound on/off setting and finds the sound for an event name. The value is read from the
 * settings once, at construction, and later changes go to memory first and then to the settings.
 * The static functions act on the shared instance.
 */
#include "PelorinApp/PelorinSoundsManager.h"

#include "PelorinApp/PAUserPrefs.h"
#include "platform/ResettableSingleton.h"

#include <QStandardPaths>

namespace {

platform::ResettableSingleton<PelorinSoundsManager>& soundsSlot() {
  static platform::ResettableSingleton<PelorinSoundsManager> manager(
      [] { return std::make_shared<PelorinSoundsManager>(PAUserPrefs::sharedInstance()); });
  return manager;
}

}  // namespace

std::shared_ptr<PelorinSoundsManager> PelorinSoundsManager::sharedInstance() {
  return soundsSlot().instance();
}

void PelorinSoundsManager::setSharedInstance(std::shared_ptr<PelorinSoundsManager> manager) {
  soundsSlot().replace(std::move(manager));
}

QString PelorinSoundsManager::soundFor(const QString& name) {
  // Known names and the theme sound used when no file of their own is installed. For "sound_sent"
  // without pelorin/sounds/sound_sent.wav the result is "message-sent-instant", so callers may get
  // a path or a theme name, and an empty string for an unknown name.
  static const struct {
    const char* name;
    const char* theme_sound;
  } kSounds[] = {{"sound_sent", "message-sent-instant"},
                 {"sound_incoming", "message-new-instant"},
                 {"sound_finished", "complete"}};
  for (const auto& sound : kSounds) {
    if (name != QLatin1String(sound.name)) continue;
    const QString file =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                               QStringLiteral("pelorin/sounds/") + name + QStringLiteral(".wav"));
    return file.isEmpty() ? QString::fromLatin1(sound.theme_sound) : file;
  }
  return {};
}

bool PelorinSoundsManager::soundsEnabled() { return sharedInstance()->sounds_enabled(); }

void PelorinSoundsManager::setSoundsEnabled(bool enabled) { sharedInstance()->set_sounds_enabled(enabled); }

PelorinSoundsManager::PelorinSoundsManager(std::shared_ptr<PAUserPrefs> prefs) : prefs_(std::move(prefs)) {
  const QVariant stored = prefs_->prefsForKey(PAPrefKeys::sounds_enabled);
  // Sounds are on until a value has been stored.
  sounds_enabled_ = stored.isValid() ? stored.toBool() : true;
}

void PelorinSoundsManager::set_sounds_enabled(bool enabled) {
  // exchange returns the old value, so only a call that really changes it writes the setting.
  if (sounds_enabled_.exchange(enabled) == enabled) return;
  prefs_->setPref(enabled, PAPrefKeys::sounds_enabled);
}
