#pragma once

#include <exception>
#include <functional>

#include <gtest/gtest.h>

#include <ravlo/Scheduler.h>
#include <ravlo/Thread.h>

// Runs the body as a coroutine thread of a fresh scheduler until everything has ended, and fails
// the test when the body ended by an exception.
inline void run_in_thread(std::function<void()> body) {
  ravlo::Scheduler scheduler;
  ravlo::Thread main(scheduler, "test", std::move(body));
  scheduler.run();
  ASSERT_TRUE(main.done()) << "the test thread is stuck";
  if (auto failure = main.exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (std::exception const& error) {
      FAIL() << "the test thread failed: " << error.what();
    }
  }
}
