// The embedded core against baselines on the same machine, in the same run:
//   send/1GiB     sending one 1 GiB file and accepting it through the service,
//                 until the received file is in place, against
//   cp/1GiB       cp of the same file on the same disk;
//   list/10000    vorn_peer_transactions of 10,000 transfers, against
//   scan/10000    a plain SQLite read of the same rows;
//   send/folder/20000   sending a folder of 20,000 small files and accepting it,
//                 until the received folder is in place, against
//   cp/folder/20000     cp -r of the same tree on the same disk;
//   send/folder/100000  the same with 100,000 files (the core's limit), for the
//                 time per file against the 20,000 run (no quadratic term);
//   progress/10000      10,000 vorn_transaction_progress reads, and
//   progress-inline/10000  the same through vorn_progress_read, against
//   floats/10000  reading 10,000 floats from a vector, and
//   float-calls/10000   the same through a function the compiler cannot inline;
//   by-id/10000   10,000 vorn_peer_transaction_by_id reads, against
//   copies/10000  copying 10,000 records out of a vector, and
//   by-id-query/10000   the same reads asking the database each time (the
//                 answers kept in memory forgotten before each read).
// The files live in $PELORIN_BENCH_DIR (default: the temporary folder) and are
// removed at the end. Each iteration that writes to the disk starts once what
// earlier ones wrote and removed is on it (a sync, untimed). Ratios (baseline time / Pelorin time, higher is
// better) are printed after the table.

#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <traxa/Transaction.h>

#include <bench_support/Disk.h>
#include <bench_support/Goals.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Status = pelorin::kestrums::Transaction::Status;
using Clock = std::chrono::steady_clock;

std::map<std::string, double> best;  // fastest iteration of each benchmark, seconds

void keep_best(std::string const& name, double seconds) {
  auto [it, fresh] = best.emplace(name, seconds);
  if (!fresh) it->second = std::min(it->second, seconds);
}

fs::path bench_root() {
  static fs::path const root = [] {
    char const* base = std::getenv("PELORIN_BENCH_DIR");
    std::string pattern =
        (fs::path(base && *base ? base : fs::temp_directory_path().c_str()) / "vorn-bench-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("cannot make the benchmark folder");
    return fs::path(made);
  }();
  return root;
}

fs::path big_file() {
  fs::path const path = bench_root() / "source" / "one.gib";
  if (!fs::exists(path)) {
    fs::create_directories(path.parent_path());
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB of varied bytes
    std::ofstream out(path, std::ios::binary);
    for (int mib = 0; mib < 1024; ++mib) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<char const*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  return path;
}

struct Pair {
  vorn_State* ann = nullptr;
  vorn_State* bob = nullptr;
  fs::path downloads;
};

vorn_State* make(std::string const& name, fs::path const& downloads) {
  fs::create_directories(bench_root() / name);
  fs::create_directories(downloads);
  return vorn_new(true, downloads.string(), (bench_root() / name).string(), "", true, 524288000);
}

Pair& users() {
  static Pair pair = [] {
    ::setenv("PELORIN_SERVICE_DIR", (bench_root() / "service").c_str(), 1);
    Pair made;
    made.downloads = bench_root() / "bob-downloads";
    made.ann = make("ann", bench_root() / "ann-downloads");
    made.bob = make("bob", made.downloads);
    vorn_register(made.ann, "Ann", "ann@example.com", "bench-password", {}, {}, {}, {}, {});
    vorn_register(made.bob, "Bob", "bob@example.com", "bench-password", {}, {}, {}, {}, {});
    return made;
  }();
  return pair;
}

int32_t status_of(vorn_State* state, uint32_t id) {
  surface::vorn::PeerTransaction record;
  return vorn_peer_transaction_by_id(state, id, record) == 1 ? record.status : -1;
}

void send_one_gib(benchmark::State& state) {
  Pair& pair = users();
  fs::path const source = big_file();
  for (auto _ : state) {
    bench_support::quietDiskStart();
    auto const start = Clock::now();
    uint32_t id = vorn_send_files(pair.ann, vorn_self_id(pair.bob), {source.string()}, "");
    vorn_accept_transaction(pair.bob, id);
    while (status_of(pair.bob, id) != Status::finished) {
      vorn_poll(pair.ann);
      vorn_poll(pair.bob);
      if (status_of(pair.bob, id) == Status::failed) {
        state.SkipWithError("the transfer failed");
        return;
      }
    }
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    keep_best("send", seconds);
    fs::remove(pair.downloads / "one.gib");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
}

// Each iteration runs cp with the arguments, timed, and removes its copy.
void timed_cp(benchmark::State& state, std::string const& name, std::vector<std::string> const& arguments,
              fs::path const& target) {
  for (auto _ : state) {
    bench_support::quietDiskStart();
    auto const start = Clock::now();
    pid_t pid = 0;
    std::vector<char*> argv{const_cast<char*>("cp")};
    for (auto const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start cp");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    keep_best(name, seconds);
    fs::remove_all(target);
  }
}

void cp_one_gib(benchmark::State& state) {
  fs::path const source = big_file();
  fs::path const target = bench_root() / "cp-copy.gib";
  timed_cp(state, "cp", {source.string(), target.string()}, target);
  state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
}

constexpr int listed = 10000;

void fill_transfers() {
  static bool const filled = [] {
    Pair& pair = users();
    fs::path const small = bench_root() / "source" / "small.txt";
    fs::create_directories(small.parent_path());
    std::ofstream(small) << "small";
    uint32_t const bob = vorn_self_id(pair.bob);
    for (int i = 0; i < listed; ++i)
      vorn_send_files(pair.ann, bob, {small.string()}, "message " + std::to_string(i));
    return true;
  }();
  (void)filled;
}

void list_transfers(benchmark::State& state) {
  fill_transfers();
  Pair& pair = users();
  for (auto _ : state) {
    auto const start = Clock::now();
    std::vector<surface::vorn::PeerTransaction> all;
    vorn_peer_transactions(pair.ann, all);
    benchmark::DoNotOptimize(all.data());
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    keep_best("list", seconds);
    if (all.size() < static_cast<std::size_t>(listed)) state.SkipWithError("too few transfers listed");
  }
}

void scan_transfers(benchmark::State& state) {
  fill_transfers();
  sqlite3* db = nullptr;
  sqlite3_open((bench_root() / "service" / "service.db").c_str(), &db);
  for (auto _ : state) {
    auto const start = Clock::now();
    struct Row {
      int64_t id, status, sender, recipient, size;
      double mtime;
      std::string files, message, meta_id, sender_device, recipient_device;
    };
    std::vector<Row> rows;
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT id, status, sender_id, recipient_id, total_size, mtime, files, message, meta_id, "
        "sender_device, recipient_device FROM transfers WHERE kind = 0 ORDER BY id",
        -1, &query, nullptr);
    auto text = [&](int column) {
      auto const* data = reinterpret_cast<char const*>(sqlite3_column_text(query, column));
      return data ? std::string(data) : std::string();
    };
    while (sqlite3_step(query) == SQLITE_ROW)
      rows.push_back({sqlite3_column_int64(query, 0), sqlite3_column_int64(query, 1),
                      sqlite3_column_int64(query, 2), sqlite3_column_int64(query, 3),
                      sqlite3_column_int64(query, 4), sqlite3_column_double(query, 5), text(6), text(7),
                      text(8), text(9), text(10)});
    sqlite3_finalize(query);
    benchmark::DoNotOptimize(rows.data());
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    keep_best("scan", seconds);
  }
  sqlite3_close(db);
}

// A tree of small files: `count` files of 64 to 1,087 bytes in folders of 200.
fs::path small_tree(int count) {
  std::string const tree_name = std::string("tree").append(std::to_string(count));
  fs::path const root = bench_root() / "source" / tree_name;
  if (fs::exists(root)) return root;
  std::string const bytes(1100, 'x');
  for (int i = 0; i < count; ++i) {
    fs::path const folder = root / std::string("d").append(std::to_string(i / 200));
    if (i % 200 == 0) fs::create_directories(folder);
    std::ofstream(folder / std::string("f").append(std::to_string(i)).append(".txt"), std::ios::binary)
        .write(bytes.data(), 64 + (i * 37) % 1024);
  }
  return root;
}

// CPU time (user and system, every thread) of this process so far, in seconds.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval const& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The lowest CPU time per file of each folder size's runs (send to received, the clean-up left out).
std::map<int, double> best_cpu_per_file;

void send_folder(benchmark::State& state) {
  Pair& pair = users();
  int const count = static_cast<int>(state.range(0));
  fs::path const tree = small_tree(count);
  std::string const name = "send/folder/" + std::to_string(count);
  double cpu_per_file = 0;
  for (auto _ : state) {
    bench_support::quietDiskStart();
    auto const start = Clock::now();
    double const cpu_start = process_cpu_seconds();
    uint32_t id = vorn_send_files(pair.ann, vorn_self_id(pair.bob), {tree.string()}, "");
    if (id == 0) {
      state.SkipWithError("the send was refused");
      return;
    }
    vorn_accept_transaction(pair.bob, id);
    int32_t status = 0;
    while ((status = status_of(pair.bob, id)) != Status::finished) {
      if (status == Status::failed) {
        state.SkipWithError("the transfer failed");
        return;
      }
      vorn_poll(pair.ann);
      vorn_poll(pair.bob);
    }
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpu_per_file = (process_cpu_seconds() - cpu_start) / count;
    auto [kept, first] = best_cpu_per_file.emplace(count, cpu_per_file);
    if (!first) kept->second = std::min(kept->second, cpu_per_file);
    state.SetIterationTime(seconds);
    keep_best(name, seconds);
    // Untimed, as cp's copy is removed untimed: the received tree, and the
    // service's copy, which the polls after the end remove.
    fs::remove_all(pair.downloads / tree.filename());
    surface::vorn::PeerTransaction record;
    vorn_peer_transaction_by_id(pair.ann, id, record);
    fs::path const blob = bench_root() / "service" / "blobs" / record.meta_id;
    while (fs::exists(blob)) {
      vorn_poll(pair.ann);
      vorn_poll(pair.bob);
    }
  }
  state.counters["us/file"] = best[name] * 1e6 / count;
  state.counters["cpu us/file"] = best_cpu_per_file[count] * 1e6;
}

void cp_folder(benchmark::State& state) {
  int const count = static_cast<int>(state.range(0));
  fs::path const tree = small_tree(count);
  fs::path const target = bench_root() / "cp-tree";
  std::string const name = "cp/folder/" + std::to_string(count);
  timed_cp(state, name, {"-r", tree.string(), target.string()}, target);
}

constexpr int reads = 10000;

std::vector<uint32_t> const& read_ids() {
  static std::vector<uint32_t> const ids = [] {
    fill_transfers();
    Pair& pair = users();
    std::vector<surface::vorn::PeerTransaction> all;
    vorn_peer_transactions(pair.ann, all);
    std::vector<uint32_t> found;
    for (auto const& record : all) found.push_back(record.id);
    found.resize(std::min<std::size_t>(found.size(), reads));
    std::shuffle(found.begin(), found.end(), std::mt19937(7));
    vorn_poll(pair.ann);  // the poll keeps the progress the reads answer from
    return found;
  }();
  return ids;
}

void progress_reads(benchmark::State& state) {
  Pair& pair = users();
  auto const& ids = read_ids();
  for (auto _ : state) {
    auto const start = Clock::now();
    float sum = 0;
    for (uint32_t id : ids) sum += vorn_transaction_progress(pair.ann, id);
    benchmark::DoNotOptimize(sum);
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    keep_best("progress", seconds);
  }
}

void progress_inline_reads(benchmark::State& state) {
  Pair& pair = users();
  auto const& ids = read_ids();
  vorn_ProgressView const* view = vorn_progress_view(pair.ann);
  for (auto _ : state) {
    auto const start = Clock::now();
    float sum = 0;
    for (uint32_t id : ids) sum += vorn_progress_read(view, pair.ann, id);
    benchmark::DoNotOptimize(sum);
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    keep_best("progress inline", seconds);
  }
}

// range(0): 0 reads through vorn_peer_transaction_by_id as a view does (from memory after the
// first read of each id); 1 the same while a failure is scripted for another call, which makes
// every read ask the database as before; 2 copies records out of a vector.
void by_id_reads(benchmark::State& state) {
  Pair& pair = users();
  auto const& ids = read_ids();
  std::vector<surface::vorn::PeerTransaction> records;
  for (uint32_t id : ids) {
    surface::vorn::PeerTransaction record;
    vorn_peer_transaction_by_id(pair.ann, id, record);
    records.push_back(record);
  }
  std::size_t sizes = 0;
  for (auto _ : state) {
    if (state.range(0) == 1) vorn::testing::fail_next(pair.ann, "vorn_link_transactions", -1);
    auto const start = Clock::now();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      surface::vorn::PeerTransaction record;
      if (state.range(0) == 2)
        record = records[i];
      else
        vorn_peer_transaction_by_id(pair.ann, ids[i], record);
      sizes += record.files.size();
    }
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (state.range(0) == 1) {
      // Takes the scripted failure away again, and with it the detour.
      std::vector<surface::vorn::LinkTransaction> links;
      vorn_link_transactions(pair.ann, links);
      vorn_poll(pair.ann);
    }
    benchmark::DoNotOptimize(sizes);
    state.SetIterationTime(seconds);
    keep_best(state.range(0) == 0 ? "by id" : state.range(0) == 1 ? "by id query" : "copies", seconds);
  }
}

// A float from a vector through a call the compiler cannot inline, as every
// call into a library is: the accumulator goes to memory around each call.
[[gnu::noinline]] float float_at(std::vector<float> const& values, uint32_t id) { return values[id]; }

void float_reads(benchmark::State& state) {
  auto const& ids = read_ids();
  std::vector<float> values(*std::max_element(ids.begin(), ids.end()) + 1, 0.5f);
  for (auto _ : state) {
    auto const start = Clock::now();
    float sum = 0;
    if (state.range(0) == 0)
      for (uint32_t id : ids) sum += values[id];
    else
      for (uint32_t id : ids) sum += float_at(values, id);
    benchmark::DoNotOptimize(sum);
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    keep_best(state.range(0) == 0 ? "floats" : "float calls", seconds);
  }
}

}  // namespace

BENCHMARK(cp_folder)
    ->Name("cp/folder")
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(send_folder)
    ->Name("send/folder")
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(send_folder)
    ->Name("send/folder")
    ->Arg(50000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(send_folder)
    ->Name("send/folder")
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(float_reads)
    ->Name("floats/10000")
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(float_reads)
    ->Name("float-calls/10000")
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(progress_reads)
    ->Name("progress/10000")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(progress_inline_reads)
    ->Name("progress-inline/10000")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(by_id_reads)
    ->Name("copies/10000")
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(by_id_reads)
    ->Name("by-id/10000")
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(by_id_reads)
    ->Name("by-id-query/10000")
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(cp_one_gib)->Name("cp/1GiB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(send_one_gib)->Name("send/1GiB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(scan_transfers)->Name("scan/10000")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(list_transfers)->Name("list/10000")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](char const* baseline, char const* measured, char const* what) {
    if (best.count(baseline) && best.count(measured))
      std::cout << what << ": " << best[baseline] / best[measured] << " (" << baseline << " "
                << best[baseline] << " s, " << measured << " " << best[measured] << " s, best of each)\n";
  };
  ratio("cp", "send", "send and accept 1 GiB, cp time / service time");
  ratio("scan", "list", "list 10,000 transfers, plain SQLite read time / vorn_peer_transactions time");
  ratio("cp/folder/20000", "send/folder/20000",
        "send and accept 20,000 small files, cp -r time / service time");
  if (best.count("send/folder/20000") && best.count("send/folder/100000"))
    std::cout << "time per file, 100,000 files / 20,000 files: "
              << (best["send/folder/100000"] / 100000) / (best["send/folder/20000"] / 20000) << "\n";
  if (best_cpu_per_file.count(20000) && best_cpu_per_file.count(100000))
    std::cout << "CPU time per file (user and system, best run), 100,000 files / 20,000 files: "
              << best_cpu_per_file[100000] / best_cpu_per_file[20000] << "\n";
  ratio("floats", "progress", "10,000 progress reads, vector read time / vorn_transaction_progress time");
  ratio("float calls", "progress",
        "10,000 progress reads, vector read through a call time / vorn_transaction_progress time");
  ratio("floats", "progress inline",
        "10,000 progress reads, vector read time / vorn_progress_read (inline) time");
  if (best.count("floats") && best.count("progress inline"))
    bench_support::goalAtLeast("10,000 inline progress reads, best runs",
                               best["floats"] / best["progress inline"], 0.5,
                               "x as fast as reading a vector");
  ratio("copies", "by id", "10,000 transfer reads by id, record copy from a vector time / by-id time");
  ratio("by id query", "by id", "10,000 transfer reads by id, database query time / by-id time");
  if (users().ann) {
    vorn_free(users().ann);
    vorn_free(users().bob);
  }
  std::error_code error;
  fs::remove_all(bench_root(), error);
  return 0;
}
