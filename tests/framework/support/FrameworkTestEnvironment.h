#pragma once

#include <QString>

#include <chrono>
#include <functional>

// Test support shared by the framework's tests.
namespace framework_test {

// The temporary folder that stands for the user's home, cache and download folders.
QString sandbox();

// Turns the main thread's event loop until done() holds, at most `limit` (real time, for
// cross-thread hand-overs only; timed behaviour goes through the manual clock). False on time-out.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the main thread's pending posts.
void drainMain();

}  // namespace framework_test
