// The network service under a mixed load and under pressure (pelorin-service over TLS on loopback,
// on a private PostgreSQL; the service's processes pinned to two cores, PELORIN_BENCH_SERVICE_CORES,
// "2,3" by default; PostgreSQL, HAProxy and the clients run on the others). Each case one run:
//   mixed/<n>        n service processes (2: behind HAProxy in TCP mode, round robin) for
//                    PELORIN_BENCH_LOAD_SECONDS (300 by default): 1,000 idle clients holding their
//                    notification connections, 20 transfers of 50 MiB at a time between pairs of
//                    states (each received file compared with its source), 5 sign-ins a second (a
//                    memory-hard password check each, then a sign-out), two link downloaders (a 1 MiB
//                    file, each every 250 ms); meanwhile a GET /v1/health and a poll every 100 ms,
//                    each timed from the moment it was due (a late one counts its wait); the
//                    service's resident memory read every 2 s;
//   mixed_lock/1     the same on one process while another database session holds the service's
//                    write lock for 12 s, from a third of the run on: health and polls while it is held;
//   declared_bodies  1,000 TLS connections, each sending a sign-in's header that declares a 9 MiB body
//                    and one byte of it, then nothing: the service's growth (stopped at 1 GiB).
// The probes of health and polls run on PELORIN_BENCH_PROBE_CORES when it is set (a core of their
// own, so that they time the service and not their own wait for a core), and PostgreSQL and HAProxy
// on PELORIN_BENCH_SERVER_CORES (servers of their own, as where the service runs for real, rather
// than behind the thousand clients' threads); each on the process's cores otherwise. The clients are
// PELORIN_BENCH_IDLE_CLIENTS (1,000 by default); the files live in $PELORIN_BENCH_DIR (default: the
// temporary folder) and are removed at the end.

#include "LoadFixtures.h"
#include "NetworkFixtures.h"

#include <test_postgres/Cluster.h>
#include <test_service/ServiceProcess.h>
#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <traxa/Transaction.h>

#include <bench_support/BenchSupport.h>
#include <bench_support/Goals.h>
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json.hpp>

#include <libpq-fe.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using Status = pelorin::kestrums::Transaction::Status;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using network_bench::bench_root;
using network_bench::Crowd;
using network_bench::setting;
using network_bench::source_file;

constexpr uint64_t mib = uint64_t{1} << 20;
constexpr uint64_t transfer_size = 50 * mib;
constexpr int transfers_at_once = 20;
constexpr double sign_ins_per_second = 5;
constexpr int link_downloaders = 2;
constexpr auto probe_period = std::chrono::milliseconds(100);
constexpr auto link_period = std::chrono::milliseconds(250);
constexpr auto lock_held = std::chrono::seconds(12);
// The key of the advisory lock that serialises the service's writes (its PostgreSQL store).
constexpr char const* write_lock = "SELECT pg_advisory_xact_lock(7984306052318621550)";
constexpr char const* password = "bench-password";

std::map<std::string, double> figures;  // what the cases measured, for the report at the end

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto const rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

std::string device_id() {
  static std::mutex guard;
  static std::mt19937_64 random(std::random_device{}());
  std::lock_guard lock(guard);
  char text[37];
  uint64_t const high = random(), low = random();
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xfff),
                static_cast<unsigned>(low >> 52), static_cast<unsigned long long>(low & 0xffffffffffffULL));
  return text;
}

// ---- an HTTPS client of its own ----

// One kept-alive TLS connection to the service that trusts only the service's certificate, made
// again when the service closed it. Every step within a minute.
class Https {
 public:
  // `source`: the local address its connections come from (any of 127/8), so that the service
  // sees a client address of its own; empty: the system's choice.
  Https(unsigned short port, std::string const& certificate, std::string source = {})
      : _port(port), _source(std::move(source)) {
    _tls.load_verify_file(certificate);
    _tls.set_verify_mode(asio::ssl::verify_peer);
  }

  // The answer's status to a request, 0 when the connection failed; `answer` gets the body.
  int request(http::verb method, std::string const& target, std::string const& body,
              std::string const& session, std::string const& device, std::string* answer = nullptr) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool const fresh = !_stream;
      if (fresh && connect()) return 0;
      http::request<http::string_body> request(method, target, 11);
      request.set(http::field::host, "127.0.0.1");
      request.set("X-Pelorin-Device", device);
      if (!session.empty()) request.set(http::field::authorization, "Bearer " + session);
      if (method != http::verb::get) {
        request.set(http::field::content_type, "application/json");
        request.body() = body;
      }
      request.prepare_payload();
      http::response_parser<http::string_body> parser;
      parser.body_limit(64 * mib);
      error_code error = run([&](auto done) { http::async_write(*_stream, request, done); });
      if (!error) error = run([&](auto done) { http::async_read(*_stream, _buffer, parser, done); });
      if (error) {
        _stream.reset();
        if (fresh) return 0;
        continue;  // a kept connection the service had closed: once more on a new one
      }
      auto response = parser.release();
      if (!response.keep_alive()) _stream.reset();
      if (answer) *answer = std::move(response.body());
      return response.result_int();
    }
    return 0;
  }

  // Sends bytes on a new connection and keeps it open without reading; false when it failed.
  bool send_and_hold(std::string const& bytes) {
    if (connect()) return false;
    return !run([&](auto done) { asio::async_write(*_stream, asio::buffer(bytes), done); });
  }

 private:
  template <class Operation>
  error_code run(Operation operation) {
    std::optional<error_code> result;
    beast::get_lowest_layer(*_stream).expires_after(std::chrono::minutes(1));
    operation([&result](error_code error, auto&&...) { result = error; });
    _io.restart();
    _io.run();
    return result.value_or(asio::error::operation_aborted);
  }

  error_code connect() {
    _stream.emplace(_io, _tls);
    _buffer.clear();
    asio::ip::tcp::endpoint const service(asio::ip::make_address("127.0.0.1"), _port);
    error_code error;
    if (!_source.empty()) {
      auto& socket = beast::get_lowest_layer(*_stream).socket();
      socket.open(asio::ip::tcp::v4(), error);
      if (!error) socket.bind({asio::ip::make_address(_source), 0}, error);
    }
    if (!error)
      error = run([&](auto done) { beast::get_lowest_layer(*_stream).async_connect(service, done); });
    if (!error)
      error = run([&](auto done) { _stream->async_handshake(asio::ssl::stream_base::client, done); });
    if (error) _stream.reset();
    return error;
  }

  unsigned short _port;
  std::string _source;
  asio::io_context _io;
  asio::ssl::context _tls{asio::ssl::context::tls_client};
  std::optional<beast::ssl_stream<beast::tcp_stream>> _stream;
  beast::flat_buffer _buffer;
};

// ---- the service's processes ----

struct Balancer {
  pid_t pid = -1;
  ~Balancer() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// `count` service processes on one new database and one data folder, each pinned to the service's
// cores, behind HAProxy when more than one; the states made after it speak to it.
struct Services {
  std::string database;
  fs::path folder;
  std::vector<std::unique_ptr<test_service::ServiceProcess>> processes;
  Balancer balancer;
  unsigned short port = 0;  // where the clients reach it
  std::string url, certificate, failure;

  Services(int count, std::string const& tag) {
    database = test_postgres::Cluster::shared().create_database();
    if (!pin_database()) return;
    folder = bench_root() / ("service-" + tag);
    std::string const cores =
        std::getenv("PELORIN_BENCH_SERVICE_CORES") ? std::getenv("PELORIN_BENCH_SERVICE_CORES") : "2,3";
    for (int n = 0; n < count; ++n) {
      processes.push_back(std::make_unique<test_service::ServiceProcess>(std::vector<std::string>{
          "--database", database, "--data-folder", folder.string(), "--listen", "127.0.0.1:0"}));
      if (!processes.back()->listening()) {
        failure = "pelorin-service did not start: " + processes.back()->errors();
        return;
      }
      // Its threads all exist once it listens; those it starts later take their maker's cores.
      if (network_bench::run({"taskset", "-a", "-p", "-c", cores, std::to_string(processes.back()->pid())}) !=
          0) {
        failure = "taskset cannot pin pelorin-service to cores " + cores;
        return;
      }
    }
    certificate = (folder / "tls" / "certificate.pem").string();
    port = count == 1 ? processes[0]->port() : balance();
    if (port == 0) return;
    url = "https://127.0.0.1:" + std::to_string(port);
    ::setenv("PELORIN_SERVICE_URL", url.c_str(), 1);
    ::setenv("PELORIN_SERVICE_FINGERPRINT", processes[0]->fingerprint().c_str(), 1);
  }

  ~Services() {
    processes.clear();
    if (!database.empty()) test_postgres::Cluster::shared().drop_database(database);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Pins the database server's processes, those it starts later among them, to
  // PELORIN_BENCH_SERVER_CORES when it is set; false with `failure` said when that failed.
  bool pin_database() {
    char const* cores = std::getenv("PELORIN_BENCH_SERVER_CORES");
    if (!cores || !*cores) return true;
    // "host=<the cluster's folder> ...": its server's process number heads data/postmaster.pid.
    std::string const host = database.substr(5, database.find(' ') - 5);
    std::string server;
    std::getline(std::ifstream(host + "/data/postmaster.pid"), server);
    std::vector<std::string> pin{"taskset", "-a", "-p", "-c", cores, server};
    bool pinned = !server.empty() && network_bench::run(pin) == 0;
    // Its processes started already.
    for (auto const& entry : fs::directory_iterator("/proc")) {
      std::ifstream status(entry.path() / "status");
      for (std::string line; pinned && std::getline(status, line);)
        if (line.starts_with("PPid:\t")) {
          if (line.substr(6) == server) {
            pin.back() = entry.path().filename().string();
            pinned = network_bench::run(pin) == 0;
          }
          break;
        }
    }
    if (!pinned) failure = std::string("taskset cannot pin the database server to cores ") + cores;
    return pinned;
  }

  // HAProxy in TCP mode in front of the processes; its port, or 0 with `failure` said.
  unsigned short balance() {
    unsigned short const front = test_service::free_port();
    fs::path const config = folder / "haproxy.cfg";
    {
      std::ofstream out(config);
      out << "global\n  maxconn " << network_bench::raise_open_files() / 2 - 100 << "\n"
          << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 5m\n  timeout server 5m\n"
          << "frontend front\n  bind 127.0.0.1:" << front << "\n  default_backend services\n"
          << "backend services\n  balance roundrobin\n";
      for (std::size_t i = 0; i < processes.size(); ++i)
        out << "  server s" << i << " 127.0.0.1:" << processes[i]->port() << "\n";
    }
    std::vector<std::string> words{"haproxy", "-db", "-f", config.string()};
    // On PELORIN_BENCH_SERVER_CORES when set; taskset runs it in its own place (the same process).
    if (char const* cores = std::getenv("PELORIN_BENCH_SERVER_CORES"); cores && *cores)
      words.insert(words.begin(), {"taskset", "-c", cores});
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&balancer.pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      balancer.pid = -1;
      failure = "haproxy cannot run (is it installed?)";
      return 0;
    }
    std::string const probe = "https://127.0.0.1:" + std::to_string(front) + "/v1/health";
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (network_bench::run({"curl", "-s", "-o", "/dev/null", "--cacert", certificate, probe}) == 0)
        return front;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    failure = "haproxy does not pass requests on";
    return 0;
  }

  double rss_kib() const {
    double sum = 0;
    for (auto const& process : processes) sum += bench_support::processRssKiB(process->pid()).value_or(0);
    return sum;
  }

  // The lines of the processes' logs that say a request failed unexpectedly (answered 500).
  int failure_lines() const {
    int lines = 0;
    for (auto const& process : processes) {
      std::istringstream log(process->errors());
      for (std::string line; std::getline(log, line);)
        if (line.find(" failed: ") != std::string::npos && line.find("error") != std::string::npos) ++lines;
    }
    return lines;
  }
};

// ---- the load ----

struct Sample {
  Clock::time_point due;
  double ms = 0;
  int status = 0;
};

// Everything the load's threads count, each list under `guard`.
struct Tally {
  std::mutex guard;
  std::vector<Sample> health, polls, sign_ins, links;
  std::vector<std::pair<double, double>> memory;  // seconds into the run, KiB
  std::atomic<int> transfer_starts{0}, transfers_finished{0}, transfers_identical{0}, transfers_failed{0};
  std::atomic<int> links_identical{0};

  void add(std::vector<Sample>& to, Sample sample) {
    std::lock_guard lock(guard);
    to.push_back(sample);
  }
};

struct Run {
  Services& services;
  Tally tally;
  std::atomic<bool> stop{false};
  Clock::time_point start, end;

  bool going() const { return !stop && Clock::now() < end; }
};

std::string sign_in_body(std::string const& email) {
  return json::serialize(json::object{{"email", email}, {"password", password}});
}

// Signs in on its own device; the session, or nothing. `status` is the answer's HTTP status, or the
// core's status (negative) of a sign-in answered 200 that failed.
std::optional<std::string> sign_in(Https& client, std::string const& email, std::string const& device,
                                   int& status) {
  std::string answer;
  status = client.request(http::verb::post, "/v1/call/login", sign_in_body(email), {}, device, &answer);
  if (status != 200) return std::nullopt;
  error_code error;
  json::value const parsed = json::parse(answer, error);
  if (error || !parsed.is_object()) return std::nullopt;
  // Answered without a session: the core's status instead of the HTTP one.
  if (auto const* core = parsed.as_object().if_contains("status");
      core && core->is_int64() && core->get_int64() != 1)
    status = static_cast<int>(core->get_int64());
  auto const* session = parsed.as_object().if_contains("session");
  if (!session || !session->is_string()) return std::nullopt;
  return std::string(session->get_string());
}

// Pins the calling thread to PELORIN_BENCH_PROBE_CORES ("3" or "2,3"), when set: a prober that
// shares its cores with the thousand clients' threads waits for a core itself, and its figure then
// counts that wait as the service's.
void take_probe_cores() {
  char const* cores = std::getenv("PELORIN_BENCH_PROBE_CORES");
  if (!cores || !*cores) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::istringstream list(cores);
  for (std::string core; std::getline(list, core, ',');) CPU_SET(std::stoi(core), &set);
  if (int const failed = ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set); failed != 0)
    std::cerr << "cannot pin a prober to cores " << cores << ": " << std::strerror(failed) << std::endl;
}

// Asks every `probe_period`, each ask timed from when it was due.
template <class Ask>
void probe(Run& run, std::vector<Sample>& into, Ask ask) {
  take_probe_cores();
  auto due = Clock::now();
  while (run.going()) {
    int const status = ask();
    run.tally.add(into, {due, ms_between(due, Clock::now()), status});
    due += probe_period;
    std::this_thread::sleep_until(due);
  }
}

void health_prober(Run& run) {
  Https client(run.services.port, run.services.certificate);
  std::string const device = device_id();
  probe(run, run.tally.health, [&] { return client.request(http::verb::get, "/v1/health", {}, {}, device); });
}

void poll_prober(Run& run, std::string const& email) {
  Https client(run.services.port, run.services.certificate);
  std::string const device = device_id();
  int status = 0;
  std::optional<std::string> session = sign_in(client, email, device, status);
  if (!session) {
    run.tally.add(run.tally.polls, {Clock::now(), 0, status});
    return;
  }
  int64_t seq = 0;
  probe(run, run.tally.polls, [&] {
    std::string answer;
    int const polled = client.request(http::verb::post, "/v1/poll",
                                      json::serialize(json::object{{"seq", seq}}), *session, device, &answer);
    error_code error;
    json::value const parsed = json::parse(answer, error);
    if (!error && parsed.is_object())
      if (auto const* next = parsed.as_object().if_contains("seq"); next && next->is_int64())
        seq = next->get_int64();
    return polled;
  });
  client.request(http::verb::post, "/v1/call/logout", "{}", *session, device);
}

// Sign-ins due at a steady rate, taken by the next free worker: each on a new connection with a
// new device, timed from when it was due, then signed out.
void sign_in_worker(Run& run, std::atomic<int64_t>& tickets, std::vector<std::string> const& emails) {
  auto const gap =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / sign_ins_per_second));
  while (true) {
    int64_t const ticket = tickets++;
    auto const due = run.start + gap * ticket;
    std::this_thread::sleep_until(due);
    if (!run.going()) return;
    // Each from an address of its own, as users sign in from their own machines (behind HAProxy
    // the service sees the balancer's).
    Https client(run.services.port, run.services.certificate,
                 "127.0." + std::to_string(1 + ticket / 250 % 250) + "." + std::to_string(1 + ticket % 250));
    std::string const device = device_id();
    int status = 0;
    std::optional<std::string> session =
        sign_in(client, emails[static_cast<std::size_t>(ticket) % emails.size()], device, status);
    run.tally.add(run.tally.sign_ins, {due, ms_between(due, Clock::now()), status});
    if (session) client.request(http::verb::post, "/v1/call/logout", "{}", *session, device);
  }
}

void link_downloader(Run& run, std::string const& target, std::string const& expected) {
  Https client(run.services.port, run.services.certificate);
  std::string const device = device_id();
  auto due = Clock::now();
  while (run.going()) {
    std::string body;
    int const status = client.request(http::verb::get, target, {}, {}, device, &body);
    run.tally.add(run.tally.links, {due, ms_between(due, Clock::now()), status});
    if (status == 200 && body == expected) ++run.tally.links_identical;
    due = std::max(due + link_period, Clock::now());
    std::this_thread::sleep_until(due);
  }
}

std::optional<int32_t> status_of(vorn_State* state, uint32_t id) {
  surface::vorn::PeerTransaction record;
  if (vorn_peer_transaction_by_id(state, id, record) != 1) return std::nullopt;
  return record.status;
}

bool ended_unfinished(std::optional<int32_t> status) {
  return status == Status::failed || status == Status::canceled || status == Status::rejected;
}

bool same_bytes(fs::path const& a, fs::path const& b) {
  std::error_code error;
  if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  std::vector<char> one(mib), two(mib);
  while (left && right) {
    left.read(one.data(), static_cast<std::streamsize>(one.size()));
    right.read(two.data(), static_cast<std::streamsize>(two.size()));
    if (left.gcount() != right.gcount() || !std::equal(one.begin(), one.begin() + left.gcount(), two.begin()))
      return false;
  }
  return true;
}

// One of the transfers at once: sends the file from `sender` to `recipient` again and again, the
// recipient accepting it; both polled every 250 ms. Each received file is compared with the source
// and removed, and the transfer deleted on both sides.
void transfer_loop(Run& run, vorn_State* sender, vorn_State* recipient, fs::path const& downloads,
                   fs::path const& file) {
  uint32_t const to = vorn_self_id(recipient);
  while (run.going()) {
    uint32_t const id = vorn_send_files(sender, to, {file.string()}, "");
    ++run.tally.transfer_starts;
    if (id == 0) {
      ++run.tally.transfers_failed;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    bool accepted = false, ended = false;
    while (run.going()) {
      vorn_poll(sender);
      vorn_poll(recipient);
      auto const theirs = status_of(recipient, id), ours = status_of(sender, id);
      if (!accepted && theirs == Status::waiting_accept)
        accepted = vorn_accept_transaction(recipient, id) == 1;
      if (theirs == Status::finished && ours == Status::finished) {
        ended = true;
        break;
      }
      bool const failed = ended_unfinished(theirs) || ended_unfinished(ours);
      if (failed) {
        ++run.tally.transfers_failed;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (ended) {
      ++run.tally.transfers_finished;
      std::error_code error;
      for (auto const& entry : fs::directory_iterator(downloads, error))
        if (entry.is_regular_file() && same_bytes(entry.path(), file)) ++run.tally.transfers_identical;
    } else if (!run.going()) {
      vorn_cancel_transaction(sender, id);
    }
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(downloads, error)) fs::remove_all(entry.path(), error);
    vorn_delete_transaction(sender, id);
    vorn_delete_transaction(recipient, id);
  }
}

// Holds the service's write lock from another session of the database for `lock_held`, from `at`.
void lock_holder(Run& run, std::string const& database, Clock::time_point at) {
  std::this_thread::sleep_until(at);
  PGconn* connection = PQconnectdb(database.c_str());
  if (PQstatus(connection) == CONNECTION_OK) {
    PQclear(PQexec(connection, "BEGIN"));
    PQclear(PQexec(connection, write_lock));
    auto const taken = Clock::now();
    figures["lock taken s"] = ms_between(run.start, taken) / 1000;
    while (Clock::now() < taken + lock_held && !run.stop)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PQclear(PQexec(connection, "COMMIT"));
    figures["lock released s"] = ms_between(run.start, Clock::now()) / 1000;
  }
  PQfinish(connection);
}

struct Cast {
  Crowd crowd;
  std::vector<vorn_State*> senders, recipients;
  std::vector<fs::path> downloads;
  network_bench::Link link;

  ~Cast() {
    network_bench::disperse(crowd);
    network_bench::free_all(senders);
    network_bench::free_all(recipients);
  }
};

// The statuses of the requests answered with each, "200: 1234, 503: 2".
std::string statuses(std::vector<Sample> const& samples, int& errors) {
  std::map<int, int> count;
  for (auto const& sample : samples) ++count[sample.status];
  std::string text;
  for (auto const& [status, n] : count) {
    text += (text.empty() ? "" : ", ") + std::to_string(status) + ": " + std::to_string(n);
    if (status == 500) errors += n;
  }
  return text;
}

std::vector<double> times(std::vector<Sample> const& samples, std::optional<std::pair<double, double>> window,
                          Clock::time_point start) {
  std::vector<double> out;
  for (auto const& sample : samples) {
    // Those in flight at any moment of the window: due before its end, answered after its start.
    double const due = ms_between(start, sample.due) / 1000, answered = due + sample.ms / 1000;
    if (!window || (due <= window->second && answered >= window->first)) out.push_back(sample.ms);
  }
  return out;
}

void mixed_load(benchmark::State& state, int processes, bool hold_lock) {
  int const seconds = setting("PELORIN_BENCH_LOAD_SECONDS", 300);
  std::string const tag = (hold_lock ? "lock" : "mixed") + std::to_string(processes);
  std::string const key = tag + " ";
  for (auto _ : state) {
    Services services(processes, tag);
    if (!services.failure.empty()) {
      state.SkipWithError(services.failure.c_str());
      return;
    }
    Cast cast;
    auto const made = Clock::now();
    if (!network_bench::gather(cast.crowd,
                               static_cast<std::size_t>(setting("PELORIN_BENCH_IDLE_CLIENTS", 1000)),
                               tag + "-crowd")) {
      state.SkipWithError(cast.crowd.failure.c_str());
      return;
    }
    fs::path const file = source_file("transfer.bin", transfer_size);
    for (int n = 0; n < transfers_at_once; ++n) {
      std::string const sender = tag + "-sender" + std::to_string(n),
                        recipient = tag + "-recipient" + std::to_string(n);
      cast.senders.push_back(network_bench::signed_up(sender));
      cast.recipients.push_back(network_bench::signed_up(recipient));
      cast.downloads.push_back(bench_root() / "states" / recipient / "downloads");
      if (!cast.senders.back() || !cast.recipients.back()) {
        state.SkipWithError("cannot register the transfers' states");
        return;
      }
    }
    cast.link = network_bench::make_link(cast.senders[0], services.url, services.certificate,
                                         source_file("linked.bin", mib));
    if (!cast.link.failure.empty()) {
      state.SkipWithError(cast.link.failure.c_str());
      return;
    }
    std::string const link_target = cast.link.file.substr(services.url.size());
    std::string const expected = network_bench::read_all(source_file("linked.bin", mib));
    std::vector<std::string> emails;
    for (std::size_t n = 1; n < cast.crowd.states.size(); ++n)
      emails.push_back(tag + "-crowd" + std::to_string(n) + "@example.com");
    double const set_up_s = ms_between(made, Clock::now()) / 1000;
    int const failures_before = services.failure_lines();

    std::cout << tag << ": " << cast.crowd.states.size() << " clients connected in " << cast.crowd.connect_s
              << " s; the load runs " << seconds << " s now" << std::endl;
    Run run{services, {}, {}, Clock::now(), Clock::now() + std::chrono::seconds(seconds)};
    std::vector<std::thread> threads;
    threads.emplace_back([&] { health_prober(run); });
    threads.emplace_back([&] { poll_prober(run, tag + "-crowd0@example.com"); });
    std::atomic<int64_t> tickets{0};
    for (int n = 0; n < 16; ++n) threads.emplace_back([&] { sign_in_worker(run, tickets, emails); });
    for (int n = 0; n < link_downloaders; ++n)
      threads.emplace_back([&] { link_downloader(run, link_target, expected); });
    for (int n = 0; n < transfers_at_once; ++n)
      threads.emplace_back([&, n] {
        auto const i = static_cast<std::size_t>(n);
        transfer_loop(run, cast.senders[i], cast.recipients[i], cast.downloads[i], file);
      });
    if (hold_lock)
      threads.emplace_back(
          [&] { lock_holder(run, services.database, run.start + std::chrono::seconds(seconds / 3)); });
    while (Clock::now() < run.end) {
      {
        std::lock_guard lock(run.tally.guard);
        run.tally.memory.emplace_back(ms_between(run.start, Clock::now()) / 1000, services.rss_kib());
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    run.stop = true;
    for (auto& thread : threads) thread.join();
    double const ran_s = ms_between(run.start, Clock::now()) / 1000;
    state.SetIterationTime(ran_s);

    Tally& tally = run.tally;
    int errors = 0;
    std::cout << tag << ": answers: health " << statuses(tally.health, errors) << "; polls "
              << statuses(tally.polls, errors) << "; sign-ins " << statuses(tally.sign_ins, errors)
              << "; link files " << statuses(tally.links, errors) << std::endl;
    int const failure_lines = services.failure_lines() - failures_before;
    figures[key + "health p99"] = percentile(times(tally.health, {}, run.start), 0.99);
    figures[key + "health median"] = percentile(times(tally.health, {}, run.start), 0.5);
    figures[key + "poll p99"] = percentile(times(tally.polls, {}, run.start), 0.99);
    figures[key + "poll median"] = percentile(times(tally.polls, {}, run.start), 0.5);
    figures[key + "sign-in p99"] = percentile(times(tally.sign_ins, {}, run.start), 0.99);
    int signed_in = 0;
    for (auto const& sample : tally.sign_ins) signed_in += sample.status == 200;
    figures[key + "sign-ins per s"] = signed_in / ran_s;
    figures[key + "transfer starts per s"] = tally.transfer_starts / ran_s;
    figures[key + "transfers finished"] = tally.transfers_finished;
    figures[key + "transfers identical"] = tally.transfers_identical;
    figures[key + "transfers failed"] = tally.transfers_failed;
    figures[key + "transfer MiB per s"] = tally.transfers_finished * 50.0 / ran_s;
    figures[key + "link files"] = static_cast<double>(tally.links.size());
    figures[key + "link files identical"] = tally.links_identical;
    figures[key + "answered 500"] = errors + failure_lines;
    // The memory: the highest reading within the first minute (a fifth of a shorter run), the last
    // one of it, the highest after it, the last reading. Under this load the service's memory swings
    // by a few hundred MiB within seconds (the bodies and answers of the steps in flight, the
    // password checks' 16 MiB each, freed memory given back every few seconds), so "flat" compares
    // the highest after the first minute with the highest within it, not with one reading.
    double const warm_s = std::min(60.0, seconds / 5.0);
    double at_minute = 0, highest_within = 0, highest_after = 0, last = 0;
    for (auto const& [at, kib] : tally.memory) {
      if (at <= warm_s) {
        at_minute = kib;
        highest_within = std::max(highest_within, kib);
      } else {
        highest_after = std::max(highest_after, kib);
      }
      last = kib;
    }
    figures[key + "rss minute MiB"] = at_minute / 1024;
    figures[key + "rss highest within MiB"] = highest_within / 1024;
    figures[key + "rss highest after MiB"] = highest_after / 1024;
    figures[key + "rss last MiB"] = last / 1024;
    if (hold_lock && figures.count("lock released s")) {
      // While the lock is held, and the two seconds after it while the waiting writes go through.
      std::pair<double, double> const window{figures["lock taken s"], figures["lock released s"] + 2};
      figures[key + "locked health p99"] = percentile(times(tally.health, window, run.start), 0.99);
      figures[key + "locked health max"] = percentile(times(tally.health, window, run.start), 1);
      figures[key + "locked poll p99"] = percentile(times(tally.polls, window, run.start), 0.99);
      figures[key + "locked poll max"] = percentile(times(tally.polls, window, run.start), 1);
      state.counters["locked_health_p99_ms"] = figures[key + "locked health p99"];
      state.counters["locked_poll_p99_ms"] = figures[key + "locked poll p99"];
    }
    for (auto const& [name, counter] :
         std::map<std::string, std::string>{{"health_p99_ms", "health p99"},
                                            {"poll_p99_ms", "poll p99"},
                                            {"sign_in_p99_ms", "sign-in p99"},
                                            {"sign_ins_per_s", "sign-ins per s"},
                                            {"transfer_starts_per_s", "transfer starts per s"},
                                            {"transfers_finished", "transfers finished"},
                                            {"transfers_identical", "transfers identical"},
                                            {"answered_500", "answered 500"},
                                            {"rss_minute_MiB", "rss minute MiB"},
                                            {"rss_highest_within_MiB", "rss highest within MiB"},
                                            {"rss_highest_after_MiB", "rss highest after MiB"}})
      state.counters[name] = figures[key + counter];
    state.counters["set_up_s"] = set_up_s;
    figures[key + "seconds"] = ran_s;
    figures[key + "clients"] = static_cast<double>(cast.crowd.states.size());
  }
}

void mixed(benchmark::State& state) { mixed_load(state, static_cast<int>(state.range(0)), false); }
void mixed_locked(benchmark::State& state) { mixed_load(state, 1, true); }

// ---- declared bodies ----

void declared_bodies(benchmark::State& state) {
  int const connections = setting("PELORIN_BENCH_DECLARED_BODIES", 1000);
  constexpr double ceiling_kib = 1024 * 1024;  // stops growing the service past 1 GiB
  for (auto _ : state) {
    Services services(1, "bodies");
    if (!services.failure.empty()) {
      state.SkipWithError(services.failure.c_str());
      return;
    }
    std::string const header =
        "POST /v1/call/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelorin-Device: " + device_id() +
        "\r\nContent-Type: application/json\r\nContent-Length: 9437184\r\n\r\n{";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double const before = services.rss_kib();
    auto const start = Clock::now();
    std::vector<std::unique_ptr<Https>> held;
    int sent = 0;
    double grown = 0;
    while (static_cast<int>(held.size()) < connections && grown < ceiling_kib) {
      held.push_back(std::make_unique<Https>(services.port, services.certificate));
      sent += held.back()->send_and_hold(header);
      if (held.size() % 50 == 0) grown = services.rss_kib() - before;
    }
    // The service takes the last ones in.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    grown = services.rss_kib() - before;
    state.SetIterationTime(ms_between(start, Clock::now()) / 1000);
    state.counters["connections"] = static_cast<double>(held.size());
    state.counters["sent"] = sent;
    state.counters["grown_MiB"] = grown / 1024;
    figures["bodies connections"] = static_cast<double>(held.size());
    figures["bodies sent"] = sent;
    figures["bodies grown MiB"] = grown / 1024;
    figures["bodies rss before MiB"] = before / 1024;
    held.clear();
  }
}

void report() {
  auto has = [](std::string const& key) { return figures.count(key) > 0; };
  for (std::string const tag : {"mixed1", "mixed2", "lock1"}) {
    std::string const key = tag + " ";
    if (!has(key + "health p99")) continue;
    std::string const what = tag == "mixed1"   ? "one service process"
                             : tag == "mixed2" ? "two service processes behind HAProxy"
                                               : "one service process, the write lock held 12 s";
    std::cout << what << ", " << figures[key + "clients"] << " idle clients, " << figures[key + "seconds"]
              << " s: health median " << figures[key + "health median"] << " ms, 99th percentile "
              << figures[key + "health p99"] << " ms; poll median " << figures[key + "poll median"]
              << " ms, 99th percentile " << figures[key + "poll p99"] << " ms; sign-ins "
              << figures[key + "sign-ins per s"] << "/s (99th percentile " << figures[key + "sign-in p99"]
              << " ms); transfer starts " << figures[key + "transfer starts per s"] << "/s, "
              << figures[key + "transfers finished"] << " finished (" << figures[key + "transfer MiB per s"]
              << " MiB/s), " << figures[key + "transfers identical"] << " identical, "
              << figures[key + "transfers failed"] << " failed; link files " << figures[key + "link files"]
              << " (" << figures[key + "link files identical"] << " identical); resident "
              << figures[key + "rss minute MiB"] << " MiB at the first minute (at most "
              << figures[key + "rss highest within MiB"] << " MiB within it), at most "
              << figures[key + "rss highest after MiB"] << " MiB after it, " << figures[key + "rss last MiB"]
              << " MiB at the end\n";
    std::string const under = ", " + what + " under the mixed load";
    if (tag == "lock1" && has(key + "locked health p99")) {
      std::cout << "  while the lock was held (" << figures["lock taken s"] << " s to "
                << figures["lock released s"] << " s, and 2 s after): health 99th percentile "
                << figures[key + "locked health p99"] << " ms (worst " << figures[key + "locked health max"]
                << "), poll " << figures[key + "locked poll p99"] << " ms (worst "
                << figures[key + "locked poll max"] << ")\n";
      bench_support::goalAtMost(
          "GET /v1/health while another session holds the write lock 12 s, 99th percentile",
          figures[key + "locked health p99"], 100, " ms");
      bench_support::goalAtMost("a poll while another session holds the write lock 12 s, 99th percentile",
                                figures[key + "locked poll p99"], 100, " ms");
      continue;
    }
    bench_support::goalAtMost("GET /v1/health" + under + ", 99th percentile", figures[key + "health p99"],
                              100, " ms");
    bench_support::goalAtMost("a poll" + under + ", 99th percentile", figures[key + "poll p99"], 100, " ms");
    bench_support::goalAtMost("requests answered 500" + under, figures[key + "answered 500"], 0, "");
    bench_support::goalAtMost("transfers not byte-identical" + under,
                              figures[key + "transfers finished"] - figures[key + "transfers identical"], 0,
                              "");
    bench_support::goalAtLeast("transfers finished" + under, figures[key + "transfers finished"], 1, "");
    if (figures[key + "rss highest within MiB"] > 0)
      bench_support::goalAtMost(
          "highest resident memory after the first minute" + under + ", against the highest within it",
          figures[key + "rss highest after MiB"] / figures[key + "rss highest within MiB"], 1.1, "x");
  }
  if (has("mixed1 sign-ins per s") && has("mixed2 sign-ins per s"))
    std::cout << "two processes against one: sign-ins " << figures["mixed2 sign-ins per s"] << " against "
              << figures["mixed1 sign-ins per s"] << "/s, transfer starts "
              << figures["mixed2 transfer starts per s"] << " against "
              << figures["mixed1 transfer starts per s"] << "/s\n";
  if (has("bodies grown MiB")) {
    std::cout << figures["bodies connections"] << " connections declaring a 9 MiB body with one byte of it ("
              << figures["bodies sent"] << " sent whole): the service grew " << figures["bodies grown MiB"]
              << " MiB from " << figures["bodies rss before MiB"] << " MiB\n";
    bench_support::goalAtMost("the service's growth with " +
                                  std::to_string(static_cast<int>(figures["bodies connections"])) +
                                  " connections each declaring a 9 MiB body and sending one byte",
                              figures["bodies grown MiB"], 64, " MiB");
  }
}

}  // namespace

BENCHMARK(mixed)->Name("mixed")->Arg(1)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(mixed_locked)->Name("mixed_lock/1")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(declared_bodies)->Name("declared_bodies")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  ::setenv("VESK_LOG", "*=log:warning", 0);
  ::setenv("PELORIN_NO_METRICS", "1", 0);
  std::cout << "open files: at most " << network_bench::raise_open_files() << "\n";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report();
  std::error_code error;
  fs::remove_all(bench_root(), error);
  return 0;
}
