#pragma once

#include "platform/Clock.h"

#include <cstddef>
#include <memory>

namespace platform {

// A clock for tests: time stands still until advance() moves it, and advance()
// fires the timers that fall due, in due order (ties in the order they were made),
// on the calling thread, with now() reading each timer's due time while it runs.
// Timers made or stopped by a callback during advance() are honoured in the same
// advance. Starts at a fixed wall-clock time, 2024-01-01T00:00:00Z, unless given
// another.
class ManualClock : public Clock {
 public:
  ManualClock();
  explicit ManualClock(QDateTime start);
  ~ManualClock() override;

  TimePoint now() const override;
  QDateTime currentDateTime() const override;
  Timer singleShot(Duration delay, std::function<void()> fn) override;
  Timer repeating(Duration interval, std::function<void()> fn) override;

  // Moves time forward by `by` (negative counts as zero), firing due timers.
  void advance(Duration by);
  // Fires the timers due now (a zero delay) without moving time.
  void fireDue() { advance(Duration::zero()); }
  // Moves the wall clock only; monotonic time and timers are untouched.
  void setCurrentDateTime(const QDateTime& time);
  // Active timers.
  std::size_t pendingTimers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
