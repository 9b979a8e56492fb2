// The core stand-in against baselines on the same machine, in the same run:
//   send/1GiB     sending one 1 GiB file and accepting it through the service,
//                 until the received file is in place, against
//   cp/1GiB       cp of the same file on the same disk;
//   list/10000    vorn_peer_transactions of 10,000 transfers, against
//   scan/10000    a plain SQLite read of the same rows.
// The files live in $PELORIN_BENCH_DIR (default: the temporary folder) and are
// removed at the end. Ratios (baseline time / Pelorin time, higher is better)
// are printed after the table.

#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <traxa/Transaction.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <spawn.h>
#include <sys/wait.h>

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

std::map<std::string, double> best; // fastest iteration of each benchmark, seconds

void keep_best(std::string const& name, double seconds)
{
  auto [it, fresh] = best.emplace(name, seconds);
  if (!fresh)
    it->second = std::min(it->second, seconds);
}

fs::path bench_root()
{
  static fs::path const root = [] {
    char const* base = std::getenv("PELORIN_BENCH_DIR");
    std::string pattern = (fs::path(base && *base ? base : fs::temp_directory_path().c_str()) / "vorn-bench-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made)
      throw std::runtime_error("cannot make the benchmark folder");
    return fs::path(made);
  }();
  return root;
}

fs::path big_file()
{
  fs::path const path = bench_root() / "source" / "one.gib";
  if (!fs::exists(path))
  {
    fs::create_directories(path.parent_path());
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17); // 1 MiB of varied bytes
    std::ofstream out(path, std::ios::binary);
    for (int mib = 0; mib < 1024; ++mib)
    {
      for (auto& word : block)
        word = random();
      out.write(reinterpret_cast<char const*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  return path;
}

struct Pair
{
  vorn_State* ann = nullptr;
  vorn_State* bob = nullptr;
  fs::path downloads;
};

vorn_State* make(std::string const& name, fs::path const& downloads)
{
  fs::create_directories(bench_root() / name);
  fs::create_directories(downloads);
  return vorn_new(true, downloads.string(), (bench_root() / name).string(), "", true, 524288000);
}

Pair& users()
{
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

int32_t status_of(vorn_State* state, uint32_t id)
{
  surface::vorn::PeerTransaction record;
  return vorn_peer_transaction_by_id(state, id, record) == 1 ? record.status : -1;
}

void send_one_gib(benchmark::State& state)
{
  Pair& pair = users();
  fs::path const source = big_file();
  for (auto _ : state)
  {
    auto const start = Clock::now();
    uint32_t id = vorn_send_files(pair.ann, vorn_self_id(pair.bob), {source.string()}, "");
    vorn_accept_transaction(pair.bob, id);
    while (status_of(pair.bob, id) != Status::finished)
    {
      vorn_poll(pair.ann);
      vorn_poll(pair.bob);
      if (status_of(pair.bob, id) == Status::failed)
      {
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

void cp_one_gib(benchmark::State& state)
{
  fs::path const source = big_file();
  fs::path const target = bench_root() / "cp-copy.gib";
  for (auto _ : state)
  {
    auto const start = Clock::now();
    pid_t pid = 0;
    std::string const from = source.string(), to = target.string();
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(from.c_str()), const_cast<char*>(to.c_str()), nullptr};
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0)
    {
      state.SkipWithError("cannot start cp");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    keep_best("cp", seconds);
    fs::remove(target);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
}

constexpr int listed = 10000;

void fill_transfers()
{
  static bool const filled = [] {
    Pair& pair = users();
    fs::path const small = bench_root() / "source" / "small.txt";
    std::ofstream(small) << "small";
    uint32_t const bob = vorn_self_id(pair.bob);
    for (int i = 0; i < listed; ++i)
      vorn_send_files(pair.ann, bob, {small.string()}, "message " + std::to_string(i));
    return true;
  }();
  (void)filled;
}

void list_transfers(benchmark::State& state)
{
  fill_transfers();
  Pair& pair = users();
  for (auto _ : state)
  {
    auto const start = Clock::now();
    std::vector<surface::vorn::PeerTransaction> all;
    vorn_peer_transactions(pair.ann, all);
    benchmark::DoNotOptimize(all.data());
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    keep_best("list", seconds);
    if (all.size() < static_cast<std::size_t>(listed))
      state.SkipWithError("too few transfers listed");
  }
}

void scan_transfers(benchmark::State& state)
{
  fill_transfers();
  sqlite3* db = nullptr;
  sqlite3_open((bench_root() / "service" / "service.db").c_str(), &db);
  for (auto _ : state)
  {
    auto const start = Clock::now();
    struct Row
    {
      int64_t id, status, sender, recipient, size;
      double mtime;
      std::string files, message, meta_id, sender_device, recipient_device;
    };
    std::vector<Row> rows;
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, status, sender_id, recipient_id, total_size, mtime, files, message, meta_id, "
                           "sender_device, recipient_device FROM transfers WHERE kind = 0 ORDER BY id", -1, &query, nullptr);
    auto text = [&](int column) {
      auto const* data = reinterpret_cast<char const*>(sqlite3_column_text(query, column));
      return data ? std::string(data) : std::string();
    };
    while (sqlite3_step(query) == SQLITE_ROW)
      rows.push_back({sqlite3_column_int64(query, 0), sqlite3_column_int64(query, 1), sqlite3_column_int64(query, 2),
                      sqlite3_column_int64(query, 3), sqlite3_column_int64(query, 4), sqlite3_column_double(query, 5),
                      text(6), text(7), text(8), text(9), text(10)});
    sqlite3_finalize(query);
    benchmark::DoNotOptimize(rows.data());
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    keep_best("scan", seconds);
  }
  sqlite3_close(db);
}

} // namespace

BENCHMARK(cp_one_gib)->Name("cp/1GiB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(send_one_gib)->Name("send/1GiB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(scan_transfers)->Name("scan/10000")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(list_transfers)->Name("list/10000")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](char const* baseline, char const* measured, char const* what) {
    if (best.count(baseline) && best.count(measured))
      std::cout << what << ": " << best[baseline] / best[measured] << " (" << baseline << " " << best[baseline]
                << " s, " << measured << " " << best[measured] << " s, best of each)\n";
  };
  ratio("cp", "send", "send and accept 1 GiB, cp time / service time");
  ratio("scan", "list", "list 10,000 transfers, plain SQLite read time / vorn_peer_transactions time");
  if (users().ann)
  {
    vorn_free(users().ann);
    vorn_free(users().bob);
  }
  std::error_code error;
  fs::remove_all(bench_root(), error);
  return 0;
}
