// A program that enables crash capture in the folder it is given and then crashes on purpose, so
// that the tests find its report at the "next start".

#include <Vorn/PelorinCrashCollector.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((noinline)) void pelorin_crashInsideHelper(int sig) {
  std::raise(sig);
  std::puts("still alive");
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  PelorinCrashCollector collector(QString::fromLocal8Bit(argv[1]));
  QString error;
  if (!collector.enableCrashReporter(&error)) {
    std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    return 3;
  }
  pelorin_crashInsideHelper(std::strcmp(argv[2], "abort") == 0 ? SIGABRT : SIGSEGV);
  return 4;
}
