// A program that enables crash capture in the folder it is given and then crashes on purpose, so
// that the tests find its report at the "next start". Modes: "segv", "abort", "twice".

#include <Vorn/PelorinCrashCollector.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

extern "C" __attribute__((noinline)) void pelorin_crashInsideHelper(int sig) {
  std::raise(sig);
  std::puts("still alive");
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // A helper that fails to end is stopped by the alarm, which the tests tell from a crash.
  ::alarm(10);
  PelorinCrashCollector collector(QString::fromLocal8Bit(argv[1]));
  QString error;
  // "twice": capture enabled a second time, as a program that makes a second collector would.
  const int times = std::strcmp(argv[2], "twice") == 0 ? 2 : 1;
  for (int i = 0; i < times; ++i) {
    if (!collector.enableCrashReporter(&error)) {
      std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
      return 3;
    }
  }
  pelorin_crashInsideHelper(std::strcmp(argv[2], "abort") == 0 ? SIGABRT : SIGSEGV);
  return 4;
}
