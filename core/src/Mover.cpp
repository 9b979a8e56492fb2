// Moving the data of transfers, a chunk at a time, inside vorn_poll.
//
// The sending device copies each file into the service's blob folder; the
// accepting device copies it out into a temporary name in its download folder
// and renames it into place when the whole item is there. Every chunk is
// committed with its offset, so a process killed at any point leaves a transfer
// that the next state of the same device resumes from the last committed
// offset; the bytes written past it are cut off first.

#include "MoverSteps.h"

#include "DirectBroker.h"

#include "Files.h"

#include <vesk/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace vorn::detail {

namespace {

constexpr char const* mover_component = "vorn.Mover";
constexpr auto poll_budget = std::chrono::milliseconds(250);

mode_t file_mode() {
  // Hard-linked deliveries get the mode a newly made file would have.
  static mode_t const mode = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Umask:"))
        return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    }
    return static_cast<mode_t>(0644);
  }();
  return mode;
}

mode_t dir_mode() { return file_mode() | ((file_mode() & 0444) >> 2); }

// Where an entry goes inside its top-level item's temporary: the item itself is the temporary,
// which is placed under the item's recorded name cleaned as one component (place_top), so a
// recorded name that holds a "/" is still one name. Anything else goes under its path below the
// item's recorded path, each part cleaned; a path that does not lie below it loses its first part.
std::string place_in_top(std::string const& path, std::string const& top_path, bool is_top) {
  if (is_top) return "";
  std::string below;
  if (path.size() > top_path.size() && path.compare(0, top_path.size(), top_path) == 0 &&
      path[top_path.size()] == '/')
    below = path.substr(top_path.size() + 1);
  else
    below = path.find('/') == std::string::npos ? path : path.substr(path.find('/') + 1);
  return "/" + safe_path(below);
}

void fail(Work& work, uint32_t id, std::string const& why,
          std::optional<int32_t> status_info = std::nullopt) {
  VESK_WARN(mover_component, "transfer %d failed: %s", id, why);
  WriteTransaction transaction(work.connection);
  Statement query(work.connection, "SELECT status FROM transfers WHERE id = ?");
  if (query.with(id).step() && !pelorin::kestrums::is_final(static_cast<int32_t>(query.i64(0))))
    set_status(work.connection, id, Status::failed, status_info, now(work.state));
  transaction.commit();
  forget_record(work.state, id);
}

// Claims the transfer for this state when the state that worked on it has gone.
bool claim(Work& work, uint32_t id, bool sending, std::string const& owner) {
  if (owner == work.state.owner) return true;
  if (owner_alive(work.state, work.connection, owner)) return false;
  Statement(
      work.connection,
      sending ? StatementText("UPDATE transfers SET sender_owner = ? WHERE id = ? AND sender_owner = ?")
              : StatementText("UPDATE transfers SET receiver_owner = ? WHERE id = ? AND receiver_owner = ?"))
      .with(work.state.owner, id, owner)
      .run();
  bool const claimed = work.connection.changes() > 0;
  if (claimed) VESK_INFO(mover_component, "transfer %d taken over from a state that has gone", id);
  return claimed;
}

// Whether the state that moves one side of a transfer is there to move it: it still runs and is
// signed in as that side's user. While it is away, the other side waits for data.
bool at_work(Work& work, uint32_t user, std::string const& owner) {
  if (!owner_alive(work.state, work.connection, owner)) return false;
  Statement session(work.connection, "SELECT 1 FROM sessions WHERE user_id = ? AND owner = ?");
  return session.with(user, owner).step();
}

// Everything copied: the transfer is buffered (or, for a link, done).
void finish_upload(Work& work, uint32_t id, UploadPlan const& plan) {
  work.state.upload_cursor.erase(id);
  WriteTransaction transaction(work.connection);
  Statement check(work.connection, "SELECT status FROM transfers WHERE id = ?");
  if (!check.with(id).step() || check.i64(0) != plan.status) return;
  check.reset();
  Statement(work.connection, "UPDATE transfers SET uploaded = total_size WHERE id = ?").with(id).run();
  if (plan.kind == link_kind)
    set_status(work.connection, id, Status::finished, std::nullopt, now(work.state));
  else if (plan.status == Status::waiting_accept && plan.ghost)
    set_status(work.connection, id, Status::ghost_uploaded, std::nullopt, now(work.state));
  else if (plan.status != Status::waiting_accept && plan.status != Status::waiting_data &&
           !at_work(work, plan.recipient, plan.receiver_owner))
    // Accepted, and all of it is in the service: now it waits for the recipient to take it.
    set_status(work.connection, id, Status::waiting_data, std::nullopt, now(work.state));
  else
    emit_transfer(work.connection, id, now(work.state));
  transaction.commit();
  forget_record(work.state, id);
}

// One step of the sending side; false when there was nothing to do.
bool upload_step(Work& work, uint32_t id) {
  UploadPlan plan = plan_upload(work, id);
  if (plan.next == UploadPlan::Next::nothing) return false;
  if (plan.next == UploadPlan::Next::done) return true;

  std::vector<Copied> copied_items;
  std::optional<std::string> failure;
  bool missing = false;
  FolderPayloadStore payloads(work.state.blob_dir);
  uint64_t bytes = 0;
  for (UploadItem const& item : plan.items) {
    if (bytes >= work.chunk) break;
    Fd in(-1);
    if ((failure = open_source(in, item.source, item.size, item.mtime))) {
      missing = source_gone(item.source);
      break;
    }
    // Bytes past the committed offset are from a step that did not commit: the store drops them.
    Fd out(payloads.open_for_writing(plan.meta_id, item.path, item.offset));
    uint64_t copied = 0;
    if (item.offset == 0 && work.chunk - bytes >= item.size && work.clone && clone_file(in.fd, out.fd))
      copied = item.size;
    else {
      if (item.offset == 0) work.clone = false;  // the file system shares no data; do not ask for every file
      try {
        copied =
            copy_range(in.fd, out.fd, item.offset, std::min(work.chunk - bytes, item.size - item.offset));
      } catch (std::system_error const& error) {
        failure = std::string("copying ") + item.source + ": " + error.what();
        break;
      }
      if (copied == 0) {
        failure = item.source + " became shorter";
        break;
      }
    }
    bytes += copied;
    copied_items.push_back({item.index, item.offset + copied, copied, {}});
  }
  if (!copied_items.empty() && !record_upload(work, id, plan, copied_items, bytes)) return true;
  if (failure) {
    fail_upload(work, id, *failure, missing);
    return true;
  }
  advance_upload(work, id, plan, copied_items);
  return true;
}

// Whether a hard link can join the two folders (a link may still fail, and then the file is copied).
bool same_file_system(std::string const& a, std::string const& b) {
  struct stat first, second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

// One step of the receiving side; false when there was nothing to do.
bool download_step(Work& work, uint32_t id) {
  // A file still being copied into the service is taken as it comes where it has to be copied
  // out anyway; where it can be handed over by a link, once it is whole.
  std::string download_dir;
  {
    Statement row(work.connection, "SELECT download_dir FROM transfers WHERE id = ?");
    if (!row.with(id).step()) return false;
    download_dir = row.text(0);
  }
  bool const by_link = work.link_delivery && same_file_system(work.state.blob_dir, download_dir);
  DownloadPlan plan = plan_download(work, id, by_link);
  switch (plan.next) {
    case DownloadPlan::Next::nothing:
    case DownloadPlan::Next::wait:
      return false;
    case DownloadPlan::Next::finish:
      for (DownloadTop const& top : plan.tops) {
        if (top.delivered == 2) continue;
        try {
          place_top(plan.download_dir, plan.meta_id, top);
        } catch (std::system_error const& failure) {
          fail(work, id, std::string("cannot place a received file: ") + failure.what());
          return true;
        }
      }
      finish_download(work, id, plan.tops);
      return true;
    case DownloadPlan::Next::copy:
      break;
  }
  if (!writable_folder(plan.download_dir)) {
    work.state.download_cursor.erase(id);
    fail(work, id, "the download folder cannot be written: " + plan.download_dir);
    return true;
  }

  std::vector<Written> written;
  FolderPayloadStore payloads(work.state.blob_dir);
  std::optional<std::string> failure;
  uint64_t bytes = 0;
  for (DownloadItem const& item : plan.items) {
    bool const waits = !item.is_dir && (by_link ? item.uploaded < item.size
                                                : item.offset < item.size && item.uploaded <= item.offset);
    if (bytes >= work.chunk || waits) break;
    std::string const target = download_target(plan, item);
    // A temporary is private until it is placed: the top-level item itself,
    // which holds everything else of it.
    bool const top = item.index == item.top;
    if (item.is_dir) {
      if (::mkdir(target.c_str(), top ? 0700 : 0777) != 0 && errno != EEXIST) {
        failure = "cannot make " + target;
        break;
      }
      written.push_back({item.index, 0, true, 0});
      continue;
    }
    if (item.size == 0) {
      Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, top ? 0600 : 0666));
      if (out.fd < 0) {
        failure = "cannot write " + target;
        break;
      }
      written.push_back({item.index, 0, true, 0});
      continue;
    }
    std::string const blob = payloads.local_path(plan.meta_id, item.path);
    if (item.offset == 0 && by_link && !blob.empty()) {
      // The whole file is in the blob folder on the same file system: hand it
      // over without copying.
      ::unlink(target.c_str());
      if (::link(blob.c_str(), target.c_str()) == 0) {
        ::chmod(target.c_str(), top ? 0600 : file_mode());
        bytes += item.size;
        written.push_back({item.index, item.size, true, static_cast<int64_t>(item.size)});
        continue;
      }
    }
    Fd in(payloads.open_for_reading(plan.meta_id, item.path));
    if (in.fd < 0) {
      failure = "the service lost the data of " + item.path;
      break;
    }
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, top ? 0600 : 0666));
    struct stat from, to;
    if (out.fd >= 0 && ::fstat(in.fd, &from) == 0 && ::fstat(out.fd, &to) == 0 && from.st_ino == to.st_ino &&
        from.st_dev == to.st_dev) {
      // A hand-over that did not get recorded: start this file again without
      // touching the blob through the shared link.
      ::close(out.fd);
      ::unlink(target.c_str());
      out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, top ? 0600 : 0666);
      if (item.offset != 0) {
        written.push_back({item.index, 0, false, -static_cast<int64_t>(item.offset)});
        break;
      }
    }
    if (out.fd < 0) {
      failure = "cannot write " + target;
      break;
    }
    uint64_t copied = 0;
    try {
      if (::ftruncate(out.fd, static_cast<off_t>(item.offset)) != 0)
        throw std::system_error(errno, std::generic_category(), "truncate");
      copied =
          copy_range(in.fd, out.fd, item.offset, std::min(work.chunk - bytes, item.uploaded - item.offset));
    } catch (std::system_error const& error) {
      failure = "writing " + target + ": " + error.what();
      break;
    }
    if (copied == 0) {
      failure = "the service's copy of " + item.path + " is short";
      break;
    }
    bytes += copied;
    bool const complete = item.offset + copied == item.size;
    written.push_back({item.index, item.offset + copied, complete, static_cast<int64_t>(copied)});
    if (!complete) break;
  }
  if (!written.empty() && !record_download(work, id, written)) return true;
  if (failure) {
    fail_transfer(work, id, *failure);
    return true;
  }
  advance_download(work, id, plan, written);
  return true;
}

}  // namespace

// Opens a source for reading without ever blocking or following a link put in
// its place; nullopt with the reason when it is not the regular file that was sent.
std::optional<std::string> open_source(Fd& in, std::string const& source, uint64_t size, int64_t mtime) {
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  struct stat info;
  if (in.fd < 0 || ::fstat(in.fd, &info) != 0) return "cannot read " + source;
  if (!S_ISREG(info.st_mode)) return source + " is no longer a regular file";
  int64_t const now_mtime = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  if (static_cast<uint64_t>(info.st_size) != size || now_mtime != mtime)
    return source + " changed after it was sent";
  return std::nullopt;
}

// Whether the sender's copy of a source that stopped it is gone.
bool source_gone(std::string const& source) {
  struct stat info;
  return ::lstat(source.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The relative path made safe again: it comes from the service's records.
std::string safe_path(std::string const& path) {
  std::string safe;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (!safe.empty()) safe += "/";
    safe += sanitize_component(part);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return safe;
}

UploadPlan plan_upload(Work& work, uint32_t id, bool direct) {
  UploadPlan plan;
  std::string owner;
  bool buffer_ahead = false;
  int direct_state = direct_open;
  {
    Statement row(work.connection,
                  "SELECT kind, status, meta_id, total_size, buffer_ahead, sender_owner, "
                  "(SELECT ghost FROM users WHERE users.id = recipient_id), recipient_id, receiver_owner, "
                  "direct_state FROM transfers WHERE id = ?");
    if (!row.with(id).step()) return plan;
    plan.kind = static_cast<int>(row.i64(0));
    plan.status = static_cast<int32_t>(row.i64(1));
    plan.meta_id = row.text(2);
    buffer_ahead = row.i64(4) != 0;
    owner = row.text(5);
    plan.ghost = row.i64(6) != 0;
    plan.recipient = row.u32(7);
    plan.receiver_owner = row.text(8);
    direct_state = static_cast<int>(row.i64(9));
  }
  // While a direct round is under way the bytes go straight to the recipient: nothing is copied
  // into the service, and the sender reads its files for the recipient's requests instead.
  if ((direct_state == direct_brokered) != direct) return plan;
  if (!claim(work, id, true, owner)) return plan;
  if (plan.status == Status::new_) {
    int32_t const next = plan.kind == link_kind ? Status::transferring : Status::waiting_accept;
    double const at = now(work.state);
    WriteTransaction transaction(work.connection);
    // A cancel or a deletion may have landed since the row was read (the claim above writes too):
    // only a transfer still new moves on, and the row's own status stands otherwise.
    if (move_status(work.connection, id, Status::new_, next, at)) {
      plan.status = next;
    } else {
      Statement current(work.connection, "SELECT status FROM transfers WHERE id = ?");
      if (!current.with(id).step()) return plan;
      plan.status = static_cast<int32_t>(current.i64(0));
    }
    transaction.commit();
    forget_record(work.state, id);
  }
  // Not copied ahead while both sides have a device there that takes direct transfers: once
  // accepted it goes straight between them (transfers_to_move leaves it out as well).
  if (plan.kind == peer_kind && plan.status == Status::waiting_accept &&
      (!buffer_ahead || direct_pair_present(work.connection, id, now(work.state))))
    return plan;
  // Accepted after this side last asked which way its data goes: while the two devices can still
  // be brokered a link, nothing goes into the service; the side's next step asks again.
  if (!direct && plan.kind == peer_kind && direct_state == direct_open && data_moves(plan.status) &&
      direct_pair_present(work.connection, id, now(work.state)))
    return plan;

  int64_t const cursor = work.state.upload_cursor[id];
  {
    Statement entries(work.connection,
                      "SELECT idx, path, size, source, source_mtime, uploaded, direct FROM transfer_entries "
                      "WHERE transfer_id = ? AND idx >= ? AND is_dir = 0 AND uploaded < size "
                      "ORDER BY idx LIMIT ?");
    entries.with(id, cursor, batch_limit);
    while (entries.step())
      plan.items.push_back({entries.i64(0), safe_path(entries.text(1)), entries.text(3),
                            static_cast<uint64_t>(entries.i64(2)), static_cast<uint64_t>(entries.i64(5)),
                            entries.i64(4), entries.i64(6) != 0});
  }
  if (plan.items.empty()) {
    finish_upload(work, id, plan);
    plan.next = UploadPlan::Next::done;
    return plan;
  }
  plan.next = UploadPlan::Next::copy;
  return plan;
}

bool record_upload(Work& work, uint32_t id, UploadPlan& plan, std::vector<Copied> const& copied,
                   uint64_t bytes) {
  WriteTransaction transaction(work.connection);
  Statement check(work.connection, "SELECT status, sender_owner FROM transfers WHERE id = ?");
  if (!check.with(id).step() || pelorin::kestrums::is_final(static_cast<int32_t>(check.i64(0))) ||
      check.i64(0) == Status::paused || check.text(1) != work.state.owner)
    return false;
  // Accepted, and the data moves: the recipient waited for this side to come back, or has not
  // looked since it accepted.
  bool const was_waiting =
      plan.kind == peer_kind && (check.i64(0) == Status::waiting_data || check.i64(0) == Status::connecting);
  check.reset();
  if (was_waiting) {
    set_status(work.connection, id, Status::transferring, std::nullopt, now(work.state));
    plan.status = Status::transferring;
  }
  for (Copied const& item : copied)
    Statement(work.connection,
              "UPDATE transfer_entries SET uploaded = ?, sha256 = ? WHERE transfer_id = ? AND idx = ?")
        .with(item.uploaded, item.sha256.empty() ? std::optional<std::string>() : item.sha256, id, item.index)
        .run();
  Statement(work.connection, "UPDATE transfers SET uploaded = uploaded + ? WHERE id = ?")
      .with(bytes, id)
      .run();
  wake_for_progress(work.connection, id);
  transaction.commit();
  if (was_waiting) forget_record(work.state, id);
  return true;
}

void advance_upload(Work& work, uint32_t id, UploadPlan const& plan, std::vector<Copied> const& copied) {
  // Move the cursor past the entries now complete, in order.
  std::size_t complete = 0;
  while (complete < copied.size() && complete < plan.items.size() &&
         copied[complete].index == plan.items[complete].index &&
         copied[complete].uploaded == plan.items[complete].size)
    ++complete;
  if (complete > 0) work.state.upload_cursor[id] = plan.items[complete - 1].index + 1;
  if (complete == plan.items.size() && plan.items.size() < static_cast<std::size_t>(batch_limit))
    finish_upload(work, id, plan);
}

// A copy into the service stopped by its source. A source that is gone is told as such, so the
// sender learns which file to look for (the record names it) rather than that something went wrong.
void fail_upload(Work& work, uint32_t id, std::string const& why, bool source_missing) {
  work.state.upload_cursor.erase(id);
  fail(work, id, why, source_missing ? std::optional<int32_t>(vorn::status::source_missing) : std::nullopt);
}

void fail_transfer(Work& work, uint32_t id, std::string const& why) {
  work.state.upload_cursor.erase(id);
  work.state.download_cursor.erase(id);
  fail(work, id, why);
}

DownloadPlan plan_download(Work& work, uint32_t id, bool by_link, bool direct) {
  DownloadPlan plan;
  std::string owner, sender_owner;
  uint32_t sender = 0;
  {
    Statement row(work.connection,
                  "SELECT status, meta_id, download_dir, receiver_owner, sender_id, sender_owner "
                  "FROM transfers WHERE id = ?");
    if (!row.with(id).step()) return plan;
    plan.status = static_cast<int32_t>(row.i64(0));
    plan.meta_id = row.text(1);
    plan.download_dir = row.text(2);
    owner = row.text(3);
    sender = row.u32(4);
    sender_owner = row.text(5);
  }
  // Only a transfer whose data may move is worked on: a pause or cancel may have landed since the
  // caller chose it.
  if (plan.status != Status::waiting_data && plan.status != Status::connecting &&
      plan.status != Status::transferring)
    return plan;
  if (!claim(work, id, false, owner)) return plan;
  double const time = now(work.state);
  // False when the status changed under this plan (the claim writes too): it gives way.
  auto move_to = [&](int32_t next) {
    if (plan.status == next) return true;
    WriteTransaction transaction(work.connection);
    bool const moved = move_status(work.connection, id, plan.status, next, time);
    transaction.commit();
    if (!moved) return false;
    forget_record(work.state, id);
    plan.status = next;
    return true;
  };

  int64_t const cursor = work.state.download_cursor[id];
  {
    Statement entries(
        work.connection,
        "SELECT e.idx, e.top, e.path, e.is_dir, e.size, e.uploaded, e.downloaded, t.path, e.sha256 "
        "FROM transfer_entries e LEFT JOIN transfer_entries t "
        "ON t.transfer_id = e.transfer_id AND t.idx = e.top "
        "WHERE e.transfer_id = ? AND e.idx >= ? AND e.delivered = 0 ORDER BY e.idx LIMIT ?");
    entries.with(id, cursor, batch_limit);
    while (entries.step()) {
      std::string const path = entries.text(2);
      bool const is_top = entries.i64(0) == entries.i64(1);
      plan.items.push_back(
          {entries.i64(0), entries.i64(1), safe_path(path), place_in_top(path, entries.text(7), is_top),
           entries.i64(3) != 0, static_cast<uint64_t>(entries.i64(4)), static_cast<uint64_t>(entries.i64(5)),
           static_cast<uint64_t>(entries.i64(6)), entries.is_null(8) ? "" : entries.text(8)});
    }
  }
  if (plan.items.empty()) {
    work.state.download_cursor.erase(id);
    Statement query(work.connection,
                    "SELECT idx, path, is_dir, delivered FROM transfer_entries "
                    "WHERE transfer_id = ? AND top = idx ORDER BY idx");
    query.with(id);
    while (query.step())
      plan.tops.push_back({query.i64(0), sanitize_component(query.text(1)), query.i64(2) != 0,
                           static_cast<int>(query.i64(3))});
    plan.next = DownloadPlan::Next::finish;
    return plan;
  }
  DownloadItem const& first = plan.items.front();
  // Straight from the sender, whatever the service has of it.
  bool const waits =
      !direct && !first.is_dir &&
      (by_link ? first.uploaded < first.size : first.offset < first.size && first.uploaded <= first.offset);
  if (waits) {
    // The sender has not copied it yet: the data moves while the sending state is at work.
    if (move_to(at_work(work, sender, sender_owner) ? Status::transferring : Status::waiting_data))
      plan.next = DownloadPlan::Next::wait;
    return plan;
  }
  if (move_to(Status::transferring)) plan.next = DownloadPlan::Next::copy;
  return plan;
}

bool record_download(Work& work, uint32_t id, std::vector<Written> const& written, bool direct) {
  WriteTransaction transaction(work.connection);
  Statement check(work.connection, "SELECT status, receiver_owner FROM transfers WHERE id = ?");
  if (!check.with(id).step() || check.text(1) != work.state.owner ||
      (check.i64(0) != Status::transferring && check.i64(0) != Status::waiting_data))
    return false;
  check.reset();
  int64_t moved = 0;
  int64_t sent = 0;
  for (Written const& item : written) {
    if (direct) {
      // Straight from the sender: what the recipient has, the service counts as sent, though it
      // never held it (a later copy into the service goes on from there).
      Statement held(work.connection,
                     "SELECT uploaded FROM transfer_entries WHERE transfer_id = ? AND idx = ?");
      if (held.with(id, item.index).step() && static_cast<uint64_t>(held.i64(0)) < item.downloaded)
        sent += static_cast<int64_t>(item.downloaded) - held.i64(0);
      held.reset();
      Statement(work.connection,
                "UPDATE transfer_entries SET direct = 1, sha256 = COALESCE(?1, sha256), uploaded = CASE "
                "WHEN uploaded < ?2 THEN ?2 ELSE uploaded END WHERE transfer_id = ?3 AND idx = ?4")
          .with(item.sha256.empty() ? std::optional<std::string>() : item.sha256, item.downloaded, id,
                item.index)
          .run();
    }
    Statement(work.connection,
              "UPDATE transfer_entries SET downloaded = ?, delivered = ? WHERE transfer_id = ? AND idx = ?")
        .with(item.downloaded, item.delivered ? 1 : 0, id, item.index)
        .run();
    moved += item.bytes;
  }
  Statement(work.connection,
            "UPDATE transfers SET downloaded = downloaded + ?, uploaded = uploaded + ? WHERE id = ?")
      .with(moved, sent, id)
      .run();
  wake_for_progress(work.connection, id);
  transaction.commit();
  return true;
}

void advance_download(Work& work, uint32_t id, DownloadPlan const& plan,
                      std::vector<Written> const& written) {
  // Past the entries delivered in order from the batch's start, whatever order the writes came in.
  std::size_t delivered = 0;
  while (delivered < plan.items.size() &&
         std::any_of(written.begin(), written.end(), [&](Written const& item) {
           return item.index == plan.items[delivered].index && item.delivered;
         }))
    ++delivered;
  if (delivered > 0) work.state.download_cursor[id] = plan.items[delivered - 1].index + 1;
}

void finish_download(Work& work, uint32_t id, std::vector<DownloadTop> const& tops) {
  work.state.download_cursor.erase(id);
  for (DownloadTop const& top : tops)
    if (top.delivered != 2)
      Statement(work.connection,
                "UPDATE transfer_entries SET delivered = 2 WHERE transfer_id = ? AND idx = ?")
          .with(id, top.index)
          .run();
  WriteTransaction transaction(work.connection);
  Statement(work.connection, "UPDATE transfers SET downloaded = total_size WHERE id = ?").with(id).run();
  set_status(work.connection, id, Status::finished, std::nullopt, now(work.state));
  transaction.commit();
  forget_record(work.state, id);
}

std::string download_target(DownloadPlan const& plan, DownloadItem const& item) {
  return temporary_path(plan.download_dir, plan.meta_id, item.top) + item.place;
}

void place_top(std::string const& download_dir, std::string const& meta_id, DownloadTop const& top) {
  std::string const temporary = temporary_path(download_dir, meta_id, top.index);
  struct stat info;
  // No temporary: it was placed by a step that did not get to record it.
  if (::lstat(temporary.c_str(), &info) != 0) return;
  std::string const placed = rename_without_replacing(temporary, download_dir, top.name, top.is_dir);
  // Private while it was incomplete; now the user's usual mode.
  ::chmod(placed.c_str(), top.is_dir ? dir_mode() : file_mode());
  VESK_DEBUG(mover_component, "received %s", placed);
}

std::vector<std::pair<bool, uint32_t>> transfers_to_move(Connection& connection, uint32_t user,
                                                         std::string const& device_id, double now) {
  std::vector<std::pair<bool, uint32_t>> candidates;
  // Both read through the status index ("+" keeps the planner off the user's indexes): only
  // the transfers still under way are looked at, never the user's whole history.
  Statement uploads(connection,
                    "SELECT id, status FROM transfers WHERE +sender_id = ? AND sender_device = ? AND ("
                    "(kind = 1 AND status IN (0, 5)) OR (kind = 0 AND (status = 0 OR (status IN (2, 3, 4, 5) "
                    "AND uploaded < total_size AND (buffer_ahead = 1 OR status <> 2))))) ORDER BY id");
  uploads.with(user, device_id);
  std::vector<std::pair<uint32_t, bool>> sent;  // (id, waits for its recipient's answer)
  while (uploads.step()) sent.emplace_back(uploads.u32(0), uploads.i64(1) == Status::waiting_accept);
  uploads.reset();
  // A transfer waiting for its recipient is not copied ahead while both sides have a device there
  // that takes direct transfers: once accepted it goes straight between them. Asked apart, of these
  // few only: folded into the query above, the two presences made it several times as dear to plan,
  // and this runs for every step of every transfer.
  for (auto const& [id, waiting] : sent)
    if (!waiting || !direct_pair_present(connection, id, now)) candidates.emplace_back(true, id);
  Statement downloads(connection,
                      "SELECT id FROM transfers WHERE +kind = 0 AND +recipient_id = ? AND "
                      "accept_device = ? AND status IN (3, 4, 5) ORDER BY id");
  downloads.with(user, device_id);
  while (downloads.step()) candidates.emplace_back(false, downloads.u32(0));
  return candidates;
}

bool move_data(vorn_State& state, Connection& connection, Session const& session) {
  bool pending = clean_up_ended(state, connection);
  Work work{state, connection, session, {}, 0, true};
  unsigned limit = 0;
  {
    std::lock_guard lock(state.mutex);
    work.device_id = state.device_id;
    work.chunk = std::max<uint64_t>(state.chunk, 1);
    work.link_delivery = state.link_delivery;
    limit = state.chunks_per_poll;
  }
  auto const deadline = std::chrono::steady_clock::now() + poll_budget;
  unsigned steps = 0;
  auto budget_left = [&] { return limit ? steps < limit : std::chrono::steady_clock::now() < deadline; };
  bool worked = true;
  while (worked && budget_left()) {
    worked = false;
    std::vector<std::pair<bool, uint32_t>> const candidates =
        transfers_to_move(connection, session.user_id, work.device_id, now(state));
    pending = pending || !candidates.empty();
    for (auto const& [upload, id] : candidates) {
      if (!budget_left()) break;
      if (upload ? upload_step(work, id) : download_step(work, id)) {
        worked = true;
        ++steps;
      }
    }
  }
  return pending;
}

}  // namespace vorn::detail
