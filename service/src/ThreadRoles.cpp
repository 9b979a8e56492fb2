#include "ThreadRoles.h"

#include <boost/asio/post.hpp>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <latch>
#include <memory>

namespace pelorin::service {

int own_nice() {
  // Cannot fail for the calling thread (-1 is a nice value, not an error, here).
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

void take_role(ThreadRole role) {
  ::pthread_setname_np(::pthread_self(), role.name);
  // On Linux a nice value is the thread's own: PRIO_PROCESS with a thread id sets that thread only.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), role.nice);
}

void give_role(boost::asio::thread_pool& pool, std::size_t threads, ThreadRole role) {
  // Each piece waits until all have arrived, so no thread takes two of them and every thread of
  // the pool takes one. Shared: the last to leave the latch may do so after this returns.
  auto const all = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads));
  for (std::size_t i = 0; i < threads; ++i)
    boost::asio::post(pool, [all, role] {
      take_role(role);
      all->arrive_and_wait();
    });
  all->wait();
}

}  // namespace pelorin::service
