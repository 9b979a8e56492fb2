#pragma once

#include "platform/desktop/SoundPlayer.h"

#include <QStringList>

namespace platform {

// A sound player for unit tests that keeps the files it was asked to play.
class RecordingSoundPlayer : public SoundPlayer {
 public:
  bool play(const QString& file, QString* = nullptr) override {
    played_ << file;
    return true;
  }

  const QStringList& played() const { return played_; }

 private:
  QStringList played_;
};

}  // namespace platform
