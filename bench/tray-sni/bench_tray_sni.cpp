// The status item's cost while it animates as a StatusNotifierItem, against the same item still:
// CPU time of this process and of its main thread, the times the main thread ran (its wake-ups), D-Bus
// messages to and from the item (seen by dbus-monitor) and new images announced, per second of wall time.
// Beside it, the least any animation of six images a second costs here (a thread that only wakes six times a
// second, beside the still item) and the same images handed to a QSystemTrayIcon. Runs on the desktop test
// harness (Xvfb, a private session bus, the recording StatusNotifierWatcher, which reads every new image as a
// tray would).

#include "PelorinApp/PelorinStatusBarIcon.h"
#include "PelorinApp/PelorinStatusIconRenderer.h"

#include <bench_support/DesktopBench.h>
#include <bench_support/Goals.h>
#include <test_desktop/DesktopHarness.h>
#include <test_wait/WaitUntil.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariantMap>

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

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

// The main thread's run time (ns) and how many times it was put on a CPU (each wake-up, and each
// return after being preempted), from the scheduler's own count.
struct MainThreadRuns {
  double ns = 0;
  double runs = 0;
};
MainThreadRuns mainThreadRuns() {
  MainThreadRuns runs;
  double waited = 0;
  std::ifstream in("/proc/self/schedstat");
  in >> runs.ns >> waited >> runs.runs;
  return runs;
}

// Counts the messages to and from the item's bus connection on the bench's private bus, with
// dbus-monitor in profile mode (one line per message: type, time, serial, sender, destination,
// ...) writing into a file that is read only between the measured windows, so that counting
// costs this process nothing while it is measured.
class BusCounter {
 public:
  explicit BusCounter(QStringList names)
      : names_(std::move(names)),
        file_(DesktopHarness::instance().root() + QStringLiteral("/bus-monitor.txt")) {
    monitor_.setStandardOutputFile(file_.fileName(), QIODevice::Truncate);
    // Line-buffered, so that every message reaches the file as it is seen.
    monitor_.start(QStringLiteral("stdbuf"),
                   {QStringLiteral("-oL"), QStringLiteral("dbus-monitor"), QStringLiteral("--address"),
                    DesktopHarness::instance().sessionBusAddress(), QStringLiteral("--profile")});
    monitor_.waitForStarted();
    // Ready once it printed its header.
    test_wait::waitUntil(
        [this] {
          count();
          return ready_;
        },
        std::chrono::seconds(10), "dbus-monitor prints its header");
    lines_ = 0;
  }
  ~BusCounter() {
    monitor_.terminate();
    monitor_.waitForFinished();
  }
  // Messages seen so far.
  double messages() {
    count();
    return lines_;
  }

 private:
  void count() {
    if (!file_.isOpen() && !file_.open(QIODevice::ReadOnly)) return;
    // The monitor may be in the middle of a line: it is kept for the next read.
    pending_ += file_.readAll();
    const qsizetype end = pending_.lastIndexOf('\n');
    if (end < 0) return;
    const QList<QByteArray> lines = pending_.left(end).split('\n');
    pending_.remove(0, end + 1);
    for (const QByteArray& read : lines) {
      const QByteArray line = read.trimmed();
      if (line.startsWith('#')) {
        ready_ = true;
        continue;
      }
      const QList<QByteArray> fields = line.split('\t');
      if (fields.size() < 5) continue;
      const QString sender = QString::fromUtf8(fields.at(3)), destination = QString::fromUtf8(fields.at(4));
      if (names_.contains(sender) || names_.contains(destination)) ++lines_;
    }
  }
  QStringList names_;
  QProcess monitor_;
  QFile file_;
  QByteArray pending_;
  bool ready_ = false;
  double lines_ = 0;
};

constexpr std::chrono::milliseconds kWarmUp{1200};
// How long a measured window lasts: a second, or what TRAY_SNI_WINDOW_MS says (a long window lets a
// profiler attached to the process see the icon alone, without the counting between windows).
std::chrono::milliseconds window() {
  const int ms = qEnvironmentVariableIntValue("TRAY_SNI_WINDOW_MS");
  return std::chrono::milliseconds(ms > 0 ? ms : 1000);
}
// Time for dbus-monitor to write down what it saw.
constexpr std::chrono::milliseconds kMonitorLag{50};

// Runs the event loop for this long, asleep whenever nothing is due.
void idle(std::chrono::milliseconds how_long) {
  QEventLoop loop;
  QTimer::singleShot(how_long, &loop, &QEventLoop::quit);
  loop.exec();
}

// An icon that turns or stands still, and the bus name it registered with the watcher.
struct Subject {
  std::function<void(bool)> setTurning;
  QString service;
};

// The status item itself, on our own StatusNotifierItem.
Subject ours() {
  return {[](bool turning) { item->setTransferring(turning); }, service};
}

// For comparison, the same images at the same rate through QSystemTrayIcon, as the item sent them
// before it had a StatusNotifierItem of its own. Made at its first use, after the item.
Subject qtIcon() {
  static PelorinStatusIconRenderer renderer;
  static QSystemTrayIcon* icon = nullptr;
  static QTimer* timer = nullptr;
  static QString registered;
  static int frame = 0;
  if (!icon) {
    const QStringList before = DesktopHarness::instance().sniItems();
    icon = new QSystemTrayIcon(qApp);
    icon->setIcon(renderer.icon(PelorinStatusIconLook::lookFor(false, true, false, 0, 0)));
    icon->show();
    test_wait::waitUntil(
        [&] {
          for (const QString& name : DesktopHarness::instance().sniItems())
            if (!before.contains(name)) registered = name;
          return !registered.isEmpty();
        },
        std::chrono::seconds(10), "the icon registers with the watcher");
    timer = new QTimer(qApp);
    timer->setInterval(PelorinStatusBarIcon::kStatusNotifierFrameInterval);
    QObject::connect(timer, &QTimer::timeout, [] {
      frame = (frame + PelorinStatusBarIcon::kStatusNotifierFrameStep) % PelorinStatusIconLook::kFrames;
      icon->setIcon(renderer.icon(PelorinStatusIconLook::lookFor(false, true, true, 0, frame)));
    });
  }
  return {[](bool turning) {
            if (turning) {
              timer->start();
            } else {
              timer->stop();
              icon->setIcon(renderer.icon(PelorinStatusIconLook::lookFor(false, true, false, 0, 0)));
            }
          },
          registered};
}

// The least an animation of six images a second can cost here: a thread that wakes six times a
// second and does nothing else, beside the still item.
class SixWakesASecond {
 public:
  SixWakesASecond() {
    if (::pipe(stop_) != 0) return;
    thread_ = std::thread([this] {
      pollfd stop{stop_[0], POLLIN, 0};
      while (::poll(&stop, 1, int(PelorinStatusBarIcon::kStatusNotifierFrameInterval.count())) == 0) {
      }
    });
  }
  ~SixWakesASecond() {
    if (!thread_.joinable()) return;
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

 private:
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

Subject sixWakes() {
  static std::unique_ptr<SixWakesASecond> waker;
  return {[](bool turning) {
            item->setTransferring(false);
            if (turning) {
              waker = std::make_unique<SixWakesASecond>();
            } else {
              waker.reset();
            }
          },
          service};
}

// One second of the icon animating or still per iteration.
void measure(benchmark::State& state, const Subject& subject, bool turning) {
  subject.setTurning(turning);
  // One whole turn first: its images are drawn from the SVGs once and kept, so the windows below
  // measure the animation as it runs from then on.
  idle(kWarmUp);
  // The icon's names: the one it registered, and its connection's own.
  BusCounter bus(
      {subject.service, QDBusConnection::sessionBus().interface()->serviceOwner(subject.service).value()});
  double cpu = 0, messages = 0, icons = 0, wall = 0, counted = 0, main_ns = 0, main_runs = 0;
  for (auto _ : state) {
    // The bench's own calls to the watcher come before and after the window, not in it.
    const int icons0 = DesktopHarness::instance().sniNewIconCount(subject.service);
    idle(kMonitorLag);
    const double messages0 = bus.messages();
    QElapsedTimer elapsed;
    // (Reading the scheduler's count costs more than a still second: it stays outside the process's
    // window.)
    const MainThreadRuns main0 = mainThreadRuns();
    const double cpu0 = cpuSeconds();
    elapsed.start();
    idle(window());
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    cpu += cpuSeconds() - cpu0;
    const MainThreadRuns main1 = mainThreadRuns();
    main_ns += main1.ns - main0.ns;
    main_runs += main1.runs - main0.runs;
    state.SetIterationTime(seconds);
    wall += seconds;
    idle(kMonitorLag);
    messages += bus.messages() - messages0;
    counted += elapsed.nsecsElapsed() / 1e9;
    icons += DesktopHarness::instance().sniNewIconCount(subject.service) - icons0;
  }
  subject.setTurning(false);
  state.counters["cpu_ms_per_s"] = 1000 * cpu / wall;
  state.counters["dbus_msgs_per_s"] = messages / counted;
  state.counters["new_icons_per_s"] = icons / wall;
  state.counters["main_ms_per_s"] = main_ns / 1e6 / wall;
  state.counters["main_runs_per_s"] = main_runs / wall;
}

void SniIcon_baseline(benchmark::State& state) { measure(state, ours(), false); }
void SniIcon_turning(benchmark::State& state) { measure(state, ours(), true); }
void SixWakes_baseline(benchmark::State& state) { measure(state, sixWakes(), false); }
void SixWakes_turning(benchmark::State& state) { measure(state, sixWakes(), true); }
void QSystemTrayIcon_baseline(benchmark::State& state) { measure(state, qtIcon(), false); }
void QSystemTrayIcon_turning(benchmark::State& state) { measure(state, qtIcon(), true); }

BENCHMARK(SniIcon_baseline)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SniIcon_turning)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SixWakes_baseline)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SixWakes_turning)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(QSystemTrayIcon_baseline)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(QSystemTrayIcon_turning)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints the turning icon's figures against the still one's, and states the goal: the item turning
// costs at most twice its CPU still.
void printRatios(const bench_support::RecordedRuns& runs) {
  for (const char* icon : {"SniIcon", "SixWakes", "QSystemTrayIcon"}) {
    const std::string turning = std::string(icon) + "_turning";
    const std::string still = std::string(icon) + "_baseline";
    for (const char* name :
         {"cpu_ms_per_s", "main_ms_per_s", "main_runs_per_s", "dbus_msgs_per_s", "new_icons_per_s"}) {
      const auto t = runs.counter(turning, name);
      const auto s = runs.counter(still, name);
      if (!t || !s) continue;
      std::printf("%s %s: turning %.2f, still %.2f, ratio %.2f\n", icon, name, *t, *s,
                  *s > 0 ? *t / *s : 0.0);
    }
  }
  const std::string what = "tray icon turning, CPU";
  if (runs.measured(what, "SniIcon_turning") && runs.measured(what, "SniIcon_baseline"))
    bench_support::goalAtMost(what,
                              runs.counter("SniIcon_turning", "cpu_ms_per_s").value_or(NAN) /
                                  runs.counter("SniIcon_baseline", "cpu_ms_per_s").value_or(NAN),
                              2, "x still");
}

}  // namespace

int main(int argc, char** argv) {
  return bench_support::runOnDesktopHarness(argc, argv, QStringLiteral("bench_tray_sni"), [] {
    auto& harness = DesktopHarness::instance();
    if (!harness.startSniWatcher()) {
      std::fprintf(stderr, "desktop harness: %s\n", qPrintable(harness.lastError()));
      return 1;
    }
    PelorinStatusBarIcon icon(&delegate, platform::makeDesktopTrayHost(), std::make_unique<NoTransfers>(),
                              center);
    item = &icon;
    icon.setConnected(true);
    test_wait::waitUntil(
        [] {
          const QStringList items = DesktopHarness::instance().sniItems();
          if (!items.isEmpty()) service = items.first();
          return !service.isEmpty();
        },
        std::chrono::seconds(10), "the item registers with the watcher");
    printRatios(bench_support::runRecorded());
    item = nullptr;
    return 0;
  });
}
