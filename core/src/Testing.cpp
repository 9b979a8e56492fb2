// The scripting interface for tests (vorn/testing.h).

#include "Accounts.h"
#include "Backend.h"
#include "Crypto.h"
#include "Embedded.h"
#include "Transfers.h"

#include <vorn/testing.h>

namespace vorn::testing {

using namespace vorn::detail;

namespace {

// Shared body of the setters for one column of a user's row. The statement must take the value
// first and the user id second, because that is the order they are bound in. An empty value takes
// a limit away: send(), for example, skips a limit whose column holds nothing.
vorn_Status set_user_column(vorn_State* state, StatementText sql, uint32_t user,
                            std::optional<uint64_t> value) {
  return run(state, "testing", [&] {
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    Statement(*connection, sql).with(value, user).run();
    // No row matched, so there is no such user. Returning here leaves the transaction uncommitted
    // and emits no event. Writing the value a row already holds still counts as a change, so
    // repeating a call succeeds.
    if (connection->changes() == 0) return vorn::status::not_found;
    // Emitted inside the transaction, so the new value and the event that announces it become
    // visible together.
    emit(*connection, user, EventKind::account, 0, "", now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}

// Writes one key and value pair with an upsert, binding the key first. The status from run is
// dropped, since the functions built on this return nothing.
void put_setting(vorn_State* state, StatementText sql, std::string const& key, std::string const& value) {
  run(state, "testing", [&] {
    auto connection = database(*state);
    Statement(*connection, sql).with(key, value).run();
    return vorn::status::success;
  });
}

}  // namespace

// Adds a user directly, either as a ghost known only by an address or as a full account through
// create_account. Returns the new id, or 0 when an address or handle is refused; those returns
// come before the commit, so no row is left behind.
uint32_t add_user(vorn_State* state, NewUser const& user) {
  return run_value<uint32_t>(state, "testing", 0, [&] {
    auto connection = database(*state);
    double const time = now(*state);
    WriteTransaction transaction(*connection);
    uint32_t id = 0;
    std::string const email = normalize_email(user.email);
    std::string const phone = user.phone.empty() ? std::string() : normalize_phone(user.phone);
    // An empty e-mail or phone means it was not given, which is allowed. The phone test looks at
    // the original text too, because an empty normalized phone alone could not tell a missing
    // number from one that normalize_phone refused.
    if ((!email.empty() && !is_email(email)) || (!user.phone.empty() && phone.empty())) return 0u;
    if (user.ghost) {
      // A ghost has no handle or password here, so it needs at least one address to be found by.
      if (email.empty() && phone.empty()) return 0u;
      // Missing addresses are bound as empty optionals, not as empty text. The name falls back to
      // the e-mail and then to the phone: a ghost with only a phone gets that number as its name.
      Statement(*connection,
                "INSERT INTO users (meta_id, email, phone, fullname, ghost, confirmed, created) "
                "VALUES (?, ?, ?, ?, 1, 0, ?)")
          .with(random_hex(12),
                email.empty() ? std::optional<std::string>{} : std::optional<std::string>{email},
                phone.empty() ? std::optional<std::string>{} : std::optional<std::string>{phone},
                user.fullname.empty() ? (email.empty() ? phone : email) : user.fullname, time)
          .run();
      // Must be read before anything else is inserted on this connection, or it would give the id
      // of the later row.
      id = static_cast<uint32_t>(connection->last_insert_id());
    } else {
      NewAccount account;
      account.fullname = user.fullname;
      account.email = email;
      account.phone = phone;
      account.handle = lower(user.handle);
      // The handle is checked in its lowered form, the form that is stored. An empty one passes,
      // so an account may be added without a handle.
      if (!account.handle.empty() && !valid_handle(account.handle)) return 0u;
      account.password_record = hash_password(user.password);
      account.confirmed = user.confirmed;
      id = create_account(*connection, account, time);
    }
    transaction.commit();
    return id;
  });
}

vorn_Status add_contact(vorn_State* state, uint32_t a, uint32_t b) {
  return run(state, "testing", [&] {
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    Statement users(*connection, "SELECT COUNT(*) FROM users WHERE id IN (?, ?)");
    users.with(a, b).step();
    // IN counts each matching row once, so two different existing users give 2, while one existing
    // and one unknown id give 1. A user cannot be added as their own contact.
    if (a == b || users.i64(0) != 2) return vorn::status::not_found;
    // Qualified to reach the core function, as this one has the same name.
    vorn::detail::add_contact(*connection, a, b, now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}

// Looks the address up in its normalized form, as add_user stores it. A single statement needs no
// explicit transaction, and confirming an address twice succeeds both times.
vorn_Status confirm_email(vorn_State* state, std::string const& email) {
  return run(state, "testing", [&] {
    auto connection = database(*state);
    Statement(*connection, "UPDATE users SET confirmed = 1 WHERE email = ?")
        .with(normalize_email(email))
        .run();
    return connection->changes() > 0 ? vorn::status::success : vorn::status::not_found;
  });
}

// Signs the user out everywhere by removing their session rows, and tells the contacts in the same
// transaction. It also succeeds when there was no session to remove.
vorn_Status end_sessions(vorn_State* state, uint32_t user) {
  return run(state, "testing", [&] {
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    Statement(*connection, "DELETE FROM sessions WHERE user_id = ?").with(user).run();
    emit_to_contacts(*connection, user, EventKind::user_status, user, now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}

vorn_Status set_plan(vorn_State* state, uint32_t user, uint32_t plan) {
  return set_user_column(state, "UPDATE users SET plan = ? WHERE id = ?", user, plan);
}

vorn_Status set_link_quota(vorn_State* state, uint32_t user, std::optional<uint64_t> bytes) {
  return set_user_column(state, "UPDATE users SET link_quota = ? WHERE id = ?", user, bytes);
}

// send() applies this only to sends to oneself and compares with >=: with a quota of 3, a usage of
// 2 still goes through and a usage of 3 gives payment_required.
vorn_Status set_send_to_self_quota(vorn_State* state, uint32_t user, std::optional<uint64_t> transfers) {
  return set_user_column(state, "UPDATE users SET send_to_self_quota = ? WHERE id = ?", user, transfers);
}

// The limit itself is already too much for send(): with 1000 bytes, a transfer of 999 passes and
// one of 1000 becomes payment_required.
vorn_Status set_transfer_limit(vorn_State* state, uint32_t user, std::optional<uint64_t> bytes) {
  return set_user_column(state, "UPDATE users SET transfer_limit = ? WHERE id = ?", user, bytes);
}

// Unlike the transfer limit, this one is inclusive and does not stop the send: with 1000 bytes, a
// transfer of 1001 to a ghost stays new and only carries ghost_download_limited as its status
// info.
vorn_Status set_ghost_download_limit(vorn_State* state, uint32_t user, std::optional<uint64_t> bytes) {
  return set_user_column(state, "UPDATE users SET ghost_download_limit = ? WHERE id = ?", user, bytes);
}

void set_email_confirmation_required(vorn_State* state, bool required) {
  put_setting(state,
              "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
              "excluded.value",
              "require_email_confirmation", required ? "1" : "0");
}

void set_facebook_verifier(vorn_State* state, FacebookVerifier verifier) {
  std::lock_guard lock(state->mutex);
  state->facebook_verifier = std::move(verifier);
}

void set_feature(vorn_State* state, std::string const& key, std::string const& value) {
  put_setting(state,
              "INSERT INTO features (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
              "excluded.value",
              key, value);
}

// Forces a status without the checks on party and current status that the user's own actions go
// through. The events to both sides still go out through set_status, and an empty status_info
// leaves the stored one as it was.
vorn_Status set_transaction_status(vorn_State* state, uint32_t id, int32_t status,
                                   std::optional<int32_t> status_info) {
  return run(state, "testing", [&] {
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    Statement exists(*connection, "SELECT 1 FROM transfers WHERE id = ?");
    // Checked first because set_status does not report an id that matches no row.
    if (!exists.with(id).step()) return vorn::status::not_found;
    set_status(*connection, id, status, status_info, now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}

// Both values change under one lock, so a reader holding the mutex never sees a new chunk size
// with an old count.
void set_transfer_pace(vorn_State* state, uint64_t chunk, unsigned chunks_per_poll) {
  std::lock_guard lock(state->mutex);
  state->chunk = chunk;
  state->chunks_per_poll = chunks_per_poll;
}

DataMoved data_moved(vorn_State* state) {
  if (state == nullptr) return {};
  auto const moved = state->backend->data_moved();
  return {moved.sent, moved.asked, moved.direct};
}

void set_safety_poll(vorn_State* state, std::chrono::milliseconds period) {
  if (state != nullptr) state->backend->set_safety_poll(period);
}

uint64_t service_polls(vorn_State* state) { return state != nullptr ? state->backend->service_polls() : 0; }

bool push_connected(vorn_State* state) { return state != nullptr && state->backend->push_connected(); }

void set_push(vorn_State* state, bool enabled) {
  if (state != nullptr) state->backend->set_push(enabled);
}

// send() copies this limit and decides then whether to buffer ahead, so transfers already made
// keep their choice. A total equal to the limit still counts as within it, and sends to ghosts are
// buffered whatever the limit.
void set_buffer_limit(vorn_State* state, uint64_t bytes) {
  std::lock_guard lock(state->mutex);
  state->buffer_limit = bytes;
}

void set_link_delivery(vorn_State* state, bool enabled) {
  std::lock_guard lock(state->mutex);
  state->link_delivery = enabled;
}

vorn_Status click_link(vorn_State* state, uint32_t link_id) {
  return run(state, "testing", [&] {
    auto connection = database(*state);
    return count_click(*connection, link_id, now(*state)) ? vorn::status::success : vorn::status::not_found;
  });
}

vorn_Status set_connection(vorn_State* state, Connection connection, std::string const& error) {
  return run(state, "testing", [&] {
    {
      // The lock covers only the session check and the new value; the calls in the switch run
      // without it.
      std::lock_guard lock(state->mutex);
      if (!state->session) return vorn::status::not_signed_in;
      state->connection = connection;
    }
    switch (connection) {
      case Connection::connected:
        // The next poll that reaches the service reports it.
        break;
      case Connection::still_trying:
        queue_connection(*state, false, true, error);
        break;
      // Closes the session, then queues two reports in order: first not connected but still
      // trying, then not connected and no longer trying.
      case Connection::lost:
        close_session(*state, true);
        queue_connection(*state, false, true, error);
        queue_connection(*state, false, false, error);
        break;
    }
    return vorn::status::success;
  });
}

// The name must be the one the call passes to run, such as "vorn_accept_transaction". A second
// failure set for the same name replaces the first.
void fail_next(vorn_State* state, std::string const& function, vorn_Status status) {
  std::lock_guard lock(state->mutex);
  state->failures[function] = status;
  // While this is set, refresh_progress does not publish the progress table again, which would
  // undo the next line.
  state->scripted_failures = true;
  // With no table published, vorn_transaction_progress leaves its lock-free path and goes through
  // run_value under its own name.
  state->progress_view.values = nullptr;  // the call must see the scripted failure
}

void raise_critical(vorn_State* state) {
  queue(*state, [](Callbacks const& h) {
    if (h.critical) h.critical();
  });
}

// Like the other raise functions, this queues a callable that skips a handler nobody set. The
// arguments are captured by copy because the callable may run after the caller's strings are gone.
void raise_connection(vorn_State* state, bool connected, bool still_trying, std::string const& error) {
  queue(*state, [=](Callbacks const& h) {
    if (h.connection) h.connection(connected, still_trying, error);
  });
}

void raise_peer_transaction(vorn_State* state, surface::vorn::PeerTransaction const& transaction) {
  queue_peer(*state, transaction);
}

void raise_link(vorn_State* state, surface::vorn::LinkTransaction const& transaction) {
  queue(*state, [transaction](Callbacks const& h) {
    if (h.link) h.link(transaction);
  });
}

void raise_update_user(vorn_State* state, surface::vorn::User const& user) {
  queue(*state, [user](Callbacks const& h) {
    if (h.user) h.user(user);
  });
}

void wake_up(vorn_State* state) {
  if (state != nullptr) vorn::detail::wake_up(*state);
}

uint64_t polls(vorn_State* state) { return state == nullptr ? 0 : state->polls.load(); }

void raise_user_status(vorn_State* state, uint32_t id, bool online) {
  queue(*state, [=](Callbacks const& h) {
    if (h.user_status) h.user_status(id, online);
  });
}

void raise_deleted_favorite(vorn_State* state, uint32_t id) {
  queue(*state, [=](Callbacks const& h) {
    if (h.deleted_favorite) h.deleted_favorite(id);
  });
}

void raise_deleted_swagger(vorn_State* state, uint32_t id) {
  queue(*state, [=](Callbacks const& h) {
    if (h.deleted_swagger) h.deleted_swagger(id);
  });
}

void raise_avatar_available(vorn_State* state, uint32_t id) {
  queue(*state, [=](Callbacks const& h) {
    if (h.avatar) h.avatar(id);
  });
}

void raise_ghost_code_used(vorn_State* state, std::string const& code, bool success,
                           std::string const& reason) {
  queue(*state, [=](Callbacks const& h) {
    if (h.ghost_code_used) h.ghost_code_used(code, success, reason);
  });
}

void raise_contact_joined(vorn_State* state, uint32_t id, std::string const& contact) {
  queue(*state, [=](Callbacks const& h) {
    if (h.contact_joined) h.contact_joined(id, contact);
  });
}

void raise_external_accounts_changed(vorn_State* state,
                                     std::vector<pelorin::kestrums::meta::ExternalAccount> const& accounts) {
  queue(*state, report_external_accounts(accounts));
}

void raise_account_changed(vorn_State* state, pelorin::kestrums::meta::Account const& account) {
  queue(*state, [account](Callbacks const& h) {
    if (h.account) h.account(account);
  });
}

// Steps add up: 1000 ms and then 500 ms leave the offset 1500 ms further on.
void advance_clock(vorn_State* state, std::chrono::milliseconds by) {
  std::lock_guard lock(state->mutex);
  state->clock_offset += by;
}

// Exchanges a token for the id of its user, or 0 if it is empty, unknown or expired. Only the
// token's digest is stored, so the lookup hashes what it is given.
uint32_t redeem_web_login_token(vorn_State* state, std::string const& token) {
  return run_value<uint32_t>(state, "testing", 0, [&] {
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    std::string const digest = sha256_hex(token);
    Statement query(*connection, "SELECT user_id, expires FROM web_tokens WHERE digest = ?");
    if (token.empty() || !query.with(digest).step()) return 0u;
    uint32_t const user = query.u32(0);
    // A token is still good at the very moment it expires: with expires at 100.0 it is valid at
    // 100.0 and not at 100.5. Both columns are read before the row is deleted.
    bool const valid = query.real(1) >= now(*state);
    // Single use: gone whether or not it was still valid.
    Statement(*connection, "DELETE FROM web_tokens WHERE digest = ?").with(digest).run();
    // Committed for an expired token too, or its removal would be lost.
    transaction.commit();
    return valid ? user : 0u;
  });
}

std::string service_dir(vorn_State* state) { return state->service_dir; }

}  // namespace vorn::testing
