/*
 * Keeps a simulated time that moves only when advance() is called. singleShot() and repeating()
 * put timers into a shared state under its mutex, each with an absolute due time and a sequence
 * number. advance() takes the earliest one, sets the time to its due moment and runs its callback
 * with the mutex released, until none is due by the target. Wall-clock time is computed from the
 * same counter and a movable base.
 */
#include "platform/ManualClock.h"

#include "foundation/GuardedCallback.h"

#include <QTimeZone>

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

// Named, not anonymous: ManualClock::State holds its timers.
namespace manual_clock {

class ManualTimer;

}  // namespace manual_clock

using manual_clock::ManualTimer;

struct ManualClock::State {
  mutable std::mutex mutex;
  TimePoint now{std::chrono::hours(1)};
  // Must stay declared after `now`, whose initial value it copies: members are initialised in
  // declaration order.
  TimePoint wallBaseAt = now;
  QDateTime wallBase;
  std::uint64_t lastSequence = 0;
  std::vector<std::shared_ptr<ManualTimer>> timers;

  void remove(const ManualTimer* timer);
};

namespace manual_clock {

class ManualTimer final : public Timer::Control {
 public:
  ManualTimer(std::weak_ptr<ManualClock::State> clock, TimePoint due, Duration interval, bool repeating,
              std::uint64_t sequence, std::function<void()> fn)
      : clock(std::move(clock)),
        due(due),
        interval(interval),
        repeating(repeating),
        sequence(sequence),
        callback(std::move(fn)) {}

  bool stop() override {
    bool const wasActive = callback.close();
    // The timer holds the state weakly, so stopping it after the clock is gone only closes the
    // callback.
    if (auto state = clock.lock()) state->remove(this);
    return wasActive;
  }

  bool isActive() const override { return callback.isOpen(); }

  std::weak_ptr<ManualClock::State> const clock;
  TimePoint due;  // guarded by the clock's mutex
  Duration const interval;
  bool const repeating;
  std::uint64_t sequence;  // guarded by the clock's mutex
  detail::GuardedCallback<> callback;
};

bool firesBefore(const ManualTimer& a, const ManualTimer& b) {
  return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
}

}  // namespace manual_clock

// Locks the mutex itself, so the caller must not hold it. A single shot that advance() already
// took out is simply not found.
void ManualClock::State::remove(const ManualTimer* timer) {
  std::lock_guard lock(mutex);
  std::erase_if(timers, [&](auto const& t) { return t.get() == timer; });
}

ManualClock::ManualClock() : ManualClock(QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc())) {}

ManualClock::ManualClock(QDateTime start) : state_(std::make_shared<State>()) {
  state_->wallBase = std::move(start);
}

// Timers left pending can never fire: close them, so that what their callbacks
// hold is released.
ManualClock::~ManualClock() {
  // Swapped out so that the callbacks are closed with the mutex free.
  std::vector<std::shared_ptr<ManualTimer>> timers;
  {
    std::lock_guard lock(state_->mutex);
    timers.swap(state_->timers);
  }
  for (auto const& timer : timers) timer->callback.close();
}

TimePoint ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

QDateTime ManualClock::currentDateTime() const {
  std::lock_guard lock(state_->mutex);
  // With the base at 00:00:00, advancing 1500 ms gives 00:00:01.500.
  auto const elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(state_->now - state_->wallBaseAt);
  return state_->wallBase.addMSecs(elapsed.count());
}

void ManualClock::setCurrentDateTime(const QDateTime& time) {
  std::lock_guard lock(state_->mutex);
  state_->wallBase = time;
  state_->wallBaseAt = state_->now;
}

Timer ManualClock::singleShot(Duration delay, std::function<void()> fn) {
  std::lock_guard lock(state_->mutex);
  auto timer = std::make_shared<ManualTimer>(state_, state_->now + std::max(delay, Duration::zero()), delay,
                                             false, ++state_->lastSequence, std::move(fn));
  state_->timers.push_back(timer);
  return Timer(timer);
}

Timer ManualClock::repeating(Duration interval, std::function<void()> fn) {
  // A zero interval would leave the timer due at the same moment for ever, and advance() would
  // never end.
  interval = std::max(interval, Duration(1));
  std::lock_guard lock(state_->mutex);
  auto timer = std::make_shared<ManualTimer>(state_, state_->now + interval, interval, true,
                                             ++state_->lastSequence, std::move(fn));
  state_->timers.push_back(timer);
  return Timer(timer);
}

void ManualClock::advance(Duration by) {
  std::unique_lock lock(state_->mutex);
  auto const target = state_->now + std::max(by, Duration::zero());
  for (;;) {
    // Searched afresh each round, since a callback may have added or removed timers while the
    // mutex was free.
    auto& timers = state_->timers;
    auto next = std::min_element(timers.begin(), timers.end(),
                                 [](auto const& a, auto const& b) { return firesBefore(*a, *b); });
    if (next == timers.end() || (*next)->due > target) break;
    auto timer = *next;
    state_->now = std::max(state_->now, timer->due);
    if (timer->repeating) {
      timer->due += timer->interval;
      // Rearmed before the callback runs, so a stop() inside it removes the timer for good. The
      // new number puts it behind timers already waiting for the same moment.
      timer->sequence = ++state_->lastSequence;
    } else {
      timers.erase(next);
    }
    lock.unlock();
    if (timer->repeating) {
      timer->callback.run();
    } else {
      timer->callback.runOnce();
    }
    // What the callback captured may be destroyed here, so the mutex is still free.
    timer.reset();
    lock.lock();
  }
  // Advancing 25 ms over a 10 ms repeating timer fires it at 10 and 20, then ends at 25 with the
  // next tick due at 30.
  state_->now = target;
}

std::size_t ManualClock::pendingTimers() const {
  std::lock_guard lock(state_->mutex);
  return state_->timers.size();
}

}  // namespace platform
