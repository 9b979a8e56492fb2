#pragma once

// The threads of the service's work that blocks: the core's calls (their transactions and the
// wait for the database's write lock), password hashes, the files of a link's download. The I/O
// threads hand such work here and go on moving bytes and running timers; the coroutine that handed
// it resumes on its own executor (its strand) with the result, or with the work's exception.
//
// At most `threads` pieces of work run at once and at most `queued` more wait for a thread: beyond
// that, try_run refuses at once, so that the caller answers "busy" rather than let a queue grow
// without bound. run() admits the end of work already admitted (a body's receiver let go) beyond
// the bound. Its threads run in their role (ThreadRoles.h): a name and a nice value.

#include "ThreadRoles.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace pelorin::service {

class BlockingPool {
 public:
  BlockingPool(std::size_t threads, std::size_t queued, ThreadRole role)
      : _pool(threads), _bound(threads + queued) {
    give_role(_pool, threads, role);
  }
  // Waits for the work in hand.
  ~BlockingPool() { join(); }
  BlockingPool(BlockingPool const&) = delete;
  BlockingPool& operator=(BlockingPool const&) = delete;

  // `work()`'s result, computed on the pool; empty when the pool and its queue are full.
  template <class Work>
  boost::asio::awaitable<std::optional<std::invoke_result_t<Work&>>> try_run(Work work) {
    if (_admitted.fetch_add(1) >= _bound) {
      _admitted.fetch_sub(1);
      co_return std::nullopt;
    }
    co_return co_await admitted(std::move(work));
  }

  // `work()`'s result, computed on the pool however full it is.
  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
    _admitted.fetch_add(1);
    co_return co_await admitted(std::move(work));
  }

  // Pieces of work running or waiting now.
  std::size_t admitted_now() const { return _admitted.load(); }

  // Stops taking work and waits for the work in hand. Any thread but the pool's.
  void join() { _pool.join(); }

 private:
  // Counted out however the work ends.
  struct Leave {
    std::atomic<std::size_t>& admitted;
    ~Leave() { admitted.fetch_sub(1); }
  };

  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> admitted(Work work) {
    // g++ 12 may destroy the temporaries of a co_await expression twice, the work given to run()
    // among them: harmless only for what has nothing to destroy (a lambda that captures pointers,
    // references and numbers).
    static_assert(std::is_trivially_destructible_v<Work>, "the work must capture by reference");
    using Result = std::invoke_result_t<Work&>;
    // co_spawn keeps the function object, and so its captures, for the coroutine's life.
    co_return co_await boost::asio::co_spawn(
        _pool.get_executor(),
        [work = std::move(work), &admitted = _admitted]() mutable -> boost::asio::awaitable<Result> {
          Leave const leave{admitted};
          co_return work();
        },
        boost::asio::use_awaitable);
  }

  boost::asio::thread_pool _pool;
  std::size_t const _bound;
  std::atomic<std::size_t> _admitted = 0;
};

}  // namespace pelorin::service
