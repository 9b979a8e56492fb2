// The status item's cost while it animates as a StatusNotifierItem, against the same item still:
// CPU time of this process, D-Bus messages to and from it (seen by dbus-monitor) and new images
// announced, per second of wall time. Runs on the desktop test harness (Xvfb, a private session
// bus, the recording StatusNotifierWatcher, which reads every new image as a tray would).

#include "PelorinApp/PelorinStatusBarIcon.h"

#include <test_desktop/DesktopHarness.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QVariantMap>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>

namespace {

using test_desktop::DesktopHarness;

class NoTransfers : public PelorinStatusBarIcon::Transfers {
 public:
  uint64_t receivable_transaction_count() override { return 0; }
  bool are_running_transfers() override { return false; }
  std::optional<int32_t> peerTransactionStatus(uint32_t) override { return std::nullopt; }
  std::optional<int32_t> linkTransactionStatus(uint32_t) override { return std::nullopt; }
};

class NoDelegate : public PelorinStatusBarIconProtocol {
 public:
  void statusBarIconClicked(PelorinStatusBarIcon*) override {}
};

NoDelegate delegate;
platform::NotificationCenter center;
PelorinStatusBarIcon* item = nullptr;
QString service;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts the messages on the bench's private bus, where only this process and the watcher talk,
// with dbus-monitor in profile mode (one line per message).
class BusCounter {
 public:
  BusCounter() {
    QObject::connect(&monitor_, &QProcess::readyReadStandardOutput, [this] { read(); });
    // Line-buffered, so that every message reaches us as it is seen.
    monitor_.start(QStringLiteral("stdbuf"),
                   {QStringLiteral("-oL"), QStringLiteral("dbus-monitor"), QStringLiteral("--address"),
                    DesktopHarness::instance().sessionBusAddress(), QStringLiteral("--profile")});
    monitor_.waitForStarted();
    // Ready once it printed its header.
    QElapsedTimer waited;
    waited.start();
    while (!ready_ && waited.elapsed() < 5000) monitor_.waitForReadyRead(100);
    lines_ = 0;
  }
  ~BusCounter() {
    monitor_.terminate();
    monitor_.waitForFinished();
  }
  // Messages seen so far.
  double messages() const { return lines_; }

 private:
  void read() {
    while (monitor_.canReadLine()) {
      const QByteArray line = monitor_.readLine().trimmed();
      if (line.startsWith('#')) {
        ready_ = true;
      } else if (!line.isEmpty()) {
        ++lines_;
      }
    }
  }
  QProcess monitor_;
  bool ready_ = false;
  double lines_ = 0;
};

constexpr std::chrono::milliseconds kWarmUp{1200};

// Runs the event loop for this long, asleep whenever nothing is due.
void idle(std::chrono::milliseconds how_long) {
  QEventLoop loop;
  QTimer::singleShot(how_long, &loop, &QEventLoop::quit);
  loop.exec();
}

// One second of the item animating (range 1) or still (range 0) per iteration.
void measure(benchmark::State& state, bool turning) {
  item->setTransferring(turning);
  // One whole turn first: its images are drawn from the SVGs once and kept, so the windows below
  // measure the animation as it runs from then on.
  idle(kWarmUp);
  BusCounter bus;
  double cpu = 0, messages = 0, icons = 0, wall = 0;
  for (auto _ : state) {
    const double cpu0 = cpuSeconds();
    const double messages0 = bus.messages();
    const int icons0 = DesktopHarness::instance().sniNewIconCount(service);
    QElapsedTimer elapsed;
    elapsed.start();
    idle(std::chrono::milliseconds(1000));
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    state.SetIterationTime(seconds);
    wall += seconds;
    cpu += cpuSeconds() - cpu0;
    messages += bus.messages() - messages0;
    icons += DesktopHarness::instance().sniNewIconCount(service) - icons0;
  }
  item->setTransferring(false);
  state.counters["cpu_ms_per_s"] = 1000 * cpu / wall;
  state.counters["dbus_msgs_per_s"] = messages / wall;
  state.counters["new_icons_per_s"] = icons / wall;
}

void SniIcon_turning(benchmark::State& state) { measure(state, true); }
void SniIcon_baseline(benchmark::State& state) { measure(state, false); }

BENCHMARK(SniIcon_baseline)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SniIcon_turning)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints the turning icon's figures against the still one's.
class SniRatios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        counters_[run.benchmark_name()] = run.counters;
    ConsoleReporter::ReportRuns(runs);
  }
  void print() const {
    const auto turning = counters_.find("SniIcon_turning/iterations:5/manual_time");
    const auto still = counters_.find("SniIcon_baseline/iterations:5/manual_time");
    if (turning == counters_.end() || still == counters_.end()) return;
    for (const char* name : {"cpu_ms_per_s", "dbus_msgs_per_s", "new_icons_per_s"}) {
      const double t = turning->second.at(name), s = still->second.at(name);
      std::printf("%s: turning %.2f, still %.2f, ratio %.2f\n", name, t, s, s > 0 ? t / s : 0.0);
    }
  }

 private:
  std::map<std::string, benchmark::UserCounters> counters_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto& harness = DesktopHarness::instance();
  if (!harness.start()) {
    std::fprintf(stderr, "desktop harness: %s\n", qPrintable(harness.lastError()));
    harness.stop();
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  int result = 0;
  {
    QApplication application(argc, argv);
    harness.freshHome(QStringLiteral("bench_tray_sni"));
    if (!harness.startSniWatcher()) {
      std::fprintf(stderr, "desktop harness: %s\n", qPrintable(harness.lastError()));
      result = 1;
    } else {
      PelorinStatusBarIcon icon(&delegate, platform::makeDesktopTrayHost(), std::make_unique<NoTransfers>(),
                                center);
      item = &icon;
      icon.setConnected(true);
      DesktopHarness::waitUntil([] {
        const QStringList items = DesktopHarness::instance().sniItems();
        if (!items.isEmpty()) service = items.first();
        return !service.isEmpty();
      });
      SniRatios reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      reporter.print();
      item = nullptr;
    }
  }
  harness.stop();
  benchmark::Shutdown();
  return result;
}
