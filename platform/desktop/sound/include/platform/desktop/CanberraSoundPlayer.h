#pragma once

#include "platform/desktop/SoundPlayer.h"

#include <memory>

namespace platform {

// Plays through libcanberra. The library itself (loaded then, not linked) and its context, with the
// connection to the sound server, come at the first play, not before: a session that never plays a
// sound pays nothing for it. Without a sound
// server (a headless session) each play fails with libcanberra's reason.
class CanberraSoundPlayer : public SoundPlayer {
 public:
  explicit CanberraSoundPlayer(QString applicationName);
  ~CanberraSoundPlayer() override;

  bool play(const QString& sound, QString* error = nullptr) override;

 private:
  struct Context;

  QString applicationName_;
  std::unique_ptr<Context> context_;
};

}  // namespace platform
