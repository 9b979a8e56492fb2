// Peer transfers and links: sending, the recipient's and sender's actions,
// records as each side sees them, progress.

#include "Transfers.h"
#include "Backend.h"
#include "DirectBroker.h"
#include "Embedded.h"
#include "Wire.h"

#include "Accounts.h"
#include "Crypto.h"
#include "Files.h"
#include "Payloads.h"

#include <vesk/log.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace vorn::detail {

namespace {

constexpr char const* transfers_component = "vorn.Transfers";

int64_t mtime_ns(struct stat const& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

namespace {

// The numbered form of a cleaned name, kept within the length of a cleaned name
// (the part before the number is shortened), so that it stays as it is when the
// receiving side cleans it again.
std::string numbered_component(std::string const& clean, bool is_dir, unsigned number) {
  std::string const suffix = " (" + std::to_string(number) + ")";
  std::size_t const room = longest_clean_name - std::min(longest_clean_name, suffix.size());
  return numbered_name(fit_name(clean, is_dir, room), is_dir, number);
}

// The first name not yet taken in a folder: the cleaned name, or its numbered form.
std::string unique_name(std::unordered_set<std::string>& taken, std::string const& original, bool is_dir) {
  std::string const clean = sanitize_component(original);
  std::string name = clean;
  for (unsigned number = 1; taken.count(name); ++number) name = numbered_component(clean, is_dir, number);
  taken.insert(name);
  return name;
}

}  // namespace

Manifest build_manifest(std::vector<std::string> const& files) {
  Manifest manifest;
  std::unordered_set<std::string> taken;
  std::size_t file_count = 0;
  for (std::string const& file : files) {
    if (file.empty()) continue;
    std::error_code error;
    fs::path path = fs::absolute(fs::path(file), error).lexically_normal();
    if (error) throw Failure(vorn::status::file_error, "cannot resolve " + file);
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || ::access(path.c_str(), R_OK) != 0)
      throw Failure(vorn::status::file_error, "cannot read " + path.string());
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      throw Failure(vorn::status::file_error, "not a file or folder: " + path.string());
    bool const is_dir = S_ISDIR(info.st_mode);
    std::string const name = unique_name(taken, path.filename().string(), is_dir);
    // The item chosen may be a link; its target is what is read, and no link
    // put in its place later is followed.
    fs::path const source = fs::canonical(path, error);
    if (error) throw Failure(vorn::status::file_error, "cannot resolve " + path.string());
    manifest.names.push_back(name);
    manifest.entries.push_back(
        {name, is_dir, is_dir ? 0 : static_cast<uint64_t>(info.st_size), source.string(), mtime_ns(info)});
    if (!is_dir) {
      if (++file_count > file_limit) throw Failure(vorn::status::too_large, "too many files");
      manifest.total += static_cast<uint64_t>(info.st_size);
      continue;
    }
    manifest.has_dir = true;
    // Names inside a folder are cleaned and then made unique per folder, so
    // every file arrives under a name of its own.
    std::unordered_map<std::string, std::string> stored{{source.string(), name}};
    std::unordered_map<std::string, std::unordered_set<std::string>> names_in{{name, {}}};
    // Links inside a folder are not followed: they could lead out of it or loop.
    fs::recursive_directory_iterator walk(source, fs::directory_options::none, error);
    if (error) throw Failure(vorn::status::file_error, "cannot read the folder " + path.string());
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
      if (error) throw Failure(vorn::status::file_error, "cannot read inside " + path.string());
      struct stat item;
      if (::lstat(walk->path().c_str(), &item) != 0)
        throw Failure(vorn::status::file_error, "cannot read " + walk->path().string());
      if (!S_ISREG(item.st_mode) && !S_ISDIR(item.st_mode)) continue;
      if (S_ISREG(item.st_mode) && ::access(walk->path().c_str(), R_OK) != 0)
        throw Failure(vorn::status::file_error, "cannot read " + walk->path().string());
      bool const inner_dir = S_ISDIR(item.st_mode);
      std::string const& parent = stored.at(walk->path().parent_path().string());
      std::string const relative =
          parent + "/" + unique_name(names_in[parent], walk->path().filename().string(), inner_dir);
      if (inner_dir) {
        stored.emplace(walk->path().string(), relative);
        names_in.emplace(relative, std::unordered_set<std::string>{});
      }
      manifest.entries.push_back({relative, inner_dir, inner_dir ? 0 : static_cast<uint64_t>(item.st_size),
                                  walk->path().string(), mtime_ns(item)});
      if (!inner_dir) manifest.total += static_cast<uint64_t>(item.st_size);
      if (!inner_dir && ++file_count > file_limit) throw Failure(vorn::status::too_large, "too many files");
    }
  }
  if (manifest.entries.empty()) throw Failure(vorn::status::invalid_argument, "nothing to send");
  return manifest;
}

void insert_entries(Connection& connection, uint32_t id, Manifest const& manifest) {
  int64_t index = 0;
  int64_t top = 0;
  for (Entry const& entry : manifest.entries) {
    if (entry.path.find('/') == std::string::npos) top = index;
    Statement(connection,
              "INSERT INTO transfer_entries (transfer_id, idx, top, path, is_dir, size, source, "
              "source_mtime) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .with(id, index++, top, entry.path, entry.is_dir, entry.size, entry.source, entry.mtime)
        .run();
  }
}

uint32_t send(vorn_State& state, Recipient const& recipient, Manifest const& manifest,
              std::string const& message) {
  auto session = require_session(state);
  if (manifest.entries.empty()) throw Failure(vorn::status::invalid_argument, "no files");
  if (message.size() > message_limit) throw Failure(vorn::status::too_large, "the message is too long");
  std::string device_id;
  uint64_t buffer_limit = 0;
  {
    std::lock_guard lock(state.mutex);
    device_id = state.device_id;
    buffer_limit = state.buffer_limit;
  }
  auto connection = database(state);
  double const time = now(state);
  WriteTransaction transaction(*connection);
  require_session(state, *connection);
  uint32_t to = recipient.id;
  if (!recipient.text.empty()) {
    std::string email = normalize_email(recipient.text);
    std::string phone;
    if (!is_email(email)) {
      email.clear();
      phone = normalize_phone(recipient.text);
      if (phone.empty())
        throw Failure(vorn::status::invalid_argument, "not an e-mail address or phone number");
    }
    Statement account(
        *connection,
        email.empty() ? StatementText("SELECT id FROM users WHERE phone = ? AND ghost = 0 AND deleted = 0")
                      : StatementText("SELECT id FROM users WHERE email = ? AND ghost = 0 AND deleted = 0"));
    if (account.with(email.empty() ? phone : email).step())
      to = account.u32(0);
    else
      to = find_or_make_ghost(*connection, session.user_id, email, phone, time).value_or(0);
  }
  Statement target(*connection, "SELECT ghost FROM users WHERE id = ? AND deleted = 0");
  if (to == 0 || !target.with(to).step()) throw Failure(vorn::status::not_found, "no such recipient");
  bool const ghost = target.i64(0) != 0;
  target.reset();
  if (ghost) ghost_code_for(*connection, to, session.user_id, time);  // the sender's own code to pass on
  bool const self_send = to == session.user_id;
  if (!recipient.device.empty()) {
    if (!self_send || recipient.device == device_id)
      throw Failure(vorn::status::invalid_argument,
                    "a device send goes to another device of the signed-in user");
    Statement device(*connection, "SELECT 1 FROM devices WHERE user_id = ? AND device_id = ?");
    if (!device.with(to, recipient.device).step()) throw Failure(vorn::status::not_found, "no such device");
  }

  // A send to oneself goes to one's other devices: on an account with none, nothing could ever
  // take it, so it ends at once and says why rather than wait for a device that does not exist.
  bool no_other_device = false;
  if (self_send && recipient.device.empty()) {
    Statement others(*connection, "SELECT 1 FROM devices WHERE user_id = ? AND device_id <> ? LIMIT 1");
    no_other_device = !others.with(to, device_id).step();
  }

  int32_t status = Status::new_;
  std::optional<int32_t> status_info;
  Statement limits(*connection,
                   "SELECT transfer_limit, send_to_self_quota, ghost_download_limit FROM users WHERE id = ?");
  limits.with(session.user_id).step();
  auto const account = load_account(*connection, session.user_id, time);
  if (no_other_device) {
    status = Status::failed;
    status_info = vorn::status::no_other_device;
  } else if (auto limit = limits.opt_i64(0); limit && manifest.total >= static_cast<uint64_t>(*limit)) {
    status = Status::payment_required;
    status_info = vorn::status::transfer_size_limited;
  } else if (auto quota = limits.opt_i64(1);
             self_send && quota && account.send_to_self_usage.usage >= static_cast<uint64_t>(*quota)) {
    status = Status::payment_required;
    status_info = vorn::status::send_to_self_limited;
  } else if (auto limit = limits.opt_i64(2); ghost && limit && manifest.total > static_cast<uint64_t>(*limit))
    status_info = vorn::status::ghost_download_limited;
  bool const buffer_ahead =
      !no_other_device && (ghost || (state.buffering && manifest.total <= buffer_limit));

  Statement(
      *connection,
      "INSERT INTO transfers (meta_id, kind, sender_id, sender_device, sender_owner, recipient_id, "
      "recipient_device, files, total_size, is_directory, message, status, status_info, mtime, created, "
      "buffer_ahead, self_send) VALUES (?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .with(random_hex(12), session.user_id, device_id, state.owner, to, recipient.device,
            encode_names(manifest.names), manifest.total, manifest.has_dir, message, status, status_info,
            time, time, buffer_ahead, self_send)
      .run();
  auto const id = static_cast<uint32_t>(connection->last_insert_id());
  insert_entries(*connection, id, manifest);
  add_contact(*connection, session.user_id, to, time);
  emit_transfer(*connection, id, time);
  if (self_send) emit(*connection, session.user_id, EventKind::account, 0, "", time);
  transaction.commit();
  VESK_INFO(transfers_component, "transfer %d: %d entries, %d bytes, from user %d to user %d", id,
            manifest.entries.size(), manifest.total, session.user_id, to);
  return id;
}

namespace {

surface::vorn::PeerTransaction peer_from_row(Statement& row, Viewer const& viewer) {
  surface::vorn::PeerTransaction record;
  record.id = row.u32(0);
  int32_t const stored = static_cast<int32_t>(row.i64(1));
  record.sender_id = row.u32(2);
  record.sender_device_id = row.text(3);
  record.recipient_id = row.u32(4);
  record.recipient_device_id = row.text(5);
  record.mtime = row.real(6);
  record.files = decode_names(row.text(7));
  record.total_size = row.i64(8);
  record.is_directory = row.i64(9) != 0;
  record.message = row.text(10);
  record.canceler = row.text(11);
  record.meta_id = row.text(12);
  if (auto info = row.opt_i64(13)) record.status_info = static_cast<int32_t>(*info);
  auto const uploaded = row.i64(14);
  std::string const accept_device = row.text(15);
  bool const buffer_ahead = row.i64(16) != 0;
  record.missing_file = row.text(17);

  // One transfer, two sides: the sending device sees its upload, the
  // recipient's devices see what they can do.
  bool const sender_side =
      viewer.user_id == record.sender_id &&
      (viewer.user_id != record.recipient_id || viewer.device_id == record.sender_device_id);
  int32_t status = stored;
  bool const final = pelorin::kestrums::is_final(stored);
  if (sender_side) {
    if (stored == Status::waiting_accept && buffer_ahead)
      status = uploaded < record.total_size ? Status::transferring : Status::cloud_buffered;
  } else if (!final && stored != Status::paused) {
    bool const other_device =
        (!record.recipient_device_id.empty() && viewer.device_id != record.recipient_device_id) ||
        (!accept_device.empty() && viewer.device_id != accept_device);
    if (other_device) status = Status::on_other_device;
  }
  record.status = status;
  return record;
}

// The columns peer_from_row reads, without SELECT and FROM. The last is the file that was gone,
// looked for only in a transfer that failed for it.
std::string const& peer_column_list() {
  static std::string const columns =
      "id, status, sender_id, sender_device, recipient_id, recipient_device, mtime, files, total_size, "
      "is_directory, message, canceler, meta_id, status_info, uploaded, accept_device, buffer_ahead, "
      "CASE WHEN status_info = " +
      std::to_string(vorn::status::source_missing) + " THEN (" +
      first_uncopied_entry("path", "transfers.id") + ") ELSE '' END ";
  return columns;
}

struct Party {
  bool sender = false;
  bool recipient = false;
  int kind = 0;
  int32_t status = 0;
};

Party party(Connection& connection, Session const& session, uint32_t id) {
  Statement query(connection, "SELECT kind, status, sender_id, recipient_id FROM transfers WHERE id = ?");
  if (!query.with(id).step()) throw Failure(vorn::status::not_found, "no such transfer");
  Party result;
  result.kind = static_cast<int>(query.i64(0));
  result.status = static_cast<int32_t>(query.i64(1));
  result.sender = query.u32(2) == session.user_id;
  result.recipient = result.kind == peer_kind && query.u32(3) == session.user_id;
  if (!result.sender && !result.recipient)
    throw Failure(vorn::status::not_found, "not a transfer of the signed-in user");
  return result;
}

// A status change by one of the parties, checked and told to both ends.
vorn_Status change(
    vorn_State* state, char const* function, uint32_t id,
    std::function<vorn_Status(Connection&, Session const&, Party const&, double)> const& apply) {
  return run(state, function, [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    double const time = now(*state);
    vorn_Status status;
    {
      WriteTransaction transaction(*connection);
      require_session(*state, *connection);
      Party const who = party(*connection, session, id);
      status = apply(*connection, session, who, time);
      if (status != vorn::status::success) return status;
      transaction.commit();
    }
    // This state reads its own change at once; others read it after their next poll.
    forget_record(*state, id);
    clean_up_ended(*state, *connection);
    return status;
  });
}

bool active(int32_t status) { return !pelorin::kestrums::is_final(status) && status != Status::paused; }

}  // namespace

std::string encode_names(std::vector<std::string> const& names) {
  std::string text;
  for (auto const& name : names) text += std::to_string(name.size()) + ":" + name;
  return text;
}

std::vector<std::string> decode_names(std::string const& text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < text.size()) {
    auto colon = text.find(':', at);
    if (colon == std::string::npos) break;
    std::size_t length = std::stoul(text.substr(at, colon - at));
    if (colon + 1 + length > text.size()) break;
    names.push_back(text.substr(colon + 1, length));
    at = colon + 1 + length;
  }
  return names;
}

std::string first_uncopied_entry(char const* column, char const* transfer) {
  return std::string("SELECT ") + column + " FROM transfer_entries WHERE transfer_id = " + transfer +
         " AND is_dir = 0 AND uploaded < size ORDER BY idx LIMIT 1";
}

std::string temporary_path(std::string const& download_dir, std::string const& meta_id, int64_t top_index) {
  return download_dir + "/.pelorin-" + meta_id + "-" + std::to_string(top_index) + ".part";
}

void emit_transfer(Connection& connection, uint32_t id, double now) {
  Statement query(connection, "SELECT kind, sender_id, recipient_id FROM transfers WHERE id = ?");
  if (!query.with(id).step()) return;
  bool const link = query.i64(0) == link_kind;
  uint32_t const sender = query.u32(1);
  uint32_t const recipient = query.u32(2);
  EventKind const kind = link ? EventKind::link : EventKind::peer;
  emit(connection, sender, kind, id, "", now);
  if (!link && recipient != sender && recipient != 0) emit(connection, recipient, kind, id, "", now);
}

namespace {

void tell_status(Connection& connection, uint32_t id, double now) {
  emit_transfer(connection, id, now);
  Statement kind(connection, "SELECT kind, sender_id FROM transfers WHERE id = ?");
  if (kind.with(id).step() && kind.i64(0) == link_kind)
    emit(connection, kind.u32(1), EventKind::account, 0, "", now);  // link storage changed
}

}  // namespace

void set_status(Connection& connection, uint32_t id, int32_t status, std::optional<int32_t> status_info,
                double now) {
  if (status_info)
    Statement(connection, "UPDATE transfers SET status = ?, status_info = ?, mtime = ? WHERE id = ?")
        .with(status, *status_info, now, id)
        .run();
  else
    Statement(connection, "UPDATE transfers SET status = ?, mtime = ? WHERE id = ?")
        .with(status, now, id)
        .run();
  end_direct_round(connection, id, status);
  tell_status(connection, id, now);
}

bool move_status(Connection& connection, uint32_t id, int32_t from, int32_t to, double now) {
  Statement(connection, "UPDATE transfers SET status = ?, mtime = ? WHERE id = ? AND status = ?")
      .with(to, now, id, from)
      .run();
  if (connection.changes() == 0) return false;
  end_direct_round(connection, id, to);
  tell_status(connection, id, now);
  return true;
}

bool clean_up_ended(vorn_State& state, Connection& connection) {
  struct Ended {
    uint32_t id;
    std::string meta_id;
    std::string download_dir;
    int kind;
    int32_t status;
    std::string accept_device;
    std::string receiver_owner;
    int cleaned;
  };
  std::vector<Ended> ended;
  CleanUpPlace after;
  std::string device_id;
  {
    std::lock_guard lock(state.mutex);
    after = state.cleanup_after;
    device_id = state.device_id;
  }
  {
    // Through the clean-up index: what is left to clean is a few rows, whereas the ended statuses
    // are nearly every transfer of the service (without statistics the planner would take the
    // status index, or the table along the ids for the order, and read the whole history at every
    // full pass). A batch starts where the last one ended, in the index's order: rows only another
    // device can clean (its temporaries) would otherwise fill every batch.
    Statement query(connection,
                    "SELECT id, meta_id, download_dir, kind, status, accept_device, receiver_owner, cleaned "
                    "FROM transfers INDEXED BY transfers_cleanup WHERE cleaned < 3 "
                    "AND (cleaned, status, id) > (?, ?, ?) AND +status IN (7, 8, 9, 10, 11, 13) "
                    "AND NOT (kind = 1 AND status = 7) ORDER BY cleaned, status, id LIMIT 100");
    query.with(after.cleaned, after.status, after.id);
    while (query.step())
      ended.push_back({query.u32(0), query.text(1), query.text(2), static_cast<int>(query.i64(3)),
                       static_cast<int32_t>(query.i64(4)), query.text(5), query.text(6),
                       static_cast<int>(query.i64(7))});
  }
  bool retry = false;
  for (Ended const& transfer : ended) {
    int cleaned = transfer.cleaned;
    std::error_code error;
    if (!(cleaned & blob_cleaned)) {
      if (FolderPayloadStore(state.blob_dir).remove(transfer.meta_id)) cleaned |= blob_cleaned;
    }
    if (!(cleaned & temporaries_cleaned)) {
      // Temporaries lie on the receiving device; only a state there can remove
      // them, and only when the one receiving has gone.
      // A hosted state's device keeps its own temporaries (on another machine).
      bool const here = !state.hosted && transfer.accept_device == device_id &&
                        (transfer.receiver_owner == state.owner ||
                         !owner_alive(state, connection, transfer.receiver_owner));
      if (transfer.kind == link_kind || transfer.accept_device.empty() || transfer.status == Status::finished)
        cleaned |= temporaries_cleaned;
      else if (here) {
        Statement tops(connection, "SELECT idx FROM transfer_entries WHERE transfer_id = ? AND top = idx");
        tops.with(transfer.id);
        // Done only when every temporary is gone; a later poll tries again
        // (a download folder made read-only, say).
        bool removed = true;
        while (tops.step()) {
          fs::remove_all(temporary_path(transfer.download_dir, transfer.meta_id, tops.i64(0)), error);
          removed = removed && !error;
        }
        if (removed) cleaned |= temporaries_cleaned;
        retry = retry || !removed;
      }
    }
    retry = retry || !(cleaned & blob_cleaned);
    if (cleaned != transfer.cleaned)
      Statement(connection, "UPDATE transfers SET cleaned = ? WHERE id = ?").with(cleaned, transfer.id).run();
  }
  // A full batch (the query's limit): more may wait behind it, and the next pass reads on from here.
  bool const full = ended.size() == 100;
  {
    std::lock_guard lock(state.mutex);
    state.cleanup_after =
        full ? CleanUpPlace{ended.back().cleaned, ended.back().status, ended.back().id} : CleanUpPlace{};
  }
  return retry || full;
}

}  // namespace vorn::detail

using namespace vorn::detail;

vorn_Status vorn::embedded::peer_transactions(vorn_State* state,
                                              std::vector<surface::vorn::PeerTransaction>& transactions) {
  return run(state, "vorn_peer_transactions", [&] {
    auto session = require_session(*state);
    auto connection = database(*state);
    ReadTransaction read(*connection);
    require_session(*state, *connection);
    Viewer const who = viewer(*state, session);
    std::vector<surface::vorn::PeerTransaction> found;
    static StatementText const sql = StatementText::lasting(
        "SELECT " + peer_column_list() +
        "FROM transfers WHERE kind = 0 AND sender_id = ?1 UNION ALL SELECT " + peer_column_list() +
        "FROM transfers WHERE kind = 0 AND recipient_id = ?1 AND sender_id <> ?1 ORDER BY 1");
    Statement query(*connection, sql);
    query.bind(1, session.user_id);
    while (query.step()) found.push_back(peer_from_row(query, who));
    transactions = std::move(found);
    return vorn::status::success;
  });
}

std::optional<surface::vorn::PeerTransaction> vorn::detail::load_peer(Connection& connection,
                                                                      Viewer const& viewer, uint32_t id) {
  static StatementText const sql =
      StatementText::lasting("SELECT " + peer_column_list() + "FROM transfers WHERE id = ? AND kind = 0");
  Statement query(connection, sql);
  if (!query.with(id).step()) return std::nullopt;
  if (query.u32(2) != viewer.user_id && query.u32(4) != viewer.user_id) return std::nullopt;
  return peer_from_row(query, viewer);
}

vorn_Status vorn::embedded::peer_transaction_by_id(vorn_State* state, uint32_t id,
                                                   surface::vorn::PeerTransaction& transaction) {
  return record_by_id(state, "vorn_peer_transaction_by_id", id, transaction, &kept_peer, &load_peer);
}

namespace vorn::detail {

namespace {

constexpr char const* progress_columns =
    "SELECT id, kind, status, total_size, uploaded, downloaded, sender_id, recipient_id, sender_device, "
    "buffer_ahead, accept_device FROM transfers ";

// The progress of one row of progress_columns, as the viewer sees it.
float progress_of(Statement& row, Viewer const& viewer) {
  int const kind = static_cast<int>(row.i64(1));
  int32_t const status = static_cast<int32_t>(row.i64(2));
  auto const total = static_cast<double>(row.i64(3));
  auto const uploaded = static_cast<double>(row.i64(4));
  auto const downloaded = static_cast<double>(row.i64(5));
  if (row.u32(6) != viewer.user_id && row.u32(7) != viewer.user_id) return 0.0f;
  if (status == Status::finished) return 1.0f;
  if (total <= 0) return 0.0f;
  bool const sender_side =
      row.u32(6) == viewer.user_id && (row.u32(7) != viewer.user_id || row.text(8) == viewer.device_id);
  // A transfer copied into the service only once it was accepted moves as the sender copies it: the
  // recipient takes each part as it comes (or the whole at once by a link), so both sides follow
  // that copy.
  bool const relayed = kind == peer_kind && row.i64(9) == 0 && !row.text(10).empty();
  double done = 0;
  if (kind == link_kind || relayed)
    done = uploaded;
  else if (!sender_side || downloaded > 0 || status == Status::connecting || status == Status::transferring ||
           status == Status::waiting_data)
    done = downloaded;
  else
    done = uploaded;
  return static_cast<float>(std::min(1.0, done / total));
}

}  // namespace

bool refresh_progress(vorn_State& state, Connection& connection, Session const& session) {
  uint64_t const generation = state.progress_generation.load();
  bool const first = state.progress_seen != generation;
  if (first) {
    state.progress.clear();
    state.progress_active.clear();
    state.progress_newest = 0;
    state.progress_seen = generation;
  }
  Viewer const who = viewer(state, session);
  std::set<uint32_t> active;
  // The ids this pass read, sorted before each lookup: the first pass after a sign-in reads every
  // transfer of the user, and a set would hold a node for each.
  std::vector<uint32_t> seen;
  size_t sorted = 0;  // the sorted part of `seen`: the ids read by the steps before this one
  auto was_seen = [&](uint32_t id) { return std::binary_search(seen.begin(), seen.begin() + sorted, id); };
  auto sort_seen = [&] {
    std::sort(seen.begin(), seen.end());
    sorted = seen.size();
  };
  // A hosted state's device takes the values from its polls' answers, as they are written.
  auto changed = [&](uint32_t id, float value) {
    if (!state.hosted) return;
    std::lock_guard lock(state.progress_changes_mutex);
    state.progress_changes.emplace_back(id, value);
  };
  auto take = [&](Statement& row) {
    uint32_t const id = row.u32(0);
    seen.push_back(id);
    float const value = progress_of(row, who);
    state.progress.write(id, value);
    changed(id, value);
    if (!pelorin::kestrums::is_final(static_cast<int32_t>(row.i64(2)))) active.insert(id);
    state.progress_newest = std::max(state.progress_newest, id);
  };
  {
    ReadTransaction read(connection);
    // Transfers new since the last poll, those in progress, and those that
    // were in progress then (and may have ended since).
    // Along the ids from the newest one read: the user's older transfers are not read again. The
    // session's first pass reads along the table (with a long history most of it is the user's);
    // later passes through the user's indexes, so that what others sent since is not read either:
    // a user with no transfers would read the whole service's at every pass.
    static StatementText const newer = StatementText::lasting(
        std::string(progress_columns) + "WHERE id > ?1 AND (+sender_id = ?2 OR +recipient_id = ?2)");
    static StatementText const newer_by_user = StatementText::lasting(
        std::string(progress_columns) +
        "WHERE id > ?1 AND ((sender_id = ?2 AND kind IN (0, 1)) OR (recipient_id = ?2 AND kind IN (0, 1)))");
    Statement rows(connection, first ? newer : newer_by_user);
    rows.with(state.progress_newest, session.user_id);
    while (rows.step()) take(rows);
    sort_seen();
    // Through the status index, as the mover's queries: the ended transfers are never read.
    static StatementText const moving =
        StatementText::lasting(std::string(progress_columns) +
                               "WHERE status IN (0, 1, 2, 3, 4, 5, 6, 12, 14) AND "
                               "(+sender_id = ?1 OR +recipient_id = ?1)");
    Statement current(connection, moving);
    current.with(session.user_id);
    while (current.step())
      if (!was_seen(current.u32(0))) take(current);
    sort_seen();
    static StatementText const by_id = StatementText::lasting(std::string(progress_columns) + "WHERE id = ?");
    for (uint32_t id : state.progress_active) {
      if (was_seen(id)) continue;
      Statement row(connection, by_id);
      if (row.with(id).step())
        take(row);
      else {
        state.progress.write(id, 0.0f);
        changed(id, 0.0f);
      }
    }
  }
  state.progress_active = std::move(active);
  // Readers use the table once it holds what this session sees.
  if (state.progress_generation.load() == generation && !state.scripted_failures.load())
    state.progress_view.values.store(state.progress.values(), std::memory_order_release);
  return !state.progress_active.empty();
}

float stored_progress(vorn_State& state, uint32_t id) {
  auto session = require_session(state);
  auto connection = database(state);
  ReadTransaction read(*connection);
  require_session(state, *connection);
  static StatementText const sql = StatementText::lasting(std::string(progress_columns) + "WHERE id = ?");
  Statement query(*connection, sql);
  if (!query.with(id).step()) return 0.0f;
  return progress_of(query, viewer(state, session));
}

}  // namespace vorn::detail

namespace {

// Before the first poll of a session, for ids beyond the table, and while the tests script
// failures: the back end (the database here; nothing more than its polls brought over a network).
[[gnu::noinline]] float read_progress(vorn_State* state, uint32_t id) {
  return run_value<float>(state, "vorn_transaction_progress", 0.0f,
                          [&] { return state->backend->progress(*state, id); });
}

}  // namespace

float vorn_transaction_progress(vorn_State* state, uint32_t id) {
  // The hot path: what the last poll saw, without a lock or a query.
  if (state != nullptr) {
    if (float* values = state->progress_view.values.load(std::memory_order_acquire);
        values != nullptr && id < state->progress_view.capacity)
      return ProgressTable::read(values, id);
  }
  return read_progress(state, id);
}

vorn_ProgressView const* vorn_progress_view(vorn_State* state) {
  return state != nullptr ? &state->progress_view : nullptr;
}

vorn_Status vorn::embedded::accept_transaction(vorn_State* state, uint32_t id) {
  return change(state, "vorn_accept_transaction", id,
                [&](Connection& connection, Session const& session, Party const& who, double time) {
                  if (!who.recipient || who.kind != peer_kind) return vorn::status::not_permitted;
                  if (who.status != Status::new_ && who.status != Status::waiting_accept)
                    return vorn::status::not_permitted;
                  Statement row(
                      connection,
                      "SELECT sender_id, sender_device, recipient_device FROM transfers WHERE id = ?");
                  row.with(id).step();
                  std::string device_id, download_dir;
                  {
                    std::lock_guard lock(state->mutex);
                    device_id = state->device_id;
                    download_dir = state->download_dir;
                  }
                  // The sending device does not receive its own send to the user's devices.
                  if ((row.u32(0) == session.user_id && row.text(1) == device_id) ||
                      (!row.text(2).empty() && row.text(2) != device_id))
                    return vorn::status::not_permitted;
                  Statement(connection,
                            "UPDATE transfers SET accept_device = ?, receiver_owner = ?, download_dir = ? "
                            "WHERE id = ?")
                      .with(device_id, state->owner, download_dir, id)
                      .run();
                  set_status(connection, id, Status::connecting, std::nullopt, time);
                  return vorn::status::success;
                });
}

vorn_Status vorn::embedded::reject_transaction(vorn_State* state, uint32_t id) {
  return change(state, "vorn_reject_transaction", id,
                [&](Connection& connection, Session const&, Party const& who, double time) {
                  if (!who.recipient || (who.status != Status::new_ && who.status != Status::waiting_accept))
                    return vorn::status::not_permitted;
                  set_status(connection, id, Status::rejected, std::nullopt, time);
                  return vorn::status::success;
                });
}

vorn_Status vorn::embedded::pause_transaction(vorn_State* state, uint32_t id) {
  return change(
      state, "vorn_pause_transaction", id,
      [&](Connection& connection, Session const&, Party const& who, double time) {
        if (!active(who.status)) return vorn::status::not_permitted;
        Statement(connection, "UPDATE transfers SET resume_status = status WHERE id = ?").with(id).run();
        set_status(connection, id, Status::paused, std::nullopt, time);
        return vorn::status::success;
      });
}

vorn_Status vorn::embedded::resume_transaction(vorn_State* state, uint32_t id) {
  return change(
      state, "vorn_resume_transaction", id,
      [&](Connection& connection, Session const&, Party const& who, double time) {
        if (who.status != Status::paused) return vorn::status::not_permitted;
        Statement query(connection, "SELECT resume_status FROM transfers WHERE id = ?");
        query.with(id).step();
        auto status = static_cast<int32_t>(query.opt_i64(0).value_or(Status::new_));
        // A receiving side starts over from what it has.
        if (who.kind == peer_kind && (status == Status::transferring || status == Status::waiting_data))
          status = Status::connecting;
        set_status(connection, id, status, std::nullopt, time);
        return vorn::status::success;
      });
}

vorn_Status vorn::embedded::cancel_transaction(vorn_State* state, uint32_t id) {
  return change(state, "vorn_cancel_transaction", id,
                [&](Connection& connection, Session const& session, Party const& who, double time) {
                  if (pelorin::kestrums::is_final(who.status)) return vorn::status::not_permitted;
                  Statement(connection, "UPDATE transfers SET canceler = ? WHERE id = ?")
                      .with(session.meta_id, id)
                      .run();
                  set_status(connection, id, Status::canceled, std::nullopt, time);
                  return vorn::status::success;
                });
}

vorn_Status vorn::embedded::delete_transaction(vorn_State* state, uint32_t id) {
  return change(state, "vorn_delete_transaction", id,
                [&](Connection& connection, Session const&, Party const& who, double time) {
                  if (who.status == Status::deleted) return vorn::status::not_permitted;
                  if (who.kind == link_kind && !who.sender) return vorn::status::not_permitted;
                  set_status(connection, id, Status::deleted, std::nullopt, time);
                  return vorn::status::success;
                });
}
