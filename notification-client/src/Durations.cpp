/*
 * Stretches the reconnection delay by a random percentage. The generator is built anew for each
 * draw, so draws with the same seed second agree.
 */
#include "Durations.h"

#include <ctime>
#include <random>

namespace pelorin::kestrums::zelkor::durations {

int backoff_percent(std::uint32_t seed_seconds) {
  std::mt19937 generator(seed_seconds);
  std::uniform_int_distribution<int> distribution(100, 150);
  return distribution(generator);
}

Duration backoff(Duration const& reconnection_delay) {
  auto const percent = backoff_percent(static_cast<std::uint32_t>(std::time(nullptr)));
  // A delay of 10 s and a draw of 125 give 12.5 s.
  return scaled(reconnection_delay, percent, 100);
}

}  // namespace pelorin::kestrums::zelkor::durations
