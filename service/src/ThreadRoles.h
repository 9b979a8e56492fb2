#pragma once

// The names and priorities of the service's threads. When every core is busy, the work that only
// moves bytes or reads (the I/O threads: TLS records, health checks, accepts, timers; the polls'
// lane) must get a core as soon as it wakes, however much bulk work waits: password hashes, the
// bodies and digests of file data, the calls that write. So the bulk work's threads run at a higher
// nice value than the others, and the scheduler hands a core to a woken quick thread at once. The
// names show in `top -H`, `ps -L` and /proc/<pid>/task/*/comm.

#include <boost/asio/thread_pool.hpp>

#include <cstddef>

namespace pelorin::service {

struct ThreadRole {
  char const* name;  // at most 15 characters (the kernel keeps no more)
  int nice;          // the thread's nice value, -20 to 19
};

// The nice value of the calling thread.
int own_nice();

// Gives the calling thread its role; the threads it starts afterwards inherit its name and nice
// value. Raising a thread's own nice value needs no privilege; a lower one than the thread has is
// refused without one, and leaves it as it was.
void take_role(ThreadRole role);

// Gives each of the `threads` threads of `pool` (all of them: no more, or this never returns) the
// role, before the pool runs the work posted after it. Returns once each has it.
void give_role(boost::asio::thread_pool& pool, std::size_t threads, ThreadRole role);

}  // namespace pelorin::service
