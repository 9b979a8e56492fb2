#pragma once

#include <QString>

#include <atomic>
#include <memory>

class PAUserPrefs;

// The sounds setting, kept as a boolean under "sounds_enabled" (missing means on). Read once when
// the manager is made; stored only when it changes.
class PelorinSoundsManager {
 public:
  // The shared manager on the shared preference store, made at first use.
  static std::shared_ptr<PelorinSoundsManager> sharedInstance();
  // Replaces the shared manager (a test's); nullptr makes the next sharedInstance() a fresh one.
  static void setSharedInstance(std::shared_ptr<PelorinSoundsManager> manager);

  // What plays for one of the program's sounds ("sound_sent", "sound_incoming",
  // "sound_finished"): a file "pelorin/sounds/<name>.wav" installed in the data folders, else the
  // sound of the desktop's sound theme named for the same moment ("message-sent-instant",
  // "message-new-instant", "complete"); empty for a name that is not one of them.
  static QString soundFor(const QString& name);

  static bool soundsEnabled();
  static void setSoundsEnabled(bool enabled);

  explicit PelorinSoundsManager(std::shared_ptr<PAUserPrefs> prefs);

  bool sounds_enabled() const { return sounds_enabled_; }
  void set_sounds_enabled(bool enabled);

 private:
  std::shared_ptr<PAUserPrefs> prefs_;
  std::atomic<bool> sounds_enabled_;
};
