#pragma once

#include "platform/AnimationDriver.h"
#include "platform/ManualClock.h"

#include <test_wait/WaitUntil.h>

#include <chrono>
#include <memory>
#include <optional>

namespace pa_test {

// Qt starts and stops its animation timers through queued calls, so a test runs the posted events
// before and after moving the manual clock.
inline void advance(platform::ManualClock& clock, std::chrono::milliseconds by) {
  test_wait::runPostedEvents();
  clock.advance(by);
  test_wait::runPostedEvents();
}

// A manual clock set as the process-wide one for a test's lifetime, with the animations on it.
// Animations left running by an earlier test move to it, and go back to the clock before when
// the test ends.
class AnimationClock {
 public:
  AnimationClock() { followClock(); }
  ~AnimationClock() {
    test_wait::runPostedEvents();
    scoped_.reset();
    followClock();
  }
  platform::ManualClock& operator*() { return *clock_; }
  platform::ManualClock* operator->() { return clock_.get(); }
  void advance(std::chrono::milliseconds by) { pa_test::advance(*clock_, by); }

 private:
  static void followClock() {
    if (auto* driver = platform::AnimationDriver::installed()) driver->followClock();
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::optional<platform::ScopedClock> scoped_{std::in_place, clock_};
};

}  // namespace pa_test
