/*
 * Drives platform::OperationQueue through ordering, suspension, cancellation, exceptions,
 * destruction and repeating timers. Where the timing matters, a test parks the queue's thread
 * inside a Blocker, changes the queue from outside, then releases the body and looks at the
 * outcome. Journal bodies record which operations ran, and the waits with time-outs bring the main
 * thread back in step before results are read. A Blocker serves a single operation, and the queue
 * cannot drain until it is released.
 */
#include <gtest/gtest.h>
#include <platform/ManualClock.h>
#include <platform/OperationQueue.h>
#include <test_wait/WaitUntil.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace std::chrono_literals;
using platform::Operation;
using platform::OperationQueue;
using test_wait::waitUntil;

namespace {

// The operations run on the queue's own thread: a wait for them leaves the main thread's event
// loop alone.
void yieldToTheQueue() { std::this_thread::yield(); }

// Polls with a zero wait, so it does not block and leaves the value in the future for a later
// get().
template <typename T>
bool isReady(std::future<T> const& future) {
  return future.wait_for(0s) == std::future_status::ready;
}

// Holds the queue's thread inside a body until released.
class Blocker {
 public:
  // The closure points at this Blocker, which must outlive the run. The body can run once: a
  // second set_value on the same promise throws std::future_error.
  OperationQueue::Body body() {
    return [this](Operation& operation) {
      entered_.set_value();
      released_.wait();
      // Read after the release, so a cancellation made while the body was held shows up here.
      sawCancelled = operation.isCancelled();
    };
  }
  // Once this holds, the operation is running and whatever is added next stays pending until
  // release(). Without this step a test could act before the queue's thread had picked the
  // operation up.
  bool waitEntered() {
    return waitUntil([&] { return isReady(enteredFuture_); }, 10s, "the operation starts", yieldToTheQueue);
  }
  // Call it once per Blocker, since the promise takes one value. It may come before the body
  // reaches its wait, which then returns at once.
  void release() { release_.set_value(); }

  // Atomic because the queue's thread writes it and the test's thread reads it.
  std::atomic<bool> sawCancelled{false};

 private:
  // Each future is initialised from the promise above it, and members are initialised in
  // declaration order, so every promise must stay ahead of its future.
  std::promise<void> entered_;
  std::future<void> enteredFuture_ = entered_.get_future();
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

// Records the labels of the operations that ran, in order.
class Journal {
 public:
  // The label is copied into the closure, while the journal is held by pointer and must still
  // exist when the operation runs.
  OperationQueue::Body body(std::string label) {
    return [this, label](Operation&) {
      std::lock_guard lock(mutex_);
      labels_.push_back(label);
    };
  }
  // Copies under the lock, so the caller compares a list that a running operation can no longer
  // change.
  std::vector<std::string> labels() const {
    std::lock_guard lock(mutex_);
    return labels_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> labels_;
};

std::vector<std::string> labelsOf(const std::vector<std::shared_ptr<Operation>>& operations) {
  std::vector<std::string> labels;
  for (auto const& operation : operations) labels.push_back(operation->label());
  return labels;
}

}  // namespace

// Every body raises the counter on entry and lowers it on exit. Were two bodies inside together,
// the second would read 2 and count an overlap.
TEST(OperationQueue, runsOneOperationAtATimeInQueueOrderOnItsOwnThread) {
  OperationQueue queue("StateManagerQueue");
  EXPECT_EQ(queue.name(), "StateManagerQueue");
  EXPECT_FALSE(queue.isCurrent());
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> offQueue{0};
  std::vector<int> order;  // written by the queue's thread only
  for (int i = 0; i < 100; ++i) {
    queue.addOperation([&, i](Operation&) {
      if (++inside > 1) ++overlaps;
      if (!queue.isCurrent()) ++offQueue;
      order.push_back(i);
      --inside;
    });
  }
  // Must succeed before the vector is read: it has no lock, and the finished wait is what
  // separates the queue's writes from the reads below.
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(offQueue, 0);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(queue.operationCount(), 0u);
}

// Holding the first operation freezes the queue in a known state: one running, two pending.
// Otherwise the empty bodies could be gone before the list is read.
TEST(OperationQueue, snapshotListsTheRunningOperationThenThePendingOnes) {
  OperationQueue queue("snapshot");
  Blocker blocker;
  auto running = queue.addOperation(blocker.body(), "running");
  ASSERT_TRUE(blocker.waitEntered());
  auto second = queue.addOperation([](Operation&) {}, "second");
  queue.addOperation([](Operation&) {}, "third");

  EXPECT_EQ(labelsOf(queue.operations()), (std::vector<std::string>{"running", "second", "third"}));
  // The running operation counts too, hence 3 and not 2.
  EXPECT_EQ(queue.operationCount(), 3u);
  EXPECT_EQ(running->state(), Operation::State::running);
  EXPECT_EQ(second->state(), Operation::State::pending);

  blocker.release();
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
  EXPECT_TRUE(running->isFinished());
  EXPECT_TRUE(second->isFinished());
  EXPECT_TRUE(queue.operations().empty());
}

TEST(OperationQueue, suspendedQueueFinishesTheRunningOperationAndStartsNoOther) {
  OperationQueue queue("suspend");
  Journal journal;
  Blocker blocker;
  queue.addOperation(blocker.body(), "running");
  ASSERT_TRUE(blocker.waitEntered());
  // Suspended while the body is still held, so a and b are added to a queue that may not start
  // them.
  queue.setSuspended(true);
  EXPECT_TRUE(queue.isSuspended());
  queue.addOperation(journal.body("a"));
  queue.addOperation(journal.body("b"));
  blocker.release();

  // This wait is meant to time out. It also gives the released operation time to finish, so the
  // count of 2 below is a and b alone.
  EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished(50ms));
  EXPECT_TRUE(journal.labels().empty());
  EXPECT_EQ(queue.operationCount(), 2u);

  queue.setSuspended(false);
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
  EXPECT_EQ(journal.labels(), (std::vector<std::string>{"a", "b"}));
}

// Cancellation treats the two states differently: a running body only gets a flag, which it has to
// look at itself, while a pending operation leaves the list and counts as finished without having
// run.
TEST(OperationQueue, cancelAllFlagsTheRunningOperationAndDropsThePendingOnes) {
  OperationQueue queue("cancel");
  Journal journal;
  Blocker blocker;
  auto running = queue.addOperation(blocker.body(), "running");
  ASSERT_TRUE(blocker.waitEntered());
  auto pending = queue.addOperation(journal.body("pending"));

  queue.cancelAllOperations();
  EXPECT_TRUE(running->isCancelled());
  EXPECT_TRUE(pending->isCancelled());
  EXPECT_TRUE(pending->isFinished());
  EXPECT_EQ(labelsOf(queue.operations()), (std::vector<std::string>{"running"}));

  queue.addOperation(journal.body("after"));  // the queue goes on
  blocker.release();
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
  EXPECT_TRUE(blocker.sawCancelled);
  EXPECT_EQ(journal.labels(), (std::vector<std::string>{"after"}));
}

TEST(OperationQueue, cancelledPendingOperationIsSkipped) {
  OperationQueue queue("skip");
  Journal journal;
  // Suspending first keeps b pending until cancel() reaches it; on a live queue it might already
  // have run.
  queue.setSuspended(true);
  queue.addOperation(journal.body("a"));
  auto skipped = queue.addOperation(journal.body("b"));
  queue.addOperation(journal.body("c"));
  skipped->cancel();
  queue.setSuspended(false);
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
  EXPECT_EQ(journal.labels(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(skipped->isFinished());
}

TEST(OperationQueue, exceptionEscapingABodyIsReportedAndTheQueueGoesOn) {
  OperationQueue queue("throws");
  std::vector<std::pair<std::string, std::string>> reports;  // queue thread only
  // The handler runs on the queue's thread, so the reports need no lock as long as they are read
  // after the wait.
  queue.setExceptionHandler([&](const Operation& operation, std::exception_ptr error) {
    EXPECT_TRUE(queue.isCurrent());
    try {
      // Rethrowing is how the type is recovered from an exception_ptr. The int thrown by the
      // second operation is no std::exception and needs its own catch clause.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reports.emplace_back(operation.label(), e.what());
    } catch (int code) {
      reports.emplace_back(operation.label(), std::to_string(code));
    }
  });
  Journal journal;
  queue.addOperation([](Operation&) { throw std::runtime_error("core went away"); }, "first");
  queue.addOperation([](Operation&) { throw 42; }, "second");
  auto third = queue.addOperation(journal.body("third"));
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{{"first", "core went away"},
                                                                       {"second", "42"}}));
  EXPECT_EQ(journal.labels(), (std::vector<std::string>{"third"}));
}

TEST(OperationQueue, destroyingTheQueueDropsPendingWorkAndWaitsForTheRunningBody) {
  Journal journal;
  Blocker blocker;
  std::atomic<bool> bodyEnded{false};
  auto queue = std::make_unique<OperationQueue>("destroy");
  // Wraps the blocker's body so that the flag is set after the release, as the last step of the
  // operation.
  auto running = queue->addOperation([&](Operation& operation) {
    blocker.body()(operation);
    bodyEnded = true;
  });
  ASSERT_TRUE(blocker.waitEntered());
  queue->addOperation(journal.body("never"));
  // Destruction waits for the running body, and the main thread is the one that releases it.
  // Resetting the queue here on the main thread would therefore deadlock.
  std::thread destroyer([&] { queue.reset(); });
  // The cancelled flag shows that destruction has begun while the body is still held. Releasing
  // earlier could let the body end, and the pending operation start, before the destructor was
  // entered.
  ASSERT_TRUE(waitUntil([&] { return running->isCancelled(); }, 10s, "the running operation is cancelled",
                        yieldToTheQueue));
  blocker.release();
  destroyer.join();
  // The join returns after reset() does, so a true flag here means the destructor waited for the
  // body to end.
  EXPECT_TRUE(bodyEnded);
  EXPECT_TRUE(blocker.sawCancelled);
  EXPECT_TRUE(journal.labels().empty());
}

// A body may hold the last reference to its queue's owner (a manager dropped at
// sign-out): the queue is then destroyed on its own thread.
TEST(OperationQueue, lastOwnerReleasedInsideABodyEndsTheQueueCleanly) {
  struct Owner {
    OperationQueue queue{"owner"};
  };
  auto owner = std::make_shared<Owner>();
  std::promise<bool> done;
  std::promise<void> released;
  owner->queue.addOperation(
      [keep = owner, &done, released = released.get_future().share()](Operation&) mutable {
        // Holds the body until the test has dropped its own reference, so that the reset below is
        // the one that ends the owner.
        released.wait();
        // Taken before the reset, because the queue may not be touched through keep afterwards.
        bool const wasCurrent = keep->queue.isCurrent();
        EXPECT_FALSE(keep->queue.waitUntilAllOperationsAreFinished(10s));  // cannot wait for itself
        keep.reset();
        done.set_value(wasCurrent);
      });
  // Must come before the release; in the other order the owner could be destroyed on the main
  // thread instead.
  owner.reset();
  released.set_value();
  auto result = done.get_future();
  ASSERT_TRUE(waitUntil([&] { return isReady(result); }, 10s, "the operation ends", yieldToTheQueue));
  EXPECT_TRUE(result.get());
}

// With the system clock the queue's thread keeps its timers: each tick runs there, never beside an
// operation, and the ticks missed while a body held the thread all come once it ends. The system
// clock runs on real time, so the test waits for it.
TEST(OperationQueueTimer, ticksRunOnTheQueuesThreadBetweenOperationsAndNoneIsLost) {
  OperationQueue queue("ticks");
  std::promise<std::thread::id> queueThread;
  queue.addOperation([&](Operation&) { queueThread.set_value(std::this_thread::get_id()); });
  // Blocks until the first operation has run, which gives the thread id that each tick is compared
  // with.
  auto const threadOfQueue = queueThread.get_future().get();

  Blocker blocker;
  std::atomic<bool> bodyRunning{false};
  queue.addOperation([&](Operation& operation) {
    // Set and cleared on the queue's thread around the held body, so a tick would see it true only
    // by running while the body is still in progress.
    bodyRunning = true;
    blocker.body()(operation);
    bodyRunning = false;
  });
  ASSERT_TRUE(blocker.waitEntered());
  std::atomic<int> ticks{0};
  std::atomic<int> wrongThread{0};
  std::atomic<int> besideABody{0};
  auto timer = queue.repeating(5ms, [&] {
    if (std::this_thread::get_id() != threadOfQueue) ++wrongThread;
    if (bodyRunning) ++besideABody;
    ++ticks;
  });
  // Taken after the timer was started, so the division gives a lower bound on the ticks due. A
  // hold of 43 ms gives 43 / 5 = 8 whole periods.
  auto const held = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(ticks, 0);  // the thread is busy: the ticks wait
  auto const missed = (std::chrono::steady_clock::now() - held) / 5ms;
  std::promise<int> ticksBeforeNext;
  queue.addOperation([&](Operation&) { ticksBeforeNext.set_value(ticks); });
  blocker.release();
  // Every tick missed comes before the operation queued behind the body.
  auto before = ticksBeforeNext.get_future();
  ASSERT_TRUE(
      waitUntil([&] { return isReady(before); }, 10s, "the operation behind the body runs", yieldToTheQueue));
  EXPECT_GE(before.get(), missed);
  // Two ticks beyond this count show that the timer keeps running after it has caught up.
  int const caughtUp = ticks;
  ASSERT_TRUE(waitUntil([&] { return ticks >= caughtUp + 2; }, 10s, "the ticks go on", yieldToTheQueue));
  EXPECT_TRUE(timer.isActive());
  EXPECT_TRUE(timer.stop());
  // Sampled after stop(), so a tick that came just before the stop is included. The sleep then
  // covers four periods in which the count must not move.
  int const atStop = ticks;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks, atStop);
  EXPECT_FALSE(timer.isActive());
  EXPECT_EQ(wrongThread, 0);
  EXPECT_EQ(besideABody, 0);
}

TEST(OperationQueueTimer, aSuspendedQueueHoldsItsTicksAndItsEndEndsTheTimer) {
  auto queue = std::make_unique<OperationQueue>("held ticks");
  queue->setSuspended(true);
  // The use count tells whether the callback still exists: its copy makes it 2, and it falls back
  // to 1 when the callback is destroyed.
  auto held = std::make_shared<int>(0);
  std::atomic<int> ticks{0};
  auto timer = queue->repeating(2ms, [&ticks, held] { ++ticks; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks, 0);
  queue->setSuspended(false);
  ASSERT_TRUE(waitUntil([&] { return ticks >= 5; }, 10s, "five ticks run", yieldToTheQueue));
  // The timer handle outlives the queue here and must still answer isActive().
  queue.reset();
  EXPECT_FALSE(timer.isActive());
  EXPECT_EQ(held.use_count(), 1);  // what the callback held is released with the queue
}

// Under another clock (a test's manual clock) the ticks follow that clock, on the thread that
// advances it.
TEST(OperationQueueTimer, anotherClockDrivesTheTicksOnTheThreadThatAdvancesIt) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  OperationQueue queue("manual");
  // Needs no lock, since the ticks run inside advance() on this thread.
  std::vector<std::thread::id> ticks;
  auto timer = queue.repeating(1s, [&] { ticks.push_back(std::this_thread::get_id()); });
  EXPECT_EQ(clock->pendingTimers(), 1u);
  // Three seconds at a one-second period give three ticks, all run before advance() returns.
  clock->advance(3s);
  EXPECT_EQ(ticks, std::vector<std::thread::id>(3, std::this_thread::get_id()));
  EXPECT_TRUE(timer.stop());
  clock->advance(3s);
  EXPECT_EQ(ticks.size(), 3u);
  EXPECT_EQ(clock->pendingTimers(), 0u);
}
