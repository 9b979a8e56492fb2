// Direct delivery as the service brokers it (DirectBroker.h).

#include "DirectBroker.h"

#include "Transfers.h"

namespace vorn::detail {

bool data_moves(int32_t status) {
  return status == Status::waiting_data || status == Status::connecting || status == Status::transferring;
}

bool direct_pair_present(Connection& connection, uint32_t id, double now) {
  // Asked at every step of a transfer through the service: a sender's device that registered no
  // listener (direct delivery off) is told by a look-up of one index, where the whole question
  // below costs PostgreSQL several times as much to plan.
  Statement registered(connection,
                       "SELECT 1 FROM transfers t JOIN direct_endpoints e ON e.user_id = t.sender_id AND "
                       "e.device_id = t.sender_device WHERE t.id = ?");
  if (!registered.with(id).step()) return false;
  registered.reset();
  Statement row(
      connection,
      "SELECT 1 FROM transfers t WHERE t.id = ?1 AND EXISTS (SELECT 1 FROM direct_endpoints e JOIN "
      "sessions s ON s.id = e.session_id JOIN owner_leases l ON l.owner = s.owner WHERE e.user_id = "
      "t.sender_id AND e.device_id = t.sender_device AND l.expires > ?2) AND EXISTS (SELECT 1 FROM "
      "direct_endpoints e JOIN sessions s ON s.id = e.session_id JOIN owner_leases l ON l.owner = "
      "s.owner WHERE e.user_id = t.recipient_id AND l.expires > ?2)");
  return row.with(id, now).step();
}

bool direct_round_open(Connection& connection, uint32_t id, int64_t round) {
  Statement row(connection, "SELECT 1 FROM transfers WHERE id = ? AND direct_state = ? AND direct_round = ?");
  return row.with(id, static_cast<int>(direct_brokered), round).step();
}

void end_direct_round(Connection& connection, uint32_t id, int32_t status) {
  if (status != Status::paused && !pelorin::kestrums::is_final(status)) return;
  Statement(connection,
            "UPDATE transfers SET direct_state = ?, direct_secret = NULL, direct_ready = 0 "
            "WHERE id = ? AND direct_state = ?")
      .with(static_cast<int>(direct_open), id, static_cast<int>(direct_brokered))
      .run();
}

void forget_endpoints(Connection& connection) {
  Statement(connection, "DELETE FROM direct_endpoints WHERE session_id NOT IN (SELECT id FROM sessions)")
      .run();
}

void forget_device_endpoints(Connection& connection, uint32_t user, std::string const& device_id) {
  Statement(connection, "DELETE FROM direct_endpoints WHERE user_id = ? AND device_id = ?")
      .with(user, device_id)
      .run();
}

}  // namespace vorn::detail
