// Accounts and sessions: registration, the ways of signing in, signing out,
// tokens, and the own profile.

#include "Accounts.h"

#include "Backend.h"
#include "Crypto.h"
#include "DirectBroker.h"
#include "Embedded.h"
#include "Service.h"
#include "Wire.h"

#include <traxa/Transaction.h>

#include <vesk/log.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>

namespace vorn::detail {

namespace {

// Account data lives in the database, and the signed-in session is held in the state's memory.
// Password login, registration and Facebook sign-in each prove who the user is, then hand over to
// open_session, which writes the session and device rows and fills in the state. Operations on the
// own account first ask require_session for the session. Those that write then ask again inside
// the transaction, and put the change and its event into one commit. The state's mutex guards the
// fields in memory and is held just for short copies or assignments, not across database work or a
// Facebook check.
constexpr char const* accounts_component = "vorn.Accounts";
// In the unit of now(), because web_login_token adds it to that value to get the expiry.
constexpr double web_token_lifetime = 300;

// Cuts blanks at both ends and keeps those inside: for " a b\n" begin is 1 and end is 3, so three
// characters, "a b", are returned. Text of nothing but blanks gives an empty string.
std::string trim(std::string const& text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The limit of 100 counts bytes, not characters, so a name in UTF-8 with many accents reaches it
// sooner. Callers trim first, which turns a name of blanks into an empty one that is refused here.
bool valid_fullname(std::string const& name) {
  if (name.empty() || name.size() > 100) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes of 0x80 and above are negative and would pass for control
    // characters. The cast keeps UTF-8 names valid.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Lengths are in bytes. This rule is applied when a password is set, at registration or by
// change_password, and not at login, so tightening it would not lock out existing accounts.
bool valid_password(std::string const& password) { return password.size() >= 3 && password.size() <= 1024; }

std::string default_device_name() {
  char host[256] = {};
  // The buffer starts zeroed and its last byte is kept out of the call, so a host name that fills
  // it is still terminated.
  if (::gethostname(host, sizeof(host) - 1) == 0 && host[0] != '\0') return host;
  return "Linux";
}

// Whether text holds a UUID (8-4-4-4-12 hexadecimal digits) anywhere.
bool holds_uuid(std::string const& text) {
  static constexpr std::size_t groups[] = {8, 4, 4, 4, 12};
  // 32 hexadecimal digits and 4 hyphens.
  constexpr std::size_t length = 36;
  // Written as a sum because text.size() - length would wrap around to a huge number for texts
  // shorter than 36 bytes.
  for (std::size_t start = 0; start + length <= text.size(); ++start) {
    std::size_t at = start;
    bool matches = true;
    for (std::size_t group = 0; matches && group < std::size(groups); ++group) {
      // Each group but the first must follow a hyphen. The index moves on even at a mismatch,
      // which does no harm: matches is then false and both inner loops end, so a try reads at most
      // the 36 bytes the outer loop has checked for.
      if (group > 0 && text[at++] != '-') matches = false;
      for (std::size_t i = 0; matches && i < groups[group]; ++i)
        matches = std::isxdigit(static_cast<unsigned char>(text[at++])) != 0;
    }
    if (matches) return true;
  }
  return false;
}

// A device's stored name that nobody chose: none, or an identifier standing in for one. The
// name a sign-in brings (the host's) replaces only such a name, never one the user gave it.
bool generated_device_name(std::string const& name) { return name.empty() || holds_uuid(name); }

// The operating system's bare name ("Linux"): clients tell device kinds apart by it.
std::string system_name() {
  struct utsname names;
  if (::uname(&names) == 0) return names.sysname;
  return "Linux";
}

// A record that takes as long to check as a real one, for unknown addresses.
std::string const& decoy_record() {
  // Hashed once, at the first call, and then kept, so later checks cost one verification like
  // those of a real record. The text behind it is random and kept nowhere.
  static std::string const record = hash_password(random_hex(16));
  return record;
}

}  // namespace

std::string normalize_email(std::string const& text) {
  std::string email = trim(text);
  std::transform(email.begin(), email.end(), email.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return email;
}

// Expects the output of normalize_email. This is a check of shape and not of existence: one @, a
// part before it of 1 to 64 bytes, and a domain with a dot inside it.
bool is_email(std::string const& email) {
  if (email.size() < 3 || email.size() > 254) return false;
  auto at = email.find('@');
  if (at == std::string::npos || at == 0 || at > 64 || email.find('@', at + 1) != std::string::npos)
    return false;
  std::string const domain = email.substr(at + 1);
  auto dot = domain.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= domain.size() ||
      domain.find("..") != std::string::npos)
    return false;
  return std::none_of(email.begin(), email.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f || c == '"' || c == '<' || c == '>' || c == '(' || c == ')' ||
           c == ',' || c == ';' || c == ':' || c == '\\' || c == '[' || c == ']';
  });
}

// Reduces a number to its digits and an optional leading plus: "+49 (30) 123-456" becomes
// "+4930123456". An empty result means the text is no phone number. National and international
// spellings are not converted into each other, so "030123456" stays a different number.
std::string normalize_phone(std::string const& text) {
  std::string digits;
  std::string const trimmed = trim(text);
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    char c = trimmed[i];
    if (c >= '0' && c <= '9')
      digits.push_back(c);
    else if (c == '+' && i == 0)
      digits.push_back(c);
    else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')')
      return {};
  }
  // The plus does not count as a digit, so "+12345" has 5 and is refused while "123456" has 6 and
  // passes. Text without digits ends here too, with a count of 0.
  std::size_t count = digits.size() - (digits.starts_with('+') ? 1 : 0);
  if (count < 6 || count > 20) return {};
  return digits;
}

std::string ghost_url(std::string const& code) { return "pelorin://invitation/" + code; }

// Capital letters fail in the usual C locale, so input from a user goes through lower() first, as
// set_self_handle does.
bool valid_handle(std::string const& handle) {
  if (handle.size() < 3 || handle.size() > 30) return false;
  return std::all_of(handle.begin(), handle.end(), [](unsigned char c) {
    return std::islower(c) || std::isdigit(c) || c == '.' || c == '_' || c == '-';
  });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Builds a handle from the letters and digits of a name, with one dot for a run of separators:
// "Anna - Maria Lee" becomes "anna.maria.lee". Other bytes are dropped. The handle is free just at
// the moment of the query, so the call and the write that uses its result belong in one write
// transaction, as in create_account.
std::string free_handle(Connection& connection, std::string const& fullname) {
  std::string base;
  for (unsigned char c : fullname) {
    if (std::isalnum(c))
      base.push_back(static_cast<char>(std::tolower(c)));
    else if ((c == ' ' || c == '.' || c == '-' || c == '_') && !base.empty() && base.back() != '.')
      base.push_back('.');
    // Stopping at 24 leaves room for a number of up to six digits within the 30 characters that
    // valid_handle allows.
    if (base.size() >= 24) break;
  }
  while (!base.empty() && base.back() == '.') base.pop_back();
  // Names that leave too little get a prefix: "Al" becomes "useral", and a name without a usable
  // character becomes "user".
  if (base.size() < 3) base = "user" + base;
  // Number 0 stands for the bare base, so the candidates run "useral", "useral1", "useral2" until
  // one has no row.
  for (unsigned number = 0;; ++number) {
    std::string candidate = number == 0 ? base : base + std::to_string(number);
    Statement taken(connection, "SELECT 1 FROM users WHERE handle = ?");
    if (!taken.with(candidate).step()) return candidate;
  }
}

// A key without a row counts as switched off, as does any value other than "1".
bool setting(Connection& connection, char const* key) {
  Statement query(connection, "SELECT value FROM settings WHERE key = ?");
  return query.with(key).step() && query.text(0) == "1";
}

// Creates the account, or turns the ghost with this address into it, and returns its id. It makes
// several dependent writes and may throw midway through its checks, so the caller must hold a
// write transaction and commit only after the return. The caller also validates the name and
// address beforehand; an empty email or phone means there is none.
uint32_t create_account(Connection& connection, NewAccount const& account, double now) {
  Statement existing(connection, "SELECT id, ghost, deleted FROM users WHERE email = ?");
  existing.with(account.email);
  std::optional<uint32_t> ghost;
  // Without an address there is nothing to match, so the query is not even stepped and a new row
  // is inserted.
  if (!account.email.empty() && existing.step()) {
    // Only a row that is a ghost and not deleted may be taken over. A full account or a deleted
    // row keeps its address and ends the registration.
    if (!existing.i64(1) || existing.i64(2))
      throw Failure(vorn::status::email_registered, "the address has an account");
    ghost = existing.u32(0);
  }
  std::string const handle =
      account.handle.empty() ? free_handle(connection, account.fullname) : account.handle;
  uint32_t id = 0;
  if (ghost) {
    // An invited person signs up: the ghost becomes the account, with what was
    // sent to it.
    id = *ghost;
    Statement(connection, "DELETE FROM ghost_codes WHERE ghost_id = ?").with(*ghost).run();
    // The email is not set because the row was found by it. COALESCE keeps a phone number the
    // ghost already has when the new account brings none.
    Statement(connection,
              "UPDATE users SET ghost = 0, ghost_code = NULL, fullname = ?, handle = ?, password = ?, "
              "confirmed = ?, phone = COALESCE(?, phone) WHERE id = ?")
        .with(
            account.fullname, handle, account.password_record, account.confirmed,
            account.phone.empty() ? std::optional<std::string>{} : std::optional<std::string>{account.phone},
            id)
        .run();
    // The rows are collected first and the query is closed at the end of the block, because the
    // loop below changes the very status the query selects by.
    std::vector<std::pair<uint32_t, uint32_t>> waiting;
    {
      Statement query(connection,
                      "SELECT id, sender_id FROM transfers WHERE recipient_id = ? AND status = ?");
      query.with(id, static_cast<int>(pelorin::kestrums::Transaction::ghost_uploaded));
      while (query.step()) waiting.emplace_back(query.u32(0), query.u32(1));
    }
    for (auto const& [transfer, sender] : waiting) {
      // An upload made for a ghost now has someone who can accept it. Both sides get an event, so
      // the sender sees the new status as well.
      Statement(connection, "UPDATE transfers SET status = ?, status_info = NULL, mtime = ? WHERE id = ?")
          .with(static_cast<int>(pelorin::kestrums::Transaction::waiting_accept), now, transfer)
          .run();
      emit(connection, sender, EventKind::peer, transfer, "", now);
      emit(connection, id, EventKind::peer, transfer, "", now);
    }
    // The person who invited the ghost learns that the account has changed. A ghost row without
    // invited_by has no one to tell.
    Statement inviter(connection, "SELECT invited_by FROM users WHERE id = ?");
    if (inviter.with(id).step() && !inviter.is_null(0))
      emit(connection, inviter.u32(0), EventKind::account, 0, "", now);
    emit_profile_change(connection, id, now);
  } else {
    // A missing email or phone is stored as NULL and not as an empty string. NULL equals nothing
    // in SQL, so a lookup with an empty address cannot find such an account.
    Statement(connection,
              "INSERT INTO users (meta_id, email, phone, fullname, handle, password, confirmed, created) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .with(
            random_hex(12),
            account.email.empty() ? std::optional<std::string>{} : std::optional<std::string>{account.email},
            account.phone.empty() ? std::optional<std::string>{} : std::optional<std::string>{account.phone},
            account.fullname, handle, account.password_record, account.confirmed, now)
        .run();
    // Must be read before the inserts into external_accounts below, which would replace the last
    // insert id with their own.
    id = static_cast<uint32_t>(connection.last_insert_id());
  }
  // The link moves to this account if the address is already listed, since create_account has
  // settled above that no other account holds it.
  if (!account.email.empty()) {
    Statement(connection,
              "INSERT INTO external_accounts (type, identifier, user_id) VALUES ('email', ?, ?) "
              "ON CONFLICT (type, identifier) DO UPDATE SET user_id = excluded.user_id")
        .with(account.email, id)
        .run();
  }
  // Unlike the email, a number that is already linked stays with its present holder.
  if (!account.phone.empty()) {
    Statement(connection,
              "INSERT INTO external_accounts (type, identifier, user_id) VALUES ('phone', ?, ?) "
              "ON CONFLICT DO NOTHING")
        .with(account.phone, id)
        .run();
  }
  // People who have this address in their uploaded address book hear of it.
  for (std::string const& contact : {account.email, account.phone}) {
    if (contact.empty()) continue;
    // Each uploader gets the contact in the spelling they uploaded, not the normalized form, so
    // the event carries the text their own address book knows. The new account's own uploads are
    // left out.
    std::vector<std::pair<uint32_t, std::string>> uploaders;
    {
      Statement query(connection,
                      "SELECT user_id, contact FROM address_book WHERE normalized = ? AND user_id <> ?");
      query.with(contact, id);
      while (query.step()) uploaders.emplace_back(query.u32(0), query.text(1));
    }
    for (auto const& [uploader, as_uploaded] : uploaders)
      emit(connection, uploader, EventKind::contact_joined, id, as_uploaded, now);
  }
  return id;
}

// Takes no credentials: the caller must have established who the user is, and must have committed
// its own transaction, as a new write transaction is opened here. The steps are to refuse a second
// running copy, close the state's present session, write the new one, and only after the commit
// publish it in the state and queue the callbacks.
vorn_Status open_session(vorn_State& state, Connection& connection, uint32_t user,
                         vorn_OptionalText const& device_model, vorn_OptionalText const& device_name) {
  std::string device_id;
  {
    std::lock_guard lock(state.mutex);
    device_id = state.device_id;
  }
  double const time = now(state);
  // Another running state of this device is signed in to the account: on one machine, a second
  // copy of the program on the same folders is refused. On the network service a device is a
  // machine of its own, and a state of it that still holds its lease is that machine's program
  // before it crashed or was killed (the lease runs on for a while): the device signing in again
  // with the account's credentials takes its session over at once, and the session before ends.
  if (!state.hosted) {
    Statement others(connection, "SELECT owner FROM sessions WHERE user_id = ? AND device_id = ?");
    others.with(user, device_id);
    while (others.step()) {
      std::string const owner = others.text(0);
      // A session of this same state is no obstacle, as it is replaced below. One whose owner is
      // no longer alive is a leftover and is removed by the DELETE in the transaction.
      if (owner != state.owner && owner_alive(state, connection, owner))
        return vorn::status::already_signed_in;
    }
  }
  // Comes after the check above, so a refused sign-in leaves the session the state already has
  // untouched.
  close_session(state, true);

  Session session;
  session.user_id = user;
  session.id = random_hex(32);
  // The database receives only the digest. The id itself stays in the state's memory, where
  // vorn_session_id reads it.
  session.digest = sha256_hex(session.id);
  {
    WriteTransaction transaction(connection);
    // Keeps one session per user and device; sessions of the same user on other devices are not
    // touched.
    Statement(connection, "DELETE FROM sessions WHERE user_id = ? AND device_id = ?")
        .with(user, device_id)
        .run();
    forget_device_endpoints(connection, user, device_id);
    // The device's transfers under way go with its session: the state before, whose lease still
    // runs, plans no further step of them, and this one plans the next at once.
    if (state.hosted) {
      Statement(connection,
                "UPDATE transfers SET sender_owner = ? WHERE sender_id = ? AND sender_device = ? "
                "AND sender_owner <> ? AND status IN (0, 1, 2, 3, 4, 5, 6, 12)")
          .with(state.owner, user, device_id, state.owner)
          .run();
      // The receiving side is moved on its own, because a transfer records an owner for each side.
      // Here the device is the one that accepted, so a transfer between two devices of one user
      // changes hands only on the side this device holds.
      Statement(connection,
                "UPDATE transfers SET receiver_owner = ? WHERE recipient_id = ? AND accept_device = ? "
                "AND receiver_owner <> ? AND status IN (0, 1, 2, 3, 4, 5, 6, 12)")
          .with(state.owner, user, device_id, state.owner)
          .run();
    }
    // Has to be asked after the device's old session is deleted and before the new one is
    // inserted; later the new session itself could make the user count as present.
    bool const was_online = user_present(connection, user, time);
    Statement(
        connection,
        "INSERT INTO sessions (id, user_id, device_id, owner, created, remote) VALUES (?, ?, ?, ?, ?, ?)")
        .with(session.digest, user, device_id, state.owner, time, state.hosted)
        .run();
    // For a device already known, the conflict branch renews only last_seen. Name and model have
    // rules of their own below.
    Statement(
        connection,
        "INSERT INTO devices (user_id, device_id, name, model, os, last_seen) VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (user_id, device_id) DO UPDATE SET last_seen = excluded.last_seen")
        .with(user, device_id, device_name.value_or(default_device_name()), device_model.value_or(""),
              system_name(), time)
        .run();
    // An empty name never overwrites a stored one. On a new device an empty name is stored as
    // given, counts as generated, and gives way to the first real name a later sign-in brings.
    if (device_name && !device_name->empty()) {
      Statement stored(connection, "SELECT name FROM devices WHERE user_id = ? AND device_id = ?");
      bool const replace = stored.with(user, device_id).step() && generated_device_name(stored.text(0));
      // Ends the read of the row before the UPDATE writes to it.
      stored.reset();
      if (replace)
        Statement(connection, "UPDATE devices SET name = ? WHERE user_id = ? AND device_id = ?")
            .with(*device_name, user, device_id)
            .run();
    }
    // The model replaces the stored one without the test the name goes through; an absent or empty
    // model leaves it as it is.
    if (device_model && !device_model->empty())
      Statement(connection, "UPDATE devices SET model = ? WHERE user_id = ? AND device_id = ?")
          .with(*device_model, user, device_id)
          .run();
    Statement first(connection, "SELECT meta_id, signed_in_once, invited_by FROM users WHERE id = ?");
    if (!first.with(user).step()) throw Failure(vorn::status::not_found, "no such user");
    session.meta_id = first.text(0);
    // The flag is set in the same transaction as the event, so the inviter hears of the first
    // sign-in once and not of later ones.
    if (!first.i64(1)) {
      Statement(connection, "UPDATE users SET signed_in_once = 1 WHERE id = ?").with(user).run();
      if (!first.is_null(2)) emit(connection, first.u32(2), EventKind::account, 0, "", time);
    }
    // Contacts are told only when the user goes from absent to present. Signing in on a second
    // device while the first is online sends nothing.
    if (!was_online) emit_to_contacts(connection, user, EventKind::user_status, user, time);
    // Read after the last emit, so the session starts from the highest sequence number stored by
    // then. An empty table gives 0.
    Statement last(connection, "SELECT COALESCE(MAX(seq), 0) FROM events");
    last.step();
    session.last_seq = last.i64(0);
    transaction.commit();
  }
  auto account = load_account(connection, user, time);
  auto accounts = load_external_accounts(connection, user);
  {
    // The state learns of the session only after the commit and after both loads. If any of these
    // throws, it does not claim a session it could not finish opening. Progress and pending
    // entries of the session before are dropped in the same locked step.
    std::lock_guard lock(state.mutex);
    state.session = session;
    forget_progress(state);
    state.pending.clear();
    state.connection = vorn::testing::Connection::connected;
  }
  VESK_INFO(accounts_component, "user %d signed in on device %s", user, device_id);
  queue_connection(state, true, false, "");
  // The account is captured by value because the queued function may run after this one has
  // returned.
  queue(state, [account](Callbacks const& h) {
    if (h.account) h.account(account);
  });
  queue(state, report_external_accounts(accounts));
  return vorn::status::success;
}

// Returns nothing when the password is right, otherwise the status to pass on. A user without a
// stored password, such as one created through Facebook, is checked against the decoy and refused.
// Callers run it before opening their write transaction, so the slow hashing does not hold up
// other writers.
std::optional<vorn_Status> check_password(Connection& connection, uint32_t user,
                                          std::string const& password) {
  Statement query(connection, "SELECT password FROM users WHERE id = ?");
  if (!query.with(user).step() || query.is_null(0)) {
    verify_password(password, decoy_record());
    return vorn::status::wrong_credentials;
  }
  if (!verify_password(password, query.text(0))) return vorn::status::wrong_credentials;
  return std::nullopt;
}

}  // namespace vorn::detail

using namespace vorn::detail;

// Unlike logout, this does not ask for a session, so it also works on a state that is signed out.
// The session is closed before the mutex is taken, the same order open_session uses.
vorn_Status vorn_clean_state(vorn_State* state) {
  return run(state, "vorn_clean_state", [&] {
    close_session(*state, true);
    std::lock_guard lock(state->mutex);
    state->pending.clear();
    state->connection = vorn::testing::Connection::connected;
    state->backend->retries_reset();
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::login(vorn_State* state, std::string const& email, std::string const& password,
                                  vorn_OptionalText const& /*push_token*/,
                                  vorn_OptionalText const& /*country*/, vorn_OptionalText const& device_model,
                                  vorn_OptionalText const& device_name,
                                  vorn_OptionalText const& /*language*/) {
  return run(state, "vorn_login", [&] {
    auto connection = database(*state);
    std::string const address = normalize_email(email);
    uint32_t user = 0;
    std::string record;
    bool confirmed = false;
    {
      // Ghosts, deleted accounts and accounts without a password leave user at 0, just like an
      // unknown address. They then share one path: a check against the decoy and the same status.
      // The block closes the query before the hashing starts.
      Statement query(
          *connection,
          "SELECT id, password, confirmed FROM users WHERE email = ? AND ghost = 0 AND deleted = 0");
      if (query.with(address).step() && !query.is_null(1)) {
        user = query.u32(0);
        record = query.text(1);
        confirmed = query.i64(2) != 0;
      }
    }
    if (user == 0) {
      verify_password(password, decoy_record());
      return vorn::status::wrong_credentials;
    }
    if (!verify_password(password, record)) return vorn::status::wrong_credentials;
    // Asked only after the password has matched, so a wrong password on an unconfirmed account is
    // reported as wrong credentials like any other.
    if (!confirmed && setting(*connection, "require_email_confirmation"))
      return vorn::status::email_not_confirmed;
    return open_session(*state, *connection, user, device_model, device_name);
  });
}

// Checks the input before touching the database, then creates the account in one transaction and
// signs in with a second one. If the sign-in is refused, the account exists all the same and login
// can be used later.
vorn_Status vorn::embedded::register_account(vorn_State* state, std::string const& fullname,
                                             std::string const& email, std::string const& password,
                                             vorn_OptionalText const& /*push_token*/,
                                             vorn_OptionalText const& /*country*/,
                                             vorn_OptionalText const& device_model,
                                             vorn_OptionalText const& device_name,
                                             vorn_OptionalText const& /*language*/) {
  return run(state, "vorn_register", [&] {
    NewAccount account;
    account.fullname = trim(fullname);
    account.email = normalize_email(email);
    if (!valid_fullname(account.fullname)) return vorn::status::fullname_invalid;
    if (!is_email(account.email)) return vorn::status::email_invalid;
    if (!valid_password(password)) return vorn::status::password_invalid;
    auto connection = database(*state);
    bool const confirmation = setting(*connection, "require_email_confirmation");
    account.confirmed = !confirmation;
    // Hashing is slow by design, so it is done before the write transaction begins.
    account.password_record = hash_password(password);
    uint32_t user = 0;
    {
      WriteTransaction transaction(*connection);
      user = create_account(*connection, account, now(*state));
      transaction.commit();
    }
    VESK_INFO(accounts_component, "account %d registered", user);
    // Not a failed registration: the account is already committed, but no session is opened until
    // the address is confirmed.
    if (confirmation) return vorn::status::email_not_confirmed;
    return open_session(*state, *connection, user, device_model, device_name);
  });
}

vorn_Status vorn::embedded::facebook_connect(vorn_State* state, std::string const& access_token,
                                             vorn_OptionalText const& email,
                                             vorn_OptionalText const& /*push_token*/,
                                             vorn_OptionalText const& /*country*/,
                                             vorn_OptionalText const& device_model,
                                             vorn_OptionalText const& device_name,
                                             vorn_OptionalText const& /*language*/) {
  return run(state, "vorn_facebook_connect", [&] {
    // Copied under the lock and called without it, so a slow verifier does not block other users
    // of the state.
    vorn::testing::FacebookVerifier verifier;
    {
      std::lock_guard lock(state->mutex);
      verifier = state->facebook_verifier;
    }
    // A token is never taken as an identity without a check.
    if (!verifier) return vorn::status::facebook_unavailable;
    if (access_token.empty()) return vorn::status::invalid_argument;
    auto identity = verifier(access_token);
    if (!identity || identity->id.empty()) return vorn::status::facebook_refused;
    auto connection = database(*state);
    uint32_t user = 0;
    {
      // Looking for the link and creating the account share one write transaction, so two sign-ins
      // with the same new identity cannot both find it missing and create two accounts. If the
      // address belongs to a full account, create_account throws and nothing is committed: the two
      // are not merged.
      WriteTransaction transaction(*connection);
      Statement linked(*connection,
                       "SELECT user_id FROM external_accounts WHERE type = 'facebook' AND identifier = ?");
      if (linked.with(identity->id).step())
        user = linked.u32(0);
      else {
        NewAccount account;
        account.fullname = trim(identity->fullname);
        // A name that fails the check does not stop the sign-in, and neither does a malformed
        // address below, which is dropped so that the account is created without one.
        if (!valid_fullname(account.fullname)) account.fullname = "Facebook user";
        account.email = normalize_email(email && !email->empty() ? *email : identity->email);
        if (!account.email.empty() && !is_email(account.email)) account.email.clear();
        user = create_account(*connection, account, now(*state));
        Statement(*connection,
                  "INSERT INTO external_accounts (type, identifier, user_id) VALUES ('facebook', ?, ?)")
            .with(identity->id, user)
            .run();
      }
      transaction.commit();
    }
    return open_session(*state, *connection, user, device_model, device_name);
  });
}

// The session is checked twice: first in the state, which supplies the user id, then with the
// connection inside the read transaction, so that check and query see the same data. self_handle
// works the same way.
std::string vorn::embedded::self_email(vorn_State* state) {
  return run_value<std::string>(state, "vorn_self_email", "", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    Statement query(*connection, "SELECT email FROM users WHERE id = ?");
    return query.with(session.user_id).step() ? query.text(0) : std::string();
  });
}

// Needs no session. The output is written only when the query has run, so on an empty id it keeps
// the caller's value.
vorn_Status vorn::embedded::facebook_already_registered(vorn_State* state, std::string const& facebook_id,
                                                        bool& registered) {
  return run(state, "vorn_facebook_already_registered", [&] {
    if (facebook_id.empty()) return vorn::status::invalid_argument;
    auto connection = database(*state);
    Statement query(*connection,
                    "SELECT 1 FROM external_accounts WHERE type = 'facebook' AND identifier = ?");
    registered = query.with(facebook_id).step();
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::account_status_for_email(vorn_State* state, std::string const& email,
                                                     surface::vorn::AccountStatus& status) {
  return run(state, "vorn_account_status_for_email", [&] {
    std::string const address = normalize_email(email);
    if (!is_email(address)) return vorn::status::email_invalid;
    auto connection = database(*state);
    // The order of the tests below matters: a ghost is reported as a ghost whatever its confirmed
    // column holds.
    Statement query(*connection, "SELECT ghost, confirmed FROM users WHERE email = ? AND deleted = 0");
    if (!query.with(address).step())
      status = surface::vorn::AccountStatus::none;
    else if (query.i64(0))
      status = surface::vorn::AccountStatus::ghost;
    else if (!query.i64(1))
      status = surface::vorn::AccountStatus::unconfirmed;
    else
      status = surface::vorn::AccountStatus::registered;
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::add_facebook_account(vorn_State* state, std::string const& access_token) {
  return run(state, "vorn_add_facebook_account", [&] {
    auto session = require_session(*state);
    vorn::testing::FacebookVerifier verifier;
    {
      std::lock_guard lock(state->mutex);
      verifier = state->facebook_verifier;
    }
    if (!verifier) return vorn::status::facebook_unavailable;
    // An empty token does not reach the verifier; it is treated like one the verifier turned down.
    auto identity = access_token.empty() ? std::nullopt : verifier(access_token);
    if (!identity || identity->id.empty()) return vorn::status::facebook_refused;
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    Statement linked(*connection,
                     "SELECT user_id FROM external_accounts WHERE type = 'facebook' AND identifier = ?");
    // Linking the same identity again succeeds without a write or an event. An identity linked to
    // another user is not moved. Both returns leave the transaction uncommitted, with nothing
    // written in it.
    if (linked.with(identity->id).step()) {
      if (linked.u32(0) != session.user_id) return vorn::status::not_permitted;
      return vorn::status::success;
    }
    Statement(*connection,
              "INSERT INTO external_accounts (type, identifier, user_id) VALUES ('facebook', ?, ?)")
        .with(identity->id, session.user_id)
        .run();
    emit(*connection, session.user_id, EventKind::external_accounts, 0, "", now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}

// require_session comes first so that signing out without a session is not reported as success.
vorn_Status vorn::embedded::logout(vorn_State* state) {
  return run(state, "vorn_logout", [&] {
    require_session(*state);
    close_session(*state, true);
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::web_login_token(vorn_State* state, std::string& token) {
  return run(state, "vorn_web_login_token", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    // Only the digest and the expiry are stored, so the token cannot be read back later. With now
    // at 1000 it expires at 1300. The caller's string is filled after the commit and thus never
    // holds a token the database does not know.
    std::string const fresh = random_hex(32);
    Statement(*connection, "INSERT INTO web_tokens (digest, user_id, expires) VALUES (?, ?, ?)")
        .with(sha256_hex(fresh), session.user_id, now(*state) + web_token_lifetime)
        .run();
    transaction.commit();
    token = fresh;
    return vorn::status::success;
  });
}

// Comes from memory, as the database has no more than the digest of the id.
vorn_Status vorn_session_id(vorn_State* state, std::string& session_id) {
  return run(state, "vorn_session_id", [&] {
    session_id = require_session(*state).id;
    return vorn::status::success;
  });
}

std::string vorn_facebook_app_id() {
  // A variable that is set but empty counts as not set.
  if (char const* id = std::getenv("PELORIN_FACEBOOK_APP_ID"); id && *id) return id;
  return "pelorin-local";
}

// Works without a session. Sending the same fingerprint again succeeds and keeps the first row
// with its time of creation.
vorn_Status vorn::embedded::add_fingerprint(vorn_State* state, std::string const& fingerprint) {
  return run(state, "vorn_add_fingerprint", [&] {
    if (fingerprint.empty() || fingerprint.size() > 256) return vorn::status::invalid_argument;
    auto connection = database(*state);
    Statement(*connection,
              "INSERT INTO fingerprints (fingerprint, created) VALUES (?, ?) ON CONFLICT DO NOTHING")
        .with(fingerprint, now(*state))
        .run();
    return vorn::status::success;
  });
}

// Being signed out is an ordinary case here: the session is copied under the lock and an empty
// name is returned, without calling require_session.
std::string vorn::embedded::self_fullname(vorn_State* state) {
  return run_value<std::string>(state, "vorn_self_fullname", "", [&] {
    std::optional<Session> session;
    {
      std::lock_guard lock(state->mutex);
      session = state->session;
    }
    if (!session) return std::string();
    auto connection = database(*state);
    Statement query(*connection, "SELECT fullname FROM users WHERE id = ?");
    return query.with(session->user_id).step() ? query.text(0) : std::string();
  });
}

std::string vorn::embedded::self_handle(vorn_State* state) {
  return run_value<std::string>(state, "vorn_self_handle", "", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    Statement query(*connection, "SELECT handle FROM users WHERE id = ?");
    return query.with(session.user_id).step() ? query.text(0) : std::string();
  });
}

vorn_Status vorn::embedded::set_self_fullname(vorn_State* state, std::string const& fullname) {
  return run(state, "vorn_set_self_fullname", [&] {
    auto session = require_session(*state);
    std::string const name = trim(fullname);
    if (!valid_fullname(name)) return vorn::status::fullname_invalid;
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    Statement(*connection, "UPDATE users SET fullname = ? WHERE id = ?").with(name, session.user_id).run();
    // The event belongs to the same transaction as the update, so neither is stored without the
    // other.
    emit_profile_change(*connection, session.user_id, now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::set_self_handle(vorn_State* state, std::string const& handle) {
  return run(state, "vorn_set_self_handle", [&] {
    auto session = require_session(*state);
    // Lowered before the check, so " Anna.B " is accepted as "anna.b".
    std::string const wanted = lower(trim(handle));
    if (!valid_handle(wanted)) return vorn::status::handle_invalid;
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    // Test and update share the write transaction, so no one can take the handle in between.
    // Finding the user's own row is fine: setting the present handle again succeeds.
    Statement taken(*connection, "SELECT id FROM users WHERE handle = ?");
    if (taken.with(wanted).step() && taken.u32(0) != session.user_id) return vorn::status::handle_taken;
    Statement(*connection, "UPDATE users SET handle = ? WHERE id = ?").with(wanted, session.user_id).run();
    emit_profile_change(*connection, session.user_id, now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::set_self_email(vorn_State* state, std::string const& email,
                                           std::string const& password) {
  return run(state, "vorn_set_self_email", [&] {
    auto session = require_session(*state);
    std::string const address = normalize_email(email);
    if (!is_email(address)) return vorn::status::email_invalid;
    auto connection = database(*state);
    // Asks for the password in addition to the session, and before the write transaction, since
    // verifying is slow.
    if (auto refused = check_password(*connection, session.user_id, password)) return *refused;
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    // The query does not filter by ghost or deleted, so the address of an invited or deleted
    // person counts as taken too.
    Statement taken(*connection, "SELECT id FROM users WHERE email = ?");
    if (taken.with(address).step() && taken.u32(0) != session.user_id) return vorn::status::email_registered;
    // The old link is removed before the new one is added, which leaves the user with one email
    // link and lets the same address be set again without a duplicate.
    Statement(*connection, "DELETE FROM external_accounts WHERE user_id = ? AND type = 'email'")
        .with(session.user_id)
        .run();
    Statement(*connection, "UPDATE users SET email = ? WHERE id = ?").with(address, session.user_id).run();
    Statement(*connection, "INSERT INTO external_accounts (type, identifier, user_id) VALUES ('email', ?, ?)")
        .with(address, session.user_id)
        .run();
    emit(*connection, session.user_id, EventKind::external_accounts, 0, "", now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::change_password(vorn_State* state, std::string const& old_password,
                                            std::string const& new_password) {
  return run(state, "vorn_change_password", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    // The old password is checked before the new one is judged, so a wrong old password gives
    // wrong_credentials even if the new one is too short.
    if (auto refused = check_password(*connection, session.user_id, old_password)) return *refused;
    if (!valid_password(new_password)) return vorn::status::password_invalid;
    std::string const record = hash_password(new_password);
    WriteTransaction transaction(*connection);
    // Verifying and hashing take time, during which the session may have ended. It is therefore
    // checked again inside the transaction before the record is replaced.
    require_session(*state, *connection);
    Statement(*connection, "UPDATE users SET password = ? WHERE id = ?").with(record, session.user_id).run();
    transaction.commit();
    VESK_INFO(accounts_component, "user %d changed the password", session.user_id);
    return vorn::status::success;
  });
}
