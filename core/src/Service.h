#pragma once

// The inside of the embedded service: the state a vorn_State holds, and the
// helpers its parts share.

#include "Crypto.h"
#include "Database.h"
#include "Progress.h"

#include <vorn/testing.h>
#include <vorn/vorn.h>

#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace vorn::detail {

struct Session {
  uint32_t user_id = 0;
  std::string id;        // the session id; never logged nor stored
  std::string digest;    // what the service keeps of it (SHA-256)
  std::string meta_id;   // the user's server id
  int64_t last_seq = 0;  // the last event this state has read
};

struct Callbacks {
  vorn_CriticalCallback critical;
  vorn_ConnectionCallback connection;
  vorn_PeerTransactionCallback peer;
  vorn_PeerTransactionsCallback peers;
  vorn_LinkCallback link;
  vorn_UpdateUserCallback user;
  vorn_UserStatusCallback user_status;
  vorn_DeletedFavoriteCallback deleted_favorite;
  vorn_DeletedSwaggerCallback deleted_swagger;
  vorn_AvatarAvailableCallback avatar;
  vorn_GhostCodeUsedCallback ghost_code_used;
  vorn_ContactJoinedCallback contact_joined;
  vorn_ExternalAccountsChangedCallback external_accounts;
  vorn_AccountChangedCallback account;
  vorn_WakeUpCallback wake_up;  // called outside the poll (wake_up())
};

// A callback waiting for the poll to fire it: a peer-transfer report, which may join a burst of
// them, or any other call.
struct PendingCallback {
  PendingCallback() = default;
  PendingCallback(std::function<void(Callbacks const&)> fire) : fire(std::move(fire)) {}
  explicit PendingCallback(surface::vorn::PeerTransaction report) : peer(std::move(report)) {}

  std::function<void(Callbacks const&)> fire;
  std::optional<surface::vorn::PeerTransaction> peer;
};

// Who is looking: records are written from this user's and device's side.
struct Viewer {
  uint32_t user_id = 0;
  std::string device_id;
  std::string blob_dir;
  std::string public_url;  // the state's (vorn_State::public_url)
  double now = 0;          // service time when the viewer looks (presence is read against it)
};

enum class EventKind : int {
  peer = 1,
  link = 2,
  user = 3,
  user_status = 4,
  deleted_favorite = 5,
  deleted_swagger = 6,
  avatar = 7,
  ghost_code_used = 8,
  contact_joined = 9,
  external_accounts = 10,
  account = 11,
  session_end = 12,
};

// A place in the clean-up index (transfers_cleanup: cleaned, status, then the id).
struct CleanUpPlace {
  int32_t cleaned = -1;
  int32_t status = -1;
  int64_t id = -1;
};

// A full pass of the poll that left nothing to do: no event unread, no transfer to move, clean up or
// follow. Until the database's version on that connection moves on, or the session or its progress
// table changes, a pass would find what that one found.
struct QuietPoll {
  uint64_t connection = 0;
  Connection::Version version;
  std::string session;
  uint64_t progress_generation = 0;
  bool operator==(QuietPoll const&) const = default;
};

class Backend;

struct Proxy {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
};

}  // namespace vorn::detail

struct vorn_State {
  // Fixed at creation.
  bool production = false;
  std::string persistent_dir;
  std::string non_persistent_dir;
  std::string service_dir;
  std::string blob_dir;
  // Where the records live: service.db in the service folder, or a PostgreSQL database
  // (PELORIN_SERVICE_DATABASE, a libpq connection string); the payloads stay in blob_dir either way.
  vorn::detail::StoreAddress store;
  std::string owner;  // this state's id in the service, for the liveness of its work
  int owner_lock_fd = -1;
  // A state the network service keeps for a device on another machine (vorn/service.h): that
  // device moves the data and keeps its temporaries, so this state touches no file of it. It is
  // alive while its lease lasts (renewed by the device's requests), not by a lock file, and its
  // session is not ended when it goes.
  bool hosted = false;
  // A hosted state's network service, "https://host[:port]": its links are web pages,
  // "<public_url>/l/<hash>". Empty in the embedded service, whose links are file:// URLs.
  std::string public_url;
  // Where the rules run: here, on the store, or on a service on another machine (Backend.h).
  std::shared_ptr<vorn::detail::Backend> backend;
  double lease_seconds = 30;
  double lease_renewed = 0;  // mutex: when the lease was last renewed
  bool buffering = true;

  // Everything below is guarded by `mutex`, which is never held while a
  // callback runs.
  mutable std::mutex mutex;
  std::string download_dir;
  bool download_fallback = false;
  bool direct_delivery = false;  // network mode: transfers may go straight between two devices
  uint64_t buffer_limit = 0;     // the largest transfer copied ahead of acceptance
  std::string device_id;
  // The clean-up of ended transfers reads them in batches in the clean-up index's order: the next
  // one starts after this place. Rows left for other devices do not hold back the rest.
  vorn::detail::CleanUpPlace cleanup_after;
  std::shared_ptr<vorn::detail::Database> database;
  vorn::detail::Callbacks callbacks;
  std::optional<vorn::detail::Session> session;
  std::deque<vorn::detail::PendingCallback> pending;
  bool dispatching = false;
  std::atomic<uint64_t> polls{0};  // vorn_poll calls (vorn::testing::polls)
  std::map<std::string, vorn_Status> failures;
  std::map<int, vorn::detail::Proxy> proxies;
  std::chrono::milliseconds clock_offset{0};  // the testing clock: the service's and the retries'
  uint64_t chunk = 8 * 1024 * 1024;
  unsigned chunks_per_poll = 0;
  bool link_delivery = true;
  bool reachable = true;  // the network, as the program reports it
  vorn::testing::Connection connection = vorn::testing::Connection::connected;
  bool reported_connected = false;  // what the connection callback said last
  double last_sweep = 0;
  vorn::testing::FacebookVerifier facebook_verifier;

  // One thread at a time moves data and reads events.
  std::mutex work_mutex;
  // A hosted state's upload step under way (HostedMover.h, UploadReceipt): taken without waiting.
  std::mutex upload_mutex;
  // Guarded by work_mutex: per transfer, the first entry that may still need
  // work on this side; everything before it is done.
  std::map<uint32_t, int64_t> upload_cursor;
  std::map<uint32_t, int64_t> download_cursor;
  // The progress of the session's transfers, written by the poll (under
  // work_mutex) and read from any thread. A sign-in or sign-out moves the
  // generation on and takes the values away from readers; a poll that filled
  // the table for the current generation hands them back.
  vorn::detail::ProgressTable progress;
  std::atomic<uint64_t> progress_generation{0};
  vorn_ProgressView progress_view;     // values: the table's, once a poll filled it for the generation
  uint64_t progress_seen = 0;          // work_mutex: the generation the table holds
  std::set<uint32_t> progress_active;  // work_mutex: transfers in progress at the last poll
  // Hosted states only: the values the passes wrote since the device last took them
  // (progress_changes_mutex, so that a device's poll takes them while another of its requests works).
  std::mutex progress_changes_mutex;
  std::vector<std::pair<uint32_t, float>> progress_changes;
  uint32_t progress_newest = 0;  // work_mutex: the newest transfer read
  // Hosted states only: the digests of the files a device uploads, taken as the service stores them.
  vorn::detail::RunningDigests stored_digests;
  std::optional<vorn::detail::QuietPoll> quiet_poll;  // work_mutex: the last pass that found nothing to do
  // Set by anyone: the next pass reads the database whole (forgets quiet_poll), without its setter
  // waiting for the work under way.
  std::atomic<bool> full_pass_wanted{false};
  // The peer and link records of the session as the poll last read them, for the by-id reads
  // (records_mutex). A sign-in or sign-out empties them; records_epoch moves on with every store,
  // so a by-id read that missed and asked the database keeps its answer only when nothing was
  // stored meanwhile (the poll's copy is never replaced by an older one).
  std::shared_mutex records_mutex;
  std::unordered_map<uint32_t, surface::vorn::PeerTransaction> peer_records;
  std::unordered_map<uint32_t, surface::vorn::LinkTransaction> link_records;
  uint64_t records_epoch = 0;
  // Whether the tests scripted a failure (failures is not empty), readable without the lock.
  std::atomic<bool> scripted_failures{false};
};

namespace vorn::detail {

// Service time: the system clock plus the testing offset, in seconds since 1970.
double now(vorn_State& state);
// The steady clock plus the same offset: what the retries' waits are measured on.
std::chrono::steady_clock::time_point steady_now(vorn_State& state);

// The service database, opened on first use; throws Failure (-14, -888).
Database::Lease database(vorn_State& state);
// The session, or Failure(not_signed_in).
Session require_session(vorn_State& state);
// The same, and checked against the service inside the transaction the call
// acts in: Failure(session_ended) when the service has ended it.
Session require_session(vorn_State& state, Connection& connection);

Viewer viewer(vorn_State& state, Session const& session);

// Queues a callback invocation for the next poll. `fire` receives the handlers
// as they are when it runs.
void queue(vorn_State& state, std::function<void(Callbacks const&)> fire);
// Queues a peer-transfer report.
void queue_peer(vorn_State& state, surface::vorn::PeerTransaction report);
void queue_connection(vorn_State& state, bool connected, bool still_trying, std::string const& error);
// Tells the state's wake-up handler, if any, that something waits for the next poll. Any thread;
// takes the state's mutex only to read the handler.
void wake_up(vorn_State& state);
// The external-accounts callback with its own copy of the list.
std::function<void(Callbacks const&)> report_external_accounts(
    std::vector<pelorin::kestrums::meta::ExternalAccount> const& accounts);

// Runs the body of an interface call: a failure scripted by the tests first,
// then the body; Failure and other exceptions become statuses.
vorn_Status run(vorn_State* state, char const* function, std::function<vorn_Status()> const& body);
std::optional<vorn_Status> take_failure(vorn_State& state, char const* function);
void log_failure(char const* function, std::exception const& error);

// The same for calls that answer a value: `fallback` on any failure.
template <typename T>
T run_value(vorn_State* state, char const* function, T fallback, std::function<T()> const& body) {
  if (state == nullptr || take_failure(*state, function)) return fallback;
  try {
    return body();
  } catch (std::exception const& error) {
    log_failure(function, error);
    return fallback;
  }
}

void emit(Connection& connection, uint32_t user, EventKind kind, int64_t ref, std::string const& data,
          double now);
void emit_to_contacts(Connection& connection, uint32_t user, EventKind kind, int64_t ref, double now);
// On PostgreSQL, a wake-up for the connected devices of the user (emit makes one), or of both sides of
// a transfer whose data moved: a NOTIFY on `wake_channel`, delivered at the transaction's commit to
// every service process on the database. Its payload is the user id, followed by " progress" for
// data that moved. Nothing on SQLite, whose states read the database at every poll.
inline constexpr char const* wake_channel = "pelorin_wake";
void wake_user(Connection& connection, uint32_t user);
void wake_for_progress(Connection& connection, uint32_t transfer);

// Records from a viewer's side (Users.cpp, Transfers.cpp).
std::optional<surface::vorn::User> load_user(Connection& connection, Viewer const& viewer, uint32_t id);
std::optional<surface::vorn::PeerTransaction> load_peer(Connection& connection, Viewer const& viewer,
                                                        uint32_t id);
std::optional<surface::vorn::LinkTransaction> load_link(Connection& connection, Viewer const& viewer,
                                                        uint32_t id);
pelorin::kestrums::meta::Account load_account(Connection& connection, uint32_t user, double now);
std::vector<pelorin::kestrums::meta::ExternalAccount> load_external_accounts(Connection& connection,
                                                                             uint32_t user);

// Makes two users each other's contacts; each hears of the new one.
void add_contact(Connection& connection, uint32_t a, uint32_t b, double now);

// The ghost for an e-mail address or phone number (normalized), made when there
// is none; nullopt when the address belongs to an account.
// The inviter's own code for the ghost, made on first use. Inside a write transaction.
std::string ghost_code_for(Connection& connection, uint32_t ghost, uint32_t inviter, double now);
std::optional<uint32_t> find_or_make_ghost(Connection& connection, uint32_t inviter, std::string const& email,
                                           std::string const& phone, double now);

// Sign-in steps shared by the ways of signing in (Accounts.cpp).
vorn_Status open_session(vorn_State& state, Connection& connection, uint32_t user,
                         vorn_OptionalText const& device_model, vorn_OptionalText const& device_name);
void close_session(vorn_State& state, bool notify_service);
// The store's side of a session that ends: it is removed, and the user's contacts hear that the
// user has gone when no other session of the user remains.
void end_stored_session(vorn_State& state, Session const& session);
// The poll's work on the store for the session: callbacks, data to move, the clean-up (State.cpp).
// False when the session ended.
bool local_pass(vorn_State& state, Session const& session);
// What no state looks after once its owner has gone, removed: sessions of states that have gone,
// their lock files, old leases, events and web-login tokens, direct endpoints of ended sessions.
void sweep(vorn_State& state, Connection& connection);
// A transfer's progress read from the store (Transfers.cpp).
float stored_progress(vorn_State& state, uint32_t id);

// Whether a state on this machine holds the lock file of the owner `owner`.
bool owner_lock_held(vorn_State& state, std::string const& owner);
// Whether the state that owns this id still runs: it holds its lock file on this machine, or its
// lease (a hosted state's) has not run out.
bool owner_alive(vorn_State& state, Connection& connection, std::string const& owner);
// A hosted state's lease, renewed when less than half of it is left; a device back after its lease
// lapsed is announced to its user's contacts as present again. Throws Failure.
void renew_lease(vorn_State& state, Connection& connection);
// Whether a user is present at `now`: signed in on a device whose state still runs. A state on this
// machine is present while its session lasts (the sweep ends the sessions of states that have
// gone); a device on another machine only while its lease lasts, so a device whose connection is
// gone shows as away once its lease runs out, although its session stays.
bool user_present(Connection& connection, uint32_t user, double now);
// A hosted state takes over the session `id` of its device, as a state that signed in: -101 when
// the service has no such session or it is another device's. Throws Failure.
vorn_Status adopt_session(vorn_State& state, Connection& connection, std::string const& id, int64_t last_seq);

// Reads the progress of the session's transfers into the state's table (under
// work_mutex).
// True when a transfer of the session is still in progress.
bool refresh_progress(vorn_State& state, Connection& connection, Session const& session);
// Sign-in and sign-out (under the state's mutex): the table no longer holds the session's
// progress, nor the records the session's records.
void forget_progress(vorn_State& state);

// The records kept for the by-id reads. kept_*: the record the last poll read, if any. A read that
// asks the database takes records_epoch() first and hands its answer to keep_record().
std::optional<surface::vorn::PeerTransaction> kept_peer(vorn_State& state, uint32_t id);
std::optional<surface::vorn::LinkTransaction> kept_link(vorn_State& state, uint32_t id);
uint64_t records_epoch(vorn_State& state);
void keep_record(vorn_State& state, uint64_t epoch, surface::vorn::PeerTransaction const& record);
void keep_record(vorn_State& state, uint64_t epoch, surface::vorn::LinkTransaction const& record);
// After this state changed a transfer: the next by-id read asks the database.
void forget_record(vorn_State& state, uint32_t id);

// A by-id read of a peer or link record (`function` names the call): a view asks for its transfers
// again and again, so what the last poll read comes from memory; otherwise the database answers,
// and its answer is kept.
template <typename Record>
vorn_Status record_by_id(vorn_State* state, char const* function, uint32_t id, Record& out,
                         std::optional<Record> (*kept)(vorn_State&, uint32_t),
                         std::optional<Record> (*load)(Connection&, Viewer const&, uint32_t)) {
  if (state != nullptr) {
    if (auto record = kept(*state, id)) {
      out = std::move(*record);
      return vorn::status::success;
    }
  }
  return run(state, function, [&] {
    // Taken before the session: a sign-in or sign-out after it moves the epoch on.
    uint64_t const epoch = records_epoch(*state);
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    auto record = load(*connection, viewer(*state, session), id);
    if (!record) return vorn::status::not_found;
    keep_record(*state, epoch, *record);
    out = *record;
    return vorn::status::success;
  });
}

// The transfer work of one poll (Mover.cpp), on the poll's connection: moves
// data within the poll's budget and settles transfers whose worker has gone. True when a transfer
// may still need work of this state (the next poll looks again).
bool move_data(vorn_State& state, Connection& connection, Session const& session);

// One metric event of a user (0: nobody signed in), its data as JSON text (Reports.cpp).
void insert_metric(Connection& connection, uint32_t user, std::string const& event, std::string const& method,
                   std::string const& data, double time);
// A metric event as the program reports it, checked and stored (Reports.cpp).
vorn_Status store_metric(vorn_State& state, std::string const& event, std::string const& method,
                         boost::json::object const& data);
// A report with its files, stored.
vorn_Status store_report(vorn_State& state, std::string const& kind, std::string const& user,
                         std::string const& message,
                         std::vector<std::pair<std::string, std::string>> const& files);
// A report as a device sends it, its kind ("crash", "crash+current", "user") and sizes checked,
// stored with its files (Reports.cpp).
vorn_Status store_checked_report(vorn_State& state, std::string const& kind, std::string const& user,
                                 std::string const& message,
                                 std::vector<std::pair<std::string, std::string>> const& files);

// Text checks shared by accounts and transfers.
std::string normalize_email(std::string const& text);  // trimmed, lower case
bool is_email(std::string const& normalized);
std::string normalize_phone(std::string const& text);  // "+" and digits; "" when not a number
std::string ghost_url(std::string const& code);

}  // namespace vorn::detail
