#pragma once

#include "platform/ManualClock.h"

#include <QCoreApplication>

#include <chrono>

namespace pa_test {

// Qt starts and stops its animation timers through queued calls, so a test lets the event loop
// turn before and after moving the manual clock.
inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

inline void advance(platform::ManualClock& clock, std::chrono::milliseconds by) {
  settle();
  clock.advance(by);
  settle();
}

}  // namespace pa_test
