#pragma once

#include <QString>

namespace platform {

// Plays short sound files through the desktop's sound server and returns at once. Main thread.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;

  // Starts playing the file; false, with the reason in `error` when given, when it cannot.
  virtual bool play(const QString& file, QString* error = nullptr) = 0;
};

}  // namespace platform
