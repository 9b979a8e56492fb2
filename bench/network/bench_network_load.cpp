// The network service under load (pelorin-service over TLS on loopback, on a private PostgreSQL),
// each figure from one run:
//   idle                 1,000 states in network mode signed in, each holding its notification
//                        connection and polling once a second as the program does (the service is
//                        asked every 10 minutes, or at a notice): the service's resident memory per
//                        connected client (VmRSS after, less before, over their number) and its CPU
//                        over a quiet window (a minute unless PELORIN_BENCH_QUIET_SECONDS says);
//   notice/network/<ms>  with those clients connected, one state sends a small file to another
//                        that polls every <ms> ms (the poll asks the service only when a notice
//                        came): from the sender's vorn_send_files to the recipient's peer callback,
//                        100 sends at random moments between two polls, median and 99th percentile;
//   notice/embedded/<ms> the same between two states of the embedded service on one folder;
//   uploads/<n>          n states of the crowd each send a 16 MiB file at once (copied into the
//                        service before acceptance): from the first send until the service has
//                        every file, as aggregate MiB/s; n = 1 is the baseline;
//   links/page, links/file  a link made through the service: its page, and its file (1 MiB) with
//                        keep-alive, 4 at a time by curl, against nginx serving the same bytes over
//                        TLS, as requests per second.
// The number of clients is PELORIN_BENCH_IDLE_CLIENTS (default 1,000); the limit on open files is
// raised to its hard limit for them. The files live in $PELORIN_BENCH_DIR (default: the temporary
// folder) and are removed at the end.

#include "LoadFixtures.h"
#include "NetworkFixtures.h"

#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <traxa/Transaction.h>

#include <bench_support/BenchSupport.h>
#include <bench_support/Goals.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Status = pelorin::kestrums::Transaction::Status;
using Clock = std::chrono::steady_clock;
using network_bench::bench_root;
using network_bench::Crowd;
using network_bench::crowd;
using network_bench::embedded_pair;
using network_bench::Link;
using network_bench::network_pair;
using network_bench::Pair;
using network_bench::run;
using network_bench::service;
using network_bench::setting;
using network_bench::source_file;

constexpr uint64_t mib = uint64_t{1} << 20;
constexpr uint64_t upload_size = 16 * mib;
constexpr int notice_sends = 100;

std::map<std::string, double> figures;  // what the cases measured, for the goals at the end

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void idle_clients(benchmark::State& state) {
  network_bench::Service& on = service();
  if (!on.failure.empty()) {
    state.SkipWithError(on.failure.c_str());
    return;
  }
  pid_t const pid = on.process->pid();
  int const quiet_s = setting("PELORIN_BENCH_QUIET_SECONDS", 60);
  for (auto _ : state) {
    // Sign-ups first, at the crowd's pace, so that the reading before it holds what they leave
    // behind in the allocator (see "where the memory goes" in bench/README.md).
    network_bench::sign_up_and_out(64);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double const before = bench_support::processRssKiB(pid).value_or(0);
    Crowd& clients = crowd();
    if (!clients.failure.empty()) {
      state.SkipWithError(clients.failure.c_str());
      return;
    }
    // The sign-ins' first polls and the safety polls that follow them settle first.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double const after = bench_support::processRssKiB(pid).value_or(0);
    // Said as it starts, so that a profiler can be attached to the service for the window alone
    // (perf record -p <pid>) rather than for the sign-ups around it.
    std::cout << "idle: " << clients.states.size() << " clients connected; the quiet window of " << quiet_s
              << " s starts now (pelorin-service pid " << pid << ")" << std::endl;
    double const cpu_start = bench_support::processCpuMs(pid).value_or(0);
    auto const quiet_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(quiet_s));
    double const cpu_ms = bench_support::processCpuMs(pid).value_or(0) - cpu_start;
    double const quiet_ms = ms_between(quiet_start, Clock::now());
    double const after_quiet = bench_support::processRssKiB(pid).value_or(0);
    auto const count = static_cast<double>(clients.states.size());
    state.SetIterationTime(quiet_ms / 1000);
    state.counters["clients"] = count;
    state.counters["connect_s"] = clients.connect_s;
    state.counters["rss_before_MiB"] = before / 1024;
    state.counters["rss_after_MiB"] = after / 1024;
    state.counters["rss_after_quiet_MiB"] = after_quiet / 1024;
    state.counters["KiB_per_client"] = (after - before) / count;
    state.counters["cpu_ms"] = cpu_ms;
    state.counters["cpu_percent"] = 100 * cpu_ms / quiet_ms;
    state.counters["still_connected"] = static_cast<double>(clients.connected());
    figures["KiB per client"] = (after - before) / count;
    figures["KiB per client after quiet"] = (after_quiet - before) / count;
    figures["quiet cpu percent"] = 100 * cpu_ms / quiet_ms;
    figures["quiet seconds"] = quiet_ms / 1000;
    figures["clients"] = count;
  }
}

// ---- notices ----

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  auto const rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

// Sends from the pair's first state to its second, which polls every `period` (as does the
// sender), at a random moment between two polls after the last notice arrived; each send's time
// from the call to the recipient's first callback for it.
std::vector<double> notice_times(Pair& pair, std::chrono::milliseconds period, std::string& failure) {
  fs::path const note = bench_root() / "source" / "note.txt";
  if (!fs::exists(note)) {
    fs::create_directories(note.parent_path());
    std::ofstream(note) << std::string(4096, 'n');
  }
  std::map<uint32_t, Clock::time_point> arrived;
  vorn_peer_transaction_callback(
      pair.bob, [&](surface::vorn::PeerTransaction const& t) { arrived.emplace(t.id, Clock::now()); });
  std::vector<double> times;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> moment(0, 1);
  uint32_t const bob = vorn_self_id(pair.bob);
  uint32_t pending = 0;
  Clock::time_point sent_at;
  int ticks_since = 0;
  auto tick = Clock::now();
  auto const end = tick + std::chrono::minutes(5);
  while (static_cast<int>(times.size()) < notice_sends) {
    if (Clock::now() > end) {
      failure = "the notices did not all arrive within 5 minutes";
      break;
    }
    if (pending == 0 && ++ticks_since >= 2) {
      std::this_thread::sleep_until(tick +
                                    std::chrono::duration_cast<Clock::duration>(period * moment(random)));
      sent_at = Clock::now();
      pending = vorn_send_files(pair.ann, bob, {note.string()}, "");
      if (pending == 0) {
        failure = "the send failed";
        break;
      }
      ticks_since = 0;
    }
    tick += period;
    std::this_thread::sleep_until(tick);
    vorn_poll(pair.bob);
    vorn_poll(pair.ann);
    if (auto it = arrived.find(pending); pending != 0 && it != arrived.end()) {
      times.push_back(ms_between(sent_at, it->second));
      pending = 0;
    }
  }
  vorn_peer_transaction_callback(pair.bob, [](surface::vorn::PeerTransaction const&) {});
  return times;
}

void notices(benchmark::State& state, Pair& pair, std::string const& mode) {
  if (!pair.failure.empty()) {
    state.SkipWithError(pair.failure.c_str());
    return;
  }
  std::chrono::milliseconds const period(state.range(0));
  for (auto _ : state) {
    auto const start = Clock::now();
    std::string failure;
    std::vector<double> const times = notice_times(pair, period, failure);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    state.SetIterationTime(ms_between(start, Clock::now()) / 1000);
    std::string const key = mode + " " + std::to_string(period.count());
    figures[key + " median"] = percentile(times, 0.5);
    figures[key + " p99"] = percentile(times, 0.99);
    state.counters["median_ms"] = figures[key + " median"];
    state.counters["p99_ms"] = figures[key + " p99"];
    state.counters["max_ms"] = percentile(times, 1);
    state.counters["sends"] = static_cast<double>(times.size());
  }
}

void network_notices(benchmark::State& state) {
  Crowd& clients = crowd();
  if (!clients.failure.empty()) {
    state.SkipWithError(clients.failure.c_str());
    return;
  }
  notices(state, network_pair(), "network");
}

void embedded_notices(benchmark::State& state) { notices(state, embedded_pair(), "embedded"); }

// ---- uploads at once ----

// The files of the service's payload folder that hold a whole upload's size.
std::set<fs::path> whole_payloads() {
  std::set<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(bench_root() / "service" / "blobs", error), end;
       !error && it != end; it.increment(error))
    if (std::error_code size_error;
        it->is_regular_file(size_error) && it->file_size(size_error) == upload_size)
      found.insert(it->path());
  return found;
}

void uploads(benchmark::State& state) {
  auto const count = static_cast<std::size_t>(state.range(0));
  Crowd& clients = crowd();
  Pair& pair = network_pair();
  if (!clients.failure.empty() || !pair.failure.empty() || clients.states.size() < count) {
    state.SkipWithError(!clients.failure.empty() ? clients.failure.c_str()
                        : !pair.failure.empty()  ? pair.failure.c_str()
                                                 : "fewer clients than uploads");
    return;
  }
  fs::path const file = source_file("upload.bin", upload_size);
  std::vector<vorn_State*> const senders(clients.states.begin(),
                                         clients.states.begin() + static_cast<long>(count));
  uint32_t const bob = vorn_self_id(pair.bob);
  for (auto _ : state) {
    // The crowd's poller stays off the senders, which are polled here.
    clients.pause(true);
    std::vector<uint64_t> sent_before;
    for (vorn_State* sender : senders) sent_before.push_back(vorn::testing::data_moved(sender).sent);
    std::vector<uint32_t> ids(count, 0);
    std::vector<Clock::time_point> done(count);
    std::vector<char> finished(count, 0);
    // When each sender's data was first seen moving and its last step's data seen gone (looked at
    // every 5 ms).
    std::vector<Clock::time_point> first_data(count), all_sent(count);
    auto const start = Clock::now();
    // Each sender has a thread of its own, as each program polls on its own: it sends, polls every
    // 200 ms until its data starts to move (a poll hands the mover its work; the program's next
    // tick, up to a second later, would time its timer), then once a second as the program does
    // (its data moves between polls), until its poll brings the record that says the service has
    // the whole file. The time is read from the service's payload folder: when it holds every
    // file whole (the step's record follows within milliseconds), looked at every 10 ms.
    std::atomic<bool> failed{false};
    auto const end = Clock::now() + std::chrono::minutes(10);
    auto sender_loop = [&](std::size_t i) {
      ids[i] = vorn_send_files(senders[i], bob, {file.string()}, "");
      if (ids[i] == 0) failed = true;
      auto next_poll = Clock::now();
      while (Clock::now() < end && !failed) {
        uint64_t const sent = vorn::testing::data_moved(senders[i]).sent - sent_before[i];
        if (sent > 0 && first_data[i] == Clock::time_point()) first_data[i] = Clock::now();
        if (sent >= upload_size && all_sent[i] == Clock::time_point()) all_sent[i] = Clock::now();
        if (Clock::now() >= next_poll) {
          vorn_poll(senders[i]);
          surface::vorn::PeerTransaction record;
          if (vorn_peer_transaction_by_id(senders[i], ids[i], record) == 1) {
            if (record.status == Status::cloud_buffered) {
              done[i] = Clock::now();
              finished[i] = 1;
              return;
            }
            if (record.status == Status::failed || record.status == Status::canceled) failed = true;
          }
          next_poll =
              Clock::now() + (sent > 0 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    std::set<fs::path> const earlier = whole_payloads();
    std::vector<std::thread> loops;
    for (std::size_t i = 0; i < count; ++i) loops.emplace_back(sender_loop, i);
    Clock::time_point stored;
    while (Clock::now() < end && !failed) {
      std::set<fs::path> const now = whole_payloads();
      if (static_cast<std::size_t>(std::count_if(now.begin(), now.end(), [&](fs::path const& path) {
            return earlier.count(path) == 0;
          })) >= count) {
        stored = Clock::now();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto& loop : loops) loop.join();
    std::size_t const left = static_cast<std::size_t>(std::count(finished.begin(), finished.end(), 0));
    clients.pause(false);
    if (left > 0 || stored == Clock::time_point()) {
      state.SkipWithError(failed ? "a send or an upload failed"
                                 : "the uploads did not end within 10 minutes");
      return;
    }
    double const total_s = ms_between(start, stored) / 1000;
    state.counters["all_recorded_s"] = ms_between(start, *std::max_element(done.begin(), done.end())) / 1000;
    std::vector<double> each, to_data, to_sent;
    for (std::size_t i = 0; i < count; ++i) {
      each.push_back(ms_between(start, done[i]) / 1000);
      to_data.push_back(ms_between(start, first_data[i]) / 1000);
      to_sent.push_back(ms_between(start, all_sent[i]) / 1000);
    }
    state.counters["median_first_data_s"] = percentile(to_data, 0.5);
    state.counters["median_all_sent_s"] = percentile(to_sent, 0.5);
    state.SetIterationTime(total_s);
    state.counters["total_s"] = total_s;
    state.counters["median_seen_s"] = percentile(each, 0.5);
    state.counters["aggregate_MiB_per_s"] = static_cast<double>(count * upload_size / mib) / total_s;
    figures["uploads " + std::to_string(count)] = static_cast<double>(count * upload_size / mib) / total_s;
    for (std::size_t i = 0; i < count; ++i) vorn_cancel_transaction(senders[i], ids[i]);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * static_cast<int64_t>(count * upload_size)));
}

// ---- link pages against nginx ----

// A link of one 1 MiB file made by the pair's sender, once its page offers the download.
Link& link() {
  static Link made = [] {
    Pair& pair = network_pair();
    if (!pair.failure.empty()) return Link{{}, {}, pair.failure};
    return network_bench::make_link(pair.ann, service().url,
                                    (bench_root() / "service" / "tls" / "certificate.pem").string(),
                                    source_file("linked.bin", mib));
  }();
  return made;
}

// `count` GETs of `url` by one curl, `parallel` at a time over keep-alive connections; requests per
// second, or 0 when one failed.
double requests_per_second(std::string const& url, std::string const& certificate, int count, int parallel) {
  fs::path const config = bench_root() / "curl-requests.conf";
  {
    std::ofstream out(config);
    for (int n = 0; n < count; ++n) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  auto const start = Clock::now();
  int const status = run({"curl", "-sS", "--fail", "--http1.1", "--cacert", certificate, "--parallel",
                          "--parallel-max", std::to_string(parallel), "--config", config.string()});
  double const seconds = ms_between(start, Clock::now()) / 1000;
  return status == 0 ? count / seconds : 0;
}

void link_requests(benchmark::State& state, bool file) {
  Link& made = link();
  network_bench::Nginx& server = network_bench::nginx();
  if (!made.failure.empty() || !server.failure.empty()) {
    state.SkipWithError((made.failure.empty() ? "skipped: " + server.failure : made.failure).c_str());
    return;
  }
  // nginx serves the same bytes: the page as the service wrote it, the same file.
  fs::copy_file(bench_root() / "page.html", server.folder / "files" / "page.html",
                fs::copy_options::overwrite_existing);
  fs::copy_file(source_file("linked.bin", mib), server.folder / "files" / "linked.bin",
                fs::copy_options::overwrite_existing);
  std::string const nginx_url =
      "https://127.0.0.1:" + std::to_string(server.port) + (file ? "/linked.bin" : "/page.html");
  std::string const ours = file ? made.file : made.page;
  int const count = file ? 500 : 2000;
  for (auto _ : state) {
    auto const start = Clock::now();
    double const pelorin =
        requests_per_second(ours, (bench_root() / "service" / "tls" / "certificate.pem").string(), count, 4);
    double const nginx =
        requests_per_second(nginx_url, (server.folder / "certificate.pem").string(), count, 4);
    if (pelorin == 0 || nginx == 0) {
      state.SkipWithError("a request failed");
      return;
    }
    state.SetIterationTime(ms_between(start, Clock::now()) / 1000);
    state.counters["pelorin_per_s"] = pelorin;
    state.counters["nginx_per_s"] = nginx;
    state.counters["ratio"] = pelorin / nginx;
    figures[std::string(file ? "file" : "page") + " pelorin"] = pelorin;
    figures[std::string(file ? "file" : "page") + " nginx"] = nginx;
  }
}

void link_pages(benchmark::State& state) { link_requests(state, false); }
void link_files(benchmark::State& state) { link_requests(state, true); }

// The figures beside each other, and the goals.
void report() {
  auto has = [](std::string const& key) { return figures.count(key) > 0; };
  if (has("KiB per client")) {
    std::cout << "idle clients: " << figures["clients"] << " connected; the service's resident memory "
              << figures["KiB per client"] << " KiB per client once connected, "
              << figures["KiB per client after quiet"] << " KiB after the quiet window; its CPU "
              << figures["quiet cpu percent"] << "% of a core over " << figures["quiet seconds"] << " s\n";
    bench_support::goalAtMost("pelorin-service's resident memory per idle connected client",
                              figures["KiB per client"], 64, " KiB");
    bench_support::goalAtMost("pelorin-service's CPU with the idle clients connected, over a quiet window",
                              figures["quiet cpu percent"], 1, "% of a core");
  }
  for (std::string const period : {"100", "10"}) {
    std::string const network = "network " + period, embedded = "embedded " + period;
    if (!has(network + " median")) continue;
    std::cout << "a notice, polls every " << period << " ms: network mode median "
              << figures[network + " median"] << " ms, 99th percentile " << figures[network + " p99"]
              << " ms";
    if (has(embedded + " median"))
      std::cout << "; embedded mode median " << figures[embedded + " median"] << " ms, 99th percentile "
                << figures[embedded + " p99"] << " ms";
    std::cout << "\n";
    std::string const what = "a notice from the send to the recipient's callback, " +
                             std::to_string(static_cast<int>(figures["clients"])) +
                             " idle clients connected, polls every " + period + " ms, ";
    // A send at a random moment waits half a poll period at the median for the recipient's poll,
    // whatever the service does: the 50 ms median is a goal for the service's path only where that
    // wait is small against it. At 100 ms polls the wait alone is the goal (the embedded mode, with
    // no network at all, measures the same), so only the 99th percentile is held to it there.
    double const poll_wait_ms = std::stod(period) / 2, median_goal_ms = 50;
    if (poll_wait_ms <= median_goal_ms / 5)
      bench_support::goalAtMost(what + "median", figures[network + " median"], median_goal_ms, " ms");
    else
      std::cout << "  (median not held to 50 ms at " << period
                << " ms polls: half a period is the wait for the poll)\n";
    bench_support::goalAtMost(what + "99th percentile", figures[network + " p99"], 200, " ms");
  }
  if (has("uploads 1") && has("uploads 100"))
    std::cout << "100 uploads of 16 MiB at once: " << figures["uploads 100"] << " MiB/s in all, against "
              << figures["uploads 1"] << " MiB/s for one alone ("
              << figures["uploads 100"] / figures["uploads 1"] << "x)\n";
  for (std::string const what : {"page", "file"})
    if (has(what + " pelorin"))
      std::cout << "a link's " << what << ": " << figures[what + " pelorin"] << " requests/s, nginx "
                << figures[what + " nginx"] << " requests/s ("
                << figures[what + " pelorin"] / figures[what + " nginx"] << "x)\n";
}

}  // namespace

BENCHMARK(idle_clients)->Name("idle")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(network_notices)
    ->Name("notice/network")
    ->Arg(100)
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(embedded_notices)
    ->Name("notice/embedded")
    ->Arg(100)
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(uploads)->Name("uploads")->Arg(1)->Arg(100)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);
BENCHMARK(link_pages)->Name("links/page")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(link_files)->Name("links/file")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The service's warnings only; no metric events (each would be a request and a connection of
  // its own beside the notification connection measured).
  ::setenv("VESK_LOG", "*=log:warning", 0);
  ::setenv("PELORIN_NO_METRICS", "1", 0);
  std::cout << "open files: at most " << network_bench::raise_open_files() << "\n";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report();
  network_bench::release_all();
  std::error_code error;
  fs::remove_all(bench_root(), error);
  return 0;
}
