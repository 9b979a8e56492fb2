#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}

namespace ravlo {

class Thread;

// The cooperative scheduler of one OS thread: its coroutine threads run one at a time on that OS
// thread, switching only where one of them waits (a barrier, a signal, a channel, a sleep, a
// socket or HTTP operation, another thread). Nothing in it is meant to be touched from another OS
// thread.
//
// run() runs the threads until none can make progress any more: all have ended, or those left
// wait for something that nothing pending will bring. An exception that ends a thread is caught
// at the thread's boundary, logged and kept in the thread; it never leaves run().
class Scheduler {
 public:
  Scheduler();
  Scheduler(Scheduler const&) = delete;
  Scheduler& operator=(Scheduler const&) = delete;
  // Terminates the threads still alive and lets them unwind before it returns.
  ~Scheduler();

  void run();
  // Makes run() return after the current step; threads stay where they are.
  void stop();

  // The running coroutine thread, or null outside coroutines (or in a thread whose Thread object
  // was destroyed while it ran).
  Thread* current() const;

  // The event loop the scheduler's I/O runs on.
  boost::asio::io_context& io_context();

  struct Impl;
  Impl& impl() { return *_impl; }

 private:
  std::unique_ptr<Impl> _impl;
};

// The scheduler of the calling OS thread: the one whose run() is active on it, otherwise the
// OS thread's own default scheduler, made at first use.
Scheduler& scheduler();

}  // namespace ravlo
