// pelorin-service: the service core on PostgreSQL, served to clients on other machines over HTTPS.

#include "Coroutines.h"
#include "EventListener.h"
#include "HttpServer.h"
#include "Lanes.h"
#include "NotificationServer.h"
#include "Settings.h"
#include "ThreadRoles.h"
#include "TlsMaterial.h"

#include <vesk/log.h>
#include <vorn/service.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace pelorin::service;

namespace {

constexpr char const* service_component = "pelorin.service";
// Blocks from this size up are mapped on their own and given back to the system when freed: each
// sign-in's password hash works in 16 MiB, which the allocator would otherwise keep in the arena
// of whichever thread ran it (its threshold rises to the largest block freed). The service's
// request bodies (at most 9 MiB) stay below it and reuse the arenas' memory. Setting the threshold
// also fixes the allocator's trim threshold at its default of 128 KiB, so a freed body at the top of
// an arena would go back to the system each time and the next one fault its pages in anew (a data
// step three times as long): the arenas keep up to two bodies' worth of free memory instead.
constexpr int own_mapping_from = 12 * 1024 * 1024;
constexpr int arena_kept_up_to = 20 * 1024 * 1024;
// How often the clients that went away are released, and the allocator's free memory looked at.
constexpr auto release_period = std::chrono::seconds(5);
// The allocator's arenas. Each keeps up to `arena_kept_up_to` of free memory at its top for good
// (malloc_trim gives back only what lies below the top), and by default a process gets up to
// eight arenas a core, one for each of its threads that allocates: the service's hundred threads
// (I/O, lanes, uploads, digests) each took a step's body once during one large transfer, and 64
// arenas kept 8 to 16 MiB each, 230 MiB or more, after it had ended. At most this many arenas
// bound that to a few bodies' worth; the threads that run at once are at most the cores anyway.
constexpr int arenas = 4;
// The arenas' free memory (their tops included) above which what lies below the tops is given back.
constexpr std::size_t free_kept_up_to = 32 * 1024 * 1024;
// How long requests in flight have to finish once a stop is asked for.
constexpr auto stop_grace = std::chrono::seconds(20);
// The threads of the work that blocks (the core's calls, each waiting up to 5 s for the database's
// write lock while another holds it; a password check, 16 MiB for a moment), in three lanes
// (Lanes.h): the polls are the most requests and wait only for the database's reads; the other
// quick requests, the calls that write among them, may each wait for the write lock; the slow ones
// are few and work the processor or the disk, where more threads than a few per core only add
// memory. And how many requests may wait for a thread of each before more are answered 503.
constexpr std::size_t poll_threads = 32;
constexpr std::size_t quick_threads = 48;
constexpr std::size_t slow_threads = 16;
constexpr std::size_t blocking_queued = 1024;

int refuse_start(std::string const& why) {
  std::cerr << "pelorin-service: " << why << std::endl;
  return 2;
}

// The data folder, made if missing and private to the service's user whatever the umask.
std::string make_private_folder(std::string const& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return "cannot make the data folder " + folder + ": " + error.message();
  if (::chmod(folder.c_str(), 0700) != 0)
    return "cannot make the data folder " + folder + " private: " + std::strerror(errno);
  return {};
}

// Gives the free memory of every arena back to the system when they hold more than a few bodies'
// worth of it. Each pass costs a walk of the arenas' free lists; the next bodies fault their pages
// in anew, once a pass at most.
void give_back_free_memory() {
  if (::mallinfo2().fordblks > free_kept_up_to) ::malloc_trim(0);
}

// Calls release_idle every few seconds, on the slow lane, and gives free memory back, until
// `running` is cleared and the timer cancelled.
asio::awaitable<void> release_idle_clients(asio::steady_timer& timer, BlockingPool& pool,
                                           vorn::service::Api& api, std::atomic<bool> const& running) {
  while (running) {
    timer.expires_after(release_period);
    boost::system::error_code error;
    co_await timer.async_wait(redirected(error));
    if (error || !running) co_return;
    co_await pool.run([&api] {
      api.release_idle();
      give_back_free_memory();
      return true;
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::mallopt(M_MMAP_THRESHOLD, own_mapping_from);
  ::mallopt(M_TRIM_THRESHOLD, arena_kept_up_to);
  ::mallopt(M_ARENA_MAX, arenas);
  SettingsResult read = read_settings(std::vector<std::string>(argv + 1, argv + argc));
  if (read.help) {
    std::cout << usage();
    return 0;
  }
  if (!read.settings) return refuse_start(read.error);
  Settings const settings = std::move(*read.settings);
  if (auto error = make_private_folder(settings.data_folder); !error.empty()) return refuse_start(error);

  std::string const host =
      settings.public_url.empty() ? settings.listen_host : https_url_host(settings.public_url);
  TlsMaterial material;
  std::optional<asio::ssl::context> tls;
  try {
    material = tls_material(settings.certificate, settings.key, settings.data_folder, host);
    tls.emplace(server_context(material));
  } catch (TlsError const& e) {
    return refuse_start(e.what());
  }

  // Writes to a connection the peer closed fail with EPIPE instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
  asio::io_context io;
  // The I/O threads and the polls run at the nice value the service was started with, the bulk
  // work's threads (password checks, file data, the calls that write) above it (ThreadRoles.h).
  int const nice = own_nice();
  int const bulk_nice = std::min(19, nice + settings.bulk_niceness);
  Lanes lanes(poll_threads, quick_threads, slow_threads, blocking_queued, nice, bulk_nice);
  std::unique_ptr<vorn::service::Api> api;
  HttpServer::Limits limits;
  limits.deadline = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(settings.request_deadline_seconds));
  std::unique_ptr<NotificationServer> push;
  // Clients of the notification protocol share the port (and so the certificate they pin).
  HttpServer server(
      io, *tls, lanes, limits, [&api](vorn::service::Request const& request) { return api->handle(request); },
      lane_of,
      [&push](TlsStream& stream, std::string const& address, std::string already) {
        return push->serve(stream, address, std::move(already));
      },
      // A step of file data going up is stored as it arrives.
      [&api](vorn::service::Request const& request, std::string_view body) {
        return api->receive(request, body);
      },
      [&api](vorn::service::Request const& request, std::uint64_t length) {
        return api->admits_large_body(request, length);
      });
  asio::ip::tcp::endpoint bound;
  try {
    bound = server.listen(settings.listen_host, settings.listen_port);
  } catch (boost::system::system_error const& e) {
    return refuse_start("cannot listen on " + host_and_port(settings.listen_host, settings.listen_port) +
                        ": " + e.code().message());
  }
  std::string public_url = settings.public_url.empty()
                               ? "https://" + host_and_port(settings.listen_host, bound.port())
                               : settings.public_url;
  // Links are "<public URL>/l/<id>".
  while (public_url.ends_with('/')) public_url.pop_back();
  // Made on a thread of the bulk work's role, so that the threads the API starts for itself (those
  // that store the uploads' bodies, and those that take their digests, which they start in turn)
  // inherit its name and nice value.
  std::thread([&] {
    take_role({"upload", bulk_nice});
    api = std::make_unique<vorn::service::Api>(vorn::service::Settings{
        settings.database, settings.data_folder, public_url, settings.away_after_seconds});
  }).join();
  NotificationServer::Limits push_limits;
  push_limits.deadline = limits.deadline;
  auto const seconds = [](double count) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(count));
  };
  push_limits.ping_period = seconds(settings.ping_period_seconds);
  // Clients ping every 30 s (or more often): one silent for three of those is gone.
  push_limits.silence = seconds(3 * std::max(30.0, settings.ping_period_seconds));
  // Presence is renewed well within the time after which a device counts as away.
  push_limits.presence_period = seconds(settings.away_after_seconds / 3);
  // A client cut off is dropped within a third of the away time, so that it shows as away soon
  // after its lease runs out rather than minutes later.
  push_limits.unanswered = seconds(std::max(1.0, settings.away_after_seconds / 3));
  // Its session checks and presence renewals are quick reads and writes.
  push = std::make_unique<NotificationServer>(io, lanes.quick, *api, push_limits);

  std::promise<void> stop_asked;
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&stop_asked](boost::system::error_code error, int) {
    if (!error) stop_asked.set_value();
  });
  std::atomic<bool> releasing = true;
  asio::steady_timer release_timer(asio::make_strand(io));
  asio::co_spawn(release_timer.get_executor(),
                 release_idle_clients(release_timer, lanes.slow, *api, releasing),
                 logged_end(service_component, "releasing the clients that went away"));

  server.start();
  push->start();
  auto work = asio::make_work_guard(io);
  // These threads move the bytes and run the timers; the work that blocks runs on the lanes.
  unsigned const thread_count = std::max(4u, std::thread::hardware_concurrency());
  // Logged before the threads start: the logger's first line fills the C++ library's character
  // tables, which the threads' text handling reads.
  VESK_INFO(service_component, "listening on %s for %s, %d threads",
            host_and_port(bound.address().to_string(), bound.port()), public_url, thread_count);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < thread_count; ++i)
    threads.emplace_back([&io, nice] {
      take_role({"io", nice});
      io.run();
    });
  // What any process on the database changes for a user wakes that user's connections here.
  auto listener = std::make_unique<EventListener>(
      settings.database, [&push](uint32_t user, bool progress) { push->wake(user, progress); },
      [&push] { push->wake_all(); });

  std::cout << "fingerprint SHA-256 " << material.fingerprint << "\n"
            << "listening on " << host_and_port(bound.address().to_string(), bound.port()) << std::endl;

  stop_asked.get_future().wait();
  VESK_INFO(service_component, "stopping");
  listener.reset();
  push->stop();
  server.stop();
  if (!push->wait_until_closed(stop_grace))
    VESK_WARN(service_component, "notification connections still open after %d s", stop_grace.count());
  if (!server.wait_until_closed(stop_grace)) {
    VESK_WARN(service_component, "requests still in flight after %d s: cut", stop_grace.count());
    server.cut();
    server.wait_until_closed(stop_grace);
  }
  releasing = false;
  asio::post(release_timer.get_executor(), [&release_timer] { release_timer.cancel(); });
  api->shut_down();
  work.reset();
  io.stop();
  for (auto& thread : threads) thread.join();
  lanes.join();
  VESK_INFO(service_component, "stopped");
  vesk::log::flush();
  return 0;
}
