// Ghosts (people without an account who were sent files or invited), their
// codes, and invitations.

#include "Accounts.h"
#include "Backend.h"
#include "Crypto.h"
#include "Embedded.h"
#include "Service.h"
#include "Transfers.h"
#include "Wire.h"

#include <traxa/Transaction.h>
#include <vesk/log.h>

namespace vorn::detail {

namespace {

constexpr char const* invitations_component = "vorn.Invitations";

// What one inviter sent to the ghost becomes the user's, and the user and the
// inviter become contacts. The rest of the ghost (what others sent, their
// contacts and codes) waits for the person with the address, or for the codes of
// its other inviters. A ghost left with nothing is deleted.
void claim_from_inviter(Connection& connection, uint32_t ghost, uint32_t inviter, uint32_t user, double now) {
  // The ids are gathered, and the query closed at the end of its block, before anything is
  // updated. The updates change `recipient_id`, the very column the query filters on, and would
  // otherwise alter its rows while it is still being stepped.
  std::vector<uint32_t> transfers;
  {
    Statement query(connection, "SELECT id FROM transfers WHERE recipient_id = ? AND sender_id = ?");
    query.with(ghost, inviter);
    while (query.step()) transfers.push_back(query.u32(0));
  }
  for (uint32_t transfer : transfers) {
    // Only a transfer in `ghost_uploaded` moves to `waiting_accept` and loses its `status_info`;
    // in any other status it keeps both. The second CASE still sees the old status, because SQL
    // evaluates every right-hand side against the row as it was.
    Statement(
        connection,
        "UPDATE transfers SET recipient_id = ?, mtime = ?, status = CASE WHEN status = ? THEN ? "
        "ELSE status END, status_info = CASE WHEN status = ? THEN NULL ELSE status_info END WHERE id = ?")
        .with(user, now, static_cast<int>(pelorin::kestrums::Transaction::ghost_uploaded),
              static_cast<int>(pelorin::kestrums::Transaction::waiting_accept),
              static_cast<int>(pelorin::kestrums::Transaction::ghost_uploaded), transfer)
        .run();
    emit(connection, inviter, EventKind::peer, transfer, "", now);
    emit(connection, user, EventKind::peer, transfer, "", now);
  }
  // For inviter 0 the contact and favorite steps are skipped, while the transfers above and the
  // code below are still handled.
  if (inviter != 0) {
    add_contact(connection, user, inviter, now);
    // Removes the pair in both directions. The numbered placeholders let two bound values fill
    // four places.
    Statement(
        connection,
        "DELETE FROM contacts WHERE (user_id = ?1 AND contact_id = ?2) OR (user_id = ?2 AND contact_id = ?1)")
        .with(inviter, ghost)
        .run();
    emit(connection, inviter, EventKind::deleted_swagger, ghost, "", now);
    Statement(connection, "DELETE FROM favorites WHERE user_id = ? AND favorite_id = ?")
        .with(inviter, ghost)
        .run();
    // `changes()` speaks of the latest statement, so this must directly follow the DELETE; another
    // write in between would replace the count.
    if (connection.changes() > 0) emit(connection, inviter, EventKind::deleted_favorite, ghost, "", now);
  }
  // This is what makes a code work once: the lookup in `use_ghost_code` no longer finds it.
  Statement(connection, "DELETE FROM ghost_codes WHERE ghost_id = ? AND inviter_id = ?")
      .with(ghost, inviter)
      .run();
  // Has to run after the deletions above, since it asks what they left. With a ghost invited by
  // users 3 and 5, the claim from 3 leaves the code of 5, so the ghost stays; once 5's is claimed
  // too, and no contact or transfer remains, it goes.
  Statement left(connection,
                 "SELECT EXISTS (SELECT 1 FROM ghost_codes WHERE ghost_id = ?1) OR "
                 "EXISTS (SELECT 1 FROM contacts WHERE user_id = ?1 OR contact_id = ?1) OR "
                 "EXISTS (SELECT 1 FROM transfers WHERE recipient_id = ?1)");
  left.with(ghost).step();
  bool const remains = left.i64(0) != 0;
  left.reset();
  // Only a flag is set and the row stays, so `invited_by` can still be read below.
  if (!remains) Statement(connection, "UPDATE users SET deleted = 1 WHERE id = ?").with(ghost).run();
  Statement invited(connection, "SELECT invited_by FROM users WHERE id = ?");
  // Only the inviter on whose behalf the ghost was first made gets this event; later inviters have
  // codes but are not in `invited_by`.
  if (invited.with(ghost).step() && !invited.is_null(0) && invited.u32(0) == inviter)
    emit(connection, inviter, EventKind::account, 0, "", now);
}

// The lambda captures by value because it is queued and may run after the caller's strings are
// gone. The callback is optional, hence the test before calling it.
void report_code(vorn_State& state, std::string const& code, bool success, std::string const& reason) {
  queue(state, [=](Callbacks const& h) {
    if (h.ghost_code_used) h.ghost_code_used(code, success, reason);
  });
}

}  // namespace

// Keeps one code for each pair of ghost and inviter: asking again returns the first one. Looking
// and inserting are two steps, so the caller should hold a write transaction, or two callers could
// both find nothing.
std::string ghost_code_for(Connection& connection, uint32_t ghost, uint32_t inviter, double now) {
  {
    Statement existing(connection, "SELECT code FROM ghost_codes WHERE ghost_id = ? AND inviter_id = ?");
    if (existing.with(ghost, inviter).step()) return existing.text(0);
  }
  std::string const code = random_code(10);
  Statement(connection, "INSERT INTO ghost_codes (code, ghost_id, inviter_id, created) VALUES (?, ?, ?, ?)")
      .with(code, ghost, inviter, now)
      .run();
  return code;
}

std::optional<uint32_t> find_or_make_ghost(Connection& connection, uint32_t inviter, std::string const& email,
                                           std::string const& phone, double now) {
  // The email wins when both are given; the phone is looked up only when the email is empty.
  Statement existing(connection,
                     email.empty()
                         ? StatementText("SELECT id, ghost FROM users WHERE phone = ? AND deleted = 0")
                         : StatementText("SELECT id, ghost FROM users WHERE email = ? AND deleted = 0"));
  if (existing.with(email.empty() ? phone : email).step()) {
    // The address belongs to a full account, not a ghost. `plain_invite_contact` reports this as
    // email_registered.
    if (!existing.i64(1)) return std::nullopt;
    uint32_t const ghost = existing.u32(0);
    existing.reset();
    // A known ghost still gets a code and a contact for this inviter, while its `invited_by` stays
    // with the first one.
    ghost_code_for(connection, ghost, inviter, now);
    add_contact(connection, inviter, ghost, now);
    return ghost;
  }
  // An empty email or phone is stored as NULL, not as an empty string. The address doubles as the
  // full name, and `invite_method` is 0 for an email and 2 for a phone.
  Statement(connection,
            "INSERT INTO users (meta_id, email, phone, fullname, ghost, invited_by, invite_method, "
            "confirmed, created) VALUES (?, ?, ?, ?, 1, ?, ?, 0, ?)")
      .with(random_hex(12), email.empty() ? std::optional<std::string>{} : std::optional<std::string>{email},
            phone.empty() ? std::optional<std::string>{} : std::optional<std::string>{phone},
            email.empty() ? phone : email, inviter, email.empty() ? 2 : 0, now)
      .run();
  // Read before `ghost_code_for`, whose own insert would change the last id.
  auto const ghost = static_cast<uint32_t>(connection.last_insert_id());
  ghost_code_for(connection, ghost, inviter, now);
  add_contact(connection, inviter, ghost, now);
  emit(connection, inviter, EventKind::account, 0, "", now);
  return ghost;
}

}  // namespace vorn::detail

using namespace vorn::detail;

vorn_Status vorn::embedded::use_ghost_code(vorn_State* state, std::string const& code, bool was_link) {
  return run(state, "vorn_use_ghost_code", [&] {
    // Looked at by hand rather than through `require_session`, so that a missing session also
    // reaches the `ghost_code_used` callback.
    std::optional<Session> session;
    {
      std::lock_guard lock(state->mutex);
      session = state->session;
    }
    if (!session) {
      report_code(*state, code, false, "not signed in");
      return vorn::status::not_signed_in;
    }
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    // Checked again within the transaction, as the copy above was taken before it began.
    require_session(*state, *connection);
    Statement query(*connection,
                    "SELECT ghost_codes.ghost_id, ghost_codes.inviter_id FROM ghost_codes JOIN users "
                    "ON users.id = ghost_codes.ghost_id WHERE code = ? AND ghost = 1 AND deleted = 0");
    // An empty code is refused without a query. A used code was deleted when claimed, so it looks
    // the same as one that never existed.
    if (code.empty() || !query.with(code).step()) {
      report_code(*state, code, false, "unknown or used code");
      return vorn::status::not_found;
    }
    uint32_t const ghost = query.u32(0);
    uint32_t const inviter = query.u32(1);
    query.reset();
    // Claiming from oneself would make the user the recipient of their own transfers and their own
    // contact.
    if (inviter == session->user_id) {
      report_code(*state, code, false, "the user's own code");
      return vorn::status::not_permitted;
    }
    claim_from_inviter(*connection, ghost, inviter, session->user_id, now(*state));
    // Committed before the success is logged and reported, so the callback does not announce a
    // claim that failed to be stored.
    transaction.commit();
    VESK_INFO(invitations_component, "user %d took what user %d sent to ghost %d (from a %s)",
              session->user_id, inviter, ghost, was_link ? "link" : "code");
    report_code(*state, code, true, "");
    return vorn::status::success;
  });
}

// Asks for no session, so a code can be checked before signing in. The inviter's own code also
// counts as existing, though `use_ghost_code` would refuse it.
vorn_Status vorn::embedded::check_ghost_code(vorn_State* state, std::string const& code, bool& exists) {
  return run(state, "vorn_check_ghost_code", [&] {
    auto connection = database(*state);
    Statement query(*connection,
                    "SELECT 1 FROM ghost_codes JOIN users ON users.id = ghost_codes.ghost_id "
                    "WHERE code = ? AND ghost = 1 AND deleted = 0");
    exists = !code.empty() && query.with(code).step();
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::plain_invite_contact(vorn_State* state, std::string const& contact,
                                                 surface::vorn::PlainInvitation& invitation) {
  return run(state, "vorn_plain_invite_contact", [&] {
    auto session = require_session(*state);
    std::string email = normalize_email(contact);
    std::string phone;
    // What is not an email is tried as a phone number. The email is cleared so that
    // `find_or_make_ghost` takes its phone branch.
    if (!is_email(email)) {
      email.clear();
      phone = normalize_phone(contact);
      if (phone.empty()) return vorn::status::invalid_argument;
    }
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    auto ghost = find_or_make_ghost(*connection, session.user_id, email, phone, now(*state));
    if (!ghost) return vorn::status::email_registered;
    // Returns the code that `find_or_make_ghost` has just found or made, not a second one.
    std::string const code = ghost_code_for(*connection, *ghost, session.user_id, now(*state));
    Statement query(*connection, "SELECT meta_id FROM users WHERE id = ?");
    query.with(*ghost).step();
    surface::vorn::PlainInvitation made{query.text(0), code, ghost_url(code)};
    query.reset();
    transaction.commit();
    // Set only after the commit, so a failure there leaves the caller's value untouched.
    invitation = made;
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::send_invite(vorn_State* state, std::string const& recipient,
                                        std::string const& message, std::string const& ghost_code,
                                        std::string const& type, bool user_cancel) {
  return run(state, "vorn_send_invite", [&] {
    auto session = require_session(*state);
    if (recipient.empty() || message.empty() || ghost_code.empty() || type.empty())
      return vorn::status::invalid_argument;
    // The sizes are in bytes, and the limits themselves are allowed: a recipient of 1024 bytes
    // passes, one of 1025 does not.
    if (message.size() > message_limit || recipient.size() > 1024 || type.size() > 64)
      return vorn::status::too_large;
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    // Only the inviter's own code: it is what the invitation hands over.
    Statement code(*connection, "SELECT 1 FROM ghost_codes WHERE code = ? AND inviter_id = ?");
    // Someone else's code gives the same not_found as an unknown one.
    if (!code.with(ghost_code, session.user_id).step()) return vorn::status::not_found;
    code.reset();
    Statement(*connection,
              "INSERT INTO invitations (inviter, recipient, message, ghost_code, type, user_cancel, created) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .with(session.user_id, recipient, message, ghost_code, type, user_cancel, now(*state))
        .run();
    transaction.commit();
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::performed_social_post(vorn_State* state, std::string const& medium) {
  return run(state, "vorn_performed_social_post", [&] {
    auto session = require_session(*state);
    // Lowered first, so "Facebook" and "facebook" count alike. The name only selects one of two
    // fixed statements and never becomes part of the SQL.
    std::string const name = lower(medium);
    std::optional<StatementText> sql;
    if (name == "facebook")
      sql = StatementText("UPDATE users SET facebook_posts = facebook_posts + 1 WHERE id = ?");
    else if (name == "twitter")
      sql = StatementText("UPDATE users SET twitter_posts = twitter_posts + 1 WHERE id = ?");
    else
      return vorn::status::invalid_argument;
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    Statement(*connection, *sql).with(session.user_id).run();
    emit(*connection, session.user_id, EventKind::account, 0, "", now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}
