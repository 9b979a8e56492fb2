#include "WindowFade.h"

#include <QWidget>

void WindowFade::run(double opacity, int duration_ms, std::function<void()> done) {
  stop();
  // Owned by the window as well, so a fade still pending deletion goes with it.
  auto* fade = new QPropertyAnimation(window_, "windowOpacity", window_);
  fade_ = fade;
  fade->setStartValue(window_->windowOpacity());
  fade->setEndValue(opacity);
  fade->setDuration(duration_ms);
  QObject::connect(fade, &QPropertyAnimation::finished, fade, [this, fade, done = std::move(done)] {
    if (fade_ != fade) return;
    fade_ = nullptr;
    fade->deleteLater();
    done();
  });
  fade->start();
}

void WindowFade::stop() {
  if (QPropertyAnimation* fade = fade_) {
    fade_ = nullptr;
    fade->stop();
    delete fade;
  }
}
