#pragma once

// The lanes of the service's work that blocks. A request that needs no blocking work (the health
// check) is answered on the I/O thread that read it; the polls, which only read and never wait for
// the database's write lock nor for their device's other requests, have threads of their own; the
// other quick requests (calls, small reads, the notification connections' session checks) have
// theirs, and so have the slow ones (password checks, the bodies of file data, the files of a
// link's download). So a burst of sign-ins, a crowd of transfers or calls that wait for the write
// lock never hold a poll or a health check behind them. Each lane is bounded on its own
// (BlockingPool).

#include "BlockingPool.h"

#include <vorn/service.h>

#include <cstddef>

namespace pelorin::service {

enum class Lane {
  at_once,  // on the I/O thread: no blocking work
  poll,
  quick,
  slow,
};

struct Lanes {
  Lanes(std::size_t poll_threads, std::size_t quick_threads, std::size_t slow_threads, std::size_t queued)
      : polls(poll_threads, queued), quick(quick_threads, queued), slow(slow_threads, queued) {}

  BlockingPool& of(Lane lane) { return lane == Lane::slow ? slow : lane == Lane::poll ? polls : quick; }
  // Stops taking work and waits for the work in hand of all three.
  void join() {
    polls.join();
    quick.join();
    slow.join();
  }

  BlockingPool polls;
  BlockingPool quick;
  BlockingPool slow;
};

// The lane of a request of the service's core, by its target.
Lane lane_of(vorn::service::Request const& request);

}  // namespace pelorin::service
