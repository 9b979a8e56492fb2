#include <bench_support/Disk.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace bench_support {

namespace {

// The milliseconds every block device has spent doing I/O so far (the tenth statistic after a
// device's name in /proc/diskstats, discards included).
long long diskBusyMs() {
  std::ifstream stats("/proc/diskstats");
  std::string line;
  long long total = 0;
  while (std::getline(stats, line)) {
    std::istringstream fields(line);
    std::string field;
    // Major, minor, name, then the statistics: the tenth is the time spent doing I/O.
    for (int n = 1; n <= 13 && fields >> field; ++n)
      if (n == 13) total += std::stoll(field);
  }
  return total;
}

}  // namespace

void quietDiskStart() {
  using namespace std::chrono_literals;
  ::sync();
  // What the sync does not wait for (the discards of removed files, the journal's commits) runs
  // on: wait until the disks have done nothing for a quarter of a second, five seconds at most.
  const auto limit = std::chrono::steady_clock::now() + 5s;
  long long busy = diskBusyMs();
  while (std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(250ms);
    const long long now = diskBusyMs();
    if (now == busy) return;
    busy = now;
  }
}

}  // namespace bench_support
