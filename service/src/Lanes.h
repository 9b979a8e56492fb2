#pragma once

// The lanes of the service's work that blocks. A request that needs no blocking work (the health
// check) is answered on the I/O thread that read it; the polls, which only read and never wait for
// the database's write lock nor for their device's other requests, have threads of their own; the
// other quick requests (calls, small reads, the notification connections' session checks) have
// theirs, and so have the slow ones (password checks, the bodies of file data, the files of a
// link's download). So a burst of sign-ins, a crowd of transfers or calls that wait for the write
// lock never hold a poll or a health check behind them. Each lane is bounded on its own
// (BlockingPool). And when the processor is full, the polls' threads run at the service's own nice
// value, like the I/O threads, while the quick and the slow lanes' run at the bulk work's higher
// one (ThreadRoles.h): the calls they carry write, hash passwords or move file data, and a poll or
// a health check that wakes gets a core ahead of them.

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
  // `nice`: the service's own nice value; `bulk_nice`: the bulk work's.
  Lanes(std::size_t poll_threads, std::size_t quick_threads, std::size_t slow_threads, std::size_t queued,
        int nice, int bulk_nice)
      : polls(poll_threads, queued, {"poll", nice}),
        quick(quick_threads, queued, {"quick", bulk_nice}),
        slow(slow_threads, queued, {"slow", bulk_nice}) {}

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
