/*
 * Ends the process through a replaceable function kept under a mutex, or by SIGKILL when none is
 * installed.
 */
#include <zelkor/ProcessTermination.h>

#include <csignal>
#include <mutex>

#include <unistd.h>

#include "ProcessTerminationInternal.h"

namespace pelorin::kestrums::zelkor {

namespace {

std::mutex terminator_mutex;
ProcessTerminator installed_terminator;

void kill_self() { ::kill(::getpid(), SIGKILL); }

}  // namespace

ProcessTerminator set_process_terminator(ProcessTerminator terminator) {
  std::lock_guard lock(terminator_mutex);
  // Leaves the previous terminator in the parameter, to be returned.
  std::swap(installed_terminator, terminator);
  return terminator;
}

namespace detail {

void terminate_process() {
  ProcessTerminator terminator;
  {
    // Copied here and called unlocked, so a terminator may itself call set_process_terminator
    // without deadlock.
    std::lock_guard lock(terminator_mutex);
    terminator = installed_terminator;
  }
  if (terminator)
    terminator();
  else
    kill_self();
}

}  // namespace detail

}  // namespace pelorin::kestrums::zelkor
