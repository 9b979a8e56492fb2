#pragma once

#include <cstdint>
#include <string>

#include <ravlo/Waitable.h>

namespace ravlo {

// Wakes the coroutine threads waiting on it at the moment it is signalled. It has no memory: a
// signal with nobody waiting is lost.
class Signal {
 public:
  explicit Signal(std::string name = {});
  Signal(Signal const&) = delete;
  Signal& operator=(Signal const&) = delete;

  void signal();
  // Suspends until the next signal (true) or until the limit passed (false).
  bool wait(boost::optional<Duration> const& limit = boost::none);

  std::string const& name() const { return _name; }

 private:
  std::string _name;
  std::uint64_t _generation = 0;
  detail::WaitQueue _waiters;
};

}  // namespace ravlo
