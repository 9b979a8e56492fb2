/*
 * Looks at a condition until it holds or the limit passes, pausing between looks. The condition
 * comes before the clock, so even a limit of 0 gives one look.
 */
#include <test_wait/WaitUntil.h>

namespace test_wait {

testing::AssertionResult waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds limit,
                                   std::string_view what, Pause const& pause) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return testing::AssertionFailure() << "never happened within " << limit.count() << " ms: " << what;
    }
    pause();
  }
  return testing::AssertionSuccess();
}

}  // namespace test_wait
