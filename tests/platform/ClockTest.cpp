/*
 * Checks the manual clock, whose timers fire only inside advance(), and the system clock, whose
 * timers need a running event loop and fire on the main thread. The manual tests share a fixture
 * that logs each firing with its time since the start, so order and due time are compared
 * together. Other tests cover UTC conversion, swapping the process clock, and delays too long for
 * one QTimer.
 */
#include <gtest/gtest.h>
#include <platform/Clock.h>
#include <platform/MainThread.h>
#include <platform/ManualClock.h>
#include <test_wait/WaitUntil.h>

#include <QCoreApplication>
#include <QTimeZone>
#include <QTimer>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace std::chrono_literals;
using platform::Duration;
using test_wait::waitUntil;

// Not in an anonymous namespace: the tests below derive from the fixture.
struct Firing {
  std::string timer;
  Duration at;  // since the test's start
  friend bool operator==(const Firing&, const Firing&) = default;
};

// Lets a failed comparison print firings in readable form, such as "a@30ms".
std::ostream& operator<<(std::ostream& out, const Firing& firing) {
  return out << firing.timer << "@" << firing.at.count() << "ms";
}

class ManualClockTest : public ::testing::Test {
 protected:
  // Makes a callback that logs the timer's name with the clock's time at the moment it runs, not
  // the time it was made.
  std::function<void()> record(std::string timer) {
    return [this, timer] {
      firings.push_back({timer, std::chrono::duration_cast<Duration>(clock.now() - start)});
    };
  }

  platform::ManualClock clock;
  // Initialised from clock, so it must stay declared after it.
  platform::TimePoint const start = clock.now();
  std::vector<Firing> firings;
};

TEST_F(ManualClockTest, firesDueTimersInDueOrderReadingTheirDueTime) {
  // The returned handle is dropped here and the timer still fires, so a handle is needed only to
  // stop or query a timer.
  clock.singleShot(30ms, record("a"));
  auto every = clock.repeating(20ms, record("every 20"));
  clock.singleShot(20ms, record("b"));  // same due time as the first tick, made later
  // A negative delay counts as due now: it fires at 0ms, ahead of the rest.
  clock.singleShot(-5ms, record("negative"));

  clock.advance(50ms);
  EXPECT_EQ(firings,
            (std::vector<Firing>{
                {"negative", 0ms}, {"every 20", 20ms}, {"b", 20ms}, {"a", 30ms}, {"every 20", 40ms}}));
  EXPECT_EQ(clock.now() - start, 50ms);

  firings.clear();
  // The clock stands at 50ms and the next tick is due at 60ms, so 9ms brings nothing and one more
  // brings the tick.
  clock.advance(9ms);
  EXPECT_TRUE(firings.empty());
  clock.advance(1ms);
  EXPECT_EQ(firings, (std::vector<Firing>{{"every 20", 60ms}}));
  EXPECT_TRUE(every.isActive());
  EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST_F(ManualClockTest, stoppedTimersNeverFireAgain) {
  auto once = clock.singleShot(10ms, record("once"));
  EXPECT_TRUE(once.stop());
  EXPECT_FALSE(once.isActive());
  EXPECT_FALSE(once.stop());

  // Declared before the callback is made, so that the callback can stop its own timer through the
  // reference.
  platform::Timer every;
  int ticks = 0;
  every = clock.repeating(10ms, [&] {
    if (++ticks == 3) every.stop();
  });
  // One second would hold 100 ticks; the stop inside the third must end the series within this
  // same advance.
  clock.advance(1s);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(firings.empty());
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // A single shot that has fired is no longer active, and stopping it reports false just as a
  // second stop does.
  auto fired = clock.singleShot(1ms, record("fired"));
  clock.advance(1ms);
  EXPECT_FALSE(fired.isActive());
  EXPECT_FALSE(fired.stop());
}

TEST_F(ManualClockTest, timersMadeByACallbackFireInTheSameAdvanceWhenDue) {
  clock.singleShot(10ms, [&] {
    record("outer")();
    // Delays made inside a callback count from its due time, 10ms, not from the end of the advance
    // at 20ms. So this one fires at 15ms, and the 100ms one at 110ms, in the next advance.
    clock.singleShot(5ms, record("inner 5"));
    clock.singleShot(0ms, record("inner 0"));
    clock.singleShot(100ms, record("inner 100"));
  });
  clock.advance(20ms);
  EXPECT_EQ(firings, (std::vector<Firing>{{"outer", 10ms}, {"inner 0", 10ms}, {"inner 5", 15ms}}));
  clock.advance(90ms);
  EXPECT_EQ(firings.back(), (Firing{"inner 100", 110ms}));
}

TEST_F(ManualClockTest, wallClockStartsFixedAndMovesWithTime) {
  QDateTime const newYear(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
  EXPECT_EQ(clock.currentDateTime(), newYear);
  clock.advance(90s);
  EXPECT_EQ(clock.currentDateTime(), newYear.addSecs(90));

  QDateTime const later(QDate(2030, 6, 1), QTime(12, 0), QTimeZone::utc());
  clock.setCurrentDateTime(later);
  clock.advance(1500ms);
  EXPECT_EQ(clock.currentDateTime(), later.addMSecs(1500));
  // Setting the date leaves the steady time alone: 90000ms and 1500ms have passed, whatever the
  // wall clock was set to.
  EXPECT_EQ(clock.now() - start, 91500ms);
}

TEST(ClockUtc, bothClocksGiveTheSameInstantInUtc) {
  platform::ManualClock manual;
  // Noon at five hours ahead of UTC is 07:00 in UTC.
  manual.setCurrentDateTime(QDateTime(QDate(2030, 6, 1), QTime(12, 0), QTimeZone(3600 * 5)));
  EXPECT_EQ(manual.currentDateTimeUtc().timeSpec(), Qt::UTC);
  EXPECT_EQ(manual.currentDateTimeUtc(), QDateTime(QDate(2030, 6, 1), QTime(7, 0), QTimeZone::utc()));

  auto const system = platform::systemClock();
  // The real clock keeps moving, so the UTC reading is checked to lie between two readings taken
  // around it.
  auto const before = system->currentDateTime().toMSecsSinceEpoch();
  auto const utc = system->currentDateTimeUtc();
  auto const after = system->currentDateTime().toMSecsSinceEpoch();
  EXPECT_EQ(utc.timeSpec(), Qt::UTC);
  EXPECT_GE(utc.toMSecsSinceEpoch(), before);
  EXPECT_LE(utc.toMSecsSinceEpoch(), after);
}

TEST(ClockSlot, scopedClockReplacesAndRestoresTheProcessClock) {
  auto const system = platform::clock();
  EXPECT_EQ(system, platform::systemClock());
  {
    auto manual = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(manual);
    EXPECT_EQ(platform::clock(), manual);
  }
  EXPECT_EQ(platform::clock(), system);
}

// The system clock's timers run on the main thread whichever thread made them.
TEST(SystemClock, timersFireOnTheMainThreadAndStopForGood) {
  auto clock = platform::systemClock();
  std::atomic<int> offMain{0};
  // A plain int will do because the callbacks are expected on the main thread; offMain is atomic
  // to count those that are not.
  int shots = 0;
  clock->singleShot(0ms, [&] {
    if (!platform::isMainThread()) ++offMain;
    ++shots;
  });

  platform::Timer fromWorker;
  std::thread([&] {
    fromWorker = clock->singleShot(1ms, [&] {
      if (!platform::isMainThread()) ++offMain;
      ++shots;
    });
  }).join();

  platform::Timer every;
  int ticks = 0;
  every = clock->repeating(1ms, [&] {
    if (!platform::isMainThread()) ++offMain;
    if (++ticks == 3) every.stop();
  });

  bool stoppedRan = false;
  platform::Timer stoppedEarly;
  std::thread([&] {
    stoppedEarly = clock->singleShot(0ms, [&] { stoppedRan = true; });
    // The main thread is blocked in join() and cannot run the shot, so even a 0ms timer is still
    // there to stop.
    EXPECT_TRUE(stoppedEarly.stop());
  }).join();

  ASSERT_TRUE(
      waitUntil([&] { return shots == 2 && ticks == 3; }, 10s, "both single shots and three ticks fire"));
  bool later = false;  // gives a stopped timer time to misfire
  clock->singleShot(5ms, [&] { later = true; });
  ASSERT_TRUE(waitUntil([&] { return later; }, 10s, "the later single shot fires"));
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(stoppedRan);
  EXPECT_EQ(offMain, 0);
  EXPECT_FALSE(fromWorker.isActive());
}

// A QTimer holds at most 2^31-1 ms (about 24.8 days): a longer delay is armed in parts, and a part
// that ends before the due time arms the next one instead of firing.
TEST(SystemClock, delaysLongerThanAQTimerHoldsAreArmedInPartsUntilDue) {
  auto clock = platform::systemClock();
  constexpr int kLongestShot = std::numeric_limits<int>::max();
  // Sixty days are 5184000000ms, more than twice what one QTimer can hold.
  const auto sixtyDays = std::chrono::duration_cast<Duration>(std::chrono::hours(24 * 60));
  for (bool const repeating : {false, true}) {
    SCOPED_TRACE(repeating ? "repeating" : "single shot");
    // Timers that exist already are noted so that the one armed below can be told apart from them.
    const auto before = qApp->findChildren<QTimer*>();
    bool fired = false;
    platform::Timer timer = repeating ? clock->repeating(sixtyDays, [&] { fired = true; })
                                      : clock->singleShot(sixtyDays, [&] { fired = true; });
    QTimer* part = nullptr;
    for (QTimer* candidate : qApp->findChildren<QTimer*>()) {
      if (!before.contains(candidate) && candidate->isActive()) part = candidate;
    }
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->interval(), kLongestShot);

    // The part ends (as it would after 24.8 days) while the delay still has 35 days to run.
    part->start(0);
    // start(0) has set the interval to 0, so seeing the longest interval again proves that a new
    // part was armed. A wrong firing also ends the wait, and the next check reports it.
    ASSERT_TRUE(waitUntil([&] { return fired || part->interval() == kLongestShot; }, 10s,
                          "the part ends and the next part is armed"));
    EXPECT_FALSE(fired);
    EXPECT_TRUE(part->isActive());
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(timer.stop());
  }
}
