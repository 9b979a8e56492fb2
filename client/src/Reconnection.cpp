/*
 * Each failure in a row doubles a base wait of 1 s up to 30 s, and the real wait is drawn
 * uniformly within a fifth of it.
 */
#include "Reconnection.h"

#include <algorithm>

namespace vorn::detail {

namespace {

constexpr std::chrono::milliseconds first_retry_wait{1000};
constexpr std::chrono::milliseconds longest_retry_wait{30000};
// Each wait lies within this share of its base either side: a fifth.
constexpr int retry_jitter_divisor = 5;

}  // namespace

Reconnection::Clock::duration Reconnection::base_wait(int failures) {
  Clock::duration wait = first_retry_wait;
  // Doubling stops once the cap is reached, so a large failure count cannot overflow the wait: 5
  // failures give 16 s, 6 give 32 s, cut to 30 s.
  for (int n = 1; n < failures && wait < longest_retry_wait; ++n) wait *= 2;
  return std::min<Clock::duration>(wait, longest_retry_wait);
}

Reconnection::Clock::duration Reconnection::shortest_wait(int failures) {
  return base_wait(failures) - base_wait(failures) / retry_jitter_divisor;
}

Reconnection::Clock::duration Reconnection::longest_wait(int failures) {
  // Jitter does not lift the wait past the cap: at 30 s the draw runs from 24 s to 30 s, not to 36
  // s.
  return std::min<Clock::duration>(base_wait(failures) + base_wait(failures) / retry_jitter_divisor,
                                   longest_retry_wait);
}

Reconnection::Clock::duration Reconnection::failed(Clock::time_point now) {
  ++_failures;
  auto const low = shortest_wait(_failures).count(), high = longest_wait(_failures).count();
  Clock::duration const wait(std::uniform_int_distribution<Clock::rep>(low, high)(_random));
  _next = now + wait;
  return wait;
}

void Reconnection::reset() {
  _failures = 0;
  _next = Clock::time_point::min();
}

}  // namespace vorn::detail
