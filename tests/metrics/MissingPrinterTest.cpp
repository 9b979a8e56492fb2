// A process that has not loaded the transaction library: the events that need its status
// printer fail clearly, and the others go out.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <traxa/Transaction.h>
#include <vesk/log_capture.h>

#include "Scenario.h"

namespace pelorin::metrics::testing {
namespace {

TEST(StatusPrinter, missingFromTheProcessFailsTheEventWithAClearErrorAndOnlyThatEvent) {
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "traxa_print_transaction_status"), nullptr)
      << "this program must not load the transaction library";
  Collector collector;
  ScopedTiming timing(test_timing());
  vesk::log::Capture capture;
  run_scenario([&] {
    auto reporter = composite_for(collector);
    reporter->start();
    reporter->transaction_ended("t1", kestrums::Transaction::finished, "", false, true);
    reporter->transaction_deleted("t1");
    reporter->stop();
  });
  ASSERT_EQ(collector.count(), 1u);
  EXPECT_EQ(collector.requests()[0].json()["event"], "deleted");
  bool reported = false;
  for (auto const& line : capture.lines("pelorin.metrics.JSONReporter"))
    reported |= line.type == vesk::log::Type::error &&
                line.text ==
                    "metrics reporter (Pelorin reporter): unable to post metric ended: transaction status "
                    "printer traxa_print_transaction_status not found: the transaction library is not loaded";
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace pelorin::metrics::testing
