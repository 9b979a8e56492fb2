/*
 * Keeps one PostgreSQL connection listening on a thread of its own and turns each well-formed
 * notification into a callback. run() loops: connect() opens the connection and issues LISTEN,
 * listen() waits and dispatches until a failure or the stop, then the connection is freed and made
 * anew. The callbacks run on that thread, so a slow one delays the wake-ups behind it. Destruction
 * sets `stopping`, signals the event descriptor and joins the thread.
 */
#include "EventListener.h"

#include <vesk/log.h>

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

namespace pelorin::service {

namespace {

constexpr char const* listener_component = "pelorin.service.EventListener";
// The channel the service core's wake-ups go to.
constexpr char const* listen_statement = "LISTEN pelorin_wake";
constexpr auto first_pause = std::chrono::milliseconds(200);
constexpr auto longest_pause = std::chrono::seconds(5);

}  // namespace

bool parse_wake(std::string const& payload, uint32_t& user, bool& progress) {
  std::string_view text = payload;
  progress = false;
  constexpr std::string_view progress_suffix = " progress";
  if (text.ends_with(progress_suffix)) {
    progress = true;
    text.remove_suffix(progress_suffix.size());
  }
  // from_chars takes no sign or leading space and reports overflow: "42 progress" gives 42 and
  // true, while "", "0", "42x" and "4294967296" are refused. The outputs may have been written
  // even then, so use them only when the answer is true.
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), user);
  return error == std::errc() && end == text.data() + text.size() && user != 0;
}

struct EventListener::Impl {
  Impl(std::string database, Wake wake, std::function<void()> reconnected)
      : database(std::move(database)), wake(std::move(wake)), reconnected(std::move(reconnected)) {
    // Made before the thread starts, since wait() reads it without a lock.
    stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread = std::thread([this] { run(); });
  }
  ~Impl() {
    stopping = true;
    // The thread waits on the event descriptor beside the socket; without one it looks at
    // `stopping` within its longest wait.
    uint64_t const one = 1;
    if (stop_fd >= 0 && ::write(stop_fd, &one, sizeof one) < 0)
      VESK_WARN(listener_component, "cannot wake the listening thread: %s", std::strerror(errno));
    // The descriptor is closed only after the join, as the thread may still be polling it.
    thread.join();
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // Waits for the socket to be readable or the stop; false on the stop (or the time passing).
  bool wait(int socket, std::chrono::milliseconds limit) {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {socket, POLLIN, 0}};
    // poll skips a negative descriptor, so a missing stop_fd does no harm, and with no socket this
    // is a pause that the stop can cut short.
    int const ready = ::poll(fds, socket >= 0 ? 2 : 1, static_cast<int>(limit.count()));
    if (ready <= 0 || stopping) return false;
    // A hang-up or error on the socket counts as readable too; PQconsumeInput then finds the
    // failure.
    return (fds[0].revents & POLLIN) == 0;
  }

  PGconn* connect() {
    PGconn* connection = PQconnectdb(database.c_str());
    if (PQstatus(connection) == CONNECTION_OK) {
      PGresult* result = PQexec(connection, listen_statement);
      bool const listening = PQresultStatus(result) == PGRES_COMMAND_OK;
      PQclear(result);
      if (listening) return connection;
    }
    // The message belongs to the connection, so it is read before PQfinish, which a failed
    // connection needs as well.
    VESK_WARN(listener_component, "cannot listen to the database: %s", PQerrorMessage(connection));
    PQfinish(connection);
    return nullptr;
  }

  void run() {
    bool first = true;
    auto pause = first_pause;
    while (!stopping) {
      PGconn* connection = connect();
      if (connection == nullptr) {
        wait(-1, std::chrono::duration_cast<std::chrono::milliseconds>(pause));
        // Failures in a row wait 200, 400, 800, 1600, 3200 and then 5000 ms; a success starts
        // again at 200.
        pause = std::min<std::chrono::milliseconds>(pause * 2, longest_pause);
        continue;
      }
      pause = first_pause;
      // LISTEN is already in effect here, so nothing falls between the catch-up and the new
      // wake-ups. Failed attempts before the first success do not count as a reconnection.
      if (!first) {
        VESK_INFO(listener_component, "listening to the database again");
        reconnected();
      }
      first = false;
      listen(connection);
      PQfinish(connection);
    }
  }

  // Hands on the wake-ups until the connection fails or the stop.
  void listen(PGconn* connection) {
    int const socket = PQsocket(connection);
    while (!stopping) {
      if (!wait(socket, std::chrono::seconds(60))) {
        if (stopping) return;
        // A quiet minute: a connection the database dropped without a word is found out.
        PGresult* result = PQexec(connection, "SELECT 1");
        bool const alive = PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        if (!alive) break;
      } else if (PQconsumeInput(connection) == 0) {
        break;
      }
      // Drained after the quiet-minute query too: its reply may have brought notifications that
      // the socket will not signal again.
      while (PGnotify* notice = PQnotifies(connection)) {
        uint32_t user = 0;
        bool progress = false;
        if (parse_wake(notice->extra, user, progress))
          wake(user, progress);
        else
          VESK_WARN(listener_component, "a wake-up that names no user ignored");
        PQfreemem(notice);
      }
      if (PQstatus(connection) != CONNECTION_OK) break;
    }
    if (!stopping)
      VESK_WARN(listener_component, "the database connection was lost: %s", PQerrorMessage(connection));
  }

  std::string const database;
  Wake const wake;
  std::function<void()> const reconnected;
  std::atomic<bool> stopping = false;
  int stop_fd = -1;
  std::thread thread;
};

EventListener::EventListener(std::string database, Wake wake, std::function<void()> reconnected)
    : _impl(std::make_unique<Impl>(std::move(database), std::move(wake), std::move(reconnected))) {}

EventListener::~EventListener() = default;

}  // namespace pelorin::service
