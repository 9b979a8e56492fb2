/*
 * Runs coroutine threads as Boost.Context fibers on top of an io_context loop. Nothing wakes a
 * thread directly: notifications, timers and finished I/O post a handler through
 * schedule_resume(), and the loop then switches into the fiber with resume(); suspend() switches
 * back. Terminate and Timeout are raised inside the thread itself, at its wait points, after
 * interrupt() has cut the wait short. The state is shared without locks, so a scheduler and its
 * threads belong to one OS thread at a time. Limits of I/O waits share one timer, while WaitQueue
 * waits bring their own.
 */
#include "detail.h"

#include <cxxabi.h>

#include <ostream>
#include <utility>

#include <boost/asio/post.hpp>

#if defined(BOOST_USE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include <vesk/exception.h>
#include <vesk/log.h>

#include "http_pool.h"

namespace ravlo {

namespace ctx = boost::context;

namespace {

// Set by resume() around each switch into a fiber and put back afterwards, so it is null while
// plain loop handlers run from outside a coroutine.
thread_local detail::ThreadState* t_current = nullptr;
thread_local Scheduler* t_running = nullptr;

// Deep enough for JSON decoding and the TLS and HTTP code paths; the sanitizers' frames are larger.
#if defined(BOOST_USE_ASAN) || defined(BOOST_USE_TSAN)
constexpr std::size_t stack_size = 2 * 1024 * 1024;
#else
constexpr std::size_t stack_size = 512 * 1024;
#endif

// The cast relies on ExceptionState having the layout of the runtime's own structure: the pointer
// first, then the unsigned count.
detail::ExceptionState& exception_globals() {
  return *reinterpret_cast<detail::ExceptionState*>(abi::__cxa_get_globals());
}

// Marks the scheduler as the one running on this OS thread for as long as it lives.
class Running {
 public:
  // The previous value is kept because run_until() can be nested, for example when a Thread is
  // destroyed in a handler; the outer scheduler is current again afterwards.
  explicit Running(Scheduler& scheduler) : _previous(t_running) { t_running = &scheduler; }
  ~Running() { t_running = _previous; }

 private:
  Scheduler* _previous;
};

}  // namespace

// ---- stacks -------------------------------------------------------------------------------------

namespace detail {

// Reserving all slots here is what lets give() be noexcept.
StackPool::StackPool(std::size_t size) : _allocator(size) { _free.reserve(kept); }

StackPool::~StackPool() {
  for (auto& stack : _free) _allocator.deallocate(stack);
}

ctx::stack_context StackPool::take() {
  if (_free.empty()) return _allocator.allocate();
  auto stack = _free.back();
  _free.pop_back();
#if defined(BOOST_USE_ASAN)
  // The thread that had the stack may have left frames poisoned in it, as it never returned
  // through them; the next one starts on clean memory. The guard page stays out.
  auto const page = ctx::stack_traits::page_size();
  // sp is the top of the stack and size includes the guard page at the low end. With 4096-byte
  // pages and a size of 16384, the cleared range starts at sp - 12288 and is 12288 bytes long.
  __asan_unpoison_memory_region(static_cast<char*>(stack.sp) - stack.size + page, stack.size - page);
#endif
  return stack;
}

void StackPool::give(ctx::stack_context stack) noexcept {
  if (_free.size() < kept)
    _free.push_back(stack);  // reserved: does not allocate
  else
    _allocator.deallocate(stack);
}

}  // namespace detail

// ---- Scheduler ----------------------------------------------------------------------------------

Scheduler::Impl::Impl(Scheduler& self_)
    : self(self_), stacks(std::make_shared<detail::StackPool>(stack_size)) {}

Scheduler::Scheduler() : _impl(std::make_unique<Impl>(*this)) {
  // Built after Impl, since it takes a reference to the io_context inside it.
  _impl->pool = std::make_unique<http::detail::ConnectionPool>(_impl->io);
}

Scheduler::~Scheduler() {
  // Let every thread still alive unwind through Terminate, so that its clean-up runs.
  auto live = _impl->live;
  // This walks a copy, which also holds a reference to each thread while ended() removes them from
  // the real list.
  for (auto& thread : live) {
    thread->terminate_requested = true;
    detail::interrupt(*thread);
  }
  // An earlier stop() would otherwise make run_until() return before any thread had unwound.
  _impl->stopped = false;
  _impl->run_until([this] { return _impl->live.empty(); });
  // The loop can run out of handlers with threads left, for example one whose clean-up waits
  // without a limit for something nobody signals.
  if (!_impl->live.empty()) {
    VESK_ERR(detail::log_component, "scheduler destroyed with %d thread(s) that cannot end",
             _impl->live.size());
    // Unwinding them by force could suspend inside the unwinding; leave their stacks be.
    for (auto& thread : _impl->live) new ctx::fiber(std::move(thread->fiber));
  }
  // Dropped while the rest of Impl is intact; by member order, limit_timer and limits would be
  // destroyed before it.
  _impl->pool.reset();
}

// Returns after stop(), or once the io_context has no handler or pending operation left.
void Scheduler::run() {
  _impl->stopped = false;
  _impl->run_until([] { return false; });
}

// The flag is read between two handlers, so the one in progress finishes first.
void Scheduler::stop() { _impl->stopped = true; }

// Null for a thread of another scheduler, and also for a thread whose Thread object was destroyed
// while it still runs.
Thread* Scheduler::current() const {
  auto* thread = t_current;
  return thread && thread->scheduler == _impl.get() ? thread->handle : nullptr;
}

boost::asio::io_context& Scheduler::io_context() { return _impl->io; }

bool Scheduler::Impl::run_until(std::function<bool()> const& done) {
  Running running(self);
  // An io_context that ran out of work stays stopped, and run_one() would return 0 at once without
  // this.
  io.restart();
  while (!done() && !stopped) {
    if (io.run_one() == 0) break;
  }
  return done();
}

Scheduler::Impl::Limits::iterator Scheduler::Impl::add_limit(Deadline deadline,
                                                             std::function<void()> expire) {
  auto limit = limits.emplace(deadline, std::move(expire));
  // With the timer set for 5 s from now, a limit at 30 s just joins the map, while one at 2 s sets
  // the timer anew.
  if (!limit_armed || deadline < *limit_armed) _arm_limits(deadline);
  return limit;
}

// The iterator must still be in the map: _limits_due() erases an entry before calling it, so a
// limit that has expired must not be removed again.
void Scheduler::Impl::remove_limit(Limits::iterator limit) {
  limits.erase(limit);
  // A thread that ends one wait often starts the next before the loop gets round: the timer
  // stays set for it, and is stopped only if no limit came meanwhile. A set timer would keep
  // run() from returning when nothing else is left.
  if (limits.empty() && limit_armed && !limit_check_posted) {
    // At most one check is queued at a time, however many waits end before the loop reaches it.
    limit_check_posted = true;
    boost::asio::post(io, [this] {
      limit_check_posted = false;
      if (limits.empty() && limit_armed) {
        limit_armed.reset();
        limit_timer.cancel();
      }
    });
  }
}

void Scheduler::Impl::_arm_limits(Deadline deadline) {
  limit_armed = deadline;
  limit_timer.expires_at(deadline);  // cancels the wait for a later deadline
  // Moving the expiry or cancelling ends the earlier wait with an error, which is ignored. A wait
  // that had already completed may still call _limits_due(), which then expires only what is due
  // and arms the timer again.
  limit_timer.async_wait([this](boost::system::error_code const& error) {
    if (!error) _limits_due();
  });
}

void Scheduler::Impl::_limits_due() {
  limit_armed.reset();
  auto const now = std::chrono::steady_clock::now();
  // If now is 10 and the deadlines are 8, 10 and 12, the first two expire and the timer is set
  // again for 12.
  while (!limits.empty() && limits.begin()->first <= now) {
    // Moved out and erased before the call, so that expire() is free to change the map.
    auto expire = std::move(limits.begin()->second);
    limits.erase(limits.begin());
    expire();
  }
  if (!limits.empty() && !limit_armed) _arm_limits(limits.begin()->first);
}

// Posting instead of switching lets this be called from inside another thread or while a queue is
// being walked. Several wake-ups before the handler runs collapse into one, so a waiter must check
// its condition again after each resume.
void Scheduler::Impl::schedule_resume(detail::ThreadState& thread) {
  if (thread.resume_posted) return;
  thread.resume_posted = true;
  boost::asio::post(io, [this, keep = thread.shared_from_this()] {
    keep->resume_posted = false;
    // The thread may have been running when the wake-up was posted and have ended since; only a
    // suspended one can be switched into.
    if (keep->suspended) resume(*keep);
  });
}

// The exception state is exchanged on both sides of the switch: the loop's is set aside and the
// thread's installed, then the reverse. Without it, a thread suspended in a catch block would
// leave its exception on the loop's stack of caught ones.
void Scheduler::Impl::resume(detail::ThreadState& thread) {
  // ended() may drop the list's reference while thread is still in use here.
  auto keep = thread.shared_from_this();
  auto* previous = t_current;
  t_current = &thread;
  auto& globals = exception_globals();
  auto own = globals;
  globals = thread.exceptions;
  // A fiber object is used up by resume(); the one returned is the point where the thread
  // suspended, or is empty once its body has returned.
  thread.fiber = std::move(thread.fiber).resume();
  thread.exceptions = globals;
  globals = own;
  t_current = previous;
  if (thread.phase == detail::ThreadState::Phase::ended) ended(thread);
}

void Scheduler::Impl::ended(detail::ThreadState& thread) {
  for (auto it = live.begin(); it != live.end(); ++it) {
    if (it->get() == &thread) {
      live.erase(it);
      break;
    }
  }
}

// The action does not begin here but from a posted handler, so the creator goes on first and can
// still terminate the thread before it runs.
void Scheduler::Impl::start(std::shared_ptr<detail::ThreadState> const& thread) {
  live.push_back(thread);
  boost::asio::post(io, [this, thread] {
    if (thread->phase != detail::ThreadState::Phase::created) return;
    // Terminated before its first step: the action is released without being called and no stack
    // is taken, but waiters are woken as for a normal end.
    if (thread->terminate_requested) {
      thread->phase = detail::ThreadState::Phase::ended;
      thread->terminated = true;
      thread->action = nullptr;
      thread->end_waiters.notify_all();
      ended(*thread);
      return;
    }
    thread->phase = detail::ThreadState::Phase::running;
    // A raw pointer, because the state owns the fiber: a shared one inside the body would form a
    // cycle until the body ended. resume() holds the reference while the body runs.
    auto* state = thread.get();
    thread->fiber = ctx::fiber(std::allocator_arg, detail::PooledStack(stacks), [state](ctx::fiber&& caller) {
      state->caller = std::move(caller);
      try {
        state->action();
      } catch (Terminate const&) {
        state->terminated = true;
      } catch (ctx::detail::forced_unwind const&) {
        // Boost.Context unwinds a destroyed fiber with this exception and needs it to leave the
        // body, so the catch-all below must not swallow it.
        throw;
      } catch (...) {
        state->failure = std::current_exception();
        VESK_ERR(detail::log_component, "thread \"%s\" ended by an exception: %s", state->name,
                 vesk::exception_string());
      }
      // What the action held is released here, in the thread; waits made by those
      // destructors are not interrupted any more.
      state->terminate_delivered = true;
      try {
        state->action = nullptr;
      } catch (ctx::detail::forced_unwind const&) {
        throw;
      } catch (...) {
        VESK_ERR(detail::log_component, "thread \"%s\": releasing its action failed: %s", state->name,
                 vesk::exception_string());
      }
      // Set only after the action is released, so whoever waits for the end also finds the
      // captured objects gone.
      state->phase = detail::ThreadState::Phase::ended;
      state->end_waiters.notify_all();
      // Returning the loop's context ends the fiber and lands in resume(), which sees the ended
      // phase and takes the thread off the live list.
      return std::move(state->caller);
    });
    resume(*thread);
  });
}

// The scheduler whose loop is running comes first, then the owner of the current thread; otherwise
// each OS thread gets one of its own, created on first use.
Scheduler& scheduler() {
  if (t_running) return *t_running;
  if (t_current) return *t_current->owner;
  thread_local Scheduler own;
  return own;
}

// ---- suspension ---------------------------------------------------------------------------------

namespace detail {

ThreadState* current_thread() { return t_current; }

ThreadState& require_thread(char const* operation) {
  if (!t_current) throw vesk::Exception(std::string("ravlo: ") + operation + " outside a coroutine thread");
  return *t_current;
}

// Control goes to resume() in the loop and returns here at the next switch. The loop's context is
// stored anew each time, as it differs from one resume to the next.
void suspend(ThreadState& thread) {
  thread.suspended = true;
  thread.caller = std::move(thread.caller).resume();
  thread.suspended = false;
}

bool may_interrupt(ThreadState const& thread) {
  // The count covers this thread's exceptions only, because resume() swaps the runtime's state
  // with the thread.
  return !thread.terminate_delivered && std::uncaught_exceptions() == 0;
}

// Terminate goes before timeouts. Each is marked as delivered before the throw, so it is raised
// once; with several expired guards, one is raised per call, in list order.
void throw_if_interrupted(ThreadState& thread) {
  if (!may_interrupt(thread)) return;
  if (thread.terminate_requested) {
    thread.terminate_delivered = true;
    throw Terminate();
  }
  for (auto* guard : thread.guards) {
    if (guard->expired && !guard->delivered) {
      guard->delivered = true;
      throw Timeout("timeout after " + boost::posix_time::to_simple_string(guard->duration));
    }
  }
}

void interrupt(ThreadState& thread) {
  if (thread.suspended && thread.interruptible && thread.on_interrupt) {
    // Copied first, so that the callable outlives a reset of the field while it runs.
    auto cut = thread.on_interrupt;
    cut();
  }
}

// Special values become zero as well, so callers test bounded() first; otherwise an infinite limit
// would turn into one that has already passed.
std::chrono::steady_clock::duration to_chrono(Duration const& duration) {
  if (duration.is_special() || duration.is_negative()) return std::chrono::steady_clock::duration::zero();
  return std::chrono::microseconds(duration.total_microseconds());
}

// ---- WaitQueue ----------------------------------------------------------------------------------

WaitQueue::~WaitQueue() {
  // Waiters unlink themselves; a queue destroyed under them wakes them so that they do.
  notify_all();
}

// Nodes live on the waiters' own stacks, so queueing allocates nothing, but each must be unlinked
// before its wait returns.
void WaitQueue::_link(Node* node) {
  node->prev = _tail;
  node->next = nullptr;
  if (_tail)
    _tail->next = node;
  else
    _head = node;
  _tail = node;
}

void WaitQueue::_unlink(Node* node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    _head = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    _tail = node->prev;
  node->prev = node->next = nullptr;
}

// Waiters are only scheduled, not run, so the list does not change during the walk. They stay
// linked until they resume and leave by themselves.
void WaitQueue::notify_all() {
  for (auto* node = _head; node; node = node->next) node->thread->scheduler->schedule_resume(*node->thread);
}

namespace {

// A timer that marks its wait as timed out and wakes the thread.
struct LimitTimer {
  LimitTimer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  bool fired = false;
};

}  // namespace

// The thread suspends before the condition is first checked here. It gives true once check() holds
// and false when the limit passes; a zero or negative limit gives false without suspending.
bool WaitQueue::_wait(bool (*check)(void*), void* ready, boost::optional<Duration> const& limit,
                      bool interruptible) {
  auto& thread = require_thread("wait");
  // Decided once for the whole wait: one begun during clean-up stays uninterruptible to its end.
  interruptible = interruptible && may_interrupt(thread);
  if (interruptible) throw_if_interrupted(thread);
  std::shared_ptr<LimitTimer> timer;
  if (bounded(limit)) {
    if (limit->is_negative() || limit->ticks() == 0 || limit->is_neg_infinity()) return false;
    timer = std::make_shared<LimitTimer>(thread.scheduler->io);
    timer->timer.expires_after(to_chrono(*limit));
    // The handler owns the timer and a reference to the thread, so it may run after this wait is
    // gone; a cancelled timer arrives with an error and does nothing.
    timer->timer.async_wait(
        [timer, keep = thread.shared_from_this()](boost::system::error_code const& error) {
          if (error) return;
          timer->fired = true;
          keep->scheduler->schedule_resume(*keep);
        });
  }
  Node node;
  node.thread = &thread;
  _link(&node);
  // Runs on every exit, including a Terminate or Timeout thrown in the loop below, so that the
  // queue keeps no pointer to a dead stack frame.
  struct Cleanup {
    WaitQueue* queue;
    Node* node;
    ThreadState& thread;
    std::shared_ptr<LimitTimer>& timer;
    ~Cleanup() {
      queue->_unlink(node);
      thread.on_interrupt = nullptr;
      thread.interruptible = false;
      if (timer && !timer->fired) timer->timer.cancel();
    }
  } cleanup{this, &node, thread, timer};
  for (;;) {
    thread.interruptible = interruptible;
    // An interruption merely wakes the thread; the exception is raised two steps further on, on
    // its own stack.
    thread.on_interrupt = [&thread] { thread.scheduler->schedule_resume(thread); };
    suspend(thread);
    thread.on_interrupt = nullptr;
    // A pending interruption wins over a condition that holds, and the condition wins over a limit
    // that passed at the same moment.
    if (interruptible) throw_if_interrupted(thread);
    if (check(ready)) return true;
    if (timer && timer->fired) return false;
  }
}

// ---- I/O ----------------------------------------------------------------------------------------

namespace {

struct IoOperation {
  boost::asio::cancellation_signal cancel;
  IoResult result;
  bool done = false;
  bool limit_passed = false;
};

}  // namespace

IoResult io_wait(std::function<void(boost::asio::cancellation_slot, IoHandler)> const& start,
                 boost::optional<Duration> const& limit) {
  auto& thread = require_thread("network operation");
  bool interruptible = may_interrupt(thread);
  if (interruptible) throw_if_interrupted(thread);
  auto operation = std::make_shared<IoOperation>();
  auto keep = thread.shared_from_this();
  // The handler shares ownership of the operation and the thread, and wakes the thread through the
  // loop rather than continuing it inside the completion.
  start(operation->cancel.slot(), [operation, keep](boost::system::error_code error, std::size_t size) {
    operation->done = true;
    operation->result.error = error;
    operation->result.size = size;
    keep->scheduler->schedule_resume(*keep);
  });
  // The limit is removed before the operation goes, which the handler keeps until it ran.
  auto* const op = operation.get();
  // Takes the limit out of the map on each way out. Once limit_passed is set the entry is already
  // erased and its iterator is no longer valid.
  struct Limit {
    Scheduler::Impl& scheduler;
    IoOperation& operation;
    boost::optional<Scheduler::Impl::Limits::iterator> entry;
    ~Limit() {
      if (entry && !operation.limit_passed) scheduler.remove_limit(*entry);
    }
  } bound{*thread.scheduler, *op, boost::none};
  if (bounded(limit)) {
    bound.entry = thread.scheduler->add_limit(std::chrono::steady_clock::now() + to_chrono(*limit), [op] {
      op->limit_passed = true;
      // The operation may have completed with its thread not resumed yet; that result then stands
      // and is not marked as timed out.
      if (op->done) return;
      // Marked before the cancellation, so that the aborted result is taken for a timeout and not
      // for an interruption.
      op->result.timed_out = true;
      op->cancel.emit(boost::asio::cancellation_type::terminal);
    });
  }
  // The handler refers to the operation's buffers: the thread goes on only once it ran.
  while (!op->done) {
    thread.interruptible = interruptible;
    // Unlike in a WaitQueue, an interruption does not wake the thread; it cancels the operation,
    // whose handler then does.
    thread.on_interrupt = [op] {
      if (!op->done) op->cancel.emit(boost::asio::cancellation_type::terminal);
    };
    suspend(thread);
    thread.on_interrupt = nullptr;
    thread.interruptible = false;
  }
  // Only an operation that was really aborted raises here. If it completed despite the
  // cancellation, its result is returned and the interruption stays pending until the next
  // interruptible wait.
  if (op->result.error == boost::asio::error::operation_aborted && !op->result.timed_out && interruptible)
    throw_if_interrupted(thread);
  return op->result;
}

}  // namespace detail

// ---- Thread -------------------------------------------------------------------------------------

Thread::Thread(std::string name, Action action)
    : Thread(ravlo::scheduler(), std::move(name), std::move(action)) {}

Thread::Thread(Scheduler& scheduler, std::string name, Action action)
    : _state(std::make_shared<detail::ThreadState>()) {
  _state->scheduler = &scheduler.impl();
  _state->owner = &scheduler;
  _state->name = std::move(name);
  _state->action = std::move(action);
  _state->handle = this;
  scheduler.impl().start(_state);
}

// Blocks until the thread has ended, so that what its action refers to can go afterwards. The
// exception is a thread that destroys its own handle, as it cannot wait for itself.
Thread::~Thread() {
  if (_state->phase == detail::ThreadState::Phase::ended) return;
  _state->handle = nullptr;
  if (_state.get() == t_current) return;  // it runs to its end on its own
  _state->terminate_requested = true;
  detail::interrupt(*_state);
  if (t_current) {
    // Inside a coroutine the others keep running during the wait, which is uninterruptible so that
    // no Terminate or Timeout leaves the destructor.
    auto state = _state;
    state->end_waiters.wait([state] { return state->phase == detail::ThreadState::Phase::ended; },
                            boost::none, false);
  } else {
    auto state = _state;
    // Outside a coroutine nobody else may be driving the loop, so it is run here.
    state->scheduler->run_until([state] { return state->phase == detail::ThreadState::Phase::ended; });
  }
}

std::string const& Thread::name() const { return _state->name; }
Scheduler& Thread::scheduler() const { return *_state->owner; }

void Thread::terminate() {
  if (_state->phase == detail::ThreadState::Phase::ended) return;
  _state->terminate_requested = true;
  // A thread ending itself gets the exception straight from this call, unless it is already
  // cleaning up; then the call just returns.
  if (_state.get() == t_current) {
    detail::throw_if_interrupted(*_state);
    return;
  }
  detail::interrupt(*_state);
}

void Thread::terminate_now() {
  terminate();
  // terminate() can return in the thread itself when it may not be interrupted; waiting for its
  // own end would then hang.
  if (_state->phase == detail::ThreadState::Phase::ended || _state.get() == t_current) return;
  auto state = _state;
  if (t_current)
    state->end_waiters.wait([state] { return state->phase == detail::ThreadState::Phase::ended; },
                            boost::none);
  else
    state->scheduler->run_until([state] { return state->phase == detail::ThreadState::Phase::ended; });
}

bool Thread::done() const { return _state->phase == detail::ThreadState::Phase::ended; }
bool Thread::terminated() const { return _state->terminated; }
// Null after a normal end and after Terminate, which is recorded in terminated() instead.
std::exception_ptr Thread::exception() const { return _state->failure; }
bool Thread::_done() const { return done(); }

bool Thread::_wait(boost::optional<Duration> const& limit, bool interruptible) {
  // The copy keeps the state and its queue alive should the Thread object be destroyed during the
  // wait.
  auto state = _state;
  return state->end_waiters.wait([state] { return state->phase == detail::ThreadState::Phase::ended; }, limit,
                                 interruptible);
}

void Thread::print(std::ostream& out) const { out << "ravlo::Thread(\"" << _state->name << "\")"; }

std::ostream& operator<<(std::ostream& out, Thread const& thread) {
  thread.print(out);
  return out;
}

// ---- waiting ------------------------------------------------------------------------------------

Waitable::~Waitable() = default;

bool Waitable::_wait(boost::optional<Duration> const& limit, bool interruptible) {
  return _waiters.wait([this] { return _done(); }, limit, interruptible);
}

bool wait(Waitable& waitable, boost::optional<Duration> const& limit) { return waitable._wait(limit, true); }

bool wait_uninterruptible(Waitable& waitable, boost::optional<Duration> const& limit) {
  return waitable._wait(limit, false);
}

bool wait(std::vector<Waitable*> const& waitables, boost::optional<Duration> const& limit) {
  return detail::wait_all(waitables, limit, true);
}

// Waiting in turn takes as long as the slowest, not the sum, since the others progress meanwhile.
// With a limit of 100 ms and a first wait of 70 ms, the second gets the remaining 30 ms.
bool detail::wait_all(std::vector<Waitable*> const& waitables, boost::optional<Duration> const& limit,
                      bool interruptible) {
  auto one = [interruptible](Waitable& waitable, boost::optional<Duration> const& bound) {
    return interruptible ? wait(waitable, bound) : wait_uninterruptible(waitable, bound);
  };
  if (!bounded(limit)) {
    for (auto* waitable : waitables) one(*waitable, boost::none);
    return true;
  }
  auto const deadline = std::chrono::steady_clock::now() + to_chrono(*limit);
  for (auto* waitable : waitables) {
    auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (!one(*waitable, boost::posix_time::microseconds(std::max<long long>(left.count(), 0)))) return false;
  }
  return true;
}

bool wait(std::initializer_list<Waitable*> waitables, boost::optional<Duration> const& limit) {
  return wait(std::vector<Waitable*>(waitables), limit);
}

}  // namespace ravlo
