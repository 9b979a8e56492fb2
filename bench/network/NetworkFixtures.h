#pragma once

// What the benchmarks of the network service share: their folder, the files they send, the
// programs they run, and nginx as the baseline on the same loopback.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace network_bench {

// The benchmark's folder, made at the first call in $PELORIN_BENCH_DIR (default: the temporary
// folder); the program removes it at its end.
std::filesystem::path bench_root();

// A file of varied bytes of the given size (whole MiB) under the benchmark's folder, made once.
std::filesystem::path source_file(std::string const& name, uint64_t size);

// Runs a program found on the PATH and waits for it; its exit status, or -1 when it cannot start
// or was ended by a signal. `quiet` sends its output to /dev/null.
int run(std::vector<std::string> arguments, bool quiet = true);

struct Nginx {
  std::filesystem::path folder;  // files/ is its root; certificate.pem its certificate
  unsigned short port = 0;
  pid_t pid = -1;
  std::string failure;  // why it cannot run

  ~Nginx();
};

// nginx on loopback with a self-signed certificate made now, PUT through the dav module, GET
// with sendfile, no limit on a body; answers why it cannot run, if it cannot. Started at the
// first call, stopped at the program's end.
Nginx& nginx();

}  // namespace network_bench
