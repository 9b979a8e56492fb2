// The poll's passes over the store for a session: the events it reads since the last one (the
// callbacks they make, the records they carry), the progress table, the data to move, the sweep.

#include "DirectBroker.h"
#include "Files.h"
#include "Service.h"
#include "Transfers.h"

#include <vesk/log.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace vorn::detail {

namespace {

constexpr char const* poll_component = "vorn.State";
constexpr double sweep_interval = 30;

// True when more events than one read takes were waiting.
bool read_session_events(vorn_State& state, Connection& connection, Session const& session);

constexpr std::size_t events_per_read = 2000;

// Whether readers see the progress table, as a full pass leaves it.
bool progress_handed_back(vorn_State& state) {
  float* const table = state.progress.values();
  return table == nullptr || state.progress_view.values.load(std::memory_order_acquire) == table;
}

}  // namespace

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

namespace {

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
    VESK_INFO(poll_component, "the service ended the session of user %d", session.user_id);
    close_session(state, false);
    queue_connection(state, false, false, "signed out by the service");
    return false;
  }
  // The session's events and the progress come from the database alone: a sweep that finds it as
  // the last pass left it reads neither again (with a long history, the user's indexes).
  bool busy = !unchanged && read_session_events(state, connection, session);
  // A hosted state's device moves its own data, and the service cleans the ended transfers of all
  // devices apart from their passes (vorn::service::Api::release_idle).
  if (!state.hosted) busy = move_data(state, connection, session) || busy;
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

}  // namespace

// The embedded service's share of a poll. False when the service ended the session. Throws
// Failure when the service cannot be reached.
bool local_pass(vorn_State& state, Session const& session) {
  bool const wanted = state.full_pass_wanted.exchange(false);
  if (wanted) state.quiet_poll.reset();
  auto connection = database(state);
  double const time = now(state);
  bool sweep_due = false;
  // A hosted state's service sweeps the records of all devices itself (vorn::service::Api::
  // release_idle), and every pass of it is asked for whole: the pass needs neither the sweep nor
  // the database's version.
  if (!state.hosted) {
    std::lock_guard lock(state.mutex);
    sweep_due = time - state.last_sweep >= sweep_interval;
  }
  // Read before anything else of the pass: whatever is committed later moves it on.
  QuietPoll const seen{connection->serial(),
                       state.hosted && wanted ? Connection::Version{} : connection->version(), session.id,
                       state.progress_generation.load()};
  // A pass with nothing to do finds the same while nothing changed. What changes without the
  // database (a state gone, its temporaries left behind) waits for the sweep's full pass.
  bool const unchanged = state.quiet_poll && progress_handed_back(state) && *state.quiet_poll == seen;
  return !(sweep_due || !unchanged) ||
         full_pass(state, *connection, session, seen, time, sweep_due, unchanged);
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
