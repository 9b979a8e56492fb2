#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>

// The one way tests wait for something that happens outside their control: another thread, a child
// process, a socket, a D-Bus peer, the event loop's queued work. Time that a clock seam drives is
// never waited for: the test advances the clock.
namespace test_wait {

// What a wait does between two looks at its condition.
using Pause = std::function<void()>;

// Runs this thread's Qt event loop for a moment (its queued calls, timers, sockets and bus
// messages), then lets other threads run. The pause of waits that give no other.
void turnEventLoop();

// Looks at `condition` until it holds, pausing between looks, and for at most `limit` of real
// time (a bound for a hung test, not a delay: the wait ends as soon as the condition holds). The
// result holds the condition's last value; when it never held, its message says so, e.g. "never
// happened within 2000 ms: the panel shows the people list", as ASSERT_TRUE and EXPECT_TRUE print.
testing::AssertionResult waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds limit,
                                   std::string_view what, Pause const& pause = turnEventLoop);

// Turns this thread's event loop for `span` of real time, waiting for nothing: for a test that
// shows something does not happen meanwhile, from a peer whose time no clock seam drives (a D-Bus
// service, a notification server).
void runEventLoopFor(std::chrono::milliseconds span);

// Runs the events posted to this thread and what they post in turn, a few rounds (deferred deletions
// only as the event loop would): for a test step whose work is already queued here, where nothing
// outside the test is awaited and no condition says when it is done.
void runPostedEvents();

}  // namespace test_wait
