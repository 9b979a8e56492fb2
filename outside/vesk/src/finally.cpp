/*
 * Runs the stored action on destruction and logs what it throws, as nothing may leave a
 * destructor.
 */
#include <vesk/finally.h>

#include <vesk/exception.h>
#include <vesk/log.h>

namespace vesk {

SafeFinally::~SafeFinally() {
  if (!_action) return;
  try {
    _action();
  } catch (...) {
    VESK_ERR("vesk.SafeFinally", "final action failed: %s", exception_string());
  }
}

}  // namespace vesk
