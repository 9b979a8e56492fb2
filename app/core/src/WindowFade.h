#pragma once

#include <QPointer>
#include <QPropertyAnimation>

#include <functional>

// One opacity fade of a window at a time, on the animation driver: a new fade or stop() ends the
// running one without its completion. Main thread only.
class WindowFade {
 public:
  explicit WindowFade(QWidget* window) : window_(window) {}
  ~WindowFade() { stop(); }
  WindowFade(const WindowFade&) = delete;
  WindowFade& operator=(const WindowFade&) = delete;

  // Fades from the current opacity to `opacity` over `duration_ms`, then runs `done`.
  void run(double opacity, int duration_ms, std::function<void()> done);
  void stop();

 private:
  QWidget* window_;
  QPointer<QPropertyAnimation> fade_;
};
