#pragma once

#include <sys/types.h>

#include <optional>

namespace bench_support {

// Runs the posted events, deferred deletions included, a few rounds, so work queued by the
// measured code is done (and freed) before the next reading.
void drainMain();

// This process's resident size in KiB, read after drainMain() and after giving freed heap
// memory back to the system, so it counts what is still in use.
double rssKiB();

// Another process's resident size in KiB (VmRSS), or nothing once it is gone.
std::optional<double> processRssKiB(pid_t pid);

// Another process's proportional set size in KiB (its shared pages divided among their users),
// or nothing once it is gone.
std::optional<double> processPssKiB(pid_t pid);

// The CPU time (user and system) a process has used so far, in milliseconds, or nothing once it
// is gone.
std::optional<double> processCpuMs(pid_t pid);

}  // namespace bench_support
