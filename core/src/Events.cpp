// The events a user's devices read, and the wake-ups that tell other service processes on the
// same store that they are there.

#include "Accounts.h"
#include "Service.h"

namespace vorn::detail {

void emit_to_contacts(Connection& connection, uint32_t user, EventKind kind, int64_t ref, double now) {
  // Only contacts signed in somewhere: a session reads the events after the newest one at its
  // sign-in, so an event for a contact without one is never read. Written for every contact, a
  // user with thousands of them added that many rows at each sign-in and sign-out, kept a day, and
  // each start of the program signed in and out slower than the one before.
  std::vector<uint32_t> contacts;
  {
    Statement query(connection,
                    "SELECT contact_id FROM contacts WHERE user_id = ? "
                    "AND EXISTS (SELECT 1 FROM sessions WHERE sessions.user_id = contacts.contact_id)");
    query.with(user);
    while (query.step()) contacts.push_back(query.u32(0));
  }
  for (uint32_t contact : contacts) emit(connection, contact, kind, ref, "", now);
}

void emit(Connection& connection, uint32_t user, EventKind kind, int64_t ref, std::string const& data,
          double now) {
  Statement(connection, "INSERT INTO events (user_id, kind, ref, data, created) VALUES (?, ?, ?, ?, ?)")
      .with(user, static_cast<int>(kind), ref, data, now)
      .run();
  wake_user(connection, user);
}

void wake_user(Connection& connection, uint32_t user) {
  connection.notify(wake_channel, std::to_string(user));
}

void wake_for_progress(Connection& connection, uint32_t transfer) {
  // Made with every step's record, inside its write transaction: one statement for both sides, so
  // that the write lock is not held over more round trips to the database than the record needs.
  connection.notify_each(wake_channel,
                         "SELECT CAST(party AS TEXT) || ' progress' FROM "
                         "(SELECT sender_id AS party FROM transfers WHERE id = ?1 "
                         "UNION SELECT recipient_id FROM transfers WHERE id = ?1) AS parties WHERE party > 0",
                         transfer);
}

void emit_profile_change(Connection& connection, uint32_t user, double now) {
  emit(connection, user, EventKind::user, user, "", now);
  emit_to_contacts(connection, user, EventKind::user, user, now);
}

}  // namespace vorn::detail
