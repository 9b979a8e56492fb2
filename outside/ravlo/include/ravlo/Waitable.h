#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional.hpp>

namespace ravlo {

// Durations are Boost's: the special values pos_infin and not_a_date_time mean "no limit".
using Duration = boost::posix_time::time_duration;

namespace detail {

struct ThreadState;

// The coroutine threads suspended on one waitable, woken together. Scheduler thread only.
class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(WaitQueue const&) = delete;
  WaitQueue& operator=(WaitQueue const&) = delete;
  ~WaitQueue();

  // Makes every waiter re-check its condition; each one that finds it true returns.
  void notify_all();

  // Suspends the calling coroutine thread until `ready` holds (checked at once, then after each
  // notification) or the limit passes. Returns whether `ready` held. Throws Terminate or Timeout
  // when the thread is interrupted (unless the wait is uninterruptible).
  template <typename Ready>
  bool wait(Ready ready, boost::optional<Duration> const& limit, bool interruptible = true) {
    if (ready()) return true;
    return _wait(&_call<Ready>, &ready, limit, interruptible);
  }

  struct Node {
    ThreadState* thread = nullptr;
    Node* prev = nullptr;
    Node* next = nullptr;
  };

 private:
  template <typename Ready>
  static bool _call(void* ready) {
    return (*static_cast<Ready*>(ready))();
  }
  bool _wait(bool (*check)(void*), void* ready, boost::optional<Duration> const& limit, bool interruptible);
  void _link(Node* node);
  void _unlink(Node* node);

  Node* _head = nullptr;
  Node* _tail = nullptr;
};

}  // namespace detail

// Something a coroutine thread can wait for with ravlo::wait: a thread (ended), a barrier (open),
// a scope (empty), an HTTP request (performed).
class Waitable {
 public:
  Waitable() = default;
  Waitable(Waitable const&) = delete;
  Waitable& operator=(Waitable const&) = delete;
  virtual ~Waitable();

 protected:
  friend bool wait(Waitable& waitable, boost::optional<Duration> const& limit);
  friend bool wait_uninterruptible(Waitable& waitable, boost::optional<Duration> const& limit);

  // Whether a wait would pass at once.
  virtual bool _done() const = 0;
  // Performs the wait: by default, suspends until _done() holds. A request overrides it to run
  // itself in the waiting thread.
  virtual bool _wait(boost::optional<Duration> const& limit, bool interruptible);
  // Wakes the waiters so that they look at _done() again.
  void _notify() { _waiters.notify_all(); }

  detail::WaitQueue _waiters;
};

// Suspends the calling coroutine thread until the waitable is done or the limit passed; returns
// whether it is done. Passes at once when it is done already. Throws Terminate when the thread is
// asked to end, and Timeout when one of its TimeoutGuards expires.
bool wait(Waitable& waitable, boost::optional<Duration> const& limit = boost::none);
// Waits for each in turn, all within the one limit; returns whether all are done.
bool wait(std::vector<Waitable*> const& waitables, boost::optional<Duration> const& limit = boost::none);
bool wait(std::initializer_list<Waitable*> waitables, boost::optional<Duration> const& limit = boost::none);
// The same wait, which neither Terminate nor Timeout interrupts: for clean-up that must finish.
bool wait_uninterruptible(Waitable& waitable, boost::optional<Duration> const& limit = boost::none);

}  // namespace ravlo
