#include <bench_support/BenchSupport.h>

#include <QCoreApplication>
#include <QEvent>

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bench_support {

namespace {

// The value in kB of the first line starting with `key` in a /proc file of "Key: value kB" lines.
std::optional<double> kiBField(const std::string& path, const std::string& key) {
  std::ifstream status(path);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size()));
  }
  return std::nullopt;
}

}  // namespace

void drainMain() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

double rssKiB() {
  drainMain();
  malloc_trim(0);
  return kiBField("/proc/self/status", "VmRSS:").value_or(0);
}

std::optional<double> processRssKiB(pid_t pid) {
  return kiBField("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
}

std::optional<double> processPssKiB(pid_t pid) {
  return kiBField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
}

std::optional<double> processCpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The command name, in parentheses, may hold spaces: the fields are counted after its end.
  const auto end = text.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stod(field);
    if (n == 15) stime = std::stod(field);
  }
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench_support
