#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// The main thread is the one that made the QCoreApplication. False on every
// thread while no application exists.
bool isMainThread();

// Runs fn on the main thread, later, in the order of the calls; callable from any
// thread, including threads Qt did not make. Calls made while no application
// exists are kept and run once one is made and its event loop turns. Calls still
// pending when the application is destroyed are dropped.
void postToMain(std::function<void()> fn);

// A handle on a call queued by postToMainAfter.
class DelayedCall {
 public:
  class State;

  DelayedCall() = default;
  explicit DelayedCall(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Any thread. Returns true when the call was still pending; once cancel
  // returns the call never starts, and a run in progress on another thread has
  // finished.
  bool cancel() const;
  bool isPending() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<State> state_;
};

// Runs fn once after `delay`, through the process-wide clock (on the main thread
// with the system clock). `owner` groups calls for cancelDelayedCalls; it is only
// compared, never dereferenced.
DelayedCall postToMainAfter(std::chrono::milliseconds delay, std::function<void()> fn,
                            const void* owner = nullptr);

// Cancels every pending delayed call of `owner` (nullptr cancels nothing), with
// DelayedCall::cancel's guarantee for each; any thread. An object that queued
// calls with itself as owner calls this in its destructor. Returns how many calls
// were cancelled.
std::size_t cancelDelayedCalls(const void* owner);

}  // namespace platform
