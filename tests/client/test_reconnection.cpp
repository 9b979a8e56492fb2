// The waits of a state that cannot reach its service, on a clock the test holds: growing from about
// a second to half a minute with jitter, back to a second after an answer, none once the network
// is back.

#include "Reconnection.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using vorn::detail::Reconnection;
using namespace std::chrono_literals;
using Clock = Reconnection::Clock;

// Fails at `start`, then at each moment an attempt is due, and answers the waits drawn.
std::vector<Clock::duration> waits_in_a_row(Reconnection& reconnection, int count, Clock::time_point start) {
  std::vector<Clock::duration> waits;
  Clock::time_point at = start;
  for (int i = 0; i < count; ++i) {
    Clock::duration const wait = reconnection.failed(at);
    EXPECT_FALSE(reconnection.due(at + wait - 1ms)) << "attempt " << i + 1;
    EXPECT_TRUE(reconnection.due(at + wait)) << "attempt " << i + 1;
    waits.push_back(wait);
    at += wait;
  }
  return waits;
}

TEST(Reconnection, theWaitsGrowFromASecondToHalfAMinuteWithinTheirJitter) {
  struct Bounds {
    int failures;
    Clock::duration shortest, longest;
  };
  Bounds const table[] = {{1, 800ms, 1200ms},  {2, 1600ms, 2400ms},   {3, 3200ms, 4800ms},
                          {4, 6400ms, 9600ms}, {5, 12800ms, 19200ms}, {6, 24s, 30s},
                          {7, 24s, 30s},       {40, 24s, 30s}};
  for (Bounds const& bounds : table) {
    SCOPED_TRACE(bounds.failures);
    EXPECT_EQ(Reconnection::shortest_wait(bounds.failures), bounds.shortest);
    EXPECT_EQ(Reconnection::longest_wait(bounds.failures), bounds.longest);
  }
  // Drawn waits lie within their bounds, and differ between states (the jitter).
  std::set<Clock::rep> first_waits;
  for (int state = 0; state < 50; ++state) {
    Reconnection reconnection;
    std::vector<Clock::duration> const waits = waits_in_a_row(reconnection, 9, Clock::time_point{} + 1h);
    for (size_t i = 0; i < waits.size(); ++i) {
      int const failures = static_cast<int>(i) + 1;
      EXPECT_GE(waits[i], Reconnection::shortest_wait(failures)) << failures;
      EXPECT_LE(waits[i], Reconnection::longest_wait(failures)) << failures;
    }
    first_waits.insert(waits.front().count());
  }
  EXPECT_GT(first_waits.size(), 10u);
}

TEST(Reconnection, anAnswerStartsTheWaitsAgainFromASecond) {
  Reconnection reconnection;
  Clock::time_point const start = Clock::time_point{} + 1h;
  EXPECT_TRUE(reconnection.due(start)) << "nothing failed yet";
  waits_in_a_row(reconnection, 6, start);
  EXPECT_EQ(reconnection.failures(), 6);
  reconnection.reset();
  EXPECT_TRUE(reconnection.due(start));
  Clock::duration const wait = reconnection.failed(start);
  EXPECT_GE(wait, 800ms);
  EXPECT_LE(wait, 1200ms);
}

TEST(Reconnection, theNetworkComingBackMakesTheNextAttemptAtOnce) {
  Reconnection reconnection;
  Clock::time_point const start = Clock::time_point{} + 1h;
  std::vector<Clock::duration> const waits = waits_in_a_row(reconnection, 5, start);
  Clock::time_point const last = start + waits[0] + waits[1] + waits[2] + waits[3];
  ASSERT_FALSE(reconnection.due(last + 1s)) << "a long wait runs";
  reconnection.network_back();
  EXPECT_TRUE(reconnection.due(last + 1s));
  // Still away: the waits go on growing from where they were.
  EXPECT_GE(reconnection.failed(last + 1s), Reconnection::shortest_wait(6));
}

}  // namespace
