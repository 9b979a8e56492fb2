// Moving data through the network service (pelorin-service over TLS on loopback, on a private
// PostgreSQL), against nginx and curl on the same loopback, in the same run:
//   pelorin/1GiB   one 1 GiB file sent by one state in network mode and received by another (each
//                  with its own folders): the sender's copy into the service from the acceptance
//                  until the service has it all (`upload_s`), then the recipient's download until
//                  the file is in place (`download_s`); the time is from the send to the end;
//                  the service's resident memory before the first send and 7 s after the last
//                  (`service_rss_before_MiB`, `service_rss_after_MiB`);
//   nginx/1GiB     curl uploading the same file to nginx (PUT, the dav module) and downloading it
//                  again (GET, sendfile), over TLS 1.3 with a certificate made at run time;
//   resume/256MiB  the service killed (SIGKILL) when half of an upload, then half of a download,
//                  has gone, and started again: the file data the states sent or asked for twice
//                  (`upload_again_MiB`, `download_again_MiB`; the worst of the runs);
//   home-to-home/1GiB  one 1 GiB file from one home to another: Syncthing, magic-wormhole and
//                  Pelorin's sender and recipient as processes of their own (HomeToHome.h).
// The recipient does not poll while the sender uploads, so that each way is timed alone. The
// throughput of each way is stated as a share of nginx's (goal: at least 0.8); the bytes moved
// twice against the step (goal: at most one step, 8 MiB). Without nginx, curl or openssl the nginx
// case is skipped with a message, and no throughput goal is stated. The files live in
// $PELORIN_BENCH_DIR (default: the temporary folder) and are removed at the end.

#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <traxa/Transaction.h>

#include "HomeToHome.h"
#include "NetworkFixtures.h"

#include <bench_support/BenchSupport.h>
#include <bench_support/Disk.h>
#include <bench_support/Goals.h>
#include <benchmark/benchmark.h>
#include <test_postgres/Cluster.h>
#include <test_service/ServiceProcess.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Status = pelorin::kestrums::Transaction::Status;
using Clock = std::chrono::steady_clock;
using network_bench::bench_root;
using network_bench::Nginx;
using network_bench::nginx;
using network_bench::run;
using network_bench::source_file;
using test_service::ServiceProcess;

constexpr uint64_t gib = uint64_t{1} << 30;
constexpr uint64_t resumed_size = uint64_t{256} << 20;
constexpr double step_mib = 8;  // the network mode's largest step
constexpr double mib = 1 << 20;

std::map<std::string, double> best;   // fastest run of each measured way, seconds
std::map<std::string, double> worst;  // the most data moved twice, MiB
// The service's resident memory before the first 1 GiB send and after the last, MiB.
std::optional<std::pair<double, double>> service_rss;
bool service_used = false;  // whether a case started the service
bool pair_used = false;     // whether a case made the two states of this process

void keep_best(std::string const& name, double seconds) {
  auto [it, fresh] = best.emplace(name, seconds);
  if (!fresh) it->second = std::min(it->second, seconds);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- pelorin-service and two states on it ----

// The service on a database of a private PostgreSQL cluster, always on the same port and data
// folder, so that it can be killed and started again where its clients look.
struct Service {
  std::string database;
  unsigned short port = 0;
  std::unique_ptr<ServiceProcess> process;

  void start() {
    process = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--database", database, "--data-folder", (bench_root() / "service").string(),
                                 "--listen", "127.0.0.1:" + std::to_string(port), "--away-after", "3600"});
  }
};

Service& service() {
  static Service made = [] {
    Service service;
    service.database = test_postgres::Cluster::shared().create_database();
    service.port = test_service::free_port();
    return service;
  }();
  return made;
}

struct Pair {
  vorn_State* ann = nullptr;
  vorn_State* bob = nullptr;
  fs::path downloads;
  std::string failure;  // why the pair could not be made
};

vorn_State* make(std::string const& name, fs::path const& downloads) {
  fs::create_directories(bench_root() / name);
  fs::create_directories(downloads);
  return vorn_new(true, downloads.string(), (bench_root() / name).string(), "", true, 524288000);
}

// Starts the service once and points the states of this process and its children at it; why it
// did not start, or empty.
std::string service_started() {
  static std::string const failure = [] {
    service_used = true;
    Service& on = service();
    on.start();
    if (!on.process->listening()) return "pelorin-service did not start: " + on.process->errors();
    ::setenv("PELORIN_SERVICE_URL", ("https://127.0.0.1:" + std::to_string(on.port)).c_str(), 1);
    ::setenv("PELORIN_SERVICE_FINGERPRINT", on.process->fingerprint().c_str(), 1);
    return std::string();
  }();
  return failure;
}

// The service's process and PostgreSQL's, the service started if it was not: the postmaster's
// process id is the first line of postmaster.pid in the data folder beside the cluster's socket.
std::optional<network_bench::ServiceProcesses> service_processes() {
  if (!service_started().empty() || !service().process->listening()) return std::nullopt;
  std::string const& connection = service().database;
  auto const host = connection.find("host=");
  std::string const folder = connection.substr(host + 5, connection.find(' ', host) - host - 5);
  pid_t postmaster = -1;
  std::ifstream(fs::path(folder) / "data" / "postmaster.pid") >> postmaster;
  if (postmaster <= 0) return std::nullopt;
  return network_bench::ServiceProcesses{service().process->pid(), postmaster};
}

Pair& users() {
  static Pair pair = [] {
    Pair made;
    pair_used = true;
    if (std::string const failure = service_started(); !failure.empty()) {
      made.failure = failure;
      return made;
    }
    made.downloads = bench_root() / "bob-downloads";
    made.ann = make("ann", bench_root() / "ann-downloads");
    made.bob = make("bob", made.downloads);
    if (vorn_register(made.ann, "Ann", "ann@example.com", "bench-password", {}, {}, {}, {}, {}) != 1 ||
        vorn_register(made.bob, "Bob", "bob@example.com", "bench-password", {}, {}, {}, {}, {}) != 1)
      made.failure = "cannot register on pelorin-service";
    return made;
  }();
  return pair;
}

int32_t status_of(vorn_State* state, uint32_t id) {
  surface::vorn::PeerTransaction record;
  return vorn_peer_transaction_by_id(state, id, record) == 1 ? record.status : -1;
}

bool ended_badly(int32_t status) {
  return status == Status::failed || status == Status::canceled || status == Status::rejected;
}

// Polls the given states once a second, as the program does, until `done` holds (it reads what
// the polls brought); `soon`, checked every millisecond between polls without asking the service,
// says that the end is near, and from then on they poll every 50 ms: the first such poll 50 ms
// after `soon` first held, not at the second's end. Polling more often than the program slows the
// transfer: the service answers a device's poll between its steps, and a poll costs database
// reads. False when the transfer failed or five minutes passed.
bool poll_until(
    std::vector<vorn_State*> const& states, uint32_t id, std::function<bool()> const& done,
    std::function<bool()> const& soon = [] { return false; }) {
  constexpr auto near_period = std::chrono::milliseconds(50);
  auto const end = Clock::now() + std::chrono::minutes(5);
  while (!done()) {
    for (vorn_State* state : states) {
      vorn_poll(state);
      if (ended_badly(status_of(state, id))) return false;
    }
    bool near = soon();
    auto next = Clock::now() + (near ? near_period : std::chrono::milliseconds(1000));
    while (Clock::now() < next && !done()) {
      if (!near && soon()) {
        near = true;
        next = std::min(next, Clock::now() + near_period);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (Clock::now() > end) return false;
  }
  return true;
}

// Sends a file from ann to bob and has bob accept it; 0 on failure.
uint32_t send_and_accept(Pair& pair, fs::path const& file) {
  uint32_t const id = vorn_send_files(pair.ann, vorn_self_id(pair.bob), {file.string()}, "");
  if (id == 0) return 0;
  if (!poll_until({pair.ann, pair.bob}, id,
                  [&] { return status_of(pair.bob, id) == Status::waiting_accept; }))
    return 0;
  return vorn_accept_transaction(pair.bob, id) == 1 ? id : 0;
}

// Whether the service has the whole file (the sender's progress of a transfer copied once it is
// accepted follows its upload).
bool uploaded(Pair& pair, uint32_t id) { return vorn_transaction_progress(pair.ann, id) >= 1.0f; }

bool received(Pair& pair, uint32_t id) { return status_of(pair.bob, id) == Status::finished; }

// When a state's data counter moved (a step's data went into its request, or was asked for),
// looked at every millisecond between polls.
struct StepTimes {
  std::function<uint64_t()> counter;
  uint64_t last = 0;
  std::vector<Clock::time_point> at;

  void look() {
    uint64_t const now = counter();
    if (now != last) at.push_back(Clock::now());
    last = now;
  }
  double median_ms() const {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(ms(at[i - 1], at[i]));
    if (gaps.empty()) return 0;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
  }
  static double ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  }
};

void pelorin_one_gib(benchmark::State& state) {
  Pair& pair = users();
  if (!pair.failure.empty()) {
    state.SkipWithError(pair.failure.c_str());
    return;
  }
  fs::path const file = source_file("one.gib", gib);
  double upload = 0, download = 0;
  auto const service_rss_mib = [] {
    return bench_support::processRssKiB(service().process->pid()).value_or(0) / 1024.0;
  };
  double const rss_before = service_rss_mib();
  double rss_after = 0;
  for (auto _ : state) {
    bench_support::quietDiskStart();
    auto const start = Clock::now();
    uint64_t const sent = vorn::testing::data_moved(pair.ann).sent;
    uint64_t const asked = vorn::testing::data_moved(pair.bob).asked;
    StepTimes ups{[&] { return vorn::testing::data_moved(pair.ann).sent; }, sent, {}};
    StepTimes downs{[&] { return vorn::testing::data_moved(pair.bob).asked; }, asked, {}};
    uint32_t const id = send_and_accept(pair, file);
    auto const accepted = Clock::now();
    if (id == 0 ||
        !poll_until(
            {pair.ann}, id, [&] { return uploaded(pair, id); },
            [&] {
              ups.look();
              return ups.last - sent >= gib;
            }) ||
        ups.at.size() < 2) {
      state.SkipWithError("the upload failed");
      return;
    }
    auto const up = Clock::now();
    if (!poll_until(
            {pair.bob, pair.ann}, id, [&] { return received(pair, id); },
            [&] {
              downs.look();
              return downs.last - asked >= gib;
            }) ||
        downs.at.empty()) {
      state.SkipWithError("the download failed");
      return;
    }
    auto const end = Clock::now();
    upload = std::chrono::duration<double>(up - accepted).count();
    download = std::chrono::duration<double>(end - up).count();
    state.SetIterationTime(seconds_since(start));
    keep_best("pelorin upload", upload);
    keep_best("pelorin download", download);
    fs::remove(pair.downloads / "one.gib");
    // Where the time of the last run went: from the acceptance (or the end of the upload) to the
    // first step, a step's median, the upload's last step but one, and from the last step's data to
    // the end (the rest of that step and its record, for the download the file placed and the
    // transfer finished, and a poll at most 50 ms later).
    state.counters["upload_start_ms"] = StepTimes::ms(accepted, ups.at.front());
    state.counters["upload_step_ms"] = ups.median_ms();
    state.counters["upload_last_step_ms"] = StepTimes::ms(ups.at[ups.at.size() - 2], ups.at.back());
    state.counters["upload_end_ms"] = StepTimes::ms(ups.at.back(), up);
    state.counters["download_start_ms"] = StepTimes::ms(up, downs.at.front());
    state.counters["download_step_ms"] = downs.median_ms();
    state.counters["download_end_ms"] = StepTimes::ms(downs.at.back(), end);
    // What the service still holds once the transfer is over: read after its next pass over the
    // clients (every 5 s), a quiet moment like those between users' transfers.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    rss_after = service_rss_mib();
  }
  state.counters["upload_s"] = upload;
  state.counters["download_s"] = download;
  state.counters["service_rss_before_MiB"] = rss_before;
  state.counters["service_rss_after_MiB"] = rss_after;
  service_rss.emplace(rss_before, rss_after);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * gib));
}

// ---- nginx and curl ----

void nginx_one_gib(benchmark::State& state) {
  Nginx& server = nginx();
  if (!server.failure.empty()) {
    std::cout << "nginx/1GiB skipped: " << server.failure << "\n";
    state.SkipWithError(("skipped: " + server.failure).c_str());
    return;
  }
  fs::path const file = source_file("one.gib", gib);
  fs::path const received_file = bench_root() / "curl-downloads" / "one.gib";
  fs::create_directories(received_file.parent_path());
  std::string const url = "https://127.0.0.1:" + std::to_string(server.port) + "/one.gib";
  std::string const certificate = (server.folder / "certificate.pem").string();
  double upload = 0, download = 0;
  for (auto _ : state) {
    bench_support::quietDiskStart();
    auto const start = Clock::now();
    if (run({"curl", "-sS", "--fail", "--cacert", certificate, "-T", file.string(), url}) != 0) {
      state.SkipWithError("curl's upload to nginx failed");
      return;
    }
    upload = seconds_since(start);
    auto const down = Clock::now();
    if (run({"curl", "-sS", "--fail", "--cacert", certificate, "-o", received_file.string(), url}) != 0 ||
        fs::file_size(received_file) != gib) {
      state.SkipWithError("curl's download from nginx failed");
      return;
    }
    download = seconds_since(down);
    state.SetIterationTime(seconds_since(start));
    keep_best("nginx upload", upload);
    keep_best("nginx download", download);
    fs::remove(received_file);
    fs::remove(server.folder / "files" / "one.gib");
  }
  state.counters["upload_s"] = upload;
  state.counters["download_s"] = download;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * gib));
}

// ---- a transfer resumed after the service was killed ----

// Kills the service while a step is under way once half the file has gone into the requests
// (`moved`: the file data counted so far), at `fraction` of a step's time after the step that
// passed half went (the steps' mean time so far), starts it again at once, then polls `states`
// until `done`. The kill is timed from the counter, not from a poll: a poll's answer at the
// service waits for the device's step under way, so a kill right after a poll would always fall
// between two steps.
bool kill_halfway(std::vector<vorn_State*> const& states, uint32_t id, std::function<uint64_t()> const& moved,
                  double fraction, std::function<bool()> const& done) {
  uint64_t const step = uint64_t{8} << 20;
  if (!poll_until(states, id, [&] { return moved() > 0; })) return false;
  auto const first = Clock::now();
  auto const end = first + std::chrono::minutes(5);
  uint64_t now_moved = 0;
  while ((now_moved = moved()) < resumed_size / 2) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  double const mean = seconds_since(first) / static_cast<double>(std::max<uint64_t>(now_moved / step - 1, 1));
  std::this_thread::sleep_for(std::chrono::duration<double>(fraction * mean));
  Service& on = service();
  on.process->signal(SIGKILL);
  on.process->wait();
  on.start();
  return on.process->listening() && poll_until(states, id, done);
}

void resume_after_kill(benchmark::State& state) {
  Pair& pair = users();
  if (!pair.failure.empty()) {
    state.SkipWithError(pair.failure.c_str());
    return;
  }
  fs::path const file = source_file("resumed.bin", resumed_size);
  // Copied once accepted, as the 1 GiB file is (a smaller one is copied ahead by default), so
  // that the sender's progress follows its upload.
  vorn::testing::set_buffer_limit(pair.ann, 0);
  double upload_again = 0, download_again = 0;
  int run = 0;
  for (auto _ : state) {
    double const fraction = (run++ % 3) / 3.0;  // the kill at the start, a third, two thirds of a step
    bench_support::quietDiskStart();
    auto const start = Clock::now();
    // Half the upload, the kill, the rest; then the whole download.
    uint64_t const sent = vorn::testing::data_moved(pair.ann).sent;
    uint32_t id = send_and_accept(pair, file);
    if (id == 0 ||
        !kill_halfway(
            {pair.ann}, id, [&] { return vorn::testing::data_moved(pair.ann).sent - sent; }, fraction,
            [&] { return uploaded(pair, id); }) ||
        !poll_until({pair.bob, pair.ann}, id, [&] { return received(pair, id); })) {
      state.SkipWithError("the transfer killed in its upload did not finish");
      return;
    }
    double const up_again = (vorn::testing::data_moved(pair.ann).sent - sent - resumed_size) / mib;
    upload_again = std::max(upload_again, up_again);
    fs::remove(pair.downloads / "resumed.bin");
    // The whole upload; then half the download, the kill, the rest.
    uint64_t const asked = vorn::testing::data_moved(pair.bob).asked;
    id = send_and_accept(pair, file);
    if (id == 0 || !poll_until({pair.ann}, id, [&] { return uploaded(pair, id); }) ||
        !kill_halfway(
            {pair.bob, pair.ann}, id, [&] { return vorn::testing::data_moved(pair.bob).asked - asked; },
            fraction, [&] { return received(pair, id); })) {
      state.SkipWithError("the transfer killed in its download did not finish");
      return;
    }
    double const down_again = (vorn::testing::data_moved(pair.bob).asked - asked - resumed_size) / mib;
    download_again = std::max(download_again, down_again);
    std::cout << "resume/256MiB: the kill " << fraction << " of a step in: " << up_again
              << " MiB sent again in the upload, " << down_again << " MiB asked again in the download\n";
    fs::remove(pair.downloads / "resumed.bin");
    state.SetIterationTime(seconds_since(start));
  }
  state.counters["upload_again_MiB"] = upload_again;
  state.counters["download_again_MiB"] = download_again;
  worst["an upload"] = upload_again;
  worst["a download"] = download_again;
}

void home_to_home(benchmark::State& state) { network_bench::home_to_home(state, service_processes, 3); }

}  // namespace

BENCHMARK(nginx_one_gib)->Name("nginx/1GiB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(pelorin_one_gib)
    ->Name("pelorin/1GiB")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(resume_after_kill)
    ->Name("resume/256MiB")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(home_to_home)->Name("home-to-home/1GiB")->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == network_bench::side_argument)
    return network_bench::home_to_home_side(argc, argv);
  // The service's warnings only (every request is otherwise a line of its log).
  ::setenv("VESK_LOG", "*=log:warning", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (char const* way : {"upload", "download"}) {
    std::string const ours = std::string("pelorin ") + way, theirs = std::string("nginx ") + way;
    if (!best.count(ours)) continue;
    std::cout << "1 GiB " << way << " through pelorin-service: " << 1024 / best[ours] << " MiB/s ("
              << best[ours] << " s, best run)";
    if (best.count(theirs)) {
      std::cout << "; nginx and curl: " << 1024 / best[theirs] << " MiB/s (" << best[theirs] << " s)\n";
      bench_support::goalAtLeast(std::string("1 GiB ") + way + " over TLS on loopback, throughput, best runs",
                                 best[theirs] / best[ours], 0.8, "x nginx's");
    } else {
      std::cout << "; nginx not measured\n";
    }
  }
  if (service_rss)
    std::cout << "pelorin-service resident: " << service_rss->first << " MiB before the first 1 GiB send, "
              << service_rss->second << " MiB 7 s after the last ("
              << service_rss->second / std::max(service_rss->first, 1.0) << "x)\n";
  for (char const* way : {"an upload", "a download"})
    if (worst.count(way))
      bench_support::goalAtMost(
          std::string("data moved twice after the service was killed halfway through ") + way +
              ", the worst run",
          worst[way] / step_mib, 1, " steps of 8 MiB");
  network_bench::home_to_home_summary();
  if (pair_used) {
    if (users().ann) vorn_free(users().ann);
    if (users().bob) vorn_free(users().bob);
  }
  if (service_used) service().process.reset();
  std::error_code error;
  fs::remove_all(bench_root(), error);
  return 0;
}
