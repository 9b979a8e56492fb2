/*
 * Checks the ways to run a call on the main thread: at once in posting order, or after a delay on
 * the process clock with a handle and an optional owner to cancel by. Immediate posts need the
 * event loop, which waitUntil turns; the delayed tests mostly install a manual clock and advance
 * it instead. Two tests destroy and remake the application to see what becomes of calls queued or
 * pending across that gap.
 */
#include <gtest/gtest.h>
#include <platform/Clock.h>
#include <platform/MainThread.h>
#include <platform/ManualClock.h>
#include <test_wait/WaitUntil.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace std::chrono_literals;
using test_wait::waitUntil;

TEST(MainThread, postToMainRunsEveryCallOnTheMainThreadInOrderPerThread) {
  constexpr int threads = 4;
  constexpr int callsPerThread = 200;
  std::map<int, std::vector<int>> seen;  // touched on the main thread only
  std::atomic<int> offMain{0};
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      EXPECT_FALSE(platform::isMainThread());
      for (int i = 0; i < callsPerThread; ++i) {
        // The indices are copied because the loop has moved on by the time the call runs; the rest
        // is taken by reference and outlives the wait below.
        platform::postToMain([&, t, i] {
          if (!platform::isMainThread()) ++offMain;
          seen[t].push_back(i);
          // Counted last, so that once the total is reached every list in seen is complete.
          ++done;
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(platform::isMainThread());
  ASSERT_TRUE(waitUntil([&] { return done == threads * callsPerThread; }, 10s, "every posted call runs"));
  EXPECT_EQ(offMain, 0);
  // Order is promised only within one posting thread; how the threads interleave is left open.
  for (auto& [thread, order] : seen) {
    ASSERT_EQ(order.size(), std::size_t(callsPerThread)) << "thread " << thread;
    for (int i = 0; i < callsPerThread; ++i) EXPECT_EQ(order[i], i) << "thread " << thread;
  }
}

// A call that turns a nested event loop (a modal dialog) lets the calls after it run there, in
// the order they were posted: the one queued before it first, then the one it posted.
TEST(MainThread, aNestedEventLoopKeepsThePostingOrder) {
  std::vector<char> order;
  bool nested_done = false;
  platform::postToMain([&] {
    order.push_back('a');
    platform::postToMain([&] { order.push_back('c'); });
    EXPECT_TRUE(waitUntil([&] { return order.size() == 3; }, 10s, "the nested loop runs the calls after it"));
    nested_done = true;
  });
  // Queued before the event loop turns, so the queue holds a and b by the time a runs and posts c
  // behind them.
  platform::postToMain([&] { order.push_back('b'); });
  ASSERT_TRUE(waitUntil([&] { return nested_done; }, 10s, "the call with the nested loop returns"));
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

TEST(MainThread, postToMainDoesNotRunTheCallBeforeReturning) {
  bool ran = false;
  platform::postToMain([&] { ran = true; });
  // Even a call posted from the main thread itself is queued rather than run in place.
  EXPECT_FALSE(ran);
  EXPECT_TRUE(waitUntil([&] { return ran; }, 10s, "the posted call runs"));
}

TEST(MainThread, callsPostedWithoutAnApplicationRunOnceOneIsMade) {
  platform::test::destroyApplication();
  // Without an application no thread counts as the main one, not even this one.
  EXPECT_FALSE(platform::isMainThread());
  std::vector<int> order;
  platform::postToMain([&] { order.push_back(1); });
  // Joined before the application is made, so the second call is surely queued after the first and
  // before the third.
  std::thread([&] { platform::postToMain([&] { order.push_back(2); }); }).join();
  platform::test::createApplication();
  platform::postToMain([&] { order.push_back(3); });
  EXPECT_TRUE(platform::isMainThread());
  ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }, 10s, "the three posted calls run"));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Timers that can no longer fire let go of what their callbacks hold.
TEST(MainThread, delayedCallsPendingWhenTheApplicationEndsAreReleased) {
  // Only its address matters: it is the key under which delayed calls are grouped and cancelled.
  int owner = 0;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  auto call = platform::postToMainAfter(
      1h, [held] {}, &owner);
  auto timer = platform::systemClock()->repeating(1h, [held] {});
  // From here on the two callbacks hold the only references, so watch expires exactly when both
  // have been released.
  held.reset();
  platform::test::destroyApplication();
  // Makes the application again, which the tests that follow need for their event loop.
  platform::test::createApplication();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(call.isPending());
  EXPECT_FALSE(timer.isActive());
  EXPECT_EQ(platform::cancelDelayedCalls(&owner), 0u);
}

class DelayedCalls : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  // Declared after clock, which it is built from, and so destroyed before it.
  platform::ScopedClock scoped{clock};
};

TEST_F(DelayedCalls, runInDueOrderWhenTheirTimeComes) {
  std::vector<std::string> ran;
  platform::postToMainAfter(500ms, [&] { ran.push_back("500"); });
  platform::postToMainAfter(100ms, [&] { ran.push_back("100"); });
  // Due at the same time as the first call, so it must run after it: ties keep the posting order.
  platform::postToMainAfter(500ms, [&] { ran.push_back("500 again"); });
  platform::postToMainAfter(0ms, [&] { ran.push_back("0"); });

  clock->advance(99ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"0"}));
  clock->advance(1ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"0", "100"}));
  clock->advance(400ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"0", "100", "500", "500 again"}));
  clock->advance(1h);
  EXPECT_EQ(ran.size(), 4u);
}

TEST_F(DelayedCalls, cancellingTheHandleStopsTheCallAndReportsWhetherItWasPending) {
  int ran = 0;
  auto call = platform::postToMainAfter(10ms, [&] { ++ran; });
  EXPECT_TRUE(call.isPending());
  // cancel() answers true only while the call was still pending; a second cancel, or one after the
  // call ran, answers false.
  EXPECT_TRUE(call.cancel());
  EXPECT_FALSE(call.isPending());
  EXPECT_FALSE(call.cancel());
  clock->advance(1s);
  EXPECT_EQ(ran, 0);

  auto fired = platform::postToMainAfter(10ms, [&] { ++ran; });
  clock->advance(10ms);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(fired.isPending());
  EXPECT_FALSE(fired.cancel());
}

TEST_F(DelayedCalls, cancelDelayedCallsDropsOnlyThatOwnersPendingCalls) {
  int owner = 0;
  int other = 0;
  std::vector<std::string> ran;
  platform::postToMainAfter(
      10ms, [&] { ran.push_back("owner 10"); }, &owner);
  platform::postToMainAfter(
      20ms, [&] { ran.push_back("owner 20"); }, &owner);
  platform::postToMainAfter(
      30ms, [&] { ran.push_back("owner 30"); }, &owner);
  platform::postToMainAfter(
      20ms, [&] { ran.push_back("other"); }, &other);
  platform::postToMainAfter(20ms, [&] { ran.push_back("nobody"); });

  clock->advance(10ms);
  std::size_t cancelled = 0;
  // Cancelling is allowed from any thread; joining makes the count readable here.
  std::thread([&] { cancelled = platform::cancelDelayedCalls(&owner); }).join();
  EXPECT_EQ(cancelled, 2u);  // the first one has run already
  EXPECT_EQ(platform::cancelDelayedCalls(&owner), 0u);
  // A null owner matches nothing: the call posted without an owner stays pending and still runs
  // below.
  EXPECT_EQ(platform::cancelDelayedCalls(nullptr), 0u);
  clock->advance(1s);
  EXPECT_EQ(ran, (std::vector<std::string>{"owner 10", "other", "nobody"}));
}

TEST_F(DelayedCalls, aCallMayCancelItsOwnersOtherCalls) {
  int owner = 0;
  std::vector<int> ran;
  platform::postToMainAfter(
      10ms,
      [&] {
        ran.push_back(1);
        // The cancel comes from inside one of the owner's own calls, so it must not wait for that
        // call to end or it would never return. The second call, due at the same 10ms, is dropped
        // before its turn.
        platform::cancelDelayedCalls(&owner);
      },
      &owner);
  platform::postToMainAfter(
      10ms, [&] { ran.push_back(2); }, &owner);
  clock->advance(10ms);
  EXPECT_EQ(ran, (std::vector<int>{1}));
}

// A cancel from another thread while the call runs returns only after the call has
// ended, so an owner may cancel in its destructor and then go away.
TEST_F(DelayedCalls, cancelFromAnotherThreadWaitsForARunningCall) {
  int owner = 0;
  std::promise<void> entered;
  std::atomic<bool> cancelling{false};
  std::atomic<bool> finished{false};
  platform::postToMainAfter(
      1ms,
      [&] {
        entered.set_value();
        while (!cancelling) std::this_thread::yield();
        // Keeps the call running for a while after the other thread moves on to cancel, so that a
        // cancel that did not wait would likely return before finished is set.
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        finished = true;
      },
      &owner);

  bool finishedWhenCancelReturned = false;
  std::thread canceller([&] {
    // Waits until the call is running; a cancel made sooner would simply remove it and test
    // nothing.
    entered.get_future().wait();
    cancelling = true;
    platform::cancelDelayedCalls(&owner);
    finishedWhenCancelReturned = finished;
  });
  // Runs the call on this thread, and returns only once the other thread has set cancelling.
  clock->advance(1ms);
  canceller.join();
  EXPECT_TRUE(finishedWhenCancelReturned);
}

TEST(DelayedCallsOnAManualClock, callsPendingWhenTheClockGoesAreCancelledAndReleased) {
  int owner = 0;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  platform::DelayedCall call;
  {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    // The handle lives outside the block, so it can still be asked about the call after the clock
    // is gone.
    call = platform::postToMainAfter(
        10ms, [held] {}, &owner);
    held.reset();
    EXPECT_FALSE(watch.expired());
  }
  // Leaving the block drops the scoped clock and then the last local reference to the manual one,
  // which must release the callback without running it.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(call.isPending());
  EXPECT_EQ(platform::cancelDelayedCalls(&owner), 0u);
}
