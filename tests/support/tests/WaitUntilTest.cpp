/*
 * Checks the waiting helpers: how waitUntil reports a failure, when it ends and what it does
 * between looks, and how the two event loop functions run posted calls and timers.
 */
#include <test_wait/WaitUntil.h>

#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using test_wait::waitUntil;

TEST(WaitUntil, failsNamingWhatNeverHappenedAndTheLimit) {
  int looks = 0;
  auto const result = waitUntil(
      [&] {
        ++looks;
        return false;
      },
      30ms, "the panel shows the people list");
  EXPECT_FALSE(result);
  EXPECT_STREQ(result.message(), "never happened within 30 ms: the panel shows the people list");
  EXPECT_GT(looks, 1);
}

TEST(WaitUntil, endsAsSoonAsTheConditionHolds) {
  int looks = 0;
  EXPECT_TRUE(waitUntil([&] { return ++looks == 3; }, 60s, "the third look"));
  // The count shows that no look follows the one that succeeds.
  EXPECT_EQ(looks, 3);
}

TEST(WaitUntil, runsTheEventLoopBetweenLooks) {
  bool posted = false;
  QObject receiver;
  QMetaObject::invokeMethod(
      &receiver, [&] { posted = true; }, Qt::QueuedConnection);
  bool fired = false;
  QTimer::singleShot(5ms, &receiver, [&] { fired = true; });
  // Nothing else here runs the event loop, so the flags can be set only by the pause waitUntil
  // takes when none is given.
  EXPECT_TRUE(waitUntil([&] { return posted && fired; }, 10s, "the queued call and the timer run"));
}

TEST(WaitUntil, seesWhatAnotherThreadDoes) {
  std::atomic<bool> done = false;
  std::thread worker([&] { done = true; });
  EXPECT_TRUE(waitUntil([&] { return done.load(); }, 10s, "the worker runs"));
  worker.join();
}

TEST(WaitUntil, pausesAsItIsTold) {
  int pauses = 0;
  // The condition fails at 0, 1, 2 and 3, so the given pause runs four times.
  EXPECT_TRUE(waitUntil([&] { return pauses == 4; }, 10s, "four pauses", [&] { ++pauses; }));
  EXPECT_EQ(pauses, 4);
}

TEST(RunPostedEvents, runsPostedCallsAndWhatTheyPost) {
  QObject receiver;
  std::string order;
  QMetaObject::invokeMethod(
      &receiver,
      [&] {
        order += 'a';
        // Posted while the first call runs: a single pass over the calls queued at the start would
        // give only "a".
        QMetaObject::invokeMethod(
            &receiver, [&] { order += 'b'; }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  test_wait::runPostedEvents();
  EXPECT_EQ(order, "ab");
}

TEST(RunEventLoopFor, runsTheEventLoopTheWholeSpan) {
  QObject receiver;
  bool fired = false;
  // Due well inside the 60 ms, so it shows that the loop runs, while the elapsed time shows that
  // the timer does not end the wait early.
  QTimer::singleShot(20ms, &receiver, [&] { fired = true; });
  auto const started = std::chrono::steady_clock::now();
  test_wait::runEventLoopFor(60ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
  EXPECT_TRUE(fired);
}
