// The framework's thread-safe dictionary against a plain std::shared_mutex-guarded
// std::unordered_map, under 1, 2 and 4 threads doing 90% reads and 10% writes on 1024 keys.
// Prints, per thread count, the dictionary's throughput as a share of the baseline's (goal: at
// least half).

#include <Vorn/PelorinThreadSafeDictionary.h>

#include <bench_support/Goals.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace {

// Runs the same random mix of lookups and replacements through two shared maps. Each benchmark's
// thread 0 fills the map before the timed loop, then the shared loop drives it through a pair of
// small get and set adapters. After the runs, main pairs the two throughputs by thread count and
// checks their ratio against the goal.
struct Record {
  explicit Record(uint32_t v) : value(v) {}
  uint32_t value;
};
using RecordPtr = std::shared_ptr<Record>;

constexpr uint32_t kKeys = 1024;

class Baseline {
 public:
  // Returns a copy of the pointer made under the shared lock, so the record outlives a set that
  // replaces it right afterwards. An absent key gives null.
  RecordPtr get(uint32_t key) const {
    std::shared_lock lock(mutex_);
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : found->second;
  }
  void set(uint32_t key, RecordPtr value) {
    std::unique_lock lock(mutex_);
    map_.insert_or_assign(key, std::move(value));
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<uint32_t, RecordPtr> map_;
};

using Dictionary = PelorinThreadSafeDictionary<uint32_t, RecordPtr>;

// A cheap per-thread sequence of keys and operations.
struct Lcg {
  uint64_t state;
  uint32_t next() {
    // Unsigned overflow wraps, which serves as the generator's modulus of 2^64. The shift in the
    // next line keeps the top 31 bits, as the low bits of such a sequence repeat quickly.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

template <class Map, class Get, class Set>
void mixed(benchmark::State& state, Map& map, Get get, Set set) {
  // The thread index gives each thread its own sequence: thread 0 starts from 1, thread 1 from
  // 7920.
  Lcg rng{static_cast<uint64_t>(state.thread_index()) * 7919 + 1};
  // Made once per thread, so a timed write stores a pointer and allocates no record.
  auto fresh = std::make_shared<Record>(1);
  for (auto _ : state) {
    const uint32_t r = rng.next();
    const uint32_t key = r % kKeys;
    // One draw picks both key and operation: 1027 reads key 3, 20 writes key 20.
    if (r % 10 == 0) {
      set(map, key, fresh);
    } else {
      benchmark::DoNotOptimize(get(map, key));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Dictionary(benchmark::State& state) {
  static std::shared_ptr<Dictionary> map;
  // Other threads may get here before the map exists. They pass it on by reference and first use
  // it inside the timed loop, which starts only once all threads have reached it.
  if (state.thread_index() == 0) {
    map = Dictionary::initWithName(QStringLiteral("Bench"));
    for (uint32_t k = 0; k < kKeys; ++k) map->setObject(std::make_shared<Record>(k), k);
  }
  mixed(
      state, map, [](auto& m, uint32_t k) { return m->objectForKey(k); },
      [](auto& m, uint32_t k, const RecordPtr& v) { m->setObject(v, k); });
}

void BM_SharedMutexMap(benchmark::State& state) {
  static std::shared_ptr<Baseline> map;
  if (state.thread_index() == 0) {
    map = std::make_shared<Baseline>();
    for (uint32_t k = 0; k < kKeys; ++k) map->set(k, std::make_shared<Record>(k));
  }
  mixed(
      state, map, [](auto& m, uint32_t k) { return m->get(k); },
      [](auto& m, uint32_t k, const RecordPtr& v) { m->set(k, v); });
}

BENCHMARK(BM_Dictionary)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK(BM_SharedMutexMap)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto runs = bench_support::runRecorded();
  std::printf("\nthreads  dictionary/baseline throughput\n");
  for (int threads : {1, 2, 4}) {
    const std::string suffix = "/threads:" + std::to_string(threads);
    const std::string what = "dictionary throughput at " + std::to_string(threads) + " threads";
    // A run left out by a benchmark filter has no ratio to print or judge.
    if (!runs.measured(what, "BM_Dictionary" + suffix) || !runs.measured(what, "BM_SharedMutexMap" + suffix))
      continue;
    const double ratio = runs.counter("BM_Dictionary" + suffix, "items_per_second").value_or(0) /
                         runs.counter("BM_SharedMutexMap" + suffix, "items_per_second").value_or(1);
    std::printf("%7d  %.2f\n", threads, ratio);
    bench_support::goalAtLeast(what, ratio, 0.5, "x the baseline's");
  }
  benchmark::Shutdown();
  return 0;
}
