// Creating and releasing a state, polling, the callback queue and the plumbing
// every interface call goes through.

#include "Backend.h"
#include "Crypto.h"
#include "DirectBroker.h"
#include "Files.h"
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

// A poll runs in two halves: work lets the back end make one pass for the session and notes
// whether the service answered, then dispatch fires what has been queued, with no lock held so
// that handlers can call back in. The state's mutex guards the session, the callbacks and the
// queue, and helpers such as now and queue take it themselves, so they are called without it. Kept
// records have a lock of their own and an epoch that refuses outdated ones. The database opens on
// first use, and an owner lock file or a lease in the database shows others that a state is alive.
constexpr char const* state_component = "vorn.State";

// An empty variable counts as unset. With only HOME=/home/user set, the folder is
// /home/user/.local/share/pelorin/service; with none of the three it is relative to the working
// directory.
std::string service_folder() {
  if (char const* dir = std::getenv("PELORIN_SERVICE_DIR"); dir && *dir) return dir;
  if (char const* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::string(data) + "/pelorin/service";
  if (char const* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/share/pelorin/service";
  return "pelorin-service";
}

// A database named in the environment replaces only the SQLite file: blobs and owner locks stay in
// the service folder either way.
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
      // The line is parsed and written out anew, so the id has the form device_id_text gives it. A
      // missing, empty or unreadable id falls through to a new one, which replaces the file.
      if (auto id = pelorin::kestrums::meta::parse_device_id(text))
        return pelorin::kestrums::meta::device_id_text(*id);
    }
  }
  std::string id = random_uuid();
  std::error_code error;
  // The error is not looked at here: without the folder the write below fails too, and that is
  // logged.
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
  // The parents get the ordinary modes; only the service folder and what lies under it are made
  // private. A bare name such as pelorin-service has no parent path, so "." stands in for it.
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  std::string const parent = folder.has_parent_path() ? folder.parent_path().string() : std::string(".");
  make_private_dirs(parent, state.service_dir);
  make_private_dirs(state.service_dir, state.blob_dir);
  make_private_dirs(state.service_dir, state.service_dir + "/owners");
  // Whatever came of the steps above, this decides: the process must be able to read, write and
  // enter the folder. The status thrown is one that work treats as a service that is away, so a
  // poll tries again later.
  if (::access(state.service_dir.c_str(), R_OK | W_OK | X_OK) != 0)
    throw Failure(vorn::status::service_unavailable,
                  "the service folder cannot be used: " + state.service_dir);
  int fixed = 0;
  for (std::string const& path : {state.service_dir, state.blob_dir, state.service_dir + "/owners"})
    fixed += close_to_others(path) ? 1 : 0;
  // Only the folder's direct entries are visited; what lies deeper in blobs and owners is behind
  // folders closed just before. A folder that cannot be listed gives an empty loop.
  for (auto const& entry : fs::directory_iterator(state.service_dir, error))
    fixed += close_to_others(entry.path().string()) ? 1 : 0;
  if (fixed > 0)
    VESK_WARN(state_component,
              "the service folder %s was open to other users: %d modes set to the user's alone",
              state.service_dir, fixed);
}

// Takes the file lock that owner_lock_held looks for. Every failure is quiet and leaves
// owner_lock_fd as it was, so others then see no lock for this owner. database calls this with the
// state's mutex held, so it must not take that mutex.
void take_owner_lock(vorn_State& state) {
  if (state.owner_lock_fd >= 0) return;
  make_private_dirs(state.service_dir, state.service_dir + "/owners");
  // Locked under a temporary name first: a lock file that others can see is
  // always held, or its state has gone.
  std::string const path = state.service_dir + "/owners/" + state.owner + ".lock";
  std::string const temporary = path + ".new";
  // O_EXCL refuses a temporary file that is already there. O_CLOEXEC keeps the descriptor out of
  // programs the host starts, which would otherwise hold the lock on after this state has gone.
  int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return;
  }
  // The lock belongs to the open file and not to its name, so it outlived the rename. It lasts as
  // long as the descriptor, which therefore stays open until vorn_free.
  state.owner_lock_fd = fd;
}

// The session's work of one poll. Throws Failure when the service cannot be reached.
void work(vorn_State& state) {
  // A poll that finds another one at work returns at once instead of waiting behind a slow
  // service.
  std::unique_lock busy(state.work_mutex, std::try_to_lock);
  if (!busy) return;
  std::optional<Session> session;
  bool retry_due = false;
  // Read before the block below because steady_now takes the state's mutex itself.
  auto const steady = steady_now(state);
  {
    std::lock_guard lock(state.mutex);
    if (state.connection != vorn::testing::Connection::connected || !state.reachable) return;
    // A copy, so the pass runs without the mutex. The state's session may end or be replaced
    // meanwhile, which is why the ids are compared again afterwards.
    session = state.session;
    retry_due = state.backend->retry_due(steady);
  }
  if (!session) return;
  // Only failures that mean an unusable service are dealt with here. The rest go on to run, which
  // turns them into the status vorn_poll returns.
  try {
    if (!state.backend->pass(state, *session, retry_due)) return;
    bool restored = false;
    {
      std::lock_guard lock(state.mutex);
      state.backend->retries_reset();
      // Handlers hear of a connection only if the last report was of none and the state still
      // holds the session this pass was made for; a session closed during the pass must not be
      // reported as connected.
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
    std::optional<std::chrono::steady_clock::duration> wait;
    {
      std::lock_guard lock(state.mutex);
      wait = state.backend->retry_failed(steady);
      // A loss is reported once: queue_connection sets reported_connected to false, so ten failing
      // polls in a row queue one report, and the next comes when a pass succeeds.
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
        // Cleared under the same lock that saw the queue empty. With a gap between the two,
        // another poll could queue a callback, find the flag still set and leave it to a thread
        // that is already done.
        state.dispatching = false;
        return;
      }
      next = std::move(state.pending.front());
      state.pending.pop_front();
      // Copied for each round, so a handler may install another one while it runs; the new one
      // serves from the next round on.
      handlers = state.callbacks;
      // Reports that follow one another go to the burst handler together.
      if (next.peer && handlers.peers) {
        burst.push_back(std::move(*next.peer));
        // Only neighbours are joined, which keeps the order. With reports A and B, some other
        // callback and then report C queued, the rounds fire A and B together, the other callback,
        // then C as a burst of one.
        while (!state.pending.empty() && state.pending.front().peer) {
          burst.push_back(std::move(*state.pending.front().peer));
          state.pending.pop_front();
        }
      }
    }
    // A handler's exception ends only its own round. If it left this function, dispatching would
    // stay true and no later poll would fire anything.
    try {
      // Asked first because next.peer is still set after its report was moved into the burst.
      // Without a burst handler each report goes alone to the single one, and with neither it is
      // dropped.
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

// The slot is a pointer to the member of Callbacks to set, so one body serves every setter. An
// empty handler is refused: a handler can be replaced this way but not removed.
template <typename Handler>
vorn_Status install(vorn_State* state, Handler Callbacks::*slot, Handler handler) {
  if (state == nullptr || !handler) return vorn::status::invalid_argument;
  std::lock_guard lock(state->mutex);
  state->callbacks.*slot = std::move(handler);
  return vorn::status::success;
}

}  // namespace

// For intervals such as the wait between retries, which a change of the system's clock must not
// disturb. Times that are stored or compared in the database come from now.
std::chrono::steady_clock::time_point steady_now(vorn_State& state) {
  std::lock_guard lock(state.mutex);
  return std::chrono::steady_clock::now() + state.clock_offset;
}

// Seconds since the epoch with their fraction, moved by the state's offset: at 1000.0 with an
// offset of 1500 ms it gives 1001.5.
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
  // The store is opened without the mutex, so two threads may both get here. The first to store
  // its database wins, the other's is dropped, and both take their lease from the one stored.
  if (!current) {
    open_service_folder(state);
    auto opened = std::make_shared<Database>(state.store);
    // The store's files as it made them: closed to others (the folder already is).
    opened->acquire()->keep_private();
    std::lock_guard lock(state.mutex);
    if (!state.database) {
      state.database = opened;
      if (!state.hosted) take_owner_lock(state);
    }
    current = state.database;
  }
  // The shared pointer keeps the database alive while a connection is acquired, which may take
  // time and so happens without the mutex.
  return current->acquire();
}

// Looks only at the state and returns a copy. The overload with a connection also asks the
// database whether the session still exists.
Session require_session(vorn_State& state) {
  std::lock_guard lock(state.mutex);
  if (!state.session) throw Failure(vorn::status::not_signed_in, "nobody is signed in");
  return *state.session;
}

// The caller holds the state's mutex, as closing and adopting a session do. The records lock is
// taken inside it, so code holding the records lock must not ask for the mutex, or the two could
// wait for each other.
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
  // Copied while the shared lock is held: a reference into the map could be left dangling when
  // another thread forgets the record.
  return found->second;
}

// Keeps a record only if nothing was forgotten since the caller noted the epoch. Say it notes 4
// and reads record 7, and forget_record then moves the epoch to 5: the copy, perhaps outdated, is
// not stored. Forgetting an unrelated id refuses it as well, which costs only another read.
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

// To be noted before the read whose result goes to keep_record; noted afterwards, it would let in
// a record that was forgotten during the read.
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

// The caller gives only an id, so both maps are cleared of it. The epoch moves even when neither
// held it, because a read under way may be about to store the old record.
void forget_record(vorn_State& state, uint32_t id) {
  std::unique_lock lock(state.records_mutex);
  state.peer_records.erase(id);
  state.link_records.erase(id);
  ++state.records_epoch;
}

Session require_session(vorn_State& state, Connection& connection) {
  Session session = require_session(state);
  // A session that another process deleted is noticed here. The exception is all that happens: the
  // state still holds its session until someone closes it.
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
  // Called after the mutex is released, so the handler may use the interface. It runs at once on
  // the calling thread and not through the queue.
  if (handler) handler();
}

// The function runs in a later dispatch, with the handlers installed by then, so it must own
// whatever it uses.
void queue(vorn_State& state, std::function<void(Callbacks const&)> fire) {
  std::lock_guard lock(state.mutex);
  state.pending.emplace_back(std::move(fire));
}

// Queued as a plain report and not as a function, which is what lets dispatch join neighbouring
// reports into a burst.
void queue_peer(vorn_State& state, surface::vorn::PeerTransaction report) {
  std::lock_guard lock(state.mutex);
  state.pending.emplace_back(std::move(report));
}

std::function<void(Callbacks const&)> report_external_accounts(
    std::vector<pelorin::kestrums::meta::ExternalAccount> const& accounts) {
  // The accounts are captured by value because the caller's list may be gone when this fires. The
  // shared copies are made only if a handler is there to take them.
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
    // Set when the report is queued, not when it fires, so that a poll in between does not queue
    // the same report again. The block ends first because queue takes the mutex itself.
    state.reported_connected = connected;
  }
  queue(state, [=](Callbacks const& handlers) {
    if (handlers.connection) handlers.connection(connected, still_trying, error);
  });
}

// A scripted failure is used up by the first call of the function it names; the calls after it run
// normally.
std::optional<vorn_Status> take_failure(vorn_State& state, char const* function) {
  std::lock_guard lock(state.mutex);
  auto found = state.failures.find(function);
  if (found == state.failures.end()) return std::nullopt;
  // Counted before the erase below: with two failures one remains and the flag stays true, with
  // one it turns false and kept records are served again.
  state.scripted_failures = state.failures.size() > 1;
  vorn_Status status = found->second;
  state.failures.erase(found);
  return status;
}

void log_failure(char const* function, std::exception const& error) {
  VESK_WARN(state_component, "%s failed: %s", function, error.what());
}

// Turns exceptions into the status the interface returns. A scripted failure comes before the
// body, so the body then has no effect at all. A Failure keeps its own status, and other standard
// exceptions become internal_error.
vorn_Status run(vorn_State* state, char const* function, std::function<vorn_Status()> const& body) {
  if (state == nullptr) return vorn::status::invalid_argument;
  if (auto failure = take_failure(*state, function)) return *failure;
  try {
    return body();
  } catch (Failure const& failure) {
    // Calls made while nobody is signed in are answered without filling the log.
    if (failure.status != vorn::status::not_signed_in)
      VESK_WARN(state_component, "%s: %s", function, failure.what());
    return failure.status;
  } catch (std::exception const& error) {
    log_failure(function, error);
    return vorn::status::internal_error;
  }
}

bool owner_lock_held(vorn_State& state, std::string const& owner) {
  // The owner becomes part of a path, so a name that could lead out of the owners folder counts as
  // not held.
  if (owner.find('/') != std::string::npos || owner.find("..") != std::string::npos) return false;
  std::string const path = state.service_dir + "/owners/" + owner + ".lock";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock is refused with EWOULDBLOCK while the owner holds its exclusive one, so refusal
  // means alive. If it is granted the owner has gone, and the close gives it back. Locks go with
  // the open file, so two states in one process see each other too.
  bool alive = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return alive;
}

bool owner_alive(vorn_State& state, Connection& connection, std::string const& owner) {
  // The cheap answers come first: the state itself, then a lock file in the same service folder,
  // and the database only for an owner that shows neither. A lease with expires 100 still counts
  // at 99.9 but not at 100.
  if (owner.empty()) return false;
  if (owner == state.owner) return true;
  if (owner_lock_held(state, owner)) return true;
  Statement lease(connection, "SELECT 1 FROM owner_leases WHERE owner = ? AND expires > ?");
  return lease.with(owner, now(state)).step();
}

// A session with remote 0 makes its user present by its row alone; any other counts only while its
// owner's lease runs. One such session is enough.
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
    // Most polls stop here: with a lease of 60 seconds renewed at 100, nothing is written before
    // 130, which leaves half the lease for a late poll.
    if (time - state.lease_renewed < state.lease_seconds / 2) return;
    seconds = state.lease_seconds;
    if (state.session) user = state.session->user_id;
  }
  // A lease still running moves on in one statement of its own, outside the write lock: its row is
  // the device's alone and nothing else is decided on it, so a device's poll never waits behind
  // another session's write. Only a lease taken or taken again decides what contacts hear.
  Statement live(connection, "UPDATE owner_leases SET expires = ? WHERE owner = ? AND expires > ?");
  live.with(time + seconds, state.owner, time).run();
  // No changed row means that no lease of this owner is running, either because it ran out or
  // because there never was one; the transaction below tells the two apart.
  if (connection.changes() > 0) {
    std::lock_guard lock(state.mutex);
    state.lease_renewed = time;
    return;
  }
  WriteTransaction transaction(connection);
  // A device back after its lease ran out (its contacts were told it went away): they hear that it
  // is back. A lease never taken is a sign-in's, which tells them itself.
  if (user) {
    Statement lapsed(connection, "SELECT 1 FROM owner_leases WHERE owner = ? AND expires <= ?");
    // Presence has to be asked before the insert below: once the new lease is in, the device's own
    // session would make the user present and contacts would never hear of the return.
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
  // Set only after the commit, so when the write fails the next call tries again instead of
  // waiting out half a lease.
  state.lease_renewed = time;
}

}  // namespace vorn::detail

using namespace vorn::detail;

namespace {

// The host names the log file and asks for times on the lines through the environment; the
// logger is the process's, so the host's own lines follow it there.
void follow_host_logging() {
  char const* time = std::getenv("VESK_LOG_TIME");
  // Unset, empty and "0" leave the times off; any other text turns them on.
  if (time != nullptr && *time != '\0' && std::string_view(time) != "0") vesk::log::set_time_stamps(true);
  char const* file = std::getenv("PELORIN_LOG_FILE");
  if (file != nullptr && *file != '\0') vesk::log::set_output_file(file);
}

}  // namespace

vorn_State* vorn_new(bool production, std::string const& download_dir, std::string const& persistent_dir,
                     std::string const& non_persistent_dir, bool enable_buffering, uint64_t buffer_limit) {
  // Comes first so that warnings from the set-up below already go where the host wants them.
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
  // A failure here is logged and the state is still returned, so the caller gets a pointer to hand
  // to vorn_free in either case.
  try {
    state->owner = random_hex(16);
    state->device_id = load_device_id(persistent_dir);
  } catch (std::exception const& error) {
    VESK_ERR(state_component, "cannot set the state up: %s", error.what());
  }
  if (char const* url = std::getenv("PELORIN_SERVICE_URL"); url != nullptr && *url != '\0') {
    char const* fingerprint = std::getenv("PELORIN_SERVICE_FINGERPRINT");
    // The back end is handed the state itself, so it is made after the owner, device id and
    // folders have been filled in.
    state->backend = make_network_backend(*state, url, fingerprint != nullptr ? fingerprint : "");
    return state;
  }
  state->backend = make_embedded_backend();
  // The service's database opens at the first call that needs it, on the thread that makes it: the
  // host makes its state on its start path, and a state opening nothing has no work to look after.
  VESK_INFO(state_component, "state on the service at %s (%s), device %s", state->service_dir,
            state->store.kind == StoreAddress::Kind::sqlite ? "SQLite" : "PostgreSQL", state->device_id);
  return state;
}

void vorn_free(vorn_State* state) {
  if (state == nullptr) return;
  // The order matters: close_session still calls the back end, so that is destroyed only
  // afterwards, and the state both of them use goes last. An exception from signing out is logged
  // and the release goes on.
  state->backend->stop(*state);
  try {
    close_session(*state, true);
  } catch (std::exception const& error) {
    VESK_WARN(state_component, "signing out at release failed: %s", error.what());
  }
  // What the back end still posts reads the state's session.
  state->backend.reset();
  if (state->owner_lock_fd >= 0) {
    std::error_code error;
    // Removed while the lock is still held, so nobody finds the file under its name with the lock
    // free while this state is being released.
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
  // Runs even when the work failed, since the report of a lost connection is itself in the queue.
  // By now work has released its lock, so a handler that polls again is not blocked.
  if (state != nullptr) dispatch(*state);
  return status;
}

uint32_t vorn_null() { return 0; }

// This setter and those below differ only in the slot they fill. dispatch reads the slots as it
// fires, so a new handler also gets callbacks that were queued before it was installed.
vorn_Status vorn_critical_callback(vorn_State* state, vorn_CriticalCallback handler) {
  return install(state, &Callbacks::critical, std::move(handler));
}
vorn_Status vorn_connection_callback(vorn_State* state, vorn_ConnectionCallback handler) {
  return install(state, &Callbacks::connection, std::move(handler));
}
vorn_Status vorn_peer_transaction_callback(vorn_State* state, vorn_PeerTransactionCallback handler) {
  return install(state, &Callbacks::peer, std::move(handler));
}
// Takes precedence over the single-report handler: while this one is installed, the other is not
// called.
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
