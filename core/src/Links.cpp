// Links: uploads that yield a URL: a web page of the network service (LinkPages.cpp), or in the
// embedded service a file:// URL of the stored copy.

#include "Backend.h"
#include "Embedded.h"
#include "Transfers.h"
#include "Wire.h"

#include "Crypto.h"
#include "Files.h"

#include <vesk/log.h>

namespace vorn::detail {

namespace {

constexpr char const* links_component = "vorn.Links";

// link_from_row reads these columns by position, so a column added or moved here changes the
// indexes there. sender_id, at index 12, is read only by load_link for its ownership check. The
// trailing space lets a WHERE clause be appended.
constexpr char const* link_columns =
    "SELECT id, files, mtime, status, click_count, total_size, sender_device, message, meta_id, screenshot, "
    "status_info, hash, sender_id FROM transfers ";

// Needs a row that has been stepped to and was selected with link_columns. The viewer matters only
// for the form of the link address.
surface::vorn::LinkTransaction link_from_row(Viewer const& viewer, Statement& row) {
  surface::vorn::LinkTransaction record;
  record.id = row.u32(0);
  auto const names = decode_names(row.text(1));
  // A link of several files goes by its first name: a.txt and b.txt give a.txt.
  record.name = names.empty() ? std::string() : names.front();
  record.mtime = row.real(2);
  record.status = static_cast<int32_t>(row.i64(3));
  record.click_count = row.u32(4);
  record.size = static_cast<uint64_t>(row.i64(5));
  record.sender_device_id = row.text(6);
  record.message = row.text(7);
  record.meta_id = row.text(8);
  record.screenshot = row.i64(9) != 0;
  // The column is null unless the link has something to explain, such as an exceeded quota, and
  // the field then stays unset.
  if (auto info = row.opt_i64(10)) record.status_info = static_cast<int32_t>(*info);
  // The address is fixed when the link is made, so the program can hand it out as the upload starts.
  record.hash = row.text(11);
  record.link = link_url(viewer, record.meta_id, names, *record.hash);
  return record;
}

}  // namespace

// With a public URL the address depends on the hash alone. Otherwise it points into the blob
// folder: for blob_dir /b and meta_id m, the single name a.txt gives /b/m/a.txt, while two names
// give the folder /b/m/.
std::string link_url(Viewer const& viewer, std::string const& meta_id, std::vector<std::string> const& names,
                     std::string const& hash) {
  if (!viewer.public_url.empty()) return viewer.public_url + "/l/" + hash;
  std::string const folder = viewer.blob_dir + "/" + meta_id;
  return file_url(names.size() == 1 ? folder + "/" + names.front() : folder + "/");
}

// The UPDATE itself tests that the id is a link in status 7, so no separate read can go stale
// before the write. When no row matched, the early return leaves the transaction uncommitted with
// nothing in it to keep.
bool count_click(Connection& connection, uint32_t id, double now) {
  WriteTransaction transaction(connection);
  Statement(connection,
            "UPDATE transfers SET click_count = click_count + 1 WHERE id = ? AND kind = 1 AND status = 7")
      .with(id)
      .run();
  if (connection.changes() == 0) return false;
  emit_transfer(connection, id, now);
  transaction.commit();
  return true;
}

std::optional<surface::vorn::LinkTransaction> load_link(Connection& connection, Viewer const& viewer,
                                                        uint32_t id) {
  static StatementText const sql =
      StatementText::lasting(std::string(link_columns) + "WHERE id = ? AND kind = 1");
  Statement query(connection, sql);
  // A link of another user gives the same empty result as an unknown id, so the caller cannot tell
  // the two apart.
  if (!query.with(id).step() || query.u32(12) != viewer.user_id) return std::nullopt;
  return link_from_row(viewer, query);
}

}  // namespace vorn::detail

using namespace vorn::detail;

// Stores the link's row, its entries and its events in one transaction and returns the new id. A
// link over the quota is stored too and returned normally; only its status and status_info tell.
uint32_t vorn::detail::create_link(vorn_State& state_ref, Manifest const& manifest,
                                   std::string const& message, bool screenshot) {
  vorn_State* const state = &state_ref;
  auto session = require_session(*state);
  if (manifest.entries.empty()) throw Failure(vorn::status::invalid_argument, "no files");
  // size() counts bytes, so a text outside ASCII reaches the limit with fewer characters.
  if (message.size() > message_limit) throw Failure(vorn::status::too_large, "the message is too long");
  std::string const device_id = viewer(*state, session).device_id;
  auto connection = database(*state);
  double const time = now(*state);
  WriteTransaction transaction(*connection);
  // The session may have ended since the first check, so it is checked again inside the
  // transaction that writes.
  require_session(*state, *connection);
  auto const account = load_account(*connection, session.user_id, time);
  int32_t status = Status::new_;
  std::optional<int32_t> status_info;
  // No quota means no limit, and filling it exactly is allowed: with a quota of 100 and a usage of
  // 90, a total of 10 stays new and 11 needs payment.
  if (account.link_usage.quota && account.link_usage.usage + manifest.total > *account.link_usage.quota) {
    status = Status::payment_required;
    status_info = vorn::status::link_quota_exceeded;
  }
  // The kind is the literal 1; the bound values must follow the order of the remaining columns.
  // Storing this state's owner as sender_owner makes it the one that moves the upload.
  Statement(
      *connection,
      "INSERT INTO transfers (meta_id, kind, sender_id, sender_device, sender_owner, files, total_size, "
      "is_directory, message, status, status_info, mtime, created, screenshot, hash) "
      "VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .with(random_hex(12), session.user_id, device_id, state->owner, encode_names(manifest.names),
            manifest.total, manifest.has_dir, message, status, status_info, time, time, screenshot,
            // The network service's page of the link is found by it: too long to guess.
            state->public_url.empty() ? random_code(16) : random_hex(web_link_id_bytes))
      .run();
  // Read before anything else is inserted, as a further insert on this connection would replace
  // it.
  auto const id = static_cast<uint32_t>(connection->last_insert_id());
  insert_entries(*connection, id, manifest);
  emit_transfer(*connection, id, time);
  emit(*connection, session.user_id, EventKind::account, 0, "", time);
  transaction.commit();
  VESK_INFO(links_component, "link %d: %d bytes%s", id, manifest.total,
            status_info ? ", over the link quota" : "");
  return id;
}

vorn_Status vorn::embedded::link_transactions(vorn_State* state,
                                              std::vector<surface::vorn::LinkTransaction>& transactions) {
  return run(state, "vorn_link_transactions", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    // One read transaction covers both the session check and the list, so they see the same state
    // of the database.
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    static StatementText const sql =
        StatementText::lasting(std::string(link_columns) + "WHERE kind = 1 AND sender_id = ? ORDER BY id");
    Statement query(*connection, sql);
    query.with(session.user_id);
    std::vector<surface::vorn::LinkTransaction> found;
    Viewer const who = viewer(*state, session);
    while (query.step()) found.push_back(link_from_row(who, query));
    // The caller's vector is replaced only after every row was read, so a failure midway leaves it
    // as it was.
    transactions = std::move(found);
    return vorn::status::success;
  });
}

vorn_Status vorn::embedded::link_transaction_by_id(vorn_State* state, uint32_t id,
                                                   surface::vorn::LinkTransaction& transaction) {
  return record_by_id(state, "vorn_link_transaction_by_id", id, transaction, &kept_link, &load_link);
}
