#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

using Duration = std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A handle on a one-shot or repeating timer made by a Clock. Handles are shared
// references: dropping every handle does not stop the timer, stop() does (a
// one-shot timer also ends by firing). stop() may be called from any thread; once
// it returns the callback is never started again, and a call that was running on
// another thread has finished. Do not call stop() while holding a lock that the
// callback takes.
class Timer {
 public:
  class Control {
   public:
    virtual ~Control() = default;
    // Returns true when the timer was still active (for a one-shot: had not fired).
    virtual bool stop() = 0;
    virtual bool isActive() const = 0;
  };

  Timer() = default;
  explicit Timer(std::shared_ptr<Control> control) : control_(std::move(control)) {}

  bool stop() const { return control_ ? control_->stop() : false; }
  bool isActive() const { return control_ && control_->isActive(); }
  explicit operator bool() const { return control_ != nullptr; }

 private:
  std::shared_ptr<Control> control_;
};

// The one seam for every timed behaviour: monotonic time, wall-clock time and
// timers. Timers may be made from any thread; the system clock runs their
// callbacks on the main thread, a manual clock on the thread that advances it.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;
  virtual QDateTime currentDateTime() const = 0;
  // The same instant in UTC. The system clock reads it without the local time zone, which
  // costs a look at the zone file on every read: hot paths that only need an instant use this.
  virtual QDateTime currentDateTimeUtc() const { return currentDateTime().toUTC(); }

  // The first call comes after `delay` (`interval`); negative values count as
  // zero, and a repeating interval below 1 ms as 1 ms.
  virtual Timer singleShot(Duration delay, std::function<void()> fn) = 0;
  virtual Timer repeating(Duration interval, std::function<void()> fn) = 0;
};

// The process-wide clock: the system clock unless another one was set.
std::shared_ptr<Clock> clock();
// Replaces the process-wide clock; nullptr restores the system clock. Timers keep
// running on the clock that made them.
void setClock(std::shared_ptr<Clock> clock);
// The clock backed by Qt timers.
std::shared_ptr<Clock> systemClock();

// Sets a clock for the lifetime of the object and restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock) : previous_(platform::clock()) {
    setClock(std::move(clock));
  }
  ~ScopedClock() { setClock(std::move(previous_)); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

}  // namespace platform
