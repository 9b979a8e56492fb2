#pragma once

#include <cstdint>
#include <memory>

#include <ravlo/Waitable.h>

namespace ravlo {

// Bounds the code of its scope in time: when the duration passes while the guard is alive, the
// thread that made it gets Timeout raised where it waits (or at its next wait). Guards nest; the
// one that expires names its duration in the message. A guard belongs to the thread that made it.
class TimeoutGuard {
 public:
  explicit TimeoutGuard(Duration const& duration);
  TimeoutGuard(TimeoutGuard const&) = delete;
  TimeoutGuard& operator=(TimeoutGuard const&) = delete;
  ~TimeoutGuard();

  struct State;

 private:
  std::shared_ptr<State> _state;
};

}  // namespace ravlo
