#pragma once

#include "platform/Clock.h"
#include "platform/ManualClock.h"

#include "AnimationClock.h"

#include <QCoreApplication>

#include <chrono>
#include <memory>

// What the panel's widget tests share: a manual clock for the whole test (timers and the
// animation driver both run on it) and steps of time that let Qt start queued animations.
namespace panel_test {

// The animation driver keeps the clock it started on until it sees no animation on a tick: a
// test's clock must tick once more after the test's widgets are gone, or the next test's
// animations would wait on a clock nobody moves. Declare it before the widgets.
struct ClockScope {
  ClockScope() = default;
  ClockScope(const ClockScope&) = delete;
  ClockScope& operator=(const ClockScope&) = delete;
  ~ClockScope() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pa_test::advance(*clock, std::chrono::milliseconds(20));
  }
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scope{clock};
};

// Qt starts and stops animation timers through queued calls: the event loop turns around each
// step of the clock.
inline void advance(platform::ManualClock& clock, std::chrono::milliseconds by) {
  pa_test::advance(clock, by);
}

// Lets every running slide end (0.2 s and a tick) and rows dropped meanwhile die; one more tick
// lets the animation driver see that nothing runs any more.
inline void finishSlides(platform::ManualClock& clock) {
  advance(clock, std::chrono::milliseconds(250));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  advance(clock, std::chrono::milliseconds(20));
}

}  // namespace panel_test
