// A session's end, and a session taken over by the state the network service keeps for a device.

#include "Backend.h"
#include "Crypto.h"
#include "DirectBroker.h"
#include "Service.h"

#include <vesk/log.h>

namespace vorn::detail {

namespace {

// Closing takes the session out of the state under its mutex and hands it to the back end, which
// does its part after the lock is released. The other two work on the service's database: one
// deletes a session's row and tells contacts, the other fills a state from such a row. Rows are
// found by the SHA-256 digest of the session id, so the id itself is not what the queries carry.
constexpr char const* sessions_component = "vorn.Accounts";

}  // namespace

void close_session(vorn_State& state, bool notify_service) {
  // What the session still has to tell its service is told while the service still knows it.
  if (notify_service) state.backend->flush(state);
  std::optional<Session> session;
  {
    std::lock_guard lock(state.mutex);
    // The swap leaves the state signed out, while the local copy still tells the back end which
    // session ended; it stays empty when nobody was signed in.
    session.swap(state.session);
    forget_progress(state);
    state.pending.clear();
    state.reported_connected = false;
  }
  state.backend->end_session(state, session, notify_service);
}

void end_stored_session(vorn_State& state, Session const& session) {
  try {
    auto connection = database(state);
    WriteTransaction transaction(*connection);
    Statement(*connection, "DELETE FROM sessions WHERE id = ?").with(session.digest).run();
    forget_endpoints(*connection);
    double const time = now(state);
    // Asked after the DELETE in the same transaction, so the ended session no longer counts and
    // contacts hear only when nothing else keeps the user present.
    if (!user_present(*connection, session.user_id, time))
      emit_to_contacts(*connection, session.user_id, EventKind::user_status, session.user_id, time);
    transaction.commit();
    VESK_INFO(sessions_component, "user %d signed out", session.user_id);
  } catch (std::exception const& error) {
    VESK_WARN(sessions_component, "the service did not hear of the sign-out: %s", error.what());
  }
}

vorn_Status adopt_session(vorn_State& state, Connection& connection, std::string const& id,
                          int64_t last_seq) {
  std::string device_id;
  {
    std::lock_guard lock(state.mutex);
    device_id = state.device_id;
  }
  Session session;
  session.id = id;
  session.digest = sha256_hex(id);
  session.last_seq = std::max<int64_t>(last_seq, 0);
  std::string owner;
  {
    ReadTransaction read(connection);
    Statement row(connection,
                  "SELECT s.user_id, s.device_id, s.owner, s.remote, u.meta_id FROM sessions s "
                  "JOIN users u ON u.id = s.user_id WHERE s.id = ?");
    // A row of another device, or one with remote 0, is answered like a missing row, before the
    // state is touched.
    if (!row.with(session.digest).step() || row.text(1) != device_id || row.i64(3) == 0)
      return vorn::status::session_ended;
    session.user_id = row.u32(0);
    owner = row.text(2);
    session.meta_id = row.text(4);
  }
  std::lock_guard lock(state.mutex);
  state.owner = owner;
  state.session = session;
  forget_progress(state);
  state.pending.clear();
  state.reported_connected = true;
  return vorn::status::success;
}

}  // namespace vorn::detail
