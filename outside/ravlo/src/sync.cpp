/*
 * Lets threads wait for a state, a pulse, a group of threads or the passing of time. Barrier
 * remembers that it was opened, while Signal only ends waits that had already begun. Scope owns
 * the threads it starts and stops them on destruction; TimeoutGuard lists itself with the current
 * thread and interrupts it from a timer.
 */
#include "detail.h"

#include <ostream>
#include <utility>

#include <ravlo/Barrier.h>
#include <ravlo/Scope.h>
#include <ravlo/Signal.h>
#include <ravlo/sleep.h>

namespace ravlo {

// ---- Barrier ------------------------------------------------------------------------------------

Barrier::Barrier(std::string name) : _name(std::move(name)) {}

void Barrier::open() {
  if (_opened) return;
  _opened = true;
  _notify();
}

void Barrier::close() { _opened = false; }

std::ostream& operator<<(std::ostream& out, Barrier const& barrier) {
  return out << "ravlo::Barrier(\"" << barrier.name() << "\", " << (barrier.opened() ? "open" : "closed")
             << ")";
}

// ---- Signal -------------------------------------------------------------------------------------

Signal::Signal(std::string name) : _name(std::move(name)) {}

void Signal::signal() {
  ++_generation;
  _waiters.notify_all();
}

// Entered at generation 4, the wait ends once the counter differs from 4, so earlier signals do
// not count and several later ones end it once.
bool Signal::wait(boost::optional<Duration> const& limit) {
  auto const start = _generation;
  return _waiters.wait([this, start] { return _generation != start; }, limit);
}

// ---- Scope --------------------------------------------------------------------------------------

Scope::Scope() = default;

// The thread bodies hold this, so they must finish before the members go.
Scope::~Scope() {
  terminate();
  wait_uninterruptible(*this);
}

Thread& Scope::run_background(std::string name, std::function<void()> action) {
  auto body = [this, action = std::move(action)] {
    try {
      action();
    } catch (Terminate const&) {
      // Passed on unrecorded, so stopping a thread does not count as a failure of the scope.
      throw;
    } catch (...) {
      // Only the first failure is kept here.
      if (!_exception) _exception = std::current_exception();
      throw;
    }
  };
  // Held by pointer, so the returned reference stays valid when the vector grows.
  _threads.push_back(std::make_unique<Thread>(std::move(name), std::move(body)));
  return *_threads.back();
}

bool Scope::_wait(boost::optional<Duration> const& limit, bool interruptible) {
  std::vector<Waitable*> threads;
  for (auto& thread : _threads) threads.push_back(thread.get());
  return detail::wait_all(threads, limit, interruptible);
}

void Scope::terminate() {
  for (auto& thread : _threads) thread->terminate();
}

// Finished threads stay listed, so this tests done() rather than the list's size.
bool Scope::empty() const {
  for (auto const& thread : _threads)
    if (!thread->done()) return false;
  return true;
}

// ---- sleep and TimeoutGuard ---------------------------------------------------------------------

void sleep(Duration const& duration) {
  // The condition never holds and nothing notifies this local queue, which leaves the duration to
  // end the wait.
  detail::WaitQueue nobody;
  nobody.wait([] { return false; }, duration);
}

TimeoutGuard::TimeoutGuard(Duration const& duration) : _state(std::make_shared<State>()) {
  auto& thread = detail::require_thread("TimeoutGuard");
  _state->thread = &thread;
  _state->duration = duration;
  thread.guards.push_back(_state.get());
  if (!detail::bounded(duration)) return;
  _state->timer = std::make_unique<boost::asio::steady_timer>(thread.scheduler->io);
  _state->timer->expires_after(detail::to_chrono(duration));
  // The handler shares ownership of the state because it can run after the guard is gone.
  // Cancelling cannot recall a completion already queued without an error, hence the alive check.
  _state->timer->async_wait([state = _state](boost::system::error_code const& error) {
    if (error || !state->alive) return;
    state->expired = true;
    detail::interrupt(*state->thread);
  });
}

TimeoutGuard::~TimeoutGuard() {
  _state->alive = false;
  if (_state->timer) _state->timer->cancel();
  auto& guards = _state->thread->guards;
  for (auto it = guards.begin(); it != guards.end(); ++it) {
    if (*it == _state.get()) {
      guards.erase(it);
      break;
    }
  }
}

}  // namespace ravlo
