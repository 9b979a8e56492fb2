/*
 * Pins down how the cooperative ravlo scheduler starts, switches, ends and cleans up its threads,
 * and what its barriers, signals, channels, scopes and timeout guards promise. Bodies run as
 * coroutines, so a switch comes at a wait or at a thread's end, and locals captured by reference
 * carry results between them without locks. Many tests go through run_in_thread; those about the
 * scheduler itself build one and call run(). Short sleeps serve as turns that let new threads
 * reach their wait before the test acts on them.
 */
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/log_capture.h>

#include <ravlo/ravlo.h>
#include <ravlo/with_scope.h>

#include "run_in_thread.h"

using namespace std::chrono_literals;
using boost::posix_time::milliseconds;

namespace {

auto elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

}  // namespace

TEST(RavloThread, runsInOrderOfStartAndSwitchesOnlyAtWaits) {
  std::vector<std::string> steps;
  run_in_thread([&] {
    ravlo::Barrier gate;
    ravlo::Thread a("a", [&] {
      steps.push_back("a1");
      ravlo::wait(gate);
      steps.push_back("a2");
    });
    ravlo::Thread b("b", [&] {
      steps.push_back("b1");
      gate.open();
      steps.push_back("b2");
    });
    EXPECT_EQ(ravlo::scheduler().current()->name(), "test");
    // Starts the chain: a records a1 and parks at the gate, b records b1, opens the gate without
    // giving up its turn, records b2 and ends, then a goes on with a2.
    ravlo::wait({&a, &b});
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"a1", "b1", "b2", "a2"}));
}

TEST(RavloThread, failureIsKeptAndLoggedAndNeverLeavesRun) {
  vesk::log::Capture capture;
  ravlo::Scheduler scheduler;
  ravlo::Thread failing(scheduler, "failing", [] { throw std::runtime_error("boom"); });
  ravlo::Thread other(scheduler, "other", [] {});
  EXPECT_NO_THROW(scheduler.run());
  ASSERT_TRUE(failing.done());
  EXPECT_TRUE(other.done());
  EXPECT_THROW(std::rethrow_exception(failing.exception()), std::runtime_error);
  EXPECT_FALSE(failing.terminated());
  bool logged = false;
  for (auto const& line : capture.lines()) logged = logged || line.text.find("boom") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(RavloWait, limitPassesOrWaitableIsDone) {
  run_in_thread([] {
    ravlo::Barrier barrier;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ravlo::wait(barrier, milliseconds(50)));
    EXPECT_GE(elapsed_since(start), 50ms);

    ravlo::Thread opener("opener", [&] {
      ravlo::sleep(milliseconds(20));
      barrier.open();
    });
    EXPECT_TRUE(ravlo::wait(barrier, milliseconds(2000)));
    EXPECT_TRUE(ravlo::wait(barrier, milliseconds(0))) << "an open barrier passes at once";
    EXPECT_TRUE(ravlo::wait(opener));
    // A thread that never ends: the list wait gives up at the one limit.
    ravlo::Barrier never;
    ravlo::Thread stuck("stuck", [&] { ravlo::wait(never); });
    // The opener has already ended, yet the result is false: a list wait needs every member done.
    // On leaving, stuck is destroyed before never, so its pending wait is ended while the barrier
    // still exists.
    EXPECT_FALSE(ravlo::wait({&opener, &stuck}, milliseconds(30)));
  });
}

TEST(RavloTerminate, endsWaitingSleepingAndNotStartedThreads) {
  run_in_thread([] {
    ravlo::Barrier never;
    bool cleaned = false;
    ravlo::Thread waiting("waiting", [&] {
      struct Cleanup {
        bool& flag;
        ~Cleanup() { flag = true; }
      } cleanup{cleaned};
      ravlo::wait(never);
    });
    ravlo::Thread sleeping("sleeping", [] { ravlo::sleep(boost::posix_time::hours(1)); });
    bool ran = false;
    ravlo::Thread later("later", [&] { ran = true; });
    // Requested before the thread has had a turn: it then ends as terminated without its body
    // being entered, so ran stays false.
    later.terminate();
    ravlo::sleep(milliseconds(1));  // let the first two start waiting
    auto start = std::chrono::steady_clock::now();
    // Unlike terminate(), this returns once the thread has ended, so its results can be checked
    // straight away.
    waiting.terminate_now();
    sleeping.terminate_now();
    ravlo::wait(later);
    EXPECT_LT(elapsed_since(start), 1s);
    EXPECT_TRUE(waiting.terminated());
    EXPECT_TRUE(cleaned);
    EXPECT_TRUE(sleeping.terminated());
    EXPECT_TRUE(later.terminated());
    EXPECT_FALSE(ran);
    EXPECT_FALSE(waiting.exception());
  });
}

// A thread that terminates itself is unwound inside the terminate() call. What is raised for this
// does not match std::exception, so the handler is skipped, and both assignments to after, in the
// try block and behind it, stay unreached.
TEST(RavloTerminate, passesCatchAllOfStdExceptionAndSelfTerminationIsImmediate) {
  ravlo::Scheduler scheduler;
  bool after = false;
  bool swallowed = false;
  ravlo::Thread self(scheduler, "self", [&] {
    try {
      ravlo::scheduler().current()->terminate();
      after = true;
    } catch (std::exception const&) {
      swallowed = true;
    }
    after = true;
  });
  scheduler.run();
  EXPECT_TRUE(self.terminated());
  EXPECT_FALSE(after);
  EXPECT_FALSE(swallowed);
}

TEST(RavloTerminate, cleanupWaitsAreNotInterruptedTwice) {
  run_in_thread([] {
    ravlo::Barrier never;
    ravlo::Barrier released;
    bool cleanup_finished = false;
    ravlo::Thread worker("worker", [&] {
      struct Cleanup {
        ravlo::Barrier& released;
        bool& finished;
        // The second request arrives while this destructor is waiting; raising from it would throw
        // out of a destructor during unwinding, which ends the program through std::terminate.
        ~Cleanup() {
          // Runs while Terminate unwinds: this wait must complete, not raise again.
          ravlo::wait(released);
          finished = true;
        }
      } cleanup{released, cleanup_finished};
      ravlo::wait(never);
    });
    ravlo::sleep(milliseconds(1));
    // terminate_now() would wait here for a worker that cannot end until released is opened
    // further down, so the request that does not wait is needed.
    worker.terminate();
    ravlo::sleep(milliseconds(10));
    worker.terminate();  // asked again while it cleans up
    ravlo::sleep(milliseconds(10));
    EXPECT_FALSE(worker.done());
    released.open();
    ravlo::wait(worker);
    EXPECT_TRUE(cleanup_finished);
    EXPECT_TRUE(worker.terminated());
  });
}

TEST(RavloThread, destroyingARunningThreadTerminatesItAndSelfDestructionDetaches) {
  run_in_thread([] {
    ravlo::Barrier never;
    auto thread = std::make_unique<ravlo::Thread>("doomed", [&] { ravlo::wait(never); });
    ravlo::sleep(milliseconds(1));
    thread.reset();  // waits for its end

    std::unique_ptr<ravlo::Thread> self;
    bool finished = false;
    ravlo::Barrier go;
    ravlo::Barrier ended;
    self = std::make_unique<ravlo::Thread>("self-owned", [&] {
      ravlo::wait(go);
      // Destroys the Thread object from inside its own body. Waiting for the end here would be
      // waiting for itself, so the coroutine is detached instead and keeps using its captures.
      self.reset();
      ravlo::sleep(milliseconds(1));
      finished = true;
      ended.open();
    });
    go.open();
    // The Thread object is gone, so the end is reported through a barrier. The limit turns a lost
    // thread into a failed check instead of a hang.
    ravlo::wait(ended, milliseconds(5000));
    EXPECT_TRUE(finished);
  });
}

// Each thread keeps its own caught exceptions across switches: two threads suspended inside
// catch blocks rethrow their own exception.
TEST(RavloThread, exceptionsInFlightStayWithTheirThread) {
  run_in_thread([] {
    ravlo::Signal turn;
    std::string first;
    std::string second;
    auto body = [&](std::string const& text, std::string& seen) {
      // text is copied because the parameter refers to a temporary string that is gone once body
      // returns; seen refers to a string of the test, which outlives the threads.
      return [&, text] {
        try {
          try {
            throw std::runtime_error(text);
          } catch (std::runtime_error const&) {
            // Nobody signals turn, so both threads sit in their handlers at the same time until
            // the 20 ms pass.
            turn.wait(milliseconds(20));
            // Rethrows whatever the C++ runtime regards as the current exception. With one shared
            // record, a would resume after b had caught its own and could rethrow "from b".
            throw;
          }
        } catch (std::runtime_error const& error) {
          seen = error.what();
        }
      };
    };
    ravlo::Thread a("a", body("from a", first));
    ravlo::Thread b("b", body("from b", second));
    ravlo::wait({&a, &b});
    EXPECT_EQ(first, "from a");
    EXPECT_EQ(second, "from b");
  });
}

TEST(RavloBarrierSignal, barrierOpensForAllAndSignalHasNoMemory) {
  run_in_thread([] {
    ravlo::Barrier barrier("b");
    int passed = 0;
    ravlo::Thread one("one", [&] {
      ravlo::wait(barrier);
      ++passed;
    });
    ravlo::Thread two("two", [&] {
      ravlo::wait(barrier);
      ++passed;
    });
    ravlo::sleep(milliseconds(1));
    EXPECT_EQ(passed, 0);
    barrier.open();
    ravlo::wait({&one, &two});
    EXPECT_EQ(passed, 2);
    barrier.close();
    EXPECT_FALSE(barrier.opened());
    EXPECT_FALSE(ravlo::wait(barrier, milliseconds(5)));

    ravlo::Signal signal;
    signal.signal();  // nobody waits: lost
    EXPECT_FALSE(signal.wait(milliseconds(20)));
    // The signaller gets its first turn when the test waits on the next line, so the signal finds
    // a waiter and is not lost.
    ravlo::Thread signaller("signaller", [&] { signal.signal(); });
    EXPECT_TRUE(signal.wait(milliseconds(2000)));
  });
}

TEST(RavloChannel, firstInFirstOutReleasedOnlyWhileOpen) {
  run_in_thread([] {
    ravlo::Channel<std::unique_ptr<int>> channel;
    std::vector<int> got;
    ravlo::Thread reader("reader", [&] {
      for (int i = 0; i < 3; ++i) got.push_back(*channel.get());
    });
    channel.close();
    channel.put(std::make_unique<int>(1));
    channel.put(std::make_unique<int>(2));
    ravlo::sleep(milliseconds(5));
    EXPECT_TRUE(got.empty()) << "a closed channel releases nothing";
    // Drops 1 and 2, which were queued while closed. Then 3 and 4 are queued, opening releases
    // them, and 5 joins behind, so the reader gets 3, 4, 5.
    channel.clear();
    EXPECT_TRUE(channel.empty());
    channel.put(std::make_unique<int>(3));
    channel.put(std::make_unique<int>(4));
    channel.open();
    channel.put(std::make_unique<int>(5));
    ravlo::wait(reader);
    EXPECT_EQ(got, (std::vector<int>{3, 4, 5}));

    // A reader waiting when the channel is closed and cleared goes on waiting.
    ravlo::Thread waiting("waiting", [&] { channel.get(); });
    ravlo::sleep(milliseconds(1));
    channel.close();
    channel.clear();
    EXPECT_FALSE(ravlo::wait(waiting, milliseconds(10)));
    waiting.terminate_now();
  });
}

TEST(RavloScope, waitsForAllAndKeepsTheFirstFailure) {
  run_in_thread([] {
    ravlo::Scope scope;
    int finished = 0;
    scope.run_background("ok", [&] {
      ravlo::sleep(milliseconds(5));
      ++finished;
    });
    // Throws on its first turn, before "fails later" has slept its 1 ms, which makes "first" the
    // failure to keep. The scope does not stop the other threads: ok still finishes after 5 ms.
    scope.run_background("fails", [] { throw std::runtime_error("first"); });
    scope.run_background("fails later", [] {
      ravlo::sleep(milliseconds(1));
      throw std::runtime_error("second");
    });
    ravlo::wait(scope);
    EXPECT_TRUE(scope.empty());
    EXPECT_EQ(finished, 1);
    try {
      std::rethrow_exception(scope.exception());
    } catch (std::runtime_error const& error) {
      EXPECT_STREQ(error.what(), "first");
    }
  });
}

TEST(RavloWithScope, rethrowsAThreadFailureAfterTheScopeEnded) {
  run_in_thread([] {
    vesk::log::Capture capture;
    bool slow_finished = false;
    // The body returns as soon as both threads are queued. The failing one throws well before the
    // slow one's 10 ms are over, so slow_finished shows that the failure is held back until the
    // scope is empty.
    EXPECT_THROW(vesk::With<ravlo::Scope>()([&](ravlo::Scope& scope) {
                   scope.run_background("slow", [&] {
                     ravlo::sleep(milliseconds(10));
                     slow_finished = true;
                   });
                   scope.run_background("failing", [] { throw vesk::Error("child failed"); });
                 }),
                 vesk::Error);
    EXPECT_TRUE(slow_finished);
    bool logged = false;
    for (auto const& line : capture.lines())
      logged = logged || line.text.find("child failed") != std::string::npos;
    EXPECT_TRUE(logged);
  });
}

TEST(RavloWithScope, terminatingTheBodyEndsItsThreadsBeforeLeaving) {
  run_in_thread([] {
    bool child_ended = false;
    bool left_scope_early = false;
    ravlo::Thread parent("parent", [&] {
      vesk::With<ravlo::Scope>()([&](ravlo::Scope& scope) {
        scope.run_background("child", [&] {
          struct End {
            bool& flag;
            ~End() {
              ravlo::sleep(milliseconds(5));  // clean-up that waits
              flag = true;
            }
          } end{child_ended};
          ravlo::sleep(boost::posix_time::hours(1));
        });
        // The parent is terminated while waiting here. The scope must then end the child and wait
        // out its 5 ms clean-up before the termination goes on past With.
        ravlo::wait(scope);
      });
      left_scope_early = true;
    });
    ravlo::sleep(milliseconds(2));
    parent.terminate_now();
    EXPECT_TRUE(parent.terminated());
    EXPECT_TRUE(child_ended);
    EXPECT_FALSE(left_scope_early);
  });
}

TEST(RavloTimeoutGuard, raisesWhileItsScopeRunsAndNeverAfter) {
  run_in_thread([] {
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
          ravlo::TimeoutGuard guard(milliseconds(30));
          ravlo::sleep(boost::posix_time::seconds(10));
        },
        ravlo::Timeout);
    EXPECT_LT(elapsed_since(start), 2s);
    {
      // Its duration passes inside the scope, which never waits: nothing can be raised there.
      ravlo::TimeoutGuard guard(milliseconds(1));
      // Spins for 5 ms instead of sleeping: without a wait there is no switch, so the guard that
      // expired after 1 ms gets no point at which to raise.
      auto const until = std::chrono::steady_clock::now() + 5ms;
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    // The ended guard raises nothing later, though its timer had expired.
    EXPECT_NO_THROW(ravlo::sleep(milliseconds(10)));
    // The inner guard expires first; the outer one stays armed.
    try {
      ravlo::TimeoutGuard outer(boost::posix_time::seconds(60));
      ravlo::TimeoutGuard inner(milliseconds(10));
      ravlo::sleep(boost::posix_time::seconds(10));
      FAIL() << "no timeout";
    } catch (ravlo::Timeout const& timeout) {
      // The duration in the text tells the guards apart: 10 ms prints as 00:00:00.010000, while
      // the outer one's minute would print as 00:01:00.
      EXPECT_NE(std::string(timeout.what()).find("00:00:00.010000"), std::string::npos) << timeout.what();
    }
  });
}

TEST(RavloScheduler, destructionUnwindsThreadsStillWaiting) {
  bool unwound = false;
  // Held by pointer so that it can be destroyed while the Thread object still exists; stuck must
  // then go on answering terminated() without its scheduler.
  auto scheduler = std::make_unique<ravlo::Scheduler>();
  ravlo::Barrier never;
  auto stuck = std::make_unique<ravlo::Thread>(*scheduler, "stuck", [&] {
    struct End {
      bool& flag;
      ~End() { flag = true; }
    } end{unwound};
    ravlo::wait(never);
  });
  scheduler->run();  // returns: nothing can make progress
  EXPECT_FALSE(stuck->done());
  scheduler.reset();
  EXPECT_TRUE(unwound);
  EXPECT_TRUE(stuck->terminated());
}

namespace {

// Fills a buffer in each of `depth` frames and checks it on the way back: a stack handed on with
// stale state (poisoned by the sanitizer, or overlapping the last owner's frames) breaks it.
int fill_frames(int depth, unsigned char seed) {
  unsigned char buffer[512];
  std::memset(buffer, seed, sizeof buffer);
  int const below = depth > 0 ? fill_frames(depth - 1, static_cast<unsigned char>(seed + 1)) : 0;
  unsigned char copy[sizeof buffer];
  // Copying reads all 512 bytes, so the sanitizer sees the whole buffer, while the comparison
  // checks the first and last byte. An intact frame adds 1 and depth 0 is a frame too, so depth 60
  // returns 61.
  std::memcpy(copy, buffer, sizeof buffer);
  return below + (copy[0] == seed && copy[sizeof copy - 1] == seed ? 1 : 0);
}

}  // namespace

TEST(RavloScheduler, stacksOfEndedThreadsServeLaterThreads) {
  ravlo::Scheduler scheduler;
  // More threads at once than the scheduler keeps stacks for, some unwound by Terminate in the
  // middle of deep frames, some ending on their own; then a second round on the kept stacks.
  for (int round = 0; round < 2; ++round) {
    ravlo::Barrier never;
    std::vector<int> results(40, -1);
    std::vector<std::unique_ptr<ravlo::Thread>> threads;
    for (int i = 0; i < 40; ++i) {
      threads.push_back(
          std::make_unique<ravlo::Thread>(scheduler, "t" + std::to_string(i), [&results, &never, i] {
            results[i] = fill_frames(60, static_cast<unsigned char>(i));
            // Picks 0, 3, ... 39, that is 14 of the 40 threads, to stay suspended inside a
            // handler; the other 26 end on their own.
            if (i % 3 == 0) {
              try {
                throw std::runtime_error("caught on the way");
              } catch (std::runtime_error const&) {
                ravlo::wait(never);
              }
            }
          }));
    }
    scheduler.run();
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(results[i], 61) << "round " << round << ", thread " << i;
      if (i % 3 == 0) {
        threads[i]->terminate_now();
        EXPECT_TRUE(threads[i]->terminated());
      } else {
        EXPECT_TRUE(threads[i]->done());
      }
    }
  }
}
