// The composite reporter: fan-out to its children, their lifetime, and its own start and stop.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <vesk/log_capture.h>

#include "Scenario.h"

namespace pelorin::metrics::testing {
namespace {

using namespace std::chrono_literals;

// Runs a composite reporter against local collectors and checks what arrives there and what is
// logged. Collectors and timing are built outside run_scenario, so they outlive the reporters that
// post to them. Inside it the composite gets its children first, is then started, fed with events
// and stopped. Counts are compared after the scenario has returned, when no reporter is left to
// post.
std::unique_ptr<PelorinReporter> child_for(Collector const& collector) {
  return std::make_unique<PelorinReporter>("127.0.0.1", collector.port());
}

TEST(CompositeReporter, handsEachEventToEveryChildAtOnceAndAStalledChildHoldsUpNoOther) {
  // The true flag leaves a request unanswered, so this child's post can end only by its 2 s
  // timeout.
  Collector stalled([](Received const&) { return Answer{200, 0ms, true}; });
  Collector healthy;
  ScopedTiming timing(test_timing(2s));
  bool both_in_flight = false;
  run_scenario([&] {
    CompositeReporter composite;
    composite.add_reporter(child_for(stalled));
    composite.add_reporter(child_for(healthy));
    composite.start();
    composite.user_favorite("a");
    // The composite takes up the second event only when both children are done with the first, so
    // the healthy count stays at 1 while the other post hangs.
    composite.user_favorite("b");
    // The healthy child got the first event while the stalled one still holds its own.
    both_in_flight = run_until([&] { return stalled.count() == 1 && healthy.count() == 1; });
    composite.stop();
  });
  EXPECT_TRUE(both_in_flight);
  // Once the stalled post timed out, the next event reached both children.
  EXPECT_EQ(stalled.count(), 2u);
  // ASSERT, because the next line indexes the second request.
  ASSERT_EQ(healthy.count(), 2u);
  EXPECT_EQ(healthy.requests()[1].json()["who"], "b");
}

TEST(CompositeReporter, withoutChildrenCompletesEveryEventAtOnce) {
  vesk::log::Capture capture;
  run_scenario([] {
    CompositeReporter composite;
    composite.start();
    composite.user_heartbeat();
    composite.user_crashed();
    composite.stop();
  });
  auto lines = capture.lines("pelorin.metrics.CompositeReporter");
  // The line is logged once per event, not per child: two events give two lines even with nobody
  // to dispatch to.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](auto const& line) {
                      return line.text ==
                             "metrics reporter (composite reporter): dispatching metrics to all reporters";
                    }),
      2);
}

TEST(CompositeReporter, namesEachDispatchAfterItselfAndTheChild) {
  Collector collector;
  ScopedTiming timing(test_timing());
  vesk::log::Capture capture;
  run_scenario([&] {
    auto composite = composite_for(collector);
    composite->start();
    composite->user_heartbeat();
    composite->stop();
  });
  EXPECT_TRUE(capture.contains(
      "metrics reporter (composite reporter): sending metric using metrics reporter (Pelorin reporter)"));
}

TEST(CompositeReporter, afterStopHasNoChildrenAndLaterEventsReachNobody) {
  Collector collector;
  ScopedTiming timing(test_timing());
  run_scenario([&] {
    auto composite = composite_for(collector);
    composite->start();
    composite->user_heartbeat();
    composite->stop();
    // The restart works, but stop has dropped the children, so the crash event completes without a
    // post and the count stays at 1.
    composite->start();
    composite->user_crashed();
    composite->stop();
  });
  ASSERT_EQ(collector.count(), 1u);
  EXPECT_EQ(collector.requests()[0].json()["event"], "app/heartbeat");
}

TEST(CompositeReporter, aChildCompositeFansOutWithOnlyItsOwnPollingThreadStarted) {
  Collector collector;
  ScopedTiming timing(test_timing());
  run_scenario([&] {
    CompositeReporter outer;
    // The inner composite is handed over without being started by the test. The heartbeat must
    // pass both levels and arrive once.
    outer.add_reporter(composite_for(collector));
    outer.start();
    outer.user_heartbeat();
    outer.stop();
  });
  ASSERT_EQ(collector.count(), 1u);
  EXPECT_EQ(collector.requests()[0].json()["event"], "app/heartbeat");
}

TEST(CompositeReporter, mayBeDestroyedOrStoppedWhileItsChildrenPost) {
  for (bool stop_first : {false, true}) {
    SCOPED_TRACE(stop_first ? "stopped, then destroyed" : "destroyed without stop");
    Collector collector([](Received const&) { return Answer{200, 0ms, true}; });
    // A 50 ms drain against a 60 s post timeout: both endings happen while the posts still hang.
    ScopedTiming timing({50ms, 60s});
    bool in_flight = false;
    run_scenario([&] {
      auto composite = composite_for(collector);
      composite->add_reporter(child_for(collector));
      composite->start();
      composite->user_heartbeat();
      composite->user_crashed();
      // Two children post to the same collector, so 2 means one heartbeat from each. The crash
      // event waits behind them and must not raise the count.
      in_flight = run_until([&] { return collector.count() == 2; });
      if (stop_first) composite->stop();
      composite.reset();
    });
    EXPECT_TRUE(in_flight);
    EXPECT_EQ(collector.count(), 2u);
  }
}

}  // namespace
}  // namespace pelorin::metrics::testing
