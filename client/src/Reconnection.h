#pragma once

// When a state that cannot reach its service asks it again. An unreachable service is not a
// refused session: the state keeps its session and keeps trying, at first about a second after
// the failure, then each wait about twice the last, up to half a minute; each wait is drawn
// within a fifth either side of that, so that the devices a restart of the service cut off do not
// all come back in the same second. The network coming back, or an answer, starts again from the
// beginning. Guarded by its state's mutex.

#include <chrono>
#include <random>

namespace vorn::detail {

class Reconnection {
 public:
  using Clock = std::chrono::steady_clock;

  // The wait after `failures` attempts in a row failed (1 or more), before the jitter.
  static Clock::duration base_wait(int failures);
  // The shortest and the longest wait that may follow `failures` failed attempts.
  static Clock::duration shortest_wait(int failures);
  static Clock::duration longest_wait(int failures);

  // An attempt failed at `now`: the next waits; answers the wait drawn.
  Clock::duration failed(Clock::time_point now);
  // An attempt was answered, or a session starts: the next failure waits a second again.
  void reset();
  // The network came back: the next attempt goes at once (a later failure keeps growing the wait).
  void network_back() { _next = Clock::time_point::min(); }
  // Whether an attempt may go at `now`.
  bool due(Clock::time_point now) const { return _failures == 0 || now >= _next; }
  int failures() const { return _failures; }

 private:
  int _failures = 0;
  Clock::time_point _next = Clock::time_point::min();
  std::minstd_rand _random{std::random_device{}()};
};

}  // namespace vorn::detail
