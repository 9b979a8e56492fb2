#pragma once

#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include <ravlo/Waitable.h>

namespace ravlo {

class Scheduler;

// A named coroutine thread of a Scheduler, running one action. It starts soon after it is made
// (when its scheduler next runs), on the current scheduler unless one is given.
//
// An exception that escapes the action ends the thread; it is logged and kept (exception()), and
// waiting for the thread does not rethrow it. Terminate ends it quietly.
//
// Destroying a Thread that still runs terminates it and waits for its end (without being
// interrupted itself). A thread that destroys its own Thread object keeps running to its end.
class Thread : public Waitable {
 public:
  using Action = std::function<void()>;

  Thread(std::string name, Action action);
  Thread(Scheduler& scheduler, std::string name, Action action);
  ~Thread() override;

  std::string const& name() const;
  Scheduler& scheduler() const;

  // Asks the thread to end: Terminate is raised in it where it waits now, or at its next wait.
  // A thread that has not started ends without running; asked of the calling thread itself,
  // Terminate is raised at once.
  void terminate();
  // terminate(), then waits until the thread has ended. Asked of the calling thread itself, it
  // is terminate(). From outside any coroutine it runs the scheduler until the thread has ended.
  void terminate_now();

  bool done() const;
  // Whether the thread ended through Terminate.
  bool terminated() const;
  // The exception that ended the thread, other than Terminate; null otherwise.
  std::exception_ptr exception() const;

  void print(std::ostream& out) const;

 protected:
  bool _done() const override;
  bool _wait(boost::optional<Duration> const& limit, bool interruptible) override;

 private:
  std::shared_ptr<detail::ThreadState> _state;
};

std::ostream& operator<<(std::ostream& out, Thread const& thread);

}  // namespace ravlo
