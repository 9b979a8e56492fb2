// The program's start-up and idle footprint against the floor, a minimal Qt tray program (one
// icon, a 1 s timer), in the same run on the desktop test harness (Xvfb, trayer, a private
// session bus, gnome-keyring, the local service).
//
// Start-up: from the start of the process to its icon's window mapped inside the tray's panel, as
// a user sees it dock. The floor, the program signed out, the program signing in from stored
// credentials and the program signing in to an account with 50,000 transfers with 5,000 people
// (bench_support::LongHistory) are started in turn, 15 rounds, their order turning each round;
// medians. Goal: the program at most 1.3 times the floor, signed out and with the long history.
// First launch: in a fresh home the first window shows after the icon has docked.
// Footprint: the floor and the signed-in program run side by side; resident size (and PSS) 30 s
// after their start, then their CPU time over the next 60 s of idling (from the scheduler's count of
// each thread, with how often each thread was switched out). Goals: the
// program's RSS at most the floor's + 20 MB, its CPU time at most twice the floor's. The home
// signed in there was never asked about the address book, so its question is on the screen at
// 30 s; a second footprint, RSS and PSS only, starts the same account from a home where it was
// answered, as every start after the first sign-in.
// Long history: the account with 50,000 transfers beside the account with none on the same
// service and the floor: resident size 10 s after the sign-in (goal: the floor's + 40 MiB), the
// work of an idle poll in instructions, counted by callgrind (goal: no more than the empty
// account's; its CPU time is printed beside), and quitting (goal: under 300 ms from SIGTERM to the
// end of the process, which must end with status 0). Quits at random moments: 300 starts with the
// long history, each ended at a random moment of the first 3 s after its sign-in (goal: every one
// ends with status 0).

#include <bench_support/BenchSupport.h>
#include <bench_support/Callgrind.h>
#include <bench_support/DesktopBench.h>
#include <bench_support/Goals.h>
#include <bench_support/LongHistory.h>
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>
#include <test_desktop/XConnection.h>

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PAUserPrefs.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <signal.h>

namespace {

using namespace std::chrono_literals;
using test_desktop::DesktopHarness;
using test_desktop::RunningProgram;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;
const QString kEmail = QStringLiteral("bench@example.org");
const QString kPassword = QStringLiteral("bench-pass");

// Watches the tray's panel (trayer's window of class "trayer", instance "panel") for a window of
// a given process mapped inside it. Only the panel's small subtree is read on each look.
class TrayWatch {
 public:
  TrayWatch() {
    if (!x_.ok()) return;
    pid_atom_ = x_.atom("_NET_WM_PID");
    wm_state_atom_ = x_.atom("WM_STATE");
    for (xcb_window_t w : x_.children(x_.root())) {
      if (x_.property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING) == QByteArray("panel\0trayer\0", 13)) panel_ = w;
    }
  }

  bool ok() const { return panel_ != 0; }

  // Whether a window stands on the desktop now: a child of the root, or a window manager's client
  // (WM_STATE). The tray icon's window starts as a child of the root and is moved into the tray
  // before it is mapped, so a walk of the tree can list it under the root and a moment later find
  // it viewable, inside the tray: a window seen viewable is asked where it is afterwards.
  bool onDesktop(xcb_window_t window) {
    auto* tree = xcb_query_tree_reply(x_.get(), xcb_query_tree(x_.get(), window), nullptr);
    bool const under_root = tree && tree->parent == x_.root();
    free(tree);
    return under_root || !x_.property(window, wm_state_atom_, wm_state_atom_).isEmpty();
  }

  // Whether a viewable window of `pid` sits inside the panel.
  bool docked(pid_t pid) {
    xcb_connection_t* c = x_.get();
    std::vector<xcb_window_t> level = x_.children(panel_);
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
      // Every window of the level asked at once, then the answers read.
      std::vector<xcb_get_window_attributes_cookie_t> attributes;
      std::vector<xcb_get_property_cookie_t> pids;
      for (xcb_window_t w : level) {
        attributes.push_back(xcb_get_window_attributes(c, w));
        pids.push_back(xcb_get_property(c, 0, w, pid_atom_, XCB_ATOM_CARDINAL, 0, 1));
      }
      bool found = false;
      for (size_t i = 0; i < level.size(); ++i) {
        auto* a = xcb_get_window_attributes_reply(c, attributes[i], nullptr);
        auto* p = xcb_get_property_reply(c, pids[i], nullptr);
        if (a && p && a->map_state == XCB_MAP_STATE_VIEWABLE && xcb_get_property_value_length(p) == 4) {
          std::uint32_t owner = 0;
          std::memcpy(&owner, xcb_get_property_value(p), 4);
          found = found || owner == static_cast<std::uint32_t>(pid);
        }
        free(a);
        free(p);
      }
      if (found) return true;
      std::vector<xcb_window_t> next;
      for (xcb_window_t w : level) {
        auto const kids = x_.children(w);
        next.insert(next.end(), kids.begin(), kids.end());
      }
      level = std::move(next);
    }
    return false;
  }

 private:
  test_desktop::XConnection x_;
  xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
  xcb_atom_t wm_state_atom_ = XCB_ATOM_NONE;
  xcb_window_t panel_ = 0;
};

// What is started: the floor, or the program in a home signed out or with a stored account, on
// the harness's service or on another (the long history's).
struct Kind {
  const char* name;
  QString program;
  QString home;
  QString service_folder;
};

std::unique_ptr<RunningProgram> launch(Kind const& kind) {
  RunningProgram::Options options;
  options.program = kind.program;
  options.home = kind.home;
  options.service_folder = kind.service_folder;
  return std::make_unique<RunningProgram>(options);
}

// The long history's service, copied for this run (main() prepares it).
std::optional<bench_support::LongHistory> long_history;

// Milliseconds from the start of the process to its icon docked, or a negative value (no icon
// within 60 s, or the quit after it not with status 0).
double timeToDock(Kind const& kind, TrayWatch& tray) {
  auto program = launch(kind);
  auto const start = Clock::now();
  if (!program->start()) return -1;
  while (!tray.docked(program->pid())) {
    if (Clock::now() - start > 60s || !program->running()) return -1;
    std::this_thread::sleep_for(500us);
  }
  double const ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (program->terminate() != 0) return -1;
  // The next start finds the tray as this one found it.
  auto const gone = Clock::now();
  while (tray.docked(program->pid()) && Clock::now() - gone < 10s) std::this_thread::sleep_for(5ms);
  return ms;
}

// What the scheduler counted for one thread: the CPU time it ran, in ns, and how often it was
// switched out (each sleep that ends is one wake). (utime and stime come in 10 ms ticks, coarser
// than what an idle minute costs either program.)
struct ThreadCount {
  std::string name;
  double run_ns = 0;
  long switches = 0;
};

std::map<std::string, ThreadCount> threadCounts(pid_t pid) {
  std::map<std::string, ThreadCount> counts;
  std::error_code error;
  for (auto const& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    ThreadCount count;
    std::ifstream(task.path() / "comm") >> count.name;
    std::ifstream schedstat(task.path() / "schedstat");
    if (!(schedstat >> count.run_ns)) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos)
        count.switches += std::stol(line.substr(line.find(':') + 1));
    }
    counts[task.path().filename().string()] = count;
  }
  return counts;
}

// What the threads present at both readings did between them: the milliseconds they ran and how
// often they were switched, in all and for the threads of each name that ran.
struct Between {
  double run_ms = 0;
  long switches = 0;
  std::map<std::string, std::pair<double, long>> by_name;

  Between& operator+=(Between const& other) {
    run_ms += other.run_ms;
    switches += other.switches;
    for (auto const& [name, counts] : other.by_name) {
      by_name[name].first += counts.first;
      by_name[name].second += counts.second;
    }
    return *this;
  }

  // "name ms/switches" of each name that ran.
  std::string detail() const {
    std::string text;
    for (auto const& [name, counts] : by_name) {
      char line[96];
      std::snprintf(line, sizeof line, "%s%s %.1f ms/%ld", text.empty() ? "" : ", ", name.c_str(),
                    counts.first, counts.second);
      text += line;
    }
    return text;
  }
};

Between countsBetween(std::map<std::string, ThreadCount> const& before,
                      std::map<std::string, ThreadCount> const& after) {
  Between between;
  for (auto const& [thread, count] : after) {
    auto const found = before.find(thread);
    if (found == before.end()) continue;
    double const ms = (count.run_ns - found->second.run_ns) / 1e6;
    long const switches = count.switches - found->second.switches;
    between.run_ms += ms;
    between.switches += switches;
    if (switches > 0 || ms > 0) {
      between.by_name[count.name].first += ms;
      between.by_name[count.name].second += switches;
    }
  }
  return between;
}

// The last CPU this process may run on, other than `besides`.
int lastCpu(int besides = -1) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  int last = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed) && cpu != besides) last = cpu;
  return last;
}

// Keeps every thread of a process on one CPU (threads it starts later inherit it).
void pinToCpu(pid_t pid, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  std::error_code error;
  for (auto const& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof one, &one);
}

// "0.412 0.398 ..." of a list of figures.
std::string joined(std::vector<double> const& values) {
  std::string text;
  for (double value : values) {
    char figure[32];
    std::snprintf(figure, sizeof figure, "%s%.3f", text.empty() ? "" : " ", value);
    text += figure;
  }
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t const n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Resident size and PSS of the floor and the program, in KiB, read at one moment.
struct Footprint {
  double floor_rss = 0;
  double rss = 0;
  double floor_pss = 0;
  double pss = 0;
};

Footprint readFootprint(RunningProgram& floor, RunningProgram& program, benchmark::State& state) {
  Footprint f;
  f.floor_rss = bench_support::processRssKiB(floor.pid()).value_or(0);
  f.rss = bench_support::processRssKiB(program.pid()).value_or(0);
  f.floor_pss = bench_support::processPssKiB(floor.pid()).value_or(0);
  f.pss = bench_support::processPssKiB(program.pid()).value_or(0);
  state.counters["floor_rss_mib"] = f.floor_rss / 1024;
  state.counters["rss_mib"] = f.rss / 1024;
  state.counters["rss_over_floor_mib"] = (f.rss - f.floor_rss) / 1024;
  state.counters["floor_pss_mib"] = f.floor_pss / 1024;
  state.counters["pss_mib"] = f.pss / 1024;
  return f;
}

Kind floorKind() {
  return {"floor", QStringLiteral(PELORIN_FLOOR_PATH), DesktopHarness::instance().root() + "/floor"};
}
Kind signedOutKind() {
  return {"signed out", QStringLiteral(PELORIN_PROGRAM_PATH),
          DesktopHarness::instance().root() + "/signed-out"};
}
Kind signedInKind() {
  return {"signed in", QStringLiteral(PELORIN_PROGRAM_PATH),
          DesktopHarness::instance().root() + "/signed-in"};
}
// The account with 50,000 transfers with 5,000 people, and the account with none on the same
// service, each in a home where it signed in before and answered the one-time questions.
Kind longHistoryKind() {
  return {"signed in, 50,000 transfers", QStringLiteral(PELORIN_PROGRAM_PATH),
          DesktopHarness::instance().root() + "/long-history", long_history->serviceFolder()};
}
Kind emptyHistoryKind() {
  return {"signed in, no transfers", QStringLiteral(PELORIN_PROGRAM_PATH),
          DesktopHarness::instance().root() + "/empty-history", long_history->serviceFolder()};
}
// The same account in a home where the address-book question was answered at an earlier sign-in:
// the start shows nothing but the icon.
Kind signedInAnsweredKind() {
  return {"signed in, address book answered", QStringLiteral(PELORIN_PROGRAM_PATH),
          DesktopHarness::instance().root() + "/signed-in-answered"};
}

void BM_StartupToDockedIcon(benchmark::State& state) {
  TrayWatch tray;
  if (!tray.ok()) {
    state.SkipWithError("no tray panel");
    return;
  }
  std::vector<Kind> const kinds = {floorKind(), signedOutKind(), signedInKind(), longHistoryKind()};
  for (auto _ : state) {
    // One start each first, untimed: the first launch's own work and cold caches stay out.
    for (auto const& kind : kinds) {
      if (timeToDock(kind, tray) < 0) {
        state.SkipWithError((std::string(kind.name) + ": the icon never docked, or the quit failed").c_str());
        return;
      }
    }
    std::vector<std::vector<double>> times(kinds.size());
    for (int round = 0; round < kRounds; ++round) {
      for (size_t k = 0; k < kinds.size(); ++k) {
        size_t const which = (k + static_cast<size_t>(round)) % kinds.size();
        double const ms = timeToDock(kinds[which], tray);
        if (ms < 0) {
          state.SkipWithError(
              (std::string(kinds[which].name) + ": the icon never docked, or the quit failed").c_str());
          return;
        }
        times[which].push_back(ms);
      }
    }
    double const floor = median(times[0]);
    state.counters["floor_ms"] = floor;
    state.counters["signed_out_ms"] = median(times[1]);
    state.counters["signed_in_ms"] = median(times[2]);
    state.counters["long_history_ms"] = median(times[3]);
    state.counters["signed_out_x"] = median(times[1]) / floor;
    state.counters["signed_in_x"] = median(times[2]) / floor;
    state.counters["long_history_x"] = median(times[3]) / floor;
    std::printf(
        "start-up to the docked icon, medians of %d: floor %.0f ms, signed out %.0f ms (%.2fx), "
        "signed in %.0f ms (%.2fx), signed in with 50,000 transfers %.0f ms (%.2fx); goal 1.3x\n",
        kRounds, floor, median(times[1]), median(times[1]) / floor, median(times[2]),
        median(times[2]) / floor, median(times[3]), median(times[3]) / floor);
  }
}
BENCHMARK(BM_StartupToDockedIcon)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor and a signed-in start side by side, 30 s after their start. No program (the benchmark
// skipped) when one did not start or the program did not sign in.
std::pair<std::unique_ptr<RunningProgram>, std::unique_ptr<RunningProgram>> startBesideTheFloor(
    Kind const& kind, benchmark::State& state) {
  auto floor = launch(floorKind());
  auto program = launch(kind);
  if (!floor->start() || !program->start()) {
    state.SkipWithError("cannot start");
    return {};
  }
  std::this_thread::sleep_for(30s);
  if (!program->log().contains(QStringLiteral(": completed login"))) {
    state.SkipWithError("the program did not sign in");
    return {};
  }
  return {std::move(floor), std::move(program)};
}

void BM_IdleFootprintSignedIn(benchmark::State& state) {
  TrayWatch tray;
  for (auto _ : state) {
    auto [floor, program] = startBesideTheFloor(signedInKind(), state);
    if (!program) return;
    Footprint const footprint = readFootprint(*floor, *program, state);
    auto const floor_threads = threadCounts(floor->pid());
    auto const program_threads = threadCounts(program->pid());
    std::this_thread::sleep_for(60s);
    Between const floor_between = countsBetween(floor_threads, threadCounts(floor->pid()));
    Between const program_between = countsBetween(program_threads, threadCounts(program->pid()));
    double const floor_run = floor_between.run_ms;
    double const program_run = program_between.run_ms;
    state.counters["floor_idle_run_ms"] = floor_run;
    state.counters["idle_run_ms"] = program_run;
    state.counters["idle_run_x"] = floor_run > 0 ? program_run / floor_run : 0;
    state.counters["floor_idle_switches"] = static_cast<double>(floor_between.switches);
    state.counters["idle_switches"] = static_cast<double>(program_between.switches);
    std::printf(
        "signed in, 30 s after start: RSS %.1f MiB against the floor's %.1f MiB (+%.1f MiB, goal +20), "
        "PSS %.1f against %.1f MiB; CPU over the next 60 s idle, from the scheduler's count of each thread, "
        "%.1f ms against %.1f ms (%.2fx, goal 2x)\n",
        footprint.rss / 1024, footprint.floor_rss / 1024, (footprint.rss - footprint.floor_rss) / 1024,
        footprint.pss / 1024, footprint.floor_pss / 1024, program_run, floor_run,
        floor_run > 0 ? program_run / floor_run : 0);
    std::printf("threads that ran (ms/switches): program %s; floor %s\n", program_between.detail().c_str(),
                floor_between.detail().c_str());
  }
}
BENCHMARK(BM_IdleFootprintSignedIn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The footprint of a start that shows nothing but the icon: signed in from a home where the
// address-book question was answered before (in the home above it is asked at the sign-in, and its
// dialog is on the screen 30 s after the start). RSS and PSS 30 s after the start, beside the floor.
void BM_IdleFootprintSignedInAnswered(benchmark::State& state) {
  for (auto _ : state) {
    auto [floor, program] = startBesideTheFloor(signedInAnsweredKind(), state);
    if (!program) return;
    Footprint const f = readFootprint(*floor, *program, state);
    std::printf(
        "signed in, address book answered, 30 s after start: RSS %.1f MiB against the floor's %.1f MiB "
        "(+%.1f MiB, goal +20), PSS %.1f against %.1f MiB\n",
        f.rss / 1024, f.floor_rss / 1024, (f.rss - f.floor_rss) / 1024, f.pss / 1024, f.floor_pss / 1024);
  }
}
BENCHMARK(BM_IdleFootprintSignedInAnswered)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first launch (a fresh home, nobody signed in before): milliseconds from the start of the
// process to its icon docked and to its first window shown (the panel with the sign-in form), each
// launch's and their medians. The window must come after the icon.
void BM_FirstLaunchWindowAfterIcon(benchmark::State& state) {
  TrayWatch tray;
  if (!tray.ok()) {
    state.SkipWithError("no tray panel");
    return;
  }
  constexpr int kLaunches = 5;
  for (auto _ : state) {
    std::vector<double> docked;
    std::vector<double> shown;
    for (int round = 0; round < kLaunches; ++round) {
      Kind const kind{"first launch",
                      QStringLiteral(PELORIN_PROGRAM_PATH),
                      DesktopHarness::instance().root() + "/first-launch-" + QString::number(round),
                      {}};
      auto program = launch(kind);
      auto const start = Clock::now();
      if (!program->start()) {
        state.SkipWithError("cannot start");
        return;
      }
      double dock_ms = -1;
      double window_ms = -1;
      while ((dock_ms < 0 || window_ms < 0) && Clock::now() - start < 60s && program->running()) {
        double const ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (dock_ms < 0 && tray.docked(program->pid())) dock_ms = ms;
        if (window_ms < 0) {
          auto const window = program->findWindow();
          if (window && tray.onDesktop(window->id)) window_ms = ms;
        }
        std::this_thread::sleep_for(500us);
      }
      if (!bench_support::quitCleanly(program->terminate(), "first launch", state)) return;
      if (dock_ms < 0 || window_ms < 0) {
        state.SkipWithError("the first launch showed no icon or no window");
        return;
      }
      docked.push_back(dock_ms);
      shown.push_back(window_ms);
      std::printf("first launch %d: icon docked at %.0f ms, first window shown at %.0f ms%s\n", round + 1,
                  dock_ms, window_ms, window_ms < dock_ms ? " (before the icon)" : "");
    }
    int const before = static_cast<int>(std::count_if(
        shown.begin(), shown.end(), [&, i = size_t{0}](double ms) mutable { return ms < docked[i++]; }));
    state.counters["first_launch_dock_ms"] = median(docked);
    state.counters["first_launch_window_ms"] = median(shown);
    state.counters["window_before_icon"] = before;
    std::printf(
        "first launch, medians of %d: icon docked at %.0f ms, first window shown at %.0f ms; window before "
        "the icon in %d of %d (goal: none)\n",
        kLaunches, median(docked), median(shown), before, kLaunches);
  }
}
BENCHMARK(BM_FirstLaunchWindowAfterIcon)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Waits until the program has signed in; false (the benchmark skipped) when it does not.
bool signedIn(RunningProgram& program, benchmark::State& state) {
  if (program.waitForLog(QStringLiteral(": completed login"), 60s)) return true;
  state.SkipWithError(("the program did not sign in: " + program.lastError().toStdString()).c_str());
  return false;
}

// The long history against the empty account on the same service, both beside the floor: resident
// size 10 s after the sign-in, then the CPU time of each idle poll (the program polls once a
// second) over 60 s, from the scheduler's count of each thread. That time is mostly the thread's
// wake-up, which varies by CPU and by which program polls first by up to twice between two equal
// polls, so it is printed for information; the goal on the polls' work is in instructions
// (BM_IdlePollInstructions).
void BM_LongHistoryFootprint(benchmark::State& state) {
  for (auto _ : state) {
    auto floor = launch(floorKind());
    auto empty = launch(emptyHistoryKind());
    auto full = launch(longHistoryKind());
    if (!floor->start() || !empty->start() || !full->start()) {
      state.SkipWithError("cannot start");
      return;
    }
    if (!signedIn(*empty, state) || !signedIn(*full, state)) return;
    std::this_thread::sleep_for(10s);
    double const floor_rss = bench_support::processRssKiB(floor->pid()).value_or(0) / 1024;
    double const empty_rss = bench_support::processRssKiB(empty->pid()).value_or(0) / 1024;
    double const full_rss = bench_support::processRssKiB(full->pid()).value_or(0) / 1024;
    state.counters["floor_rss_mib"] = floor_rss;
    state.counters["empty_rss_mib"] = empty_rss;
    state.counters["long_history_rss_mib"] = full_rss;
    state.counters["long_history_over_floor_mib"] = full_rss - floor_rss;
    std::printf(
        "resident 10 s after sign-in: 50,000 transfers %.1f MiB, no transfers %.1f MiB, floor %.1f MiB: "
        "+%.1f MiB over the floor (goal +40, aim +25), +%.1f MiB over the empty account\n",
        full_rss, empty_rss, floor_rss, full_rss - floor_rss, full_rss - empty_rss);

    // Two programs polling on one CPU a few milliseconds apart share the caches the first one
    // warmed, so the one that polls second each second would look cheaper for it. Each program has
    // a CPU of its own, and they swap CPUs halfway.
    int const cpu_a = lastCpu();
    int const cpu_b = lastCpu(cpu_a);
    constexpr int kHalves = 2;
    constexpr auto kWindow = 30s;
    double const polls = std::chrono::duration<double>(kWindow).count();
    std::vector<double> empty_polls;
    std::vector<double> full_polls;
    Between empty_idle;
    Between full_idle;
    for (int half = 0; half < kHalves; ++half) {
      pinToCpu(empty->pid(), half % 2 ? cpu_b : cpu_a);
      pinToCpu(full->pid(), half % 2 ? cpu_a : cpu_b);
      std::this_thread::sleep_for(1s);
      auto const empty_before = threadCounts(empty->pid());
      auto const full_before = threadCounts(full->pid());
      std::this_thread::sleep_for(kWindow);
      Between const empty_between = countsBetween(empty_before, threadCounts(empty->pid()));
      Between const full_between = countsBetween(full_before, threadCounts(full->pid()));
      empty_polls.push_back(empty_between.run_ms / polls);
      full_polls.push_back(full_between.run_ms / polls);
      empty_idle += empty_between;
      full_idle += full_between;
    }
    double const empty_poll = empty_idle.run_ms / (polls * kHalves);
    double const full_poll = full_idle.run_ms / (polls * kHalves);
    state.counters["empty_ms_per_poll"] = empty_poll;
    state.counters["long_history_ms_per_poll"] = full_poll;
    state.counters["poll_x"] = empty_poll > 0 ? full_poll / empty_poll : 0;
    std::printf(
        "idle, signed in, CPU per poll over %d windows of %.0f s, on CPUs %d and %d, swapped: "
        "50,000 transfers %.3f ms, no transfers %.3f ms (%.2fx; the goal is on the instructions)\n"
        "windows (ms a poll): 50,000 transfers %s; no transfers %s\n"
        "threads that ran (ms/switches): 50,000 transfers %s; no transfers %s\n",
        kHalves, polls, cpu_a, cpu_b, full_poll, empty_poll, empty_poll > 0 ? full_poll / empty_poll : 0,
        joined(full_polls).c_str(), joined(empty_polls).c_str(), full_idle.detail().c_str(),
        empty_idle.detail().c_str());
  }
}
BENCHMARK(BM_LongHistoryFootprint)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The work of an idle poll in instructions, which callgrind counts alike at every run (to about 0.2%): the
// long history and the empty account run side by side on their service under callgrind, collecting only
// inside the poll (vorn_poll), for 90 s from 10 s after their sign-in. A poll is a quiet one (the database as
// the last pass left it) or, every 30 s, a full pass; the work per poll is the quiet polls' mean plus a
// thirtieth of the full passes' mean, so that a window holding one full pass more in one program than in the
// other does not tell them apart.
struct PollWork {
  int64_t polls = 0;
  int64_t full_passes = 0;
  double quiet = 0;  // instructions of a quiet poll, and of the part every poll shares
  double full = 0;   // instructions of a full pass beyond that
  double perPoll() const { return quiet + full / 30; }
};

std::optional<PollWork> pollWork(std::string const& path) {
  auto const profile = bench_support::CallgrindProfile::read(path);
  if (!profile) return std::nullopt;
  auto const polls = profile->callsTo("(anonymous namespace)::work(");
  auto const full = profile->callsTo("(anonymous namespace)::full_pass(");
  if (polls.calls == 0 || full.calls == 0) return std::nullopt;
  PollWork work;
  work.polls = polls.calls;
  work.full_passes = full.calls;
  work.quiet = double(profile->instructions() - full.instructions) / double(polls.calls);
  work.full = double(full.instructions) / double(full.calls);
  return work;
}

void BM_IdlePollInstructions(benchmark::State& state) {
  QString const valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
  QString const control = QStandardPaths::findExecutable(QStringLiteral("callgrind_control"));
  if (valgrind.isEmpty() || control.isEmpty()) {
    state.SkipWithError("valgrind is not installed (./dev bench installs it)");
    return;
  }
  // Kept beside this program for callgrind_annotate.
  QString const profiles = QCoreApplication::applicationDirPath() + "/idle-poll-profiles";
  QDir(profiles).removeRecursively();
  QDir().mkpath(profiles);
  for (auto _ : state) {
    auto under_callgrind = [&](Kind const& kind, QString const& name) {
      RunningProgram::Options options;
      options.program = valgrind;
      options.arguments = {QStringLiteral("--tool=callgrind"),
                           QStringLiteral("--instr-atstart=no"),
                           QStringLiteral("--toggle-collect=vorn_poll*"),
                           QStringLiteral("--compress-strings=no"),
                           QStringLiteral("--compress-pos=no"),
                           "--callgrind-out-file=" + profiles + "/" + name,
                           kind.program};
      options.home = kind.home;
      options.service_folder = kind.service_folder;
      return std::make_unique<RunningProgram>(options);
    };
    auto empty = under_callgrind(emptyHistoryKind(), QStringLiteral("empty"));
    auto full = under_callgrind(longHistoryKind(), QStringLiteral("long-history"));
    if (!empty->start() || !full->start()) {
      state.SkipWithError("cannot start under callgrind");
      return;
    }
    for (auto* program : {empty.get(), full.get()}) {
      if (!program->waitForLog(QStringLiteral(": completed login"), 180s)) {
        state.SkipWithError(
            ("the program did not sign in under callgrind: " + program->lastError().toStdString()).c_str());
        return;
      }
    }
    std::this_thread::sleep_for(10s);
    auto callgrind = [&](char const* arguments) {
      std::string const command = control.toStdString() + " " + arguments + " " +
                                  std::to_string(empty->pid()) + " " + std::to_string(full->pid()) +
                                  " >/dev/null 2>&1";
      return std::system(command.c_str()) == 0;
    };
    if (!callgrind("--instr=on")) {
      state.SkipWithError("callgrind_control could not reach the programs");
      return;
    }
    std::this_thread::sleep_for(90s);
    if (!callgrind("--dump")) {
      state.SkipWithError("callgrind_control could not reach the programs");
      return;
    }
    // The dump is the profile's first part ("<file>.1").
    auto const empty_work = pollWork((profiles + "/empty.1").toStdString());
    auto const full_work = pollWork((profiles + "/long-history.1").toStdString());
    if (!empty_work || !full_work) {
      state.SkipWithError("callgrind's profiles hold no polls or no full pass");
      return;
    }
    // To two decimals: two runs of the same polls differ by up to about 0.2% (the allocator's state,
    // a pooled connection opened in the window), either way.
    double const ratio = std::round(full_work->perPoll() / empty_work->perPoll() * 100) / 100;
    state.counters["empty_instructions_per_poll"] = empty_work->perPoll();
    state.counters["long_history_instructions_per_poll"] = full_work->perPoll();
    state.counters["poll_instructions_x"] = ratio;
    std::printf(
        "idle, signed in, instructions per poll (callgrind, 90 s): 50,000 transfers %.0f, no transfers %.0f "
        "(%.2fx, goal: no more)\n"
        "  50,000 transfers: %lld polls, %.0f instructions a quiet poll, %lld full passes of %.0f more\n"
        "  no transfers: %lld polls, %.0f instructions a quiet poll, %lld full passes of %.0f more\n",
        full_work->perPoll(), empty_work->perPoll(), ratio, static_cast<long long>(full_work->polls),
        full_work->quiet, static_cast<long long>(full_work->full_passes), full_work->full,
        static_cast<long long>(empty_work->polls), empty_work->quiet,
        static_cast<long long>(empty_work->full_passes), empty_work->full);
  }
}
BENCHMARK(BM_IdlePollInstructions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Quitting: from SIGTERM to the end of the process, signed in with the long history and with the
// empty account, 5 s after the sign-in; 5 rounds each, in turn; medians.
void BM_QuitSignedIn(benchmark::State& state) {
  constexpr int kQuits = 5;
  std::vector<Kind> const kinds = {emptyHistoryKind(), longHistoryKind()};
  for (auto _ : state) {
    std::vector<std::vector<double>> times(kinds.size());
    for (int round = 0; round < kQuits; ++round) {
      for (size_t k = 0; k < kinds.size(); ++k) {
        auto program = launch(kinds[k]);
        if (!program->start()) {
          state.SkipWithError("cannot start");
          return;
        }
        if (!signedIn(*program, state)) return;
        std::this_thread::sleep_for(5s);
        auto const start = Clock::now();
        std::optional<int> const status = program->terminate(10s);
        double const ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // A crash at the end is no fast quit.
        if (!bench_support::quitCleanly(status, kinds[k].name, state)) return;
        times[k].push_back(ms);
      }
    }
    state.counters["empty_quit_ms"] = median(times[0]);
    state.counters["long_history_quit_ms"] = median(times[1]);
    std::printf(
        "quitting signed in, medians of %d: 50,000 transfers %.0f ms (goal under 300 ms), no transfers %.0f "
        "ms "
        "(%.2fx)\n",
        kQuits, median(times[1]), median(times[0]), median(times[1]) / median(times[0]));
  }
}
BENCHMARK(BM_QuitSignedIn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Quits at random moments of the first 3 s after the sign-in with the long history, 300 starts of
// the same home and service: how many did not end with status 0 (a crash at the end answers 139,
// an AddressSanitizer report 1 or 134), and how long the quits took at the first starts and at the
// last (the service must not slow them down as it is started again and again). Goal: none.
void BM_QuitsAtRandomMoments(benchmark::State& state) {
  constexpr int kQuits = 300;
  constexpr int kEnds = 20;
  for (auto _ : state) {
    unsigned const seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment_ms(0, 3000);
    std::map<int, int> statuses;
    std::vector<double> times;
    for (int quit = 0; quit < kQuits; ++quit) {
      auto program = launch(longHistoryKind());
      // The last start's log would answer the wait for this one's sign-in.
      QFile::remove(program->logPath());
      if (!program->start()) {
        state.SkipWithError("cannot start");
        return;
      }
      if (!signedIn(*program, state)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
      auto const start = Clock::now();
      std::optional<int> const status = program->terminate(10s);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ++statuses[status.value_or(-1)];
      if (status != 0)
        std::printf("quit %d (seed %u) ended with %s; its output:\n%s\n", quit + 1, seed,
                    status ? ("status " + std::to_string(*status)).c_str() : "no end within 10 s",
                    qPrintable(program->output().right(4000)));
    }
    int const failed = kQuits - statuses[0];
    std::string ends;
    for (auto const& [status, count] : statuses)
      ends += (ends.empty() ? "" : ", ") + std::to_string(count) + " x " + std::to_string(status);
    double const first = median(std::vector<double>(times.begin(), times.begin() + kEnds));
    double const last = median(std::vector<double>(times.end() - kEnds, times.end()));
    state.counters["quits_not_status_0"] = failed;
    state.counters["first_quits_ms"] = first;
    state.counters["last_quits_ms"] = last;
    std::printf(
        "%d quits at random moments of the first 3 s after the sign-in with 50,000 transfers (seed %u): "
        "%d not with status 0 (goal none); statuses %s (-1: still running 10 s after SIGTERM); "
        "median quit of the first %d %.0f ms, of the last %d %.0f ms\n",
        kQuits, seed, failed, ends.c_str(), kEnds, first, kEnds, last);
  }
}
BENCHMARK(BM_QuitsAtRandomMoments)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The signed-in home: an account registered on the local service, its e-mail address in the
// program's preferences and its password in the keyring, as after a sign-in.
bool prepareAccount(QString* error) {
  auto& harness = DesktopHarness::instance();
  if (!harness.startTrayer() || !harness.startKeyring()) {
    *error = harness.lastError();
    return false;
  }
  auto program = launch(signedInKind());
  if (RunningProgram::registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), program->serviceFolder(), kEmail,
                                      kPassword, QStringLiteral("Bea"), QStringLiteral("Fox"), error) == 0) {
    return false;
  }
  if (!program->storeAccount(kEmail, kPassword)) {
    *error = program->lastError();
    return false;
  }
  // The second home: the same preferences (the password is in the one keyring already) and the
  // address book's answer.
  PAUserPrefs answered(launch(signedInAnsweredKind())->preferencesPath());
  answered.setPrefNow(kEmail, PAPrefKeys::user_email);
  answered.setPrefNow(QStringLiteral("0"), PAPrefKeys::first_launch);
  answered.setPrefNow(PAAddressBookSettings::consentText(PAAddressBookSettings::Consent::suggestions),
                      PAPrefKeys::addressbook_consent);

  // The long history's service and its two homes.
  long_history = bench_support::LongHistory::prepare(harness.root() + "/long-history-service", error);
  if (!long_history) return false;
  return long_history->storeAccount(*launch(longHistoryKind()), long_history->user(), error) &&
         long_history->storeAccount(*launch(emptyHistoryKind()), long_history->emptyUser(), error);
}

}  // namespace

int main(int argc, char** argv) {
  return bench_support::runOnDesktopHarness(argc, argv, QStringLiteral("bench_startup"), [] {
    QString error;
    if (!prepareAccount(&error)) {
      std::fprintf(stderr, "bench_startup: %s\n", qPrintable(error));
      return 1;
    }
    const auto runs = bench_support::runRecorded();
    for (auto [counter, what] :
         {std::pair{"signed_out_x", "start-up to the docked icon, signed out"},
          std::pair{"signed_in_x", "start-up to the docked icon, signed in"},
          std::pair{"long_history_x", "start-up to the docked icon, 50,000 transfers"}})
      runs.counterAtMost(what, "BM_StartupToDockedIcon", counter, 1.3, "x the floor");
    runs.counterAtMost("first launch's windows shown before the icon docked", "BM_FirstLaunchWindowAfterIcon",
                       "window_before_icon", 0, " starts");
    runs.counterAtMost("resident size signed in, the address-book question shown", "BM_IdleFootprintSignedIn",
                       "rss_over_floor_mib", 20, " MiB over the floor");
    runs.counterAtMost("CPU over 60 s idle, signed in", "BM_IdleFootprintSignedIn", "idle_run_x", 2,
                       "x the floor");
    runs.counterAtMost("resident size signed in, the question answered", "BM_IdleFootprintSignedInAnswered",
                       "rss_over_floor_mib", 20, " MiB over the floor");
    runs.counterAtMost("resident size signed in with 50,000 transfers", "BM_LongHistoryFootprint",
                       "long_history_over_floor_mib", 40, " MiB over the floor");
    runs.counterAtMost("instructions per idle poll with 50,000 transfers", "BM_IdlePollInstructions",
                       "poll_instructions_x", 1, "x the empty account's");
    runs.counterAtMost("quitting signed in with 50,000 transfers", "BM_QuitSignedIn", "long_history_quit_ms",
                       300, " ms");
    runs.counterAtMost("quits at random moments after the sign-in with 50,000 transfers, not with status 0",
                       "BM_QuitsAtRandomMoments", "quits_not_status_0", 0, " quits");
    return 0;
  });
}
