#pragma once

#include <vesk/exception.h>

namespace ravlo {

// Raised inside a coroutine thread that is asked to end (Thread::terminate). It deliberately does
// not derive from std::exception, so that no `catch (std::exception&)` or `catch
// (vesk::Exception&)` swallows it: every catch-all in coroutine code must rethrow it.
class Terminate {
 public:
  char const* what() const noexcept { return "ravlo::Terminate"; }
};

// Raised by a TimeoutGuard whose duration passed while its scope was still running.
class Timeout : public vesk::Error {
 public:
  using vesk::Error::Error;
};

}  // namespace ravlo
