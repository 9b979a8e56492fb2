#pragma once

// The scheduler's inner working, shared by the library's sources.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <boost/context/stack_context.hpp>
#include <boost/system/error_code.hpp>

#include <ravlo/Scheduler.h>
#include <ravlo/Thread.h>
#include <ravlo/TimeoutGuard.h>
#include <ravlo/Waitable.h>
#include <ravlo/network.h>

namespace ravlo {

namespace http::detail {
class ConnectionPool;
}

namespace detail {

inline constexpr char const* log_component = "ravlo";

// libstdc++'s per-OS-thread exception state (__cxa_eh_globals): the stack of caught exceptions and
// the count of uncaught ones. Each coroutine thread keeps its own, swapped in and out with it, so
// that a thread suspended inside a catch block or during unwinding does not mix its exceptions
// with those of the others.
struct ExceptionState {
  void* caught = nullptr;
  unsigned int uncaught = 0;
};

struct ThreadState : std::enable_shared_from_this<ThreadState> {
  enum class Phase { created, running, ended };

  Scheduler::Impl* scheduler = nullptr;
  Scheduler* owner = nullptr;
  std::string name;
  std::function<void()> action;
  Thread* handle = nullptr;
  Phase phase = Phase::created;

  boost::context::fiber fiber;   // the thread, while it does not run
  boost::context::fiber caller;  // the scheduler's loop, while the thread runs
  ExceptionState exceptions;

  bool suspended = false;
  bool resume_posted = false;
  // Set while suspended: whether terminate() and guards may cut the wait short, and how.
  bool interruptible = false;
  std::function<void()> on_interrupt;

  bool terminate_requested = false;
  bool terminate_delivered = false;
  bool terminated = false;
  std::exception_ptr failure;
  WaitQueue end_waiters;

  std::vector<TimeoutGuard::State*> guards;
};

// The freed stacks of one scheduler's threads, kept for its next threads (each with its guard
// page): mapping and unmapping a stack for every thread makes the kernel flush the address caches
// of the other cores. At most `kept` stacks wait; more are unmapped.
class StackPool {
 public:
  explicit StackPool(std::size_t size);
  ~StackPool();
  StackPool(StackPool const&) = delete;
  StackPool& operator=(StackPool const&) = delete;

  boost::context::stack_context take();
  void give(boost::context::stack_context stack) noexcept;

  static constexpr std::size_t kept = 16;

 private:
  boost::context::protected_fixedsize_stack _allocator;
  std::vector<boost::context::stack_context> _free;
};

// The stack allocator of a scheduler's fibers: it draws from the scheduler's pool, which it keeps
// alive until the last of those stacks came back.
class PooledStack {
 public:
  explicit PooledStack(std::shared_ptr<StackPool> pool) : _pool(std::move(pool)) {}
  boost::context::stack_context allocate() { return _pool->take(); }
  void deallocate(boost::context::stack_context& stack) noexcept { _pool->give(stack); }

 private:
  std::shared_ptr<StackPool> _pool;
};

}  // namespace detail

struct TimeoutGuard::State {
  detail::ThreadState* thread = nullptr;
  Duration duration;
  std::unique_ptr<boost::asio::steady_timer> timer;
  bool alive = true;
  bool expired = false;
  bool delivered = false;
};

struct Scheduler::Impl {
  explicit Impl(Scheduler& self);

  Scheduler& self;
  boost::asio::io_context io{1};
  std::list<std::shared_ptr<detail::ThreadState>> live;
  std::shared_ptr<detail::StackPool> stacks;
  bool stopped = false;
  std::unique_ptr<http::detail::ConnectionPool> pool;

  // The limits of the waits in progress, by deadline, under one timer of the scheduler: the timer
  // is set again only for a deadline nearer than the one it is set to, and stopped only once the
  // loop got round with no limit left, so that waits that end before their limits, one after the
  // other, cost no timer of their own. expire runs once the deadline passed, unless the limit was
  // removed before.
  using Deadline = std::chrono::steady_clock::time_point;
  using Limits = std::multimap<Deadline, std::function<void()>>;
  Limits limits;
  boost::asio::steady_timer limit_timer{io};
  boost::optional<Deadline> limit_armed;
  bool limit_check_posted = false;
  Limits::iterator add_limit(Deadline deadline, std::function<void()> expire);
  void remove_limit(Limits::iterator limit);

  void start(std::shared_ptr<detail::ThreadState> const& thread);
  void resume(detail::ThreadState& thread);
  void schedule_resume(detail::ThreadState& thread);
  // Runs the loop on the calling OS thread until done() holds or nothing is left to do; returns
  // done().
  bool run_until(std::function<bool()> const& done);
  void ended(detail::ThreadState& thread);

 private:
  void _arm_limits(Deadline deadline);
  void _limits_due();
};

namespace detail {

// The running coroutine thread of the calling OS thread, or null.
ThreadState* current_thread();
// The running coroutine thread; throws vesk::Exception outside coroutines.
ThreadState& require_thread(char const* operation);

// Switches from the running thread back to its scheduler until someone resumes it.
void suspend(ThreadState& thread);
// Whether a wait made now may be cut short: not once Terminate was raised, nor while an
// exception is propagating (clean-up), when a second exception would end the process.
bool may_interrupt(ThreadState const& thread);
// Raises a pending Terminate or Timeout when the thread may be interrupted now.
void throw_if_interrupted(ThreadState& thread);
// Cuts the thread's current wait short when it may be interrupted.
void interrupt(ThreadState& thread);

std::chrono::steady_clock::duration to_chrono(Duration const& duration);
// Waits for each in turn, all within the one limit; returns whether all are done.
bool wait_all(std::vector<Waitable*> const& waitables, boost::optional<Duration> const& limit,
              bool interruptible);
// Whether the duration bounds a wait (special values do not).
inline bool bounded(boost::optional<Duration> const& limit) {
  return limit && !limit->is_pos_infinity() && !limit->is_not_a_date_time();
}

// One asynchronous operation run from a coroutine thread: start(slot, handler) starts it with the
// handler bound to `slot`; the thread waits until it completed. The limit, Terminate or a
// TimeoutGuard cancel it. An operation cut short by Terminate or Timeout raises that exception; a
// limit that passed gives timed_out.
struct IoResult {
  boost::system::error_code error;
  std::size_t size = 0;
  bool timed_out = false;
};

using IoHandler = std::function<void(boost::system::error_code, std::size_t)>;

IoResult io_wait(std::function<void(boost::asio::cancellation_slot, IoHandler)> const& start,
                 boost::optional<Duration> const& limit);

}  // namespace detail

namespace network {
// resolve_tcp within a limit (TimeOut when it passes).
Endpoint detail_resolve(std::string const& host, std::string const& port, bool prefer_ipv4,
                        boost::optional<Duration> const& limit);
}  // namespace network
}  // namespace ravlo
