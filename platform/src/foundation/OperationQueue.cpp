#include "platform/OperationQueue.h"

#include "foundation/GuardedCallback.h"

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace platform {

namespace {

void warnAboutException(const Operation& operation, std::exception_ptr error, const std::string& queue) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  qWarning("operation queue %s: operation \"%s\" ended with an exception: %s", queue.c_str(),
           operation.label().c_str(), what.c_str());
}

}  // namespace

// A timer whose ticks the queue's thread waits for and runs itself (see OperationQueue::repeating).
// The worker keeps it in its list until it is stopped or the queue ends.
struct QueueTimer final : Timer::Control {
  QueueTimer(std::weak_ptr<OperationQueue::Worker> worker, Duration interval, std::function<void()> fn)
      : worker(std::move(worker)),
        interval(std::max(interval, Duration(1))),
        due(std::chrono::steady_clock::now() + this->interval),
        callback(std::move(fn)) {}

  bool stop() override;
  bool isActive() const override { return callback.isOpen(); }

  std::weak_ptr<OperationQueue::Worker> const worker;
  Duration const interval;
  std::chrono::steady_clock::time_point due;  // guarded by the worker's mutex
  detail::GuardedCallback<> callback;
};

// The queue's state, shared by the owner and the thread: when the owner goes away
// on the thread itself, the thread keeps it alive until it ends.
class OperationQueue::Worker {
 public:
  struct Entry {
    std::shared_ptr<Operation> operation;
    Body body;
  };

  explicit Worker(std::string name) : name(std::move(name)) {}

  void run() {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) break;
      if (!suspended && runDueTimer(lock)) continue;
      if (suspended || pending.empty()) {
        waitForWork(lock);
        continue;
      }
      Entry entry = std::move(pending.front());
      pending.pop_front();
      if (entry.operation->isCancelled()) {
        setState(*entry.operation, Operation::State::finished);
        notifyIfIdle();
        lock.unlock();
        entry = {};  // releases what the body captured, outside the lock
        lock.lock();
        continue;
      }
      running = entry.operation;
      setState(*entry.operation, Operation::State::running);
      auto const onException = exceptionHandler;
      lock.unlock();

      try {
        entry.body(*entry.operation);
      } catch (...) {
        report(onException, *entry.operation, std::current_exception());
      }
      setState(*entry.operation, Operation::State::finished);
      // What the body captured may own this queue: release it with no lock held.
      entry = {};

      lock.lock();
      running.reset();
      notifyIfIdle();
    }
  }

  // Sleeps until woken or until the next tick of a timer falls due: the wait is the timer.
  void waitForWork(std::unique_lock<std::mutex>& lock) {
    if (suspended || timers.empty()) {
      wake.wait(lock);
      return;
    }
    auto next = timers.front()->due;
    for (auto const& timer : timers) next = std::min(next, timer->due);
    wake.wait_until(lock, next);
  }

  // Runs the ticks of the first timer that is due, if any (with the lock released while they run);
  // returns whether one was due. The thread takes due ticks before the next operation, so a poll
  // a tick queues comes after the work queued before the tick fell due.
  bool runDueTimer(std::unique_lock<std::mutex>& lock) {
    if (timers.empty()) return false;
    auto const now = std::chrono::steady_clock::now();
    auto found = std::find_if(timers.begin(), timers.end(), [&](auto const& t) { return t->due <= now; });
    if (found == timers.end()) return false;
    std::shared_ptr<QueueTimer> timer = *found;
    // Ticks are not merged: every interval that passed while the thread was busy gets its call.
    auto const missed = (now - timer->due) / timer->interval + 1;
    timer->due += missed * timer->interval;
    auto const onException = exceptionHandler;
    lock.unlock();
    for (auto n = missed; n > 0; --n) {
      try {
        if (!timer->callback.run()) break;
      } catch (...) {
        report(onException, Operation("timer"), std::current_exception());
      }
    }
    timer.reset();
    lock.lock();
    return true;
  }

  void report(const ExceptionHandler& handler, const Operation& operation, std::exception_ptr error) {
    try {
      if (handler)
        handler(operation, error);
      else
        warnAboutException(operation, error, name);
    } catch (...) {
      warnAboutException(operation, std::current_exception(), name);
    }
  }

  void notifyIfIdle() {
    if (pending.empty() && !running) idle.notify_all();
  }

  void cancelAllLocked() {
    for (auto& entry : pending) {
      entry.operation->cancel();
      setState(*entry.operation, Operation::State::finished);
    }
    if (running) running->cancel();
  }

  std::string const name;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Entry> pending;
  std::vector<std::shared_ptr<QueueTimer>> timers;
  std::shared_ptr<Operation> running;
  bool suspended = false;
  bool stopping = false;
  ExceptionHandler exceptionHandler;
  std::thread thread;
  std::thread::id threadId;
};

bool QueueTimer::stop() {
  bool const wasActive = callback.close();
  if (auto queue = worker.lock()) {
    std::lock_guard lock(queue->mutex);
    std::erase_if(queue->timers, [&](auto const& timer) { return timer.get() == this; });
  }
  return wasActive;
}

OperationQueue::OperationQueue(std::string name) : worker_(std::make_shared<Worker>(std::move(name))) {
  std::lock_guard lock(worker_->mutex);
  worker_->thread = std::thread([worker = worker_] { worker->run(); });
  worker_->threadId = worker_->thread.get_id();
}

OperationQueue::~OperationQueue() {
  std::deque<Worker::Entry> dropped;
  {
    std::lock_guard lock(worker_->mutex);
    worker_->cancelAllLocked();
    dropped.swap(worker_->pending);
    worker_->stopping = true;
    worker_->wake.notify_all();
    worker_->idle.notify_all();
  }
  dropped.clear();
  if (isCurrent())
    worker_->thread.detach();
  else
    worker_->thread.join();
  std::vector<std::shared_ptr<QueueTimer>> timers;
  {
    std::lock_guard lock(worker_->mutex);
    timers.swap(worker_->timers);
  }
  for (auto const& timer : timers) timer->callback.close();
}

const std::string& OperationQueue::name() const { return worker_->name; }

std::shared_ptr<Operation> OperationQueue::addOperation(Body body, std::string label) {
  auto operation = std::make_shared<Operation>(std::move(label));
  addOperation(operation, std::move(body));
  return operation;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation, Body body) {
  std::lock_guard lock(worker_->mutex);
  worker_->pending.push_back({std::move(operation), std::move(body)});
  worker_->wake.notify_one();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard lock(worker_->mutex);
  std::vector<std::shared_ptr<Operation>> result;
  result.reserve(worker_->pending.size() + 1);
  if (worker_->running) result.push_back(worker_->running);
  for (auto const& entry : worker_->pending) result.push_back(entry.operation);
  return result;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(worker_->mutex);
  return worker_->pending.size() + (worker_->running ? 1 : 0);
}

void OperationQueue::setSuspended(bool suspended) {
  std::lock_guard lock(worker_->mutex);
  worker_->suspended = suspended;
  worker_->wake.notify_one();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(worker_->mutex);
  return worker_->suspended;
}

void OperationQueue::cancelAllOperations() {
  std::deque<Worker::Entry> dropped;
  std::lock_guard lock(worker_->mutex);
  worker_->cancelAllLocked();
  dropped.swap(worker_->pending);
  worker_->notifyIfIdle();
  // `dropped` is released after the lock (declared before it).
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout) {
  if (isCurrent()) return false;
  // A year stands for "no limit" without overflowing the deadline.
  auto const deadline = std::chrono::steady_clock::now() +
                        std::min<std::chrono::milliseconds>(timeout, std::chrono::hours(24 * 365));
  std::unique_lock lock(worker_->mutex);
  return worker_->idle.wait_until(
      lock, deadline, [&] { return worker_->stopping || (worker_->pending.empty() && !worker_->running); });
}

Timer OperationQueue::repeating(Duration interval, std::function<void()> fn) {
  // The system clock's time is the steady clock, which the thread can wait on itself.
  auto clock = platform::clock();
  if (clock != systemClock()) return clock->repeating(interval, std::move(fn));
  auto timer = std::make_shared<QueueTimer>(worker_, interval, std::move(fn));
  std::lock_guard lock(worker_->mutex);
  worker_->timers.push_back(timer);
  worker_->wake.notify_one();  // the thread may be asleep until a later tick, or for good
  return Timer(timer);
}

bool OperationQueue::isCurrent() const { return std::this_thread::get_id() == worker_->threadId; }

void OperationQueue::setExceptionHandler(ExceptionHandler handler) {
  std::lock_guard lock(worker_->mutex);
  worker_->exceptionHandler = std::move(handler);
}

}  // namespace platform
