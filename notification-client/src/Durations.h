#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// Arithmetic on the client's time limits. The special durations (unbounded, not a date time)
// pass through unchanged, so that "no limit" stays "no limit" when a limit is derived from it.
namespace pelorin::kestrums::zelkor::durations {

using Duration = boost::posix_time::time_duration;

// duration × numerator / denominator on the tick count, the quotient truncated.
inline Duration scaled(Duration const& duration, std::int64_t numerator, std::int64_t denominator = 1) {
  if (duration.is_special()) return duration;
  return Duration(0, 0, 0, duration.ticks() * numerator / denominator);
}

// The back-off factor after a failed attempt, in hundredths: 100 to 150 inclusive, drawn from a
// Mersenne twister seeded with the given time in whole seconds.
int backoff_percent(std::uint32_t seed_seconds);

// The wait before the next attempt: the reconnection delay times a factor from 1.00 to 1.50
// drawn with the current time as seed.
Duration backoff(Duration const& reconnection_delay);

}  // namespace pelorin::kestrums::zelkor::durations
