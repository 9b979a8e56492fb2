#pragma once

#include <exception>
#include <utility>

#include <vesk/exception.h>
#include <vesk/log.h>
#include <vesk/with.h>

#include <ravlo/Scope.h>
#include <ravlo/Waitable.h>
#include <ravlo/exceptions.h>

namespace vesk {

// Runs a body in a fresh ravlo::Scope: With<ravlo::Scope>()([&](ravlo::Scope& scope) { ... }).
// When the body returns, waits until every thread of the scope has ended. When the body or one of
// the scope's threads fails, the failure is logged and rethrown once the scope has ended: the
// body's own failure first, else the first thread's. When the body leaves by an exception (or by
// Terminate), the scope's threads are terminated and waited for without interruption before it
// goes on.
template <>
class With<ravlo::Scope> {
 public:
  template <typename Body>
  void operator()(Body&& body) const {
    ravlo::Scope scope;
    try {
      std::forward<Body>(body)(scope);
    } catch (ravlo::Terminate const&) {
      _end(scope);
      throw;
    } catch (...) {
      _log_failure("body");
      _end(scope);
      throw;
    }
    ravlo::wait(scope);
    if (auto failure = scope.exception()) {
      try {
        std::rethrow_exception(failure);
      } catch (ravlo::Terminate const&) {
        throw;
      } catch (...) {
        _log_failure("thread");
        throw;
      }
    }
  }

 private:
  static void _end(ravlo::Scope& scope) {
    scope.terminate();
    ravlo::wait_uninterruptible(scope);
  }
  static void _log_failure(char const* where) {
    VESK_WARN("vesk.With", "scope %s failed: %s", where, vesk::exception_string());
  }
};

}  // namespace vesk
