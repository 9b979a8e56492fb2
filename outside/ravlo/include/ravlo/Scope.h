#pragma once

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include <ravlo/Thread.h>
#include <ravlo/Waitable.h>

namespace ravlo {

// A group of background coroutine threads that end together. Waiting on a scope returns once all
// of its threads have ended; the first exception (other than Terminate) that ended one of them is
// kept. Destroying a scope terminates the threads still running and waits for them without being
// interrupted. Use it from the coroutine threads of one scheduler.
class Scope : public Waitable {
 public:
  Scope();
  ~Scope() override;

  // Starts a named thread in the scope, on the current scheduler.
  Thread& run_background(std::string name, std::function<void()> action);

  // Asks every thread of the scope to end.
  void terminate();

  bool empty() const;
  // The first failure of one of the scope's threads, or null.
  std::exception_ptr exception() const { return _exception; }

 protected:
  bool _done() const override { return empty(); }
  bool _wait(boost::optional<Duration> const& limit, bool interruptible) override;

 private:
  std::list<std::unique_ptr<Thread>> _threads;
  std::exception_ptr _exception;
};

}  // namespace ravlo
