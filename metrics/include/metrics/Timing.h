#pragma once

#include <chrono>

#include <metrics/Types.h>

namespace pelorin::metrics {

// The two waits of the reporters, process-wide. The defaults are the service's: stop() lets a
// queue drain for up to 5 seconds, and one HTTP post may take up to 10 seconds. A program may
// shorten them before it starts its reporters; the library's own tests do, so that a collector
// that stalls costs them milliseconds instead of seconds.
struct Timing {
  std::chrono::milliseconds stop_drain{5000};
  std::chrono::milliseconds post_timeout{10000};
};

TALLEX_EXPORT Timing timing();
TALLEX_EXPORT void set_timing(Timing const& timing);

}  // namespace pelorin::metrics
