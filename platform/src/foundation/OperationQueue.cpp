#include "platform/OperationQueue.h"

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
      wake.wait(lock, [&] { return stopping || (!suspended && !pending.empty()); });
      if (stopping) break;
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
  std::shared_ptr<Operation> running;
  bool suspended = false;
  bool stopping = false;
  ExceptionHandler exceptionHandler;
  std::thread thread;
  std::thread::id threadId;
};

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

bool OperationQueue::isCurrent() const { return std::this_thread::get_id() == worker_->threadId; }

void OperationQueue::setExceptionHandler(ExceptionHandler handler) {
  std::lock_guard lock(worker_->mutex);
  worker_->exceptionHandler = std::move(handler);
}

}  // namespace platform
