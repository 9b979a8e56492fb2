#pragma once

#include <QString>

namespace platform {

// Plays short sounds through the desktop's sound server and returns at once: a file (an absolute
// path), or a sound of the desktop's sound theme by its name ("message-new-instant"). Main thread.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;

  // Starts playing the sound; false, with the reason in `error` when given, when it cannot.
  virtual bool play(const QString& sound, QString* error = nullptr) = 0;
};

}  // namespace platform
