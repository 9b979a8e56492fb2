// The foundation's hot paths against what they stand on: posting a notification
// to N observers against calling N std::functions in a loop, and postToMain
// against a queued QMetaObject::invokeMethod. Prints the ratio of each pair.
#include <benchmark/benchmark.h>
#include <platform/MainThread.h>
#include <platform/NotificationCenter.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Registration and posting both use this one string, so the observers in Notify receive what is
// posted.
const QString name = QStringLiteral("PELORIN_TRANSACTION_STATUS_NOTIFICATION");

// The payload for both Notify benchmarks. Its userInfo has two entries, so an observer call adds 2
// to sum.
platform::Notification notification() {
  return {name, std::make_shared<int>(1), {{"id", 42u}, {"status", 3u}}};
}

void Notify(benchmark::State& state) {
  platform::NotificationCenter center;
  // Holds the handles from addObserver through the timed loop. Declared after center, the vector
  // is destroyed before it.
  std::vector<platform::NotificationObserver> observers;
  std::uint64_t sum = 0;
  for (int i = 0; i < state.range(0); ++i)
    observers.push_back(
        center.addObserver(name, [&](const platform::Notification& n) { sum += n.userInfo.size(); }));
  // Built before the loop, so the timing covers delivery and not the making of the payload.
  auto const posted = notification();
  for (auto _ : state) center.post(posted);
  benchmark::DoNotOptimize(sum);
  // An item is one observer call: with Arg(64) a single post counts as 64 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The name has to be the measured benchmark's plus "_baseline", because printRatios finds the
// partner by that suffix.
void Notify_baseline(benchmark::State& state) {
  std::vector<std::function<void(const platform::Notification&)>> observers;
  std::uint64_t sum = 0;
  for (int i = 0; i < state.range(0); ++i)
    observers.push_back([&](const platform::Notification& n) { sum += n.userInfo.size(); });
  auto const posted = notification();
  for (auto _ : state) {
    for (auto const& observer : observers) observer(posted);
    // Makes the compiler treat memory as used here, so the additions to sum can't be merged across
    // iterations.
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Both lines need the same arguments: a size without a partner gets no ratio.
BENCHMARK(Notify)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(Notify_baseline)->Arg(1)->Arg(8)->Arg(64);

constexpr int batch = 1000;

// Posts a batch from the main thread (range 0) or from another thread (range 1)
// and runs the main loop until every call has run.
template <typename Post>
void roundTrips(benchmark::State& state, Post post) {
  bool const fromThread = state.range(0) == 1;
  for (auto _ : state) {
    // The posted calls hold a reference to this counter, so an iteration may not end before the
    // whole batch has run. Relaxed order is enough, as no other data is published through the
    // count.
    std::atomic<int> ran{0};
    auto postBatch = [&] {
      for (int i = 0; i < batch; ++i) post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    };
    // Stays empty for range 0, where the whole batch is queued before the first processEvents. For
    // range 1 posting and running overlap.
    std::thread poster;
    if (fromThread)
      poster = std::thread(postBatch);
    else
      postBatch();
    while (ran.load(std::memory_order_relaxed) < batch) QCoreApplication::processEvents();
    // The count can reach batch while the thread is still finishing, and destroying a joinable
    // std::thread terminates the program.
    if (poster.joinable()) poster.join();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

void PostToMain(benchmark::State& state) {
  // Both variants take the call as a std::function, so the cost of that wrapping is in both times.
  roundTrips(state, [](std::function<void()> fn) { platform::postToMain(std::move(fn)); });
}

void PostToMain_baseline(benchmark::State& state) {
  roundTrips(state, [](std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
  });
}

// Wall time is needed because the default CPU time leaves out the posting thread.
BENCHMARK(PostToMain)->ArgName("fromThread")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(PostToMain_baseline)->ArgName("fromThread")->Arg(0)->Arg(1)->UseRealTime();

// Keeps each run's time so that every pair can be printed as a ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Aggregates such as means and failed runs are left out. When a name is repeated, its last run
  // replaces the earlier ones.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (auto const& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    std::printf("\n%-34s %14s %14s %8s\n", "pair", "pelorin (ns)", "baseline (ns)", "ratio");
    // The suffix goes before the first slash: "Notify/8" looks for "Notify_baseline/8". A
    // baseline's own entry looks for "Notify_baseline_baseline/8", finds nothing and prints no
    // row. A ratio above 1 means slower than the baseline.
    for (auto const& [name, time] : times_) {
      auto const slash = name.find('/');
      auto const baseline =
          name.substr(0, slash) + "_baseline" + (slash == std::string::npos ? "" : name.substr(slash));
      if (auto it = times_.find(baseline); it != times_.end() && it->second > 0)
        std::printf("%-34s %14.1f %14.1f %8.2f\n", name.c_str(), time, it->second, time / it->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before the benchmarks run: they pump its events, and the baseline posts to its
  // instance.
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
