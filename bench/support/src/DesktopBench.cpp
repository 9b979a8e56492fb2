/*
 * Wraps a benchmark program's run in the life of the desktop harness, and turns a program's
 * unclean exit into a skipped benchmark. Arguments are checked first, so a mistyped option returns
 * before anything is started.
 */
#include <bench_support/DesktopBench.h>

#include <test_desktop/DesktopHarness.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace bench_support {

int runOnDesktopHarness(int argc, char** argv, const QString& name, const std::function<int()>& body) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto& harness = test_desktop::DesktopHarness::instance();
  if (!harness.start()) {
    std::fprintf(stderr, "desktop harness: %s\n", qPrintable(harness.lastError()));
    harness.stop();
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  int result = 0;
  {
    // The inner block destroys the application before harness.stop(), so Qt leaves its X server
    // while that still runs.
    QApplication application(argc, argv);
    harness.freshHome(name);
    result = body();
  }
  harness.stop();
  benchmark::Shutdown();
  return result;
}

bool quitCleanly(std::optional<int> status, const char* kind, benchmark::State& state) {
  // An empty status never equals 0, so a program that did not end falls through to the skip.
  if (status == 0) return true;
  const std::string what =
      status ? "ended with status " + std::to_string(*status) : "still running 10 s after SIGTERM";
  state.SkipWithError((std::string(kind) + ": " + what).c_str());
  return false;
}

}  // namespace bench_support
