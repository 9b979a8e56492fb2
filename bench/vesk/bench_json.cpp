// vesk::json::read + write against Boost.JSON's own parse + serialize of the same text, for a
// message the size of one server notification and for a 1 MiB document. Prints the ratios.

#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <vesk/json.h>

namespace {

std::string notification_text() {
  return R"({"notification_type": 7, "transaction_id": "5f0c1d2e-8a9b-4c3d-9e1f-2a3b4c5d6e7f",)"
         R"( "status": 4, "sender": {"user_id": "1048576", "device_id": "0123abcd-0000-4000-8000-00000000beef"},)"
         R"( "recipients": ["2097152", "4194304"], "total_size": 73400320, "progress": 0.4375,)"
         R"( "files": [{"name": "holiday photos.zip", "size": 73400320, "mtime": 1731000000.25}],)"
         R"( "message": "Here they are \u2014 enjoy!", "paused": false, "ghost": null})";
}

// Records of users and transfers with every kind of value, about 1 MiB in all.
std::string large_text() {
  // The constant seed repeats the same number sequence on each run, so runs of one build measure
  // the same document.
  std::mt19937 random(7);
  vesk::json::Array records;
  std::string text;
  // The size is checked against the text last built, which changes only after each 256th record.
  // Writing the whole array after every record would make the set-up quadratic. The record count
  // therefore ends as a multiple of 256, and the text may pass 1 MiB by part of a batch.
  while (text.size() < 1024 * 1024) {
    int id = static_cast<int>(records.size());
    // Braced initializers are evaluated left to right, so the draws for id, ratio and quota come
    // in a fixed order. Moving a field that draws changes the document.
    vesk::json::Object record{
        {"id", static_cast<long long>(random())},
        {"name", "user " + std::to_string(id) + " \xc3\xa9t\xc3\xa9"},
        {"online", id % 3 == 0},
        {"ratio", std::uniform_real_distribution<double>(0, 1)(random)},
        {"devices", vesk::json::Array{std::string("laptop"), std::string("phone")}},
        {"quota", vesk::json::Object{{"used", static_cast<long long>(random())}, {"limit", boost::any()}}}};
    records.push_back(std::move(record));
    if (records.size() % 256 == 0) text = vesk::json::to_string(records);
  }
  return vesk::json::to_string(records);
}

// Both texts are built on the first call, whichever one is asked for. main makes that call before
// the benchmarks start, so the building is not timed. Any value other than 0 picks the large text.
std::string const& document(int which) {
  static std::string const small = notification_text();
  static std::string const large = large_text();
  return which == 0 ? small : large;
}

void vesk_read_write(benchmark::State& state) {
  std::string const& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    boost::any value = vesk::json::read(text);
    std::string out = vesk::json::to_string(value);
    benchmark::DoNotOptimize(out);
  }
  // Counts the input text once per iteration although it is both read and written, so the rate is
  // in bytes of input. The other two benchmarks count the same way.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same through a stream, as the notification client reads its socket.
void vesk_read_write_stream(benchmark::State& state) {
  std::string const& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Made inside the loop, so copying the text into the stream is part of the measured time.
    std::istringstream in(text);
    boost::any value = vesk::json::read(in);
    std::ostringstream out;
    vesk::json::write(out, value, true);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void boost_parse_serialize(benchmark::State& state) {
  std::string const& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The value is destroyed at the end of each pass, so freeing the parsed tree is timed too, as
    // it is in the vesk loops.
    boost::json::value value = boost::json::parse(text);
    std::string out = boost::json::serialize(value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The argument goes to document() and also ends the reported name, as in vesk_read_write/0. main
// looks the times up by that name.
BENCHMARK(vesk_read_write)->Arg(0)->Arg(1);
BENCHMARK(vesk_read_write_stream)->Arg(0)->Arg(1);
BENCHMARK(boost_parse_serialize)->Arg(0)->Arg(1);

// Keeps each benchmark's best time (the least disturbed by other load on the machine, when run
// with --benchmark_repetitions) so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (Run const& run : runs) {
      // With repetitions the library also reports aggregates such as the mean and the standard
      // deviation. A deviation is small and would otherwise be kept as the best time.
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name + "/" + run.run_name.args;
      double time = run.GetAdjustedRealTime();
      // emplace leaves an existing entry alone and returns it, so repeated runs of 120, 110 and
      // 130 leave 110.
      auto [at, added] = times.emplace(name, time);
      if (!added && time < at->second) at->second = time;
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("documents: notification %zu bytes, large %zu bytes\n", document(0).size(), document(1).size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (char const* arg : {"0", "1"}) {
    std::string suffix = std::string("/") + arg;
    // A benchmark filter may have left the baseline out, and then this document gets no ratios.
    auto baseline = reporter.times.find("boost_parse_serialize" + suffix);
    if (baseline == reporter.times.end()) continue;
    for (char const* name : {"vesk_read_write", "vesk_read_write_stream"}) {
      // Below 1 means vesk was faster: 50 against a baseline of 100 prints 0.50.
      auto measured = reporter.times.find(name + suffix);
      if (measured != reporter.times.end())
        std::printf("ratio %s%s / boost_parse_serialize%s = %.2f\n", name, suffix.c_str(), suffix.c_str(),
                    measured->second / baseline->second);
    }
  }
  benchmark::Shutdown();
}
