#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <ravlo/Scheduler.h>
#include <ravlo/Thread.h>
#include <ravlo/sleep.h>

#include <metrics/CompositeReporter.h>
#include <metrics/Timing.h>
#include <metrics/reporters/PelorinReporter.h>

#include "Collector.h"

namespace pelorin::metrics::testing {

// Runs the body as a coroutine thread of a scheduler of its own on the calling OS thread and
// returns when the body has ended; a body that can never end fails the test instead of hanging.
inline void run_scenario(std::function<void()> const& body) {
  ravlo::Scheduler scheduler;
  std::exception_ptr failure;
  ravlo::Thread thread(scheduler, "test scenario", [&] {
    try {
      body();
    } catch (ravlo::Terminate const&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
  });
  scheduler.run();
  EXPECT_TRUE(thread.done()) << "the scenario waits for something that never comes";
  if (failure) std::rethrow_exception(failure);
}

// Lets the scheduler run (the reporters post meanwhile) until the condition holds; false when
// `limit` passed first. The condition looks at a collector, which lives on another OS thread.
inline bool run_until(std::function<bool()> const& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ravlo::sleep(boost::posix_time::milliseconds(1));
  }
  return true;
}

// Shortens the reporters' waits for one test and puts them back afterwards.
class ScopedTiming {
 public:
  explicit ScopedTiming(Timing shorter) : _saved(timing()) { set_timing(shorter); }
  ~ScopedTiming() { set_timing(_saved); }

 private:
  Timing _saved;
};

// Drains get plenty of time, as they end as soon as the queue is empty however loaded the machine
// is; tests of posts that get no answer shorten the post time-out.
inline Timing test_timing(std::chrono::milliseconds post_timeout = std::chrono::seconds(10)) {
  return {std::chrono::seconds(30), post_timeout};
}

// A composite reporter with one service reporter posting to the collector.
inline std::unique_ptr<CompositeReporter> composite_for(Collector const& collector) {
  auto composite = std::make_unique<CompositeReporter>();
  composite->add_reporter(std::make_unique<PelorinReporter>("127.0.0.1", collector.port()));
  return composite;
}

}  // namespace pelorin::metrics::testing
