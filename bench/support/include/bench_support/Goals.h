#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>

namespace bench_support {

// A goal a benchmark states about one of its figures. Each prints one line of its own,
//   goal held: <what>: <figure><unit> (goal <at most|at least> <limit><unit>)
//   goal missed: <what>: <figure><unit> (goal <at most|at least> <limit><unit>)
// which `./dev bench` collects into its summary. `unit` follows the numbers as written, e.g.
// "x the plain form" or " ms". Each answers whether the goal holds.
bool goalAtMost(const std::string& what, double figure, double limit, const std::string& unit);
bool goalAtLeast(const std::string& what, double figure, double limit, const std::string& unit);

// A goal whose figure could not be measured (its case failed): "goal missed: <what>: not
// measured (<why>)".
void goalNotMeasured(const std::string& what, const std::string& why);

// The runs of one program's benchmarks, kept as they are reported, so that goals comparing two
// cases can be stated once they have all run.
class RecordedRuns {
 public:
  enum class Time { Cpu, Wall };

  // The figures of the benchmark named `name`: its function with its arguments and threads, if
  // any ("BM_X", "BM_X/1000", "BM_X/threads:2"; not its iterations, time or repetitions): the
  // median of its repetitions when it had several, else its last run. Nothing when it did not
  // run (filtered out) or failed.
  std::optional<double> ms(const std::string& name, Time time) const;
  std::optional<double> counter(const std::string& name, const std::string& counter) const;
  // Whether the benchmark ran and did not fail; a failure is stated as the goal `what` not
  // measured. A benchmark filtered out is not measured and says nothing.
  bool measured(const std::string& what, const std::string& name) const;

  // States that `measured_name`'s time is at most `limit` times `baseline`'s: "goal held: <what>:
  // 1.23x <against> (goal at most 1.5x <against>)". Says nothing when either did not run; missed
  // when either failed.
  void ratioAtMost(const std::string& what, const std::string& measured_name, const std::string& baseline,
                   double limit, const std::string& against, Time time) const;
  // States that `name`'s time is at most `limit_ms`. Same rules.
  void msAtMost(const std::string& what, const std::string& name, double limit_ms, Time time) const;
  // States that `name`'s counter, divided by `divisor` (e.g. 1024 for KiB as MiB), is at most
  // `limit`. Same rules; a counter the run did not set misses.
  void counterAtMost(const std::string& what, const std::string& name, const std::string& counter,
                     double limit, const std::string& unit, double divisor = 1) const;

  void record(const benchmark::BenchmarkReporter::Run& run);

 private:
  struct Figures {
    double cpu_ms = 0;
    double wall_ms = 0;
    benchmark::UserCounters counters;
  };
  const Figures* find(const std::string& name) const;

  std::map<std::string, Figures> last_;
  std::map<std::string, Figures> medians_;
  std::map<std::string, std::string> failures_;
};

// Runs the benchmarks the command line selects (after benchmark::Initialize), reported as the
// command line asks (console by default), and answers their runs.
RecordedRuns runRecorded();

}  // namespace bench_support
