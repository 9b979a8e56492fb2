#pragma once

#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One unit of work on an OperationQueue. The body receives its operation so that
// it can test isCancelled() while it runs.
class Operation {
 public:
  enum class State { pending, running, finished };

  explicit Operation(std::string label = {}) : label_(std::move(label)) {}
  virtual ~Operation() = default;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  const std::string& label() const { return label_; }
  // Any thread. A pending operation is then skipped; a running one goes on and
  // its body decides what to do.
  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  State state() const { return state_.load(std::memory_order_acquire); }
  bool isFinished() const { return state() == State::finished; }

 private:
  friend class OperationQueue;
  std::string label_;
  std::atomic<bool> cancelled_{false};
  std::atomic<State> state_{State::pending};
};

// A named serial queue with its own thread: operations run one at a time in the
// order in which they were added. It can be suspended (the running operation
// finishes, no further one starts) and resumed, and every pending operation can be
// cancelled at once. Every member is callable from any thread.
//
// An exception escaping a body is caught and handed to the exception handler (on
// the queue's thread); the queue then goes on with the next operation.
//
// Destroying the queue cancels what is pending and waits for the running operation
// to end; when the last owner lets go on the queue's own thread (from inside a
// body), the thread finishes that body and ends on its own. Its timers end with it.
class OperationQueue {
 public:
  using Body = std::function<void(Operation&)>;
  using ExceptionHandler = std::function<void(const Operation&, std::exception_ptr)>;

  explicit OperationQueue(std::string name);
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  const std::string& name() const;

  std::shared_ptr<Operation> addOperation(Body body, std::string label = {});
  // Queues an operation made by the caller (for instance a subclass carrying
  // data). An operation runs on at most one queue, once.
  void addOperation(std::shared_ptr<Operation> operation, Body body);

  // Pending operations and the running one, in queue order (the running one first).
  std::vector<std::shared_ptr<Operation>> operations() const;
  std::size_t operationCount() const;

  void setSuspended(bool suspended);
  bool isSuspended() const;

  // Cancels the running operation and every pending one; the pending ones are
  // dropped without running.
  void cancelAllOperations();

  // Waits until nothing is pending or running. Returns false on time-out, and at
  // once when called on the queue's own thread.
  bool waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout);

  // True on the queue's thread (inside a body).
  bool isCurrent() const;

  // A repeating timer of the process-wide clock for work that belongs on this queue. With the
  // system clock, fn runs on the queue's thread between operations and the thread waits for the
  // ticks itself, so that a tick wakes no other thread; a tick that falls due while an operation
  // runs, or while the queue is suspended, comes as soon as the thread is free again, once for
  // every interval missed. Another clock (a test's manual clock) runs fn as it runs its own
  // timers, on the thread that advances it. The handle is a Clock's: stop() from any thread, and
  // the queue's destruction, end the timer.
  Timer repeating(Duration interval, std::function<void()> fn);

  // Replaces the handler of exceptions escaping a body; nullptr restores the
  // default, which writes a warning through Qt's message handler.
  void setExceptionHandler(ExceptionHandler handler);

  class Worker;

 private:
  static void setState(Operation& operation, Operation::State state) {
    operation.state_.store(state, std::memory_order_release);
  }

  std::shared_ptr<Worker> worker_;
};

}  // namespace platform
