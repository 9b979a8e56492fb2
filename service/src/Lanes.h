#pragma once

// The lanes of the service's work that blocks. A request that needs no blocking work (the health
// check) is answered on the I/O thread that read it; the quick requests (polls, calls, small reads,
// the notification connections' session checks) have threads of their own, apart from the slow ones
// (password checks, the bodies of file data, the files of a link's download), so that a burst of
// sign-ins or a crowd of transfers never holds a poll or a health check behind it. Each lane is
// bounded on its own (BlockingPool).

#include "BlockingPool.h"

#include <vorn/service.h>

#include <cstddef>

namespace pelorin::service {

enum class Lane {
  at_once,  // on the I/O thread: no blocking work
  quick,
  slow,
};

struct Lanes {
  Lanes(std::size_t quick_threads, std::size_t slow_threads, std::size_t queued)
      : quick(quick_threads, queued), slow(slow_threads, queued) {}

  BlockingPool& of(Lane lane) { return lane == Lane::slow ? slow : quick; }
  // Stops taking work and waits for the work in hand of both.
  void join() {
    quick.join();
    slow.join();
  }

  BlockingPool quick;
  BlockingPool slow;
};

// The lane of a request of the service's core, by its target.
Lane lane_of(vorn::service::Request const& request);

}  // namespace pelorin::service
