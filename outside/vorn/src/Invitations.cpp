// Ghosts (people without an account who were sent files or invited), their
// codes, and invitations.

#include "Accounts.h"
#include "Crypto.h"
#include "Service.h"

#include <traxa/Transaction.h>
#include <vesk/log.h>

namespace vorn::detail {

namespace {

constexpr char const* component = "vorn.Invitations";
constexpr std::size_t message_limit = 64 * 1024;

// Everything of the ghost becomes the user's: what was sent to it, its contacts.
// The ghost itself is deleted.
void merge_ghost(Connection& connection, uint32_t ghost, uint32_t user, double now) {
  // The list is read to its end before any row changes, because the updates below rewrite
  // recipient_id, the column this query filters on.
  std::vector<std::pair<uint32_t, uint32_t>> transfers;
  {
    Statement query(connection, "SELECT id, sender_id FROM transfers WHERE recipient_id = ?");
    query.with(ghost);
    while (query.step()) transfers.emplace_back(query.u32(0), query.u32(1));
  }
  for (auto const& [transfer, sender] : transfers) {
    // Both CASE tests see the status from before the update, so ghost_uploaded becomes
    // waiting_accept and its status_info is cleared in one statement. A transfer in another status
    // keeps both values and only changes its recipient and mtime.
    Statement(
        connection,
        "UPDATE transfers SET recipient_id = ?, mtime = ?, status = CASE WHEN status = ? THEN ? "
        "ELSE status END, status_info = CASE WHEN status = ? THEN NULL ELSE status_info END WHERE id = ?")
        .with(user, now, static_cast<int>(pelorin::kestrums::Transaction::ghost_uploaded),
              static_cast<int>(pelorin::kestrums::Transaction::waiting_accept),
              static_cast<int>(pelorin::kestrums::Transaction::ghost_uploaded), transfer)
        .run();
    emit(connection, sender, EventKind::peer, transfer, "", now);
    emit(connection, user, EventKind::peer, transfer, "", now);
  }
  // Both lists are needed for the events below and must be read before the deletes remove their
  // rows.
  std::vector<uint32_t> contacts, favorited_by;
  {
    Statement query(connection, "SELECT contact_id FROM contacts WHERE user_id = ?");
    query.with(ghost);
    while (query.step()) contacts.push_back(query.u32(0));
    Statement favorites(connection, "SELECT user_id FROM favorites WHERE favorite_id = ?");
    favorites.with(ghost);
    while (favorites.step()) favorited_by.push_back(favorites.u32(0));
  }
  // Each of the ghost's contacts becomes a contact of the user and is told that the ghost is gone.
  for (uint32_t contact : contacts) {
    add_contact(connection, user, contact, now);
    emit(connection, contact, EventKind::deleted_swagger, ghost, "", now);
  }
  // A favorite is not carried over to the user: its owner is notified and the row goes.
  for (uint32_t owner : favorited_by) emit(connection, owner, EventKind::deleted_favorite, ghost, "", now);
  Statement(connection, "DELETE FROM contacts WHERE user_id = ? OR contact_id = ?").with(ghost, ghost).run();
  Statement(connection, "DELETE FROM favorites WHERE favorite_id = ?").with(ghost).run();
  // The row stays, marked deleted, so ids that refer to it still resolve. Clearing ghost_code
  // makes the code single-use, and deleted = 1 hides the row from the lookups by email or phone,
  // which can then make a new ghost for the same address.
  Statement(connection, "UPDATE users SET deleted = 1, ghost_code = NULL WHERE id = ?").with(ghost).run();
  // invited_by may be null, in which case there is no inviter to notify.
  Statement inviter(connection, "SELECT invited_by FROM users WHERE id = ?");
  if (inviter.with(ghost).step() && !inviter.is_null(0))
    emit(connection, inviter.u32(0), EventKind::account, 0, "", now);
}

// The lambda captures copies of the strings, so it does not depend on the caller's references when
// it runs.
void report_code(vorn_State& state, std::string const& code, bool success, std::string const& reason) {
  queue(state, [=](Callbacks const& h) {
    if (h.ghost_code_used) h.ghost_code_used(code, success, reason);
  });
}

}  // namespace

// Returns the ghost's id, or nullopt when the address already belongs to a real account. The
// address is compared as given, so it has to be normalized first, as vorn_plain_invite_contact
// does. That caller also holds a write transaction, which keeps another writer from adding the
// same address between the lookup and the insert.
std::optional<uint32_t> find_or_make_ghost(Connection& connection, uint32_t inviter, std::string const& email,
                                           std::string const& phone, double now) {
  // Email wins when both are given; the phone is searched only when email is empty.
  Statement existing(connection, email.empty()
                                     ? "SELECT id, ghost FROM users WHERE phone = ? AND deleted = 0"
                                     : "SELECT id, ghost FROM users WHERE email = ? AND deleted = 0");
  if (existing.with(email.empty() ? phone : email).step()) {
    if (!existing.i64(1)) return std::nullopt;
    uint32_t const ghost = existing.u32(0);
    // An existing ghost keeps its code and its first inviter; the new inviter only gains a
    // contact.
    add_contact(connection, inviter, ghost, now);
    return ghost;
  }
  std::string const code = random_code(10);
  // The missing one of email and phone is stored as NULL, not as an empty string. Until a real
  // name is known, fullname holds the address itself.
  Statement(connection,
            "INSERT INTO users (meta_id, email, phone, fullname, ghost, ghost_code, invited_by, "
            "invite_method, confirmed, created) VALUES (?, ?, ?, ?, 1, ?, ?, ?, 0, ?)")
      .with(random_hex(12), email.empty() ? std::optional<std::string>{} : std::optional<std::string>{email},
            phone.empty() ? std::optional<std::string>{} : std::optional<std::string>{phone},
            email.empty() ? phone : email, code, inviter, email.empty() ? 2 : 0, now)
      .run();
  // Read before the calls below, since another insert on this connection would change the last id.
  auto const ghost = static_cast<uint32_t>(connection.last_insert_id());
  add_contact(connection, inviter, ghost, now);
  emit(connection, inviter, EventKind::account, 0, "", now);
  return ghost;
}

}  // namespace vorn::detail

using namespace vorn::detail;

vorn_Status vorn_use_ghost_code(vorn_State* state, std::string const& code, bool was_link) {
  return run(state, "vorn_use_ghost_code", [&] {
    // Checked by hand instead of with require_session, so that a missing session is also reported
    // through the callback. The mutex is held only while the session is copied, not during the
    // database work.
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
    // The write lock is taken before the code is looked up, so two users cannot both find it
    // unused. The not_found return below leaves the transaction to its destructor, which rolls it
    // back.
    WriteTransaction transaction(*connection);
    Statement query(*connection, "SELECT id FROM users WHERE ghost_code = ? AND ghost = 1 AND deleted = 0");
    if (code.empty() || !query.with(code).step()) {
      report_code(*state, code, false, "unknown or used code");
      return vorn::status::not_found;
    }
    uint32_t const ghost = query.u32(0);
    merge_ghost(*connection, ghost, session->user_id, now(*state));
    transaction.commit();
    VESK_INFO(component, "ghost %d joined user %d (from a %s)", ghost, session->user_id,
              was_link ? "link" : "code");
    // Reported only after the commit, so success is never announced for a merge that was rolled
    // back.
    report_code(*state, code, true, "");
    return vorn::status::success;
  });
}

vorn_Status vorn_check_ghost_code(vorn_State* state, std::string const& code, bool& exists) {
  return run(state, "vorn_check_ghost_code", [&] {
    auto connection = database(*state);
    Statement query(*connection, "SELECT 1 FROM users WHERE ghost_code = ? AND ghost = 1 AND deleted = 0");
    // Needs no session. An empty code is answered without running the query, and an unknown one is
    // still a successful call with exists set to false.
    exists = !code.empty() && query.with(code).step();
    return vorn::status::success;
  });
}

vorn_Status vorn_plain_invite_contact(vorn_State* state, std::string const& contact,
                                      surface::vorn::PlainInvitation& invitation) {
  return run(state, "vorn_plain_invite_contact", [&] {
    auto session = require_session(*state);
    std::string email = normalize_email(contact);
    std::string phone;
    // Whatever is not an email is tried as a phone number; a contact that is neither leaves phone
    // empty and is refused.
    if (!is_email(email)) {
      email.clear();
      phone = normalize_phone(contact);
      if (phone.empty()) return vorn::status::invalid_argument;
    }
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    auto ghost = find_or_make_ghost(*connection, session.user_id, email, phone, now(*state));
    if (!ghost) return vorn::status::email_registered;
    // The code is read back because an existing ghost has its own from earlier. A newly inserted
    // row is visible here before the commit, being on the same connection.
    Statement query(*connection, "SELECT meta_id, ghost_code FROM users WHERE id = ?");
    query.with(*ghost).step();
    surface::vorn::PlainInvitation made{query.text(0), query.text(1), ghost_url(query.text(1))};
    transaction.commit();
    // Assigned only after the commit, so a failed call leaves the caller's invitation untouched.
    invitation = made;
    return vorn::status::success;
  });
}

vorn_Status vorn_send_invite(vorn_State* state, std::string const& recipient, std::string const& message,
                             std::string const& ghost_code, std::string const& type, bool user_cancel) {
  return run(state, "vorn_send_invite", [&] {
    auto session = require_session(*state);
    if (recipient.empty() || message.empty() || ghost_code.empty() || type.empty())
      return vorn::status::invalid_argument;
    // Sizes are in bytes: a message of 65,536 passes and one of 65,537 is too_large.
    if (message.size() > message_limit || recipient.size() > 1024 || type.size() > 64)
      return vorn::status::too_large;
    auto connection = database(*state);
    Statement code(*connection, "SELECT 1 FROM users WHERE ghost_code = ? AND ghost = 1 AND deleted = 0");
    if (!code.with(ghost_code).step()) return vorn::status::not_found;
    // This only records the invitation; nothing here delivers the message. A single insert is
    // atomic by itself and needs no explicit transaction.
    Statement(*connection,
              "INSERT INTO invitations (inviter, recipient, message, ghost_code, type, user_cancel, created) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .with(session.user_id, recipient, message, ghost_code, type, user_cancel, now(*state))
        .run();
    return vorn::status::success;
  });
}

vorn_Status vorn_performed_social_post(vorn_State* state, std::string const& medium) {
  return run(state, "vorn_performed_social_post", [&] {
    auto session = require_session(*state);
    std::string const name = lower(medium);
    // The connection caches prepared statements by pointer, so the SQL is picked from fixed
    // literals rather than assembled from the medium's name. An unknown medium returns before a
    // connection is taken.
    char const* sql = nullptr;
    if (name == "facebook")
      sql = "UPDATE users SET facebook_posts = facebook_posts + 1 WHERE id = ?";
    else if (name == "twitter")
      sql = "UPDATE users SET twitter_posts = twitter_posts + 1 WHERE id = ?";
    else
      return vorn::status::invalid_argument;
    auto connection = database(*state);
    // The counter and the event share one transaction, so a failure in emit also undoes the
    // increment.
    WriteTransaction transaction(*connection);
    Statement(*connection, sql).with(session.user_id).run();
    emit(*connection, session.user_id, EventKind::account, 0, "", now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}
