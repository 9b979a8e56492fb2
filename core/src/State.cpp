// Creating and releasing a state, polling, the callback queue and the plumbing
// every interface call goes through.

#include "Crypto.h"
#include "DirectBroker.h"
#include "Files.h"
#include "Remote.h"
#include "RemoteMetrics.h"
#include "Service.h"
#include "Transfers.h"

#include <vesk/log.h>
#include <volune/Device.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace vorn::detail {

namespace {

constexpr char const* state_component = "vorn.State";
constexpr double sweep_interval = 30;

std::string service_folder() {
  if (char const* dir = std::getenv("PELORIN_SERVICE_DIR"); dir && *dir) return dir;
  if (char const* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::string(data) + "/pelorin/service";
  if (char const* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/share/pelorin/service";
  return "pelorin-service";
}

StoreAddress service_store(std::string const& service_dir) {
  if (char const* database = std::getenv("PELORIN_SERVICE_DATABASE"); database && *database)
    return StoreAddress{StoreAddress::Kind::postgresql, database};
  return StoreAddress{StoreAddress::Kind::sqlite, service_dir + "/service.db"};
}

// The device id kept in the persistent folder, made on first use.
std::string load_device_id(std::string const& persistent_dir) {
  std::string const path = persistent_dir + "/device_id";
  {
    std::ifstream in(path);
    std::string text;
    if (in && std::getline(in, text)) {
      if (auto id = pelorin::kestrums::meta::parse_device_id(text))
        return pelorin::kestrums::meta::device_id_text(*id);
    }
  }
  std::string id = random_uuid();
  std::error_code error;
  fs::create_directories(persistent_dir, error);
  if (!write_file_atomically(path, id + "\n"))
    VESK_WARN(state_component, "cannot keep the device id in %s; it lasts until the state is released",
              persistent_dir);
  return id;
}

// The service folder holds password hashes, messages and everyone's files:
// it and everything in it are the user's alone, whatever the umask. A folder
// that an older version left open is closed.
void open_service_folder(vorn_State& state) {
  std::error_code error;
  fs::path const folder(state.service_dir);
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  std::string const parent = folder.has_parent_path() ? folder.parent_path().string() : std::string(".");
  make_private_dirs(parent, state.service_dir);
  make_private_dirs(state.service_dir, state.blob_dir);
  make_private_dirs(state.service_dir, state.service_dir + "/owners");
  if (::access(state.service_dir.c_str(), R_OK | W_OK | X_OK) != 0)
    throw Failure(vorn::status::service_unavailable,
                  "the service folder cannot be used: " + state.service_dir);
  int fixed = 0;
  for (std::string const& path : {state.service_dir, state.blob_dir, state.service_dir + "/owners"})
    fixed += close_to_others(path) ? 1 : 0;
  for (auto const& entry : fs::directory_iterator(state.service_dir, error))
    fixed += close_to_others(entry.path().string()) ? 1 : 0;
  if (fixed > 0)
    VESK_WARN(state_component,
              "the service folder %s was open to other users: %d modes set to the user's alone",
              state.service_dir, fixed);
}

// The database files as SQLite made them: closed to others (the folder already
// is). Never opened here: closing a descriptor of the database would drop the
// locks SQLite holds on it in this process.
void close_database_files(vorn_State& state) {
  for (char const* name : {"/service.db", "/service.db-wal", "/service.db-shm"})
    close_to_others(state.service_dir + name);
}

// Whether a state on this machine holds the owner's lock file.
bool owner_lock_held(vorn_State& state, std::string const& owner) {
  if (owner.find('/') != std::string::npos || owner.find("..") != std::string::npos) return false;
  std::string const path = state.service_dir + "/owners/" + owner + ".lock";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool alive = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return alive;
}

void take_owner_lock(vorn_State& state) {
  if (state.owner_lock_fd >= 0) return;
  make_private_dirs(state.service_dir, state.service_dir + "/owners");
  // Locked under a temporary name first: a lock file that others can see is
  // always held, or its state has gone.
  std::string const path = state.service_dir + "/owners/" + state.owner + ".lock";
  std::string const temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return;
  }
  state.owner_lock_fd = fd;
}

// True when more events than one read takes were waiting.
bool read_session_events(vorn_State& state, Connection& connection, Session const& session);

constexpr std::size_t events_per_read = 2000;

// Whether readers see the progress table, as a full pass leaves it.
bool progress_handed_back(vorn_State& state) {
  float* const table = state.progress.values();
  return table == nullptr || state.progress_view.values.load(std::memory_order_acquire) == table;
}

void sweep(vorn_State& state, Connection& connection) {
  // Sessions whose state has gone without signing out.
  std::vector<std::pair<std::string, uint32_t>> dead;
  {
    // A session held over the network ends by signing out, not when its device is away.
    Statement sessions(connection, "SELECT id, user_id, owner FROM sessions WHERE remote = 0");
    while (sessions.step()) {
      if (!owner_alive(state, connection, sessions.text(2)))
        dead.emplace_back(sessions.text(0), sessions.u32(1));
    }
  }
  double const time = now(state);
  for (auto const& [id, user] : dead) {
    WriteTransaction transaction(connection);
    Statement(connection, "DELETE FROM sessions WHERE id = ?").with(id).run();
    if (connection.changes() > 0) {
      if (!user_present(connection, user, time))
        emit_to_contacts(connection, user, EventKind::user_status, user, time);
    }
    transaction.commit();
  }
  // Lock files of states that have gone.
  std::error_code error;
  for (auto const& entry : fs::directory_iterator(state.service_dir + "/owners", error)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.ends_with(".lock")) {
      std::string owner = name.substr(0, name.size() - 5);
      if (!owner_lock_held(state, owner)) fs::remove(entry.path(), error);
    }
  }
  Statement(connection, "DELETE FROM owner_leases WHERE expires < ?").with(time - 86400).run();
  forget_endpoints(connection);
  // Events are read within seconds by the states signed in; a day covers a
  // machine asleep.
  Statement(connection, "DELETE FROM events WHERE created < ?").with(time - 86400).run();
  Statement(connection, "DELETE FROM web_tokens WHERE expires < ?").with(time).run();
}

// A pass that reads the service: something changed since the last one, or the sweep is due at
// `time` (then `unchanged` tells whether the database is as the last pass left it). False when the
// service ended the session. A function of its own (never inlined), so that a profile tells these
// passes from the quiet ones.
[[gnu::noinline]] bool full_pass(vorn_State& state, Connection& connection, Session const& session,
                                 QuietPoll const& seen, double time, bool sweep_due, bool unchanged) {
  state.quiet_poll.reset();
  bool ended = false;
  {
    Statement alive(connection, "SELECT 1 FROM sessions WHERE id = ?");
    ended = !alive.with(session.digest).step();
  }
  if (ended) {
    VESK_INFO(state_component, "the service ended the session of user %d", session.user_id);
    close_session(state, false);
    queue_connection(state, false, false, "signed out by the service");
    return false;
  }
  // The session's events and the progress come from the database alone: a sweep that finds it as
  // the last pass left it reads neither again (with a long history, the user's indexes).
  bool busy = !unchanged && read_session_events(state, connection, session);
  // A hosted state's device moves its own data; here only what the service itself keeps is cleaned.
  busy = (state.hosted ? clean_up_ended(state, connection) : move_data(state, connection, session)) || busy;
  if (!unchanged) busy = refresh_progress(state, connection, session) || busy;
  if (sweep_due) {
    {
      std::lock_guard lock(state.mutex);
      state.last_sweep = time;
    }
    sweep(state, connection);
  }
  if (!busy && progress_handed_back(state)) state.quiet_poll = seen;
  return true;
}

// The embedded service's share of a poll. False when the service ended the session. Throws
// Failure when the service cannot be reached.
bool local_pass(vorn_State& state, Session const& session) {
  auto connection = database(state);
  double const time = now(state);
  bool sweep_due = false;
  {
    std::lock_guard lock(state.mutex);
    sweep_due = time - state.last_sweep >= sweep_interval;
  }
  // Read before anything else of the pass: whatever is committed later moves it on.
  QuietPoll const seen{connection->serial(), connection->version(), session.id,
                       state.progress_generation.load()};
  // A pass with nothing to do finds the same while nothing changed. What changes without the
  // database (a state gone, its temporaries left behind) waits for the sweep's full pass.
  bool const unchanged = state.quiet_poll && progress_handed_back(state) && *state.quiet_poll == seen;
  return !(sweep_due || !unchanged) ||
         full_pass(state, *connection, session, seen, time, sweep_due, unchanged);
}

// The session's work of one poll. Throws Failure when the service cannot be reached.
void work(vorn_State& state) {
  std::unique_lock busy(state.work_mutex, std::try_to_lock);
  if (!busy) return;
  std::optional<Session> session;
  bool retry_due = false;
  auto const steady = steady_now(state);
  {
    std::lock_guard lock(state.mutex);
    if (state.connection != vorn::testing::Connection::connected || !state.reachable) return;
    session = state.session;
    // After a failed poll a service on another machine is asked again only once the wait is over
    // (the store of an embedded or hosted state is asked at every poll).
    retry_due = !state.remote || state.reconnection.due(steady);
  }
  if (!session) return;
  try {
    if (state.remote) {
      Remote& remote = *state.remote;
      std::lock_guard ask(remote.ask_mutex);
      // What a notice had read ahead (the service answered it, so it is back); otherwise the
      // service's notices say when to ask it, and between them only a slow poll asks.
      std::optional<boost::json::object> answer = remote.take_read_ahead(session->id);
      if (!answer && (!retry_due || !remote.poll_due())) return;
      if (state.progress_seen != state.progress_generation.load()) {
        state.progress.clear();
        state.progress_seen = state.progress_generation.load();
      }
      if (!answer) answer = remote_poll(state, *session);
      if (!remote_pass(state, *session, *answer)) return;
    } else if (!local_pass(state, *session)) {
      return;
    }
    bool restored = false;
    {
      std::lock_guard lock(state.mutex);
      state.reconnection.reset();
      restored = !state.reported_connected && state.session && state.session->id == session->id;
    }
    if (restored) queue_connection(state, true, false, "");
  } catch (Failure const& failure) {
    // A service that answers with an error (it failed, or speaks another version) is as unusable
    // for the poll as one that cannot be reached.
    if (failure.status != vorn::status::service_unavailable &&
        failure.status != vorn::status::internal_error && failure.status != vorn::status::version_mismatch)
      throw;
    // However long the service stays away, the session stays: only the service's own word ends
    // it (session_ended). Until it answers, the state says it keeps trying.
    bool report = false;
    std::optional<Reconnection::Clock::duration> wait;
    {
      std::lock_guard lock(state.mutex);
      if (state.remote) wait = state.reconnection.failed(steady);
      report = state.reported_connected;
    }
    if (wait)
      VESK_WARN(state_component, "service unreachable: %s; asking again in %.1f s", failure.what(),
                std::chrono::duration<double>(*wait).count());
    else
      VESK_WARN(state_component, "service unreachable: %s", failure.what());
    if (report) queue_connection(state, false, true, failure.what());
  }
}

// Fires the queued callbacks, one at a time, with no lock held. A nested or
// concurrent poll leaves them to the thread already firing, which keeps them in
// order.
void dispatch(vorn_State& state) {
  {
    std::lock_guard lock(state.mutex);
    if (state.dispatching) return;
    state.dispatching = true;
  }
  for (;;) {
    PendingCallback next;
    std::vector<surface::vorn::PeerTransaction> burst;
    Callbacks handlers;
    {
      std::lock_guard lock(state.mutex);
      if (state.pending.empty()) {
        state.dispatching = false;
        return;
      }
      next = std::move(state.pending.front());
      state.pending.pop_front();
      handlers = state.callbacks;
      // Reports that follow one another go to the burst handler together.
      if (next.peer && handlers.peers) {
        burst.push_back(std::move(*next.peer));
        while (!state.pending.empty() && state.pending.front().peer) {
          burst.push_back(std::move(*state.pending.front().peer));
          state.pending.pop_front();
        }
      }
    }
    try {
      if (!burst.empty()) {
        handlers.peers(burst);
      } else if (next.peer) {
        if (handlers.peer) handlers.peer(*next.peer);
      } else {
        next.fire(handlers);
      }
    } catch (std::exception const& error) {
      VESK_ERR(state_component, "a callback handler failed: %s", error.what());
    } catch (...) {
      VESK_ERR(state_component, "a callback handler failed");
    }
  }
}

template <typename Handler>
vorn_Status install(vorn_State* state, Handler Callbacks::*slot, Handler handler) {
  if (state == nullptr || !handler) return vorn::status::invalid_argument;
  std::lock_guard lock(state->mutex);
  state->callbacks.*slot = std::move(handler);
  return vorn::status::success;
}

}  // namespace

Reconnection::Clock::time_point steady_now(vorn_State& state) {
  std::lock_guard lock(state.mutex);
  return Reconnection::Clock::now() + state.clock_offset;
}

double now(vorn_State& state) {
  std::chrono::milliseconds offset;
  {
    std::lock_guard lock(state.mutex);
    offset = state.clock_offset;
  }
  auto time = std::chrono::system_clock::now() + offset;
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

Database::Lease database(vorn_State& state) {
  std::shared_ptr<Database> current;
  {
    std::lock_guard lock(state.mutex);
    current = state.database;
  }
  if (!current) {
    open_service_folder(state);
    auto opened = std::make_shared<Database>(state.store);
    if (state.store.kind == StoreAddress::Kind::sqlite) close_database_files(state);
    std::lock_guard lock(state.mutex);
    if (!state.database) {
      state.database = opened;
      if (!state.hosted) take_owner_lock(state);
    }
    current = state.database;
  }
  return current->acquire();
}

Session require_session(vorn_State& state) {
  std::lock_guard lock(state.mutex);
  if (!state.session) throw Failure(vorn::status::not_signed_in, "nobody is signed in");
  return *state.session;
}

void forget_progress(vorn_State& state) {
  state.progress_view.values = nullptr;
  ++state.progress_generation;
  // After the generation moved on: a poll of the old session that stores later sees it.
  std::unique_lock records(state.records_mutex);
  state.peer_records.clear();
  state.link_records.clear();
  ++state.records_epoch;
}

namespace {

template <typename Record>
std::optional<Record> kept(vorn_State& state, std::unordered_map<uint32_t, Record> const& records,
                           uint32_t id) {
  // While the tests script failures every call goes through the failure check.
  if (state.scripted_failures.load()) return std::nullopt;
  std::shared_lock lock(state.records_mutex);
  auto found = records.find(id);
  if (found == records.end()) return std::nullopt;
  return found->second;
}

template <typename Record>
void keep(vorn_State& state, uint64_t epoch, std::unordered_map<uint32_t, Record>& records,
          Record const& record) {
  std::unique_lock lock(state.records_mutex);
  if (state.records_epoch == epoch) records.insert_or_assign(record.id, record);
}

}  // namespace

std::optional<surface::vorn::PeerTransaction> kept_peer(vorn_State& state, uint32_t id) {
  return kept(state, state.peer_records, id);
}

std::optional<surface::vorn::LinkTransaction> kept_link(vorn_State& state, uint32_t id) {
  return kept(state, state.link_records, id);
}

uint64_t records_epoch(vorn_State& state) {
  std::shared_lock lock(state.records_mutex);
  return state.records_epoch;
}

void keep_record(vorn_State& state, uint64_t epoch, surface::vorn::PeerTransaction const& record) {
  keep(state, epoch, state.peer_records, record);
}

void keep_record(vorn_State& state, uint64_t epoch, surface::vorn::LinkTransaction const& record) {
  keep(state, epoch, state.link_records, record);
}

void forget_record(vorn_State& state, uint32_t id) {
  std::unique_lock lock(state.records_mutex);
  state.peer_records.erase(id);
  state.link_records.erase(id);
  ++state.records_epoch;
}

Session require_session(vorn_State& state, Connection& connection) {
  Session session = require_session(state);
  Statement alive(connection, "SELECT 1 FROM sessions WHERE id = ?");
  if (!alive.with(session.digest).step())
    throw Failure(vorn::status::session_ended, "the service ended the session");
  return session;
}

Viewer viewer(vorn_State& state, Session const& session) {
  double const time = now(state);  // takes the mutex itself
  std::lock_guard lock(state.mutex);
  return Viewer{session.user_id, state.device_id, state.blob_dir, state.public_url, time};
}

void wake_up(vorn_State& state) {
  vorn_WakeUpCallback handler;
  {
    std::lock_guard lock(state.mutex);
    handler = state.callbacks.wake_up;
  }
  if (handler) handler();
}

void queue(vorn_State& state, std::function<void(Callbacks const&)> fire) {
  std::lock_guard lock(state.mutex);
  state.pending.emplace_back(std::move(fire));
}

void queue_peer(vorn_State& state, surface::vorn::PeerTransaction report) {
  std::lock_guard lock(state.mutex);
  state.pending.emplace_back(std::move(report));
}

std::function<void(Callbacks const&)> report_external_accounts(
    std::vector<pelorin::kestrums::meta::ExternalAccount> const& accounts) {
  return [accounts](Callbacks const& h) {
    if (!h.external_accounts) return;
    std::vector<std::shared_ptr<pelorin::kestrums::meta::ExternalAccount const>> list;
    for (auto const& account : accounts)
      list.push_back(std::make_shared<pelorin::kestrums::meta::ExternalAccount const>(account));
    h.external_accounts(std::move(list));
  };
}

void queue_connection(vorn_State& state, bool connected, bool still_trying, std::string const& error) {
  {
    std::lock_guard lock(state.mutex);
    state.reported_connected = connected;
  }
  queue(state, [=](Callbacks const& handlers) {
    if (handlers.connection) handlers.connection(connected, still_trying, error);
  });
}

std::optional<vorn_Status> take_failure(vorn_State& state, char const* function) {
  std::lock_guard lock(state.mutex);
  auto found = state.failures.find(function);
  if (found == state.failures.end()) return std::nullopt;
  state.scripted_failures = state.failures.size() > 1;
  vorn_Status status = found->second;
  state.failures.erase(found);
  return status;
}

void log_failure(char const* function, std::exception const& error) {
  VESK_WARN(state_component, "%s failed: %s", function, error.what());
}

vorn_Status run(vorn_State* state, char const* function, std::function<vorn_Status()> const& body) {
  if (state == nullptr) return vorn::status::invalid_argument;
  if (auto failure = take_failure(*state, function)) return *failure;
  try {
    return body();
  } catch (Failure const& failure) {
    if (failure.status != vorn::status::not_signed_in)
      VESK_WARN(state_component, "%s: %s", function, failure.what());
    return failure.status;
  } catch (std::exception const& error) {
    log_failure(function, error);
    return vorn::status::internal_error;
  }
}

bool owner_alive(vorn_State& state, Connection& connection, std::string const& owner) {
  if (owner.empty()) return false;
  if (owner == state.owner) return true;
  if (owner_lock_held(state, owner)) return true;
  Statement lease(connection, "SELECT 1 FROM owner_leases WHERE owner = ? AND expires > ?");
  return lease.with(owner, now(state)).step();
}

bool user_present(Connection& connection, uint32_t user, double now) {
  Statement present(connection,
                    "SELECT 1 FROM sessions s WHERE s.user_id = ? AND (s.remote = 0 OR EXISTS "
                    "(SELECT 1 FROM owner_leases l WHERE l.owner = s.owner AND l.expires > ?)) LIMIT 1");
  return present.with(user, now).step();
}

void renew_lease(vorn_State& state, Connection& connection) {
  double const time = now(state);
  double seconds = 0;
  std::optional<uint32_t> user;
  {
    std::lock_guard lock(state.mutex);
    if (time - state.lease_renewed < state.lease_seconds / 2) return;
    seconds = state.lease_seconds;
    if (state.session) user = state.session->user_id;
  }
  WriteTransaction transaction(connection);
  // A device back after its lease ran out (its contacts were told it went away): they hear that it
  // is back. A lease never taken is a sign-in's, which tells them itself.
  if (user) {
    Statement lapsed(connection, "SELECT 1 FROM owner_leases WHERE owner = ? AND expires <= ?");
    if (lapsed.with(state.owner, time).step() && !user_present(connection, *user, time))
      emit_to_contacts(connection, *user, EventKind::user_status, *user, time);
  }
  Statement(connection,
            "INSERT INTO owner_leases (owner, expires) VALUES (?, ?) "
            "ON CONFLICT (owner) DO UPDATE SET expires = excluded.expires")
      .with(state.owner, time + seconds)
      .run();
  transaction.commit();
  std::lock_guard lock(state.mutex);
  state.lease_renewed = time;
}

namespace {

bool read_session_events(vorn_State& state, Connection& connection, Session const& session) {
  struct Event {
    int64_t seq;
    EventKind kind;
    int64_t ref;
    std::string data;
  };
  std::vector<Event> events;
  {
    Statement query(
        connection,
        "SELECT seq, kind, ref, data FROM events WHERE user_id = ? AND seq > ? ORDER BY seq LIMIT ?");
    query.with(session.user_id, session.last_seq, static_cast<int64_t>(events_per_read));
    while (query.step())
      events.push_back({query.i64(0), static_cast<EventKind>(query.i64(1)), query.i64(2), query.text(3)});
  }
  if (events.empty()) return false;
  bool const more = events.size() == events_per_read;
  // Records are read as they are now, so several changes of one record make one
  // report, placed where the last change was.
  auto collapsible = [](EventKind kind) {
    return kind == EventKind::peer || kind == EventKind::link || kind == EventKind::user ||
           kind == EventKind::account || kind == EventKind::external_accounts;
  };
  std::map<std::pair<EventKind, int64_t>, std::size_t> last;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (collapsible(events[i].kind)) last[{events[i].kind, events[i].ref}] = i;
  }
  Viewer const who = viewer(state, session);
  double const time = now(state);
  uint64_t const epoch = records_epoch(state);
  std::vector<PendingCallback> fires;
  std::vector<std::pair<uint32_t, std::optional<surface::vorn::PeerTransaction>>> peers;
  std::vector<std::pair<uint32_t, std::optional<surface::vorn::LinkTransaction>>> links;
  for (std::size_t i = 0; i < events.size(); ++i) {
    Event const& event = events[i];
    if (collapsible(event.kind) && last[{event.kind, event.ref}] != i) continue;
    auto const id = static_cast<uint32_t>(event.ref);
    switch (event.kind) {
      case EventKind::peer: {
        auto record = load_peer(connection, who, id);
        peers.emplace_back(id, record);
        if (record) fires.emplace_back(std::move(*record));
        break;
      }
      case EventKind::link: {
        auto record = load_link(connection, who, id);
        links.emplace_back(id, record);
        if (record)
          fires.emplace_back([record = *record](Callbacks const& h) {
            if (h.link) h.link(record);
          });
        break;
      }
      case EventKind::user:
        if (auto record = load_user(connection, who, id))
          fires.emplace_back([record = *record](Callbacks const& h) {
            if (h.user) h.user(record);
          });
        break;
      case EventKind::user_status: {
        bool const is_online = user_present(connection, id, time);
        fires.emplace_back([id, is_online](Callbacks const& h) {
          if (h.user_status) h.user_status(id, is_online);
        });
        break;
      }
      case EventKind::deleted_favorite:
        fires.emplace_back([id](Callbacks const& h) {
          if (h.deleted_favorite) h.deleted_favorite(id);
        });
        break;
      case EventKind::deleted_swagger:
        fires.emplace_back([id](Callbacks const& h) {
          if (h.deleted_swagger) h.deleted_swagger(id);
        });
        break;
      case EventKind::avatar:
        fires.emplace_back([id](Callbacks const& h) {
          if (h.avatar) h.avatar(id);
        });
        break;
      case EventKind::ghost_code_used: {
        // data: success flag, a newline, the code, a newline, the reason.
        auto first = event.data.find('\n');
        auto second = first == std::string::npos ? first : event.data.find('\n', first + 1);
        if (second == std::string::npos) break;
        bool success = event.data.substr(0, first) == "1";
        std::string code = event.data.substr(first + 1, second - first - 1);
        std::string reason = event.data.substr(second + 1);
        fires.emplace_back([=](Callbacks const& h) {
          if (h.ghost_code_used) h.ghost_code_used(code, success, reason);
        });
        break;
      }
      case EventKind::contact_joined:
        fires.emplace_back([id, contact = event.data](Callbacks const& h) {
          if (h.contact_joined) h.contact_joined(id, contact);
        });
        break;
      case EventKind::external_accounts: {
        fires.emplace_back(report_external_accounts(load_external_accounts(connection, session.user_id)));
        break;
      }
      case EventKind::account: {
        auto account = load_account(connection, session.user_id, time);
        fires.emplace_back([account](Callbacks const& h) {
          if (h.account) h.account(account);
        });
        break;
      }
      case EventKind::session_end:
        break;
    }
  }
  std::lock_guard lock(state.mutex);
  // A sign-out or another sign-in meanwhile makes these reports stale.
  if (!state.session || state.session->id != session.id) return false;
  state.session->last_seq = events.back().seq;
  for (auto& fire : fires) state.pending.push_back(std::move(fire));
  // The records as this poll read them answer the by-id reads until the next change.
  if (peers.empty() && links.empty()) return more;
  std::unique_lock records(state.records_mutex);
  // A change this state made while the records were read may be missing from them: then they are
  // only dropped, and the next read by id asks the service.
  bool const current = state.records_epoch == epoch;
  for (auto& [id, record] : peers) {
    if (record && current)
      state.peer_records.insert_or_assign(id, std::move(*record));
    else
      state.peer_records.erase(id);
  }
  for (auto& [id, record] : links) {
    if (record && current)
      state.link_records.insert_or_assign(id, std::move(*record));
    else
      state.link_records.erase(id);
  }
  ++state.records_epoch;
  return more;
}

}  // namespace

}  // namespace vorn::detail

using namespace vorn::detail;

namespace {

// The host names the log file and asks for times on the lines through the environment; the
// logger is the process's, so the host's own lines follow it there.
void follow_host_logging() {
  char const* time = std::getenv("VESK_LOG_TIME");
  if (time != nullptr && *time != '\0' && std::string_view(time) != "0") vesk::log::set_time_stamps(true);
  char const* file = std::getenv("PELORIN_LOG_FILE");
  if (file != nullptr && *file != '\0') vesk::log::set_output_file(file);
}

}  // namespace

vorn_State* vorn_new(bool production, std::string const& download_dir, std::string const& persistent_dir,
                     std::string const& non_persistent_dir, bool enable_buffering, uint64_t buffer_limit) {
  follow_host_logging();
  auto* state = new vorn_State;
  state->production = production;
  state->persistent_dir = persistent_dir;
  state->non_persistent_dir = non_persistent_dir;
  state->download_dir = download_dir;
  state->buffering = enable_buffering;
  state->buffer_limit = buffer_limit;
  state->service_dir = service_folder();
  state->blob_dir = state->service_dir + "/blobs";
  state->store = service_store(state->service_dir);
  state->progress_view.capacity = state->progress.reserve() ? ProgressTable::capacity : 0;
  try {
    state->owner = random_hex(16);
    state->device_id = load_device_id(persistent_dir);
  } catch (std::exception const& error) {
    VESK_ERR(state_component, "cannot set the state up: %s", error.what());
  }
  if (char const* url = std::getenv("PELORIN_SERVICE_URL"); url != nullptr && *url != '\0') {
    char const* fingerprint = std::getenv("PELORIN_SERVICE_FINGERPRINT");
    state->remote = std::make_shared<Remote>(url, fingerprint != nullptr ? fingerprint : "");
    state->metrics = make_remote_metrics(*state, url, fingerprint != nullptr ? fingerprint : "");
    VESK_INFO(state_component, "state on the service at %s, device %s", url, state->device_id);
    return state;
  }
  // The service's database opens at the first call that needs it, on the thread that makes it: the
  // host makes its state on its start path, and a state opening nothing has no work to look after.
  VESK_INFO(state_component, "state on the service at %s (%s), device %s", state->service_dir,
            state->store.kind == StoreAddress::Kind::sqlite ? "SQLite" : "PostgreSQL", state->device_id);
  return state;
}

void vorn_free(vorn_State* state) {
  if (state == nullptr) return;
  if (state->remote) {
    state->remote->stop_reading();
    state->remote->stop_moving();
  }
  try {
    close_session(*state, true);
  } catch (std::exception const& error) {
    VESK_WARN(state_component, "signing out at release failed: %s", error.what());
  }
  // Its reporter reads the state's session while it posts.
  state->metrics.reset();
  if (state->owner_lock_fd >= 0) {
    std::error_code error;
    fs::remove(state->service_dir + "/owners/" + state->owner + ".lock", error);
    ::close(state->owner_lock_fd);
  }
  delete state;
}

vorn_Status vorn_poll(vorn_State* state) {
  if (state != nullptr) ++state->polls;
  vorn_Status status = run(state, "vorn_poll", [&] {
    work(*state);
    return vorn::status::success;
  });
  if (state != nullptr) dispatch(*state);
  return status;
}

uint32_t vorn_null() { return 0; }

vorn_Status vorn_critical_callback(vorn_State* state, vorn_CriticalCallback handler) {
  return install(state, &Callbacks::critical, std::move(handler));
}
vorn_Status vorn_connection_callback(vorn_State* state, vorn_ConnectionCallback handler) {
  return install(state, &Callbacks::connection, std::move(handler));
}
vorn_Status vorn_peer_transaction_callback(vorn_State* state, vorn_PeerTransactionCallback handler) {
  return install(state, &Callbacks::peer, std::move(handler));
}
vorn_Status vorn_peer_transactions_callback(vorn_State* state, vorn_PeerTransactionsCallback handler) {
  return install(state, &Callbacks::peers, std::move(handler));
}
vorn_Status vorn_link_callback(vorn_State* state, vorn_LinkCallback handler) {
  return install(state, &Callbacks::link, std::move(handler));
}
vorn_Status vorn_update_user_callback(vorn_State* state, vorn_UpdateUserCallback handler) {
  return install(state, &Callbacks::user, std::move(handler));
}
vorn_Status vorn_wake_up_callback(vorn_State* state, vorn_WakeUpCallback handler) {
  return install(state, &Callbacks::wake_up, std::move(handler));
}
vorn_Status vorn_user_status_callback(vorn_State* state, vorn_UserStatusCallback handler) {
  return install(state, &Callbacks::user_status, std::move(handler));
}
vorn_Status vorn_deleted_favorite_callback(vorn_State* state, vorn_DeletedFavoriteCallback handler) {
  return install(state, &Callbacks::deleted_favorite, std::move(handler));
}
vorn_Status vorn_deleted_swagger_callback(vorn_State* state, vorn_DeletedSwaggerCallback handler) {
  return install(state, &Callbacks::deleted_swagger, std::move(handler));
}
vorn_Status vorn_avatar_available_callback(vorn_State* state, vorn_AvatarAvailableCallback handler) {
  return install(state, &Callbacks::avatar, std::move(handler));
}
vorn_Status vorn_ghost_code_used_callback(vorn_State* state, vorn_GhostCodeUsedCallback handler) {
  return install(state, &Callbacks::ghost_code_used, std::move(handler));
}
vorn_Status vorn_contact_joined_callback(vorn_State* state, vorn_ContactJoinedCallback handler) {
  return install(state, &Callbacks::contact_joined, std::move(handler));
}
vorn_Status vorn_external_accounts_changed_callback(vorn_State* state,
                                                    vorn_ExternalAccountsChangedCallback handler) {
  return install(state, &Callbacks::external_accounts, std::move(handler));
}
vorn_Status vorn_account_changed_callback(vorn_State* state, vorn_AccountChangedCallback handler) {
  return install(state, &Callbacks::account, std::move(handler));
}
