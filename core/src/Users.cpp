// Users as others see them: records, lookups and search, contacts and
// favourites, avatars, the address book and devices.

#include "Accounts.h"
#include "Backend.h"
#include "Embedded.h"
#include "Files.h"
#include "Service.h"
#include "Wire.h"

#include <vesk/log.h>
#include <volune/Device.h>

#include <ctime>

namespace vorn::detail {

namespace {

// Tag for this code's log lines; vorn_set_device_id passes it to VESK_INFO.
constexpr char const* users_component = "vorn.Users";
// In bytes: 5,242,880. The check in update_avatar is "greater than", so a picture of exactly this
// size is accepted.
constexpr std::size_t avatar_limit = 5 * 1024 * 1024;
// Counts contacts, not their addresses: a contact with three e-mails and two phone numbers counts
// once.
constexpr std::size_t address_book_limit = 10000;
// Applied by the query after its ordering, so when more users match, the viewer's contacts are the
// ones kept first.
constexpr std::size_t search_limit = 50;

// The first second of the UTC month that holds `now`, both in seconds since the epoch. For
// 1710683110 (17 March 2024, 13:45:10) it gives 1709251200 (1 March, 00:00:00). The fraction of a
// second is dropped by the cast. timegm must be paired with gmtime_r here: mktime would read the
// parts as local time and shift the result by the zone's offset.
double month_start(double now) {
  auto seconds = static_cast<std::time_t>(now);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  parts.tm_mday = 1;
  parts.tm_hour = 0;
  parts.tm_min = 0;
  parts.tm_sec = 0;
  return static_cast<double>(::timegm(&parts));
}

// Looks at the leading signature alone and decodes nothing. The size is compared before the bytes,
// so a buffer shorter than a signature is not read past its end.
bool is_image(unsigned char const* data, std::size_t size) {
  static constexpr unsigned char jpeg[] = {0xff, 0xd8, 0xff};
  static constexpr unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  return (size >= sizeof(jpeg) && std::equal(jpeg, jpeg + sizeof(jpeg), data)) ||
         (size >= sizeof(png) && std::equal(png, png + sizeof(png), data));
}

// Runs a query that has one placeholder, for `key`, and a user id as its first column. Reads at
// most one row, so the query should identify a single user; nullopt when nothing matches.
std::optional<uint32_t> find_user(Connection& connection, StatementText sql, std::string const& key) {
  Statement query(connection, sql);
  if (query.with(key).step()) return query.u32(0);
  return std::nullopt;
}

// Shared body of the lookups by meta id, e-mail and handle. The key is bound as given, so callers
// bring it into its stored form first. `user` is assigned only on success; on not_found the
// caller's record stays as it was.
vorn_Status lookup(vorn_State* state, char const* function, StatementText sql, std::string const& key,
                   surface::vorn::User& user) {
  return run(state, function, [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    // Asked again, this time with the connection and after the transaction opened, so the check of
    // the session and the rows read below belong to the same transaction. The other calls here
    // follow the same order.
    require_session(*state, *connection);
    auto id = find_user(*connection, sql, key);
    if (!id) return vorn::status::not_found;
    auto record = load_user(*connection, viewer(*state, session), *id);
    if (!record) return vorn::status::not_found;
    user = *record;
    return vorn::status::success;
  });
}

}  // namespace

// One user as `viewer` sees them: the ghost code, the contact flag and the presence depend on who
// asks and when. Deleted users and ghosts still give a record, with their flag set, so callers
// that want neither must exclude them in their own SQL. Opens no transaction; callers hold one.
std::optional<surface::vorn::User> load_user(Connection& connection, Viewer const& viewer, uint32_t id) {
  // A ghost's code is the viewer's own: each inviter has one, which unlocks only
  // what that inviter sent.
  Statement query(connection,
                  "SELECT meta_id, fullname, handle, deleted, ghost, phone, "
                  "(SELECT code FROM ghost_codes WHERE ghost_id = users.id AND inviter_id = ?), invited_by "
                  "FROM users WHERE id = ?");
  // The viewer's id is bound first because the subquery's placeholders come before the outer
  // WHERE. Id 0 stands for nobody and is answered without running the query.
  if (id == 0 || !query.with(viewer.user_id, id).step()) return std::nullopt;
  surface::vorn::User user;
  user.id = id;
  user.meta_id = query.text(0);
  user.fullname = query.text(1);
  user.handle = query.text(2);
  user.deleted = query.i64(3) != 0;
  user.ghost = query.i64(4) != 0;
  user.phone_number = query.text(5);
  std::string const code = query.text(6);
  // A user nobody invited has NULL here, so that is tested before the number is compared.
  bool const invited_by_viewer = !query.is_null(7) && query.u32(7) == viewer.user_id;
  user.status = user_present(connection, id, viewer.now);
  Statement contact(connection, "SELECT 1 FROM contacts WHERE user_id = ? AND contact_id = ?");
  // One direction is enough to ask for, since add_contact stores a pair both ways.
  user.swagger = contact.with(viewer.user_id, id).step();
  // A ghost's code is for the people who invited it or sent it files.
  if (user.ghost && !code.empty() && (invited_by_viewer || user.swagger)) {
    // For example, ghost 12 was invited by user 3. User 7 gets the code only with a ghost_codes
    // row of their own for 12 and with 12 among their contacts; without either, both fields stay
    // unset.
    user.ghost_code = code;
    user.ghost_profile_url = ghost_url(code);
  }
  return user;
}

// Gathers the account's settings, its usage figures and its referrals with separate queries. An
// unknown user gives a default Account, not an error. No transaction is opened here, so the
// figures are sure to agree with each other only when the caller holds one.
pelorin::kestrums::meta::Account load_account(Connection& connection, uint32_t user, double now) {
  pelorin::kestrums::meta::Account account;
  Statement query(
      connection,
      "SELECT plan, custom_domain, link_format, link_quota, send_to_self_quota, "
      "transfer_limit, facebook_posts, twitter_posts, avatar IS NOT NULL FROM users WHERE id = ?");
  if (!query.with(user).step()) return account;
  account.plan = static_cast<uint32_t>(query.i64(0));
  account.custom_domain = query.text(1);
  account.link_format = query.text(2);
  // NULL leaves the field at its default, while a stored 0 is passed on as a real quota of zero.
  // The same holds for the two limits below.
  if (auto quota = query.opt_i64(3)) account.link_usage.quota = static_cast<uint64_t>(*quota);
  if (auto quota = query.opt_i64(4)) account.send_to_self_usage.quota = static_cast<uint64_t>(*quota);
  if (auto limit = query.opt_i64(5)) account.transfer_limit = static_cast<uint64_t>(*limit);
  account.referral_actions.facebook_posts = static_cast<uint32_t>(query.i64(6));
  account.referral_actions.twitter_posts = static_cast<uint32_t>(query.i64(7));
  account.referral_actions.has_avatar = query.i64(8) != 0;

  // Bytes of the user's links (kind 1 is link_kind), with no limit in time, unlike the monthly
  // count of sends below. SUM over no rows is NULL, which COALESCE turns into 0.
  Statement links(connection,
                  "SELECT COALESCE(SUM(total_size), 0) FROM transfers WHERE sender_id = ? AND kind = 1 "
                  "AND status NOT IN (8, 9, 11, 13)");
  // An aggregate without GROUP BY yields exactly one row, so the result of step() needs no test.
  links.with(user).step();
  account.link_usage.usage = static_cast<uint64_t>(links.i64(0));
  // Sends to oneself (kind 0 is peer_kind) since the start of the UTC month: one created on 31
  // January at 23:59 UTC no longer counts a minute later. The COALESCE on status_info matters:
  // NULL <> ? is NULL, so without it a send that has no status info would drop out of the count.
  Statement sends(connection,
                  "SELECT COUNT(*) FROM transfers WHERE sender_id = ? AND kind = 0 AND self_send = 1 "
                  "AND created >= ? AND status <> 13 AND COALESCE(status_info, 0) <> ?");
  // A send that ended at once for want of another device took nothing of the quota.
  sends.with(user, month_start(now), vorn::status::no_other_device).step();
  account.send_to_self_usage.usage = static_cast<uint64_t>(sends.i64(0));

  // Ordered by id, so the list keeps its order from one call to the next.
  Statement referrals(connection,
                      "SELECT COALESCE(email, phone), invite_method, ghost, signed_in_once FROM users "
                      "WHERE invited_by = ? ORDER BY id");
  referrals.with(user);
  while (referrals.step()) {
    pelorin::kestrums::meta::Account::ReferralActions::Referral referral;
    if (!referrals.is_null(0)) referral.identifier = referrals.text(0);
    referral.method = static_cast<uint32_t>(referrals.i64(1));
    referral.has_logged_in = referrals.i64(3) != 0;
    // Relies on has_logged_in, set just above. A ghost is 0 whatever its sign-in flag says; an
    // account that has signed in is 2, one that has not is 1.
    referral.status = referrals.i64(2) ? 0u : (referral.has_logged_in ? 2u : 1u);
    account.referral_actions.referrals.push_back(referral);
  }
  return account;
}

std::vector<pelorin::kestrums::meta::ExternalAccount> load_external_accounts(Connection& connection,
                                                                             uint32_t user) {
  std::vector<pelorin::kestrums::meta::ExternalAccount> accounts;
  // The columns are selected in the order in which the braces below fill ExternalAccount:
  // identifier, then type. Changing one means changing the other.
  Statement query(
      connection,
      "SELECT identifier, type FROM external_accounts WHERE user_id = ? ORDER BY type, identifier");
  query.with(user);
  while (query.step()) accounts.push_back({query.text(0), query.text(1)});
  return accounts;
}

// Makes two users contacts of each other. With 3 and 8 it stores (3, 8) and (8, 3), and tells 3
// about 8 and 8 about 3. Pairs that exist already are left alone, so repeating the call is
// harmless. It opens no transaction: both rows land together only inside the caller's.
void add_contact(Connection& connection, uint32_t a, uint32_t b, double now) {
  // Neither a user paired with themselves nor the id 0 may reach the table.
  if (a == b || a == 0 || b == 0) return;
  for (auto [user, contact] : {std::pair{a, b}, std::pair{b, a}}) {
    Statement(connection, "INSERT INTO contacts (user_id, contact_id) VALUES (?, ?) ON CONFLICT DO NOTHING")
        .with(user, contact)
        .run();
    // changes() speaks of the latest write, so it is read right after the insert. It is 0 when the
    // conflict clause skipped the row, and then this user hears nothing new.
    if (connection.changes() > 0) emit(connection, user, EventKind::user, contact, "", now);
  }
}

}  // namespace vorn::detail

using namespace vorn::detail;

// Has the id already and so goes straight to load_user. Unlike the lookups by e-mail and handle,
// it also finds ghosts and deleted users.
vorn_Status vorn::embedded::user_by_id(vorn_State* state, uint32_t id, surface::vorn::User& user) {
  return run(state, "vorn_user_by_id", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    auto record = load_user(*connection, viewer(*state, session), id);
    if (!record) return vorn::status::not_found;
    user = *record;
    return vorn::status::success;
  });
}

// The meta id is matched exactly as passed, and ghosts and deleted users are found too.
vorn_Status vorn::embedded::user_by_meta_id(vorn_State* state, std::string const& meta_id,
                                            surface::vorn::User& user) {
  return lookup(state, "vorn_user_by_meta_id", "SELECT id FROM users WHERE meta_id = ?", meta_id, user);
}

// The address is normalized before the comparison, so differences that normalize_email removes do
// not matter. Ghosts and deleted users count as not found.
vorn_Status vorn::embedded::user_by_email(vorn_State* state, std::string const& email,
                                          surface::vorn::User& user) {
  return lookup(state, "vorn_user_by_email",
                "SELECT id FROM users WHERE email = ? AND ghost = 0 AND deleted = 0", normalize_email(email),
                user);
}

// The handle is lowered before the comparison, so its case does not matter to the caller. Ghosts
// and deleted users count as not found.
vorn_Status vorn::embedded::user_by_handle(vorn_State* state, std::string const& handle,
                                           surface::vorn::User& user) {
  return lookup(state, "vorn_user_by_handle",
                "SELECT id FROM users WHERE handle = ? AND ghost = 0 AND deleted = 0", lower(handle), user);
}

// Finds users other than the caller, contacts first, then by name. Searching for "ann" finds the
// name Joanna, but not an address that merely contains "ann".
vorn_Status vorn::embedded::users_search(vorn_State* state, std::string const& text,
                                         std::vector<surface::vorn::User>& users) {
  return run(state, "vorn_users_search", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    // Built once, so the presence of all the users found is judged at the same moment.
    Viewer const who = viewer(*state, session);
    std::string const wanted = normalize_email(text);
    std::vector<surface::vorn::User> found;
    // instr finds an empty text in every name, so an empty search would list everybody; it gives
    // an empty list and success instead.
    if (!wanted.empty()) {
      // Names and handles match in part; an address only whole, so a search
      // does not list addresses. The text is searched for as it is (instr, with
      // the same ASCII case folding as LIKE), so no character or length of it is
      // special.
      Statement query(
          *connection,
          "SELECT id FROM users WHERE ghost = 0 AND deleted = 0 AND id <> ? AND "
          "(instr(lower(fullname), ?) > 0 OR instr(lower(handle), ?) > 0 OR email = ?) "
          "ORDER BY EXISTS (SELECT 1 FROM contacts WHERE user_id = ? AND contact_id = users.id) DESC, "
          "fullname COLLATE NOCASE, id LIMIT ?");
      // Bound in the order of the placeholders: the user to leave out, the text for name, handle
      // and address, the user whose contacts come first, the limit.
      query.with(session.user_id, wanted, wanted, wanted, session.user_id,
                 static_cast<int64_t>(search_limit));
      std::vector<uint32_t> ids;
      while (query.step()) ids.push_back(query.u32(0));
      // load_user fills in one record at a time; following `ids` keeps the query's order.
      for (uint32_t id : ids) {
        if (auto user = load_user(*connection, who, id)) found.push_back(*user);
      }
    }
    // The caller's list is replaced only here, so an exception on the way leaves it as it was.
    users = std::move(found);
    return vorn::status::success;
  });
}

// Looks up many addresses in one transaction. Those that are malformed or belong to no live
// account are missing from the result, and the call still succeeds.
vorn_Status vorn::embedded::users_by_emails(vorn_State* state, std::vector<std::string> const& emails,
                                            std::unordered_map<std::string, surface::vorn::User>& users) {
  return run(state, "vorn_users_by_emails", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    Viewer const who = viewer(*state, session);
    std::unordered_map<std::string, surface::vorn::User> found;
    for (std::string const& email : emails) {
      std::string const address = normalize_email(email);
      if (!is_email(address)) continue;
      auto id = find_user(*connection, "SELECT id FROM users WHERE email = ? AND ghost = 0 AND deleted = 0",
                          address);
      if (!id) continue;
      // Keyed by the address as the caller wrote it, not the normalized one, so callers can look
      // up their own strings. Two spellings of one address give two entries; an exact repeat adds
      // nothing.
      if (auto user = load_user(*connection, who, *id)) found.emplace(email, *user);
    }
    users = std::move(found);
    return vorn::status::success;
  });
}

// The signed-in user's contacts, in order of id. Ghosts and deleted users among them are listed
// too, marked by the flags in their records.
vorn_Status vorn::embedded::swaggers(vorn_State* state, std::vector<surface::vorn::User>& users) {
  return run(state, "vorn_swaggers", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    Viewer const who = viewer(*state, session);
    std::vector<uint32_t> ids;
    {
      // Kept in its own block so that this statement is finished before load_user runs its queries
      // on the same connection.
      Statement query(*connection, "SELECT contact_id FROM contacts WHERE user_id = ? ORDER BY contact_id");
      query.with(session.user_id);
      while (query.step()) ids.push_back(query.u32(0));
    }
    std::vector<surface::vorn::User> found;
    for (uint32_t id : ids) {
      if (auto user = load_user(*connection, who, id)) found.push_back(*user);
    }
    users = std::move(found);
    return vorn::status::success;
  });
}

// Gives ids alone, in the order they were added, since favorite() puts each new one after the
// highest position.
vorn_Status vorn::embedded::favorites(vorn_State* state, std::vector<uint32_t>& ids) {
  return run(state, "vorn_favorites", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    std::vector<uint32_t> found;
    Statement query(*connection, "SELECT favorite_id FROM favorites WHERE user_id = ? ORDER BY position");
    query.with(session.user_id);
    while (query.step()) found.push_back(query.u32(0));
    ids = std::move(found);
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::favorite(vorn_State* state, uint32_t id) {
  return run(state, "vorn_favorite", [&] {
    auto session = require_session(*state);
    // Users cannot favour themselves; this is settled before the database is opened.
    if (id == session.user_id) return vorn::status::invalid_argument;
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    Statement exists(*connection, "SELECT 1 FROM users WHERE id = ? AND deleted = 0");
    // A deleted user cannot be added, but a ghost can.
    if (!exists.with(id).step()) return vorn::status::not_found;
    // The new position is one above the user's highest: after 1, 2 and 5 comes 6, and the first
    // favourite gets 1. Reading the maximum and inserting are one statement inside the write
    // transaction, so no other writer comes between. Someone who is a favourite already keeps
    // their old position.
    Statement(*connection,
              "INSERT INTO favorites (user_id, favorite_id, position) VALUES "
              "(?, ?, (SELECT COALESCE(MAX(position), 0) + 1 FROM favorites WHERE user_id = ?)) "
              "ON CONFLICT DO NOTHING")
        .with(session.user_id, id, session.user_id)
        .run();
    // Goes to the signed-in user's own event stream; the favoured user is not told.
    emit(*connection, session.user_id, EventKind::user, id, "", now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}

// Does not look at the users table, so someone deleted since can still be taken off the list. The
// remaining positions are not renumbered; a gap does not disturb the order.
vorn_Status vorn::embedded::unfavorite(vorn_State* state, uint32_t id) {
  return run(state, "vorn_unfavorite", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    Statement(*connection, "DELETE FROM favorites WHERE user_id = ? AND favorite_id = ?")
        .with(session.user_id, id)
        .run();
    // No row matched, so there is nothing to commit and no event to send.
    if (connection->changes() == 0) return vorn::status::not_found;
    emit(*connection, session.user_id, EventKind::user, id, "", now(*state));
    transaction.commit();
    return vorn::status::success;
  });
}

// 0 when nobody is signed in. The session is shared between threads, so it is read under the
// state's mutex.
uint32_t vorn_self_id(vorn_State* state) {
  return run_value<uint32_t>(state, "vorn_self_id", 0, [&] {
    std::lock_guard lock(state->mutex);
    return state->session ? state->session->user_id : 0u;
  });
}

// Needs no session. The string is copied while the lock is held, because vorn_set_device_id may
// replace it from another thread.
std::string vorn_self_device_id(vorn_State* state) {
  return run_value<std::string>(state, "vorn_self_device_id", "", [&] {
    std::lock_guard lock(state->mutex);
    return state->device_id;
  });
}

// Hands out a pointer into a buffer kept per thread, so calls on different threads do not disturb
// each other. `data` and `size` are set only on success.
vorn_Status vorn::embedded::avatar(vorn_State* state, uint32_t id, unsigned char const*& data,
                                   std::size_t& size) {
  // The caller copies the bytes before its next call on this thread.
  thread_local std::vector<unsigned char> buffer;
  return run(state, "vorn_avatar", [&] {
    require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    Statement query(*connection, "SELECT avatar FROM users WHERE id = ? AND avatar IS NOT NULL");
    if (!query.with(id).step()) return vorn::status::not_found;
    buffer = query.blob(0);
    // The query leaves out NULL, but a blob of no bytes passes it; that counts as no avatar as
    // well.
    if (buffer.empty()) return vorn::status::not_found;
    data = buffer.data();
    size = buffer.size();
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::update_avatar(vorn_State* state, unsigned char const* data, std::size_t size) {
  return run(state, "vorn_update_avatar", [&] {
    auto session = require_session(*state);
    // Tested before the size limit, so a large file that is neither JPEG nor PNG gives
    // invalid_argument, not too_large. Empty data is refused too, so this call cannot remove an
    // avatar.
    if (data == nullptr || size == 0 || !is_image(data, size)) return vorn::status::invalid_argument;
    if (size > avatar_limit) return vorn::status::too_large;
    auto connection = database(*state);
    double const time = now(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    Statement(*connection, "UPDATE users SET avatar = ? WHERE id = ?")
        .bind_blob(1, data, size)
        .bind(2, session.user_id)
        .run();
    emit(*connection, session.user_id, EventKind::avatar, session.user_id, "", time);
    emit_to_contacts(*connection, session.user_id, EventKind::avatar, session.user_id, time);
    // The account record carries has_avatar (see load_account), so the user's account has changed
    // along with the picture.
    emit(*connection, session.user_id, EventKind::account, 0, "", time);
    transaction.commit();
    return vorn::status::success;
  });
}

// Merges an upload into the stored book: new entries are added, known ones are skipped, and
// entries absent from this upload stay. It is one transaction, so a failure part way stores none
// of it.
vorn_Status vorn::embedded::upload_address_book(
    vorn_State* state, std::vector<pelorin::kestrums::meta::AddressBookContact> const& contacts) {
  return run(state, "vorn_upload_address_book", [&] {
    auto session = require_session(*state);
    if (contacts.size() > address_book_limit) return vorn::status::too_large;
    auto connection = database(*state);
    // Taken once, so the events of one upload bear the same time.
    double const time = now(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    // Stores one address under its normalized form and keeps the uploaded spelling beside it.
    // `find` is a query for a user id with one placeholder, which takes the normalized form.
    auto upload = [&](std::string const& normalized, std::string const& as_uploaded, StatementText find) {
      if (normalized.empty()) return;
      Statement known(*connection, "SELECT 1 FROM address_book WHERE user_id = ? AND normalized = ?");
      // Also sees rows added earlier in this same upload: of two spellings of one phone number the
      // first is stored and the second stops here. It also means that an entry uploaded again
      // raises no second contact_joined event.
      if (known.with(session.user_id, normalized).step()) return;
      Statement(*connection, "INSERT INTO address_book (user_id, normalized, contact) VALUES (?, ?, ?)")
          .with(session.user_id, normalized, as_uploaded)
          .run();
      // Someone in the book already has an account.
      Statement user(*connection, find);
      // The user's own address in their book is stored but raises no event. The id is read only
      // after step() has found a row.
      if (user.with(normalized).step() && user.u32(0) != session.user_id) {
        uint32_t const joined = user.u32(0);
        Statement contact(*connection, "SELECT 1 FROM contacts WHERE user_id = ? AND contact_id = ?");
        // People who are contacts already are no news. The event carries the spelling from the
        // book, so it can be matched with the entry uploaded.
        if (!contact.with(session.user_id, joined).step())
          emit(*connection, session.user_id, EventKind::contact_joined, joined, as_uploaded, time);
      }
    };
    for (auto const& contact : contacts) {
      for (auto const& email : contact.emails) {
        std::string const address = normalize_email(email);
        // E-mails must pass is_email. Phone numbers have no such test: `upload` drops only those
        // that normalize to nothing.
        if (is_email(address))
          upload(address, email, "SELECT id FROM users WHERE email = ? AND ghost = 0 AND deleted = 0");
      }
      for (auto const& phone : contact.phones)
        upload(normalize_phone(phone), phone,
               "SELECT id FROM users WHERE phone = ? AND ghost = 0 AND deleted = 0");
    }
    transaction.commit();
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::devices(vorn_State* state,
                                    std::vector<pelorin::kestrums::meta::Device>& devices) {
  return run(state, "vorn_devices", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    std::vector<pelorin::kestrums::meta::Device> found;
    Statement query(*connection,
                    "SELECT device_id, name, model, os FROM devices WHERE user_id = ? ORDER BY device_id");
    query.with(session.user_id);
    while (query.step()) {
      auto id = pelorin::kestrums::meta::parse_device_id(query.text(0));
      // A row whose id does not parse is left out, and the rest of the list is still returned.
      if (!id) continue;
      pelorin::kestrums::meta::Device device;
      device.id = *id;
      device.name = query.text(1);
      // An empty model or os is passed on as absent, not as an empty text. The name is set either
      // way.
      if (auto model = query.text(2); !model.empty()) device.model = model;
      if (auto os = query.text(3); !os.empty()) device.os = os;
      found.push_back(std::move(device));
    }
    devices = std::move(found);
    return vorn::status::success;
  });
}

// Changes the record of the device in use, field by field. A text that is absent or empty leaves
// the stored value alone, so a field cannot be cleared this way.
vorn_Status vorn::embedded::update_device(vorn_State* state, vorn_OptionalText const& name,
                                          vorn_OptionalText const& model, vorn_OptionalText const& os) {
  return run(state, "vorn_update_device", [&] {
    auto session = require_session(*state);
    // All three are checked before anything is written, so one text that is too long changes
    // nothing. The limit is in bytes: 128 letters of two bytes each in UTF-8 just fit.
    for (auto const* value : {&name, &model, &os}) {
      if (*value && value->value().size() > 256) return vorn::status::too_large;
    }
    std::string const device = viewer(*state, session).device_id;
    auto connection = database(*state);
    WriteTransaction transaction(*connection);
    require_session(*state, *connection);
    if (name && !name->empty())
      Statement(*connection, "UPDATE devices SET name = ? WHERE user_id = ? AND device_id = ?")
          .with(*name, session.user_id, device)
          .run();
    if (model && !model->empty())
      Statement(*connection, "UPDATE devices SET model = ? WHERE user_id = ? AND device_id = ?")
          .with(*model, session.user_id, device)
          .run();
    if (os && !os->empty())
      Statement(*connection, "UPDATE devices SET os = ? WHERE user_id = ? AND device_id = ?")
          .with(*os, session.user_id, device)
          .run();
    transaction.commit();
    return vorn::status::success;
  });
}

// Changes the id in the file, then in memory, then in the database. With nobody signed in, the
// first two are all there is to do.
vorn_Status vorn_set_device_id(vorn_State* state, std::string const& device_id) {
  return run(state, "vorn_set_device_id", [&] {
    auto parsed = pelorin::kestrums::meta::parse_device_id(device_id);
    if (!parsed) return vorn::status::invalid_argument;
    // Formatted anew from the parsed id, so the file, the state and the database hold one
    // spelling, and the comparison with the old id below is between like forms.
    std::string const id = pelorin::kestrums::meta::device_id_text(*parsed);
    // Comes first: when the file cannot be written, the call ends with the id in memory and in the
    // database unchanged.
    if (!write_file_atomically(state->persistent_dir + "/device_id", id + "\n"))
      return vorn::status::file_error;
    std::string old;
    std::optional<Session> session;
    {
      // Held only for the swap. The old id and the session are copied out, so the database work
      // below runs without the mutex.
      std::lock_guard lock(state->mutex);
      old = state->device_id;
      state->device_id = id;
      session = state->session;
    }
    // The same id again needs no change in the database. It would even do harm: with `old` equal
    // to `id`, the delete below would remove the device's only record.
    if (session && old != id) {
      auto connection = database(*state);
      WriteTransaction transaction(*connection);
      Statement(*connection, "UPDATE sessions SET device_id = ? WHERE id = ?")
          .with(id, session->digest)
          .run();
      // The account's record of the new id, if any, gives way to the one that moves to it.
      Statement(*connection, "DELETE FROM devices WHERE user_id = ? AND device_id = ?")
          .with(session->user_id, id)
          .run();
      // Must follow the delete, or the user could have two records with the same device id. Moving
      // the row, instead of adding a new one, keeps the device's name, model and os.
      Statement(*connection, "UPDATE devices SET device_id = ? WHERE user_id = ? AND device_id = ?")
          .with(id, session->user_id, old)
          .run();
      transaction.commit();
    }
    VESK_INFO(users_component, "device id is now %s", id);
    return vorn::status::success;
  });
}
