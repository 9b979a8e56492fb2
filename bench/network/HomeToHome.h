#pragma once

// One 1 GiB file from one home to another, two computers' worth of processes on the cores the
// benchmark was given: Syncthing (two instances, one shared folder, direct), magic-wormhole (with
// its mailbox and transit relay on this machine), and Pelorin through pelorin-service (a process
// for the sender and one for the recipient, each a core state as the program runs it). Rounds
// alternate the order; each run is timed from the send to the file in place at the recipient, and
// measures the CPU seconds of every part (from /proc, the parts' processes and their children) and
// the largest process's peak resident size over the run.

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace network_bench {

// The service the Pelorin rows use, started by the caller; the side processes find it through
// PELORIN_SERVICE_URL and PELORIN_SERVICE_FINGERPRINT in this process's environment.
struct ServiceProcesses {
  pid_t service = -1;
  pid_t postmaster = -1;  // PostgreSQL's
};

// The benchmark's case: the given number of rounds (each contender once per round).
void home_to_home(benchmark::State& state, std::function<std::optional<ServiceProcesses>()> const& service,
                  int rounds);

// After the run: the medians per contender, and the goals of the direct path against Syncthing.
void home_to_home_summary();

// The argument that makes the benchmark program a Pelorin side (its main() hands over to
// home_to_home_side when argv[1] is this).
inline constexpr char const* side_argument = "--home-to-home-side";
int home_to_home_side(int argc, char** argv);

}  // namespace network_bench
