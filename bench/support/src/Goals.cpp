/*
 * Collects benchmark results while they are being reported, and later judges them against limits,
 * printing one line per verdict. A reporter placed in front of the usual display passes each run
 * to record(), which files it by name as a failure, a last run or a median. The goal methods look
 * figures up through find() once the benchmarks are over, so they need a filled RecordedRuns. A
 * benchmark that failed prints a missed goal, while one that never ran prints nothing.
 */
#include <bench_support/Goals.h>

#include <cstdio>
#include <utility>

namespace bench_support {

namespace {

// Three significant digits, without trailing noise: 1.23, 12.3, 123, 1234.
std::string number(double value) {
  char text[64];
  const double size = value < 0 ? -value : value;
  // Below 1 the precision is three decimals rather than three digits: 12.34 prints as 12.3, but
  // 0.0456 as 0.046.
  const int decimals = size >= 100 ? 0 : size >= 10 ? 1 : size >= 1 ? 2 : 3;
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The verdict comes from the caller's unrounded comparison, so a figure of 1.504 against a limit
// of 1.5 prints as 1.50 and is still missed.
bool state(const std::string& what, double figure, double limit, const std::string& unit, bool holds,
           const char* relation) {
  std::printf("goal %s: %s: %s%s (goal %s %g%s)\n", holds ? "held" : "missed", what.c_str(),
              number(figure).c_str(), unit.c_str(), relation, limit, unit.c_str());
  // Output to a pipe is buffered in blocks, so without the flush the line could appear long after
  // the results it belongs to.
  std::fflush(stdout);
  return holds;
}

double toMs(double value, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return value / 1e6;
    case benchmark::kMicrosecond:
      return value / 1e3;
    case benchmark::kMillisecond:
      return value;
    case benchmark::kSecond:
      return value * 1e3;
  }
  // Reached only by a unit outside the enumerators above; the value is then taken as milliseconds.
  return value;
}

// Hands every report to the display the command line asked for and keeps the runs.
class RecordingReporter : public benchmark::BenchmarkReporter {
 public:
  RecordingReporter(RecordedRuns* runs, benchmark::BenchmarkReporter* display)
      : runs_(runs), display_(display) {}

  // The display's answer is passed on because the library runs no benchmarks when it is false.
  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const auto& run : reports) runs_->record(run);
    display_->ReportRuns(reports);
  }
  void Finalize() override { display_->Finalize(); }

 private:
  RecordedRuns* runs_;
  benchmark::BenchmarkReporter* display_;
};

}  // namespace

bool goalAtMost(const std::string& what, double figure, double limit, const std::string& unit) {
  return state(what, figure, limit, unit, figure <= limit, "at most");
}

bool goalAtLeast(const std::string& what, double figure, double limit, const std::string& unit) {
  return state(what, figure, limit, unit, figure >= limit, "at least");
}

void goalNotMeasured(const std::string& what, const std::string& why) {
  std::printf("goal missed: %s: not measured (%s)\n", what.c_str(), why.c_str());
  std::fflush(stdout);
}

void RecordedRuns::record(const benchmark::BenchmarkReporter::Run& run) {
  // Named by what is measured, not how often: the function, its arguments, its threads.
  std::string name = run.run_name.function_name;
  // Empty parts add no slash: BM_X with argument 1000 and two threads becomes
  // "BM_X/1000/threads:2", the form the lookups expect.
  for (const std::string* part : {&run.run_name.args, &run.run_name.threads})
    if (!part->empty()) name += "/" + *part;
  // A failed run stores no figures, and its entry here hides those that other repetitions of the
  // same name have stored.
  if (run.error_occurred) {
    failures_[name] = run.error_message;
    return;
  }
  Figures figures{toMs(run.GetAdjustedCPUTime(), run.time_unit),
                  toMs(run.GetAdjustedRealTime(), run.time_unit), run.counters};
  // Repetitions share one name, so each overwrites the one before and the last stays. Of the
  // aggregates only the median is kept; the others, such as the mean, are dropped.
  if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration)
    last_[name] = std::move(figures);
  else if (run.aggregate_name == "median")
    medians_[name] = std::move(figures);
}

const RecordedRuns::Figures* RecordedRuns::find(const std::string& name) const {
  // Failures are checked first, then the median is preferred to the last run, which is a single
  // sample.
  if (failures_.count(name)) return nullptr;
  if (auto median = medians_.find(name); median != medians_.end()) return &median->second;
  if (auto last = last_.find(name); last != last_.end()) return &last->second;
  return nullptr;
}

std::optional<double> RecordedRuns::ms(const std::string& name, Time time) const {
  const Figures* figures = find(name);
  if (!figures) return std::nullopt;
  return time == Time::Cpu ? figures->cpu_ms : figures->wall_ms;
}

std::optional<double> RecordedRuns::counter(const std::string& name, const std::string& counter) const {
  const Figures* figures = find(name);
  if (!figures) return std::nullopt;
  auto found = figures->counters.find(counter);
  if (found == figures->counters.end()) return std::nullopt;
  return found->second.value;
}

bool RecordedRuns::measured(const std::string& what, const std::string& name) const {
  if (auto failure = failures_.find(name); failure != failures_.end()) {
    goalNotMeasured(what, name + " failed: " + failure->second);
    return false;
  }
  return find(name) != nullptr;
}

void RecordedRuns::ratioAtMost(const std::string& what, const std::string& measured_name,
                               const std::string& baseline, double limit, const std::string& against,
                               Time time) const {
  // Evaluation stops at the first name without figures, so two failures print one missed line.
  // Past this point both names have figures, which the dereferences of ms() below rely on.
  if (!measured(what, measured_name) || !measured(what, baseline)) return;
  const double base = *ms(baseline, time);
  // Guards the division: 3 ms over a base of 2 ms gives 1.5, but a base of zero gives no usable
  // ratio.
  if (base <= 0) return goalNotMeasured(what, baseline + " took no time");
  goalAtMost(what, *ms(measured_name, time) / base, limit, "x " + against);
}

void RecordedRuns::msAtMost(const std::string& what, const std::string& name, double limit_ms,
                            Time time) const {
  if (!measured(what, name)) return;
  goalAtMost(what, *ms(name, time), limit_ms, " ms");
}

void RecordedRuns::counterAtMost(const std::string& what, const std::string& name,
                                 const std::string& counter_name, double limit, const std::string& unit,
                                 double divisor) const {
  if (!measured(what, name)) return;
  const auto value = counter(name, counter_name);
  if (!value) return goalNotMeasured(what, name + " set no " + counter_name);
  // The limit is in the divided unit: a counter of 2048 with divisor 1024 is compared as 2. The
  // divisor must not be zero.
  goalAtMost(what, *value / divisor, limit, unit);
}

RecordedRuns runRecorded() {
  // The reporter holds a plain pointer to this object, so it must outlive the run and is returned
  // only afterwards.
  RecordedRuns runs;
  // The library keeps the display it makes for the whole process.
  RecordingReporter reporter(&runs, benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return runs;
}

}  // namespace bench_support
