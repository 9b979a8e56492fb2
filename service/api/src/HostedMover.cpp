// The service's side of moving data for a device on another machine.

#include "HostedMover.h"

#include "Crypto.h"
#include "DirectBroker.h"
#include "Files.h"
#include "MoverSteps.h"

#include <vesk/log.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

namespace json = boost::json;

namespace vorn::detail {

// One request's work on the device's state: its session, a connection, and the state's work lock
// (the cursors of the steps are the state's).
struct HostedStep {
  explicit HostedStep(vorn_State& state)
      : state(state),
        lock(state.work_mutex),
        session(require_session(state)),
        lease(database(state)),
        work{state, *lease, session, device(state), network_step, false} {}

  static std::string device(vorn_State& state) {
    std::lock_guard guard(state.mutex);
    return state.device_id;
  }

  vorn_State& state;
  std::unique_lock<std::mutex> lock;
  Session session;
  Database::Lease lease;
  Work work;
};

namespace {

constexpr char const* hosted_component = "vorn.HostedMover";

enum class Side { sending, receiving };

// Refuses a transfer that is not this device's side to move.
void check_side(HostedStep& step, uint32_t id, Side side) {
  Statement row(step.work.connection,
                "SELECT sender_id, sender_device, recipient_id, accept_device FROM transfers WHERE id = ?");
  bool const mine =
      row.with(id).step() &&
      (side == Side::sending ? row.u32(0) == step.session.user_id && row.text(1) == step.work.device_id
                             : row.u32(2) == step.session.user_id && row.text(3) == step.work.device_id);
  if (!mine) throw Failure(vorn::status::not_permitted, "not this device's transfer to move");
}

// Whether the transfer has data this device is to move now (as the embedded state would look for it):
// a transfer that ended or waits is not moved on a device's word.
bool due(HostedStep& step, uint32_t id, Side side) {
  auto const moving =
      transfers_to_move(step.work.connection, step.session.user_id, step.work.device_id, now(step.state));
  return std::find(moving.begin(), moving.end(), std::pair<bool, uint32_t>(side == Side::sending, id)) !=
         moving.end();
}

json::object status_answer(vorn_Status status) { return json::object{{"status", status}}; }

// The sending side's next step as the device reads it (`direct`: to read for a direct round).
json::object upload_plan_answer(HostedStep& step, uint32_t id, bool direct = false) {
  if (!due(step, id, Side::sending)) return status_answer(vorn::status::not_permitted);
  UploadPlan plan = plan_upload(step.work, id, direct);
  json::object out = status_answer(vorn::status::success);
  out["next"] = plan.next == UploadPlan::Next::copy   ? "copy"
                : plan.next == UploadPlan::Next::done ? "done"
                                                      : "nothing";
  json::array entries;
  for (UploadItem const& item : plan.items)
    entries.push_back(json::object{{"idx", item.index},
                                   {"size", item.size},
                                   {"offset", item.offset},
                                   {"source", item.source},
                                   {"mtime", item.mtime}});
  out["entries"] = std::move(entries);
  return out;
}

// The receiving side's next step as the device reads it; with `round`, straight from the sender in
// that direct round (the sender has every byte: each entry is whole to take).
json::object download_plan_answer(HostedStep& step, uint32_t id,
                                  std::optional<int64_t> round = std::nullopt) {
  if (!due(step, id, Side::receiving) || (round && !direct_round_open(step.work.connection, id, *round)))
    return status_answer(vorn::status::not_permitted);
  DownloadPlan plan = plan_download(step.work, id, false, round.has_value());
  json::object out = status_answer(vorn::status::success);
  char const* next = "nothing";
  switch (plan.next) {
    case DownloadPlan::Next::nothing:
      next = "nothing";
      break;
    case DownloadPlan::Next::wait:
      next = "wait";
      break;
    case DownloadPlan::Next::finish:
      next = "finish";
      break;
    case DownloadPlan::Next::copy:
      next = "copy";
      break;
  }
  out["next"] = next;
  out["meta_id"] = plan.meta_id;
  out["download_dir"] = plan.download_dir;
  json::array entries, tops;
  for (DownloadItem const& item : plan.items)
    entries.push_back(json::object{{"idx", item.index},
                                   {"top", item.top},
                                   {"place", item.place},
                                   {"dir", item.is_dir},
                                   {"size", item.size},
                                   {"uploaded", round ? item.size : item.uploaded},
                                   {"offset", item.offset},
                                   {"sha256", item.sha256}});
  for (DownloadTop const& top : plan.tops)
    tops.push_back(json::object{
        {"idx", top.index}, {"name", top.name}, {"dir", top.is_dir}, {"delivered", top.delivered}});
  out["entries"] = std::move(entries);
  out["tops"] = std::move(tops);
  return out;
}

}  // namespace

namespace {}  // namespace

json::object hosted_work(vorn_State& state) {
  // Reads only: without the state's work lock, so that a poll is not held by the device's steps.
  Session const session = require_session(state);
  auto lease = database(state);
  Connection& connection = *lease;
  std::string const device_id = HostedStep::device(state);
  json::array uploads, downloads, clean;
  for (auto const& [upload, id] : transfers_to_move(connection, session.user_id, device_id, now(state)))
    (upload ? uploads : downloads).push_back(id);
  // Transfers that ended unfinished on this device: their temporaries are the device's to remove.
  Statement ended(
      connection,
      "SELECT id, meta_id, download_dir FROM transfers WHERE +recipient_id = ? AND accept_device = ? "
      "AND kind = 0 AND cleaned IN (0, 1) AND status IN (7, 8, 9, 10, 11, 13) LIMIT 100");
  ended.with(session.user_id, device_id);
  while (ended.step()) {
    json::array tops;
    Statement top(connection, "SELECT idx FROM transfer_entries WHERE transfer_id = ? AND top = idx");
    top.with(ended.u32(0));
    while (top.step()) tops.push_back(top.i64(0));
    clean.push_back(json::object{{"id", ended.u32(0)},
                                 {"meta_id", ended.text(1)},
                                 {"download_dir", ended.text(2)},
                                 {"tops", std::move(tops)}});
  }
  return json::object{
      {"uploads", std::move(uploads)}, {"downloads", std::move(downloads)}, {"clean", std::move(clean)}};
}

json::object hosted_upload_plan(vorn_State& state, uint32_t id, bool direct) {
  HostedStep step(state);
  check_side(step, id, Side::sending);
  return upload_plan_answer(step, id, direct);
}

// The frame of an upload whose data is being taken (UploadReceipt).
struct UploadFrame {
  wire::FrameHeader header;
  UploadItem* item = nullptr;
  uint64_t confirmed = 0;  // what the service had recorded of the entry: bytes before it are skipped
  uint64_t taken = 0;      // of the frame's data
  std::optional<Fd> out;   // the payload, once the frame has bytes to write
};

struct UploadReceipt::Impl {
  Impl(vorn_State& state, uint32_t id)
      : state(state), id(id), receiving(state.upload_mutex, std::try_to_lock), payloads(state.blob_dir) {}

  void begin_frame(wire::FrameHeader header);
  // Writes `data`, the frame's next bytes; false when the store refused them (`failure` says why).
  bool write(std::string_view data);
  // The frame's data all taken; false when a completed file does not match its digest.
  bool end_frame();

  vorn_State& state;
  uint32_t const id;
  // One upload step of the device at a time: a second one is refused rather than waited for.
  std::unique_lock<std::mutex> receiving;
  FolderPayloadStore payloads;
  UploadPlan plan;
  std::optional<json::object> refused;  // the answer when the step is not this device's to send now
  std::size_t read = 0;                 // of the body
  std::size_t frames = 0;
  std::optional<UploadFrame> current;
  std::vector<Copied> copied;
  uint64_t bytes = 0;
  std::optional<std::string> failure;  // the transfer fails: the rest of the body is not taken
};

void UploadReceipt::Impl::begin_frame(wire::FrameHeader header) {
  auto item = std::find_if(plan.items.begin(), plan.items.end(),
                           [&](UploadItem const& candidate) { return candidate.index == header.index; });
  if (item == plan.items.end()) throw Failure(vorn::status::invalid_argument, "data for an entry not due");
  // The header's offset and length cannot overflow (read_frame_header refuses it).
  if (header.offset > item->offset || header.offset + header.length > item->size)
    throw Failure(vorn::status::invalid_argument, "data beyond what the entry holds or was confirmed");
  current.emplace();
  current->confirmed = item->offset;
  current->header = std::move(header);
  current->item = &*item;
}

bool UploadReceipt::Impl::write(std::string_view data) {
  uint64_t const at = current->header.offset + current->taken;
  current->taken += data.size();
  // Bytes the service has already recorded (sent again after an answer that got lost) are skipped.
  if (at + data.size() <= current->confirmed) return true;
  uint64_t const from = std::max(at, current->confirmed);
  data.remove_prefix(static_cast<std::size_t>(from - at));
  RunningDigests::Key const file{id, current->item->index};
  try {
    // Bytes past the recorded offset are from a step that was not recorded: the store drops them.
    if (!current->out)
      current->out.emplace(payloads.open_for_writing(plan.meta_id, current->item->path, current->confirmed));
    if (int const failed = write_digested(current->out->fd, from, data, state.stored_digests, file))
      throw Failure(vorn::status::file_error, std::strerror(failed));
  } catch (Failure const& refused_by_store) {
    // The store refuses the data (its disk is full, say): the transfer fails rather than wait on a
    // store that may never take it, and the clean-up removes what was written of it.
    failure = std::string("the service cannot store the data: ") + refused_by_store.what();
    return false;
  }
  return true;
}

bool UploadReceipt::Impl::end_frame() {
  UploadItem& item = *current->item;
  uint64_t const end = current->header.offset + current->header.length;
  uint64_t const confirmed = current->confirmed;
  std::string const sha256 = std::move(current->header.sha256);
  current.reset();
  if (end <= confirmed) return true;
  Copied step_copy{item.index, end, end - confirmed, {}};
  if (end == item.size && item.direct) {
    // Its start went straight to the recipient: the service cannot take the whole file's digest
    // and keeps the sender's, which the recipient checks what it wrote against.
    state.stored_digests.forget({id, item.index});
    if (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
      throw Failure(vorn::status::invalid_argument, "a file's last frame without its digest");
    step_copy.sha256 = sha256;
  } else if (end == item.size) {
    Fd whole(payloads.open_for_reading(plan.meta_id, item.path));
    if (whole.fd < 0) throw Failure(vorn::status::file_error, "the service cannot read back what it stored");
    std::string const digest = state.stored_digests.finish({id, item.index}, end, whole.fd);
    if (sha256 != digest) {
      failure = "the data of " + item.path + " does not match its digest";
      return false;
    }
    step_copy.sha256 = digest;
  }
  item.offset = end;
  bytes += step_copy.bytes;
  copied.push_back(std::move(step_copy));
  return true;
}

UploadReceipt::UploadReceipt(vorn_State& state, uint32_t id) : _impl(std::make_unique<Impl>(state, id)) {
  // The state's work lock and a database connection only while the receipt works, never while it
  // waits for the body: a client that sends slowly holds neither.
  HostedStep step(state);
  check_side(step, id, Side::sending);
  if (!_impl->receiving.owns_lock() || !due(step, id, Side::sending)) {
    _impl->refused = status_answer(vorn::status::not_permitted);
    return;
  }
  _impl->plan = plan_upload(step.work, id);
  if (_impl->plan.next != UploadPlan::Next::copy) _impl->refused = status_answer(vorn::status::not_permitted);
}

UploadReceipt::~UploadReceipt() = default;

void UploadReceipt::take(std::string_view body, bool whole) {
  Impl& in = *_impl;
  std::lock_guard work(in.state.work_mutex);
  // Refused or failed: the rest is read by the transport and dropped.
  while (!in.refused && !in.failure) {
    if (!in.current) {
      if (in.read == body.size()) return;
      if (in.frames == static_cast<std::size_t>(batch_limit))
        throw std::invalid_argument("more than " + std::to_string(batch_limit) + " frames");
      wire::FrameHeader header;
      std::size_t const used = wire::read_frame_header(body.substr(in.read), whole, header);
      if (used == 0) return;
      in.read += used;
      ++in.frames;
      in.begin_frame(std::move(header));
    }
    uint64_t const left = in.current->header.length - in.current->taken;
    std::size_t const here = static_cast<std::size_t>(std::min<uint64_t>(left, body.size() - in.read));
    if (whole && here < left) throw std::invalid_argument("a frame's data goes beyond the body");
    if (here > 0) {
      std::string_view const data = body.substr(in.read, here);
      in.read += here;
      if (!in.write(data)) return;
    }
    if (in.current->taken < in.current->header.length) return;
    if (!in.end_frame()) return;
  }
}

json::object UploadReceipt::finish() {
  Impl& in = *_impl;
  if (in.refused) return *in.refused;
  HostedStep step(in.state);
  Work& work = step.work;
  // Paused, cancelled or otherwise ended while the body came: the step is not recorded.
  if (!due(step, in.id, Side::sending)) return status_answer(vorn::status::not_permitted);
  if (!in.copied.empty() && !record_upload(work, in.id, in.plan, in.copied, in.bytes))
    return status_answer(vorn::status::not_permitted);
  if (in.failure) {
    // Nothing that does not match, or that the store did not take whole, is ever called finished.
    fail_transfer(work, in.id, *in.failure);
    return status_answer(vorn::status::file_error);
  }
  // The cursor moves past entries completed in order from the batch's start.
  std::vector<Copied> in_order;
  for (UploadItem const& item : in.plan.items) {
    if (item.offset != item.size) break;
    in_order.push_back({item.index, item.size, 0, {}});
  }
  advance_upload(work, in.id, in.plan, in_order);
  json::array entries;
  for (Copied const& item : in.copied)
    entries.push_back(json::object{{"idx", item.index}, {"uploaded", item.uploaded}});
  json::object out = status_answer(vorn::status::success);
  out["entries"] = std::move(entries);
  // The next step's plan, made once this one is recorded: the device asks no more for it.
  out["plan"] = upload_plan_answer(step, in.id);
  return out;
}

json::object hosted_upload(vorn_State& state, uint32_t id, std::string_view body) {
  UploadReceipt receipt(state, id);
  receipt.take(body, true);
  return receipt.finish();
}

json::object hosted_download_plan(vorn_State& state, uint32_t id, std::optional<int64_t> round) {
  HostedStep step(state);
  check_side(step, id, Side::receiving);
  return download_plan_answer(step, id, round);
}

std::string hosted_download(vorn_State& state, uint32_t id, json::object const& in) {
  HostedStep step(state);
  check_side(step, id, Side::receiving);
  std::string meta_id;
  {
    Statement row(step.work.connection, "SELECT meta_id, status FROM transfers WHERE id = ?");
    if (!row.with(id).step() || (row.i64(1) != Status::transferring && row.i64(1) != Status::waiting_data))
      throw Failure(vorn::status::not_permitted, "the transfer is not being received");
    meta_id = row.text(0);
  }
  auto const* asked = in.if_contains("entries");
  if (asked == nullptr || !asked->is_array()) throw Failure(vorn::status::invalid_argument, "no entries");
  FolderPayloadStore payloads(state.blob_dir);
  std::string body;
  uint64_t budget = network_step;
  for (json::value const& value : asked->get_array()) {
    if (!value.is_object()) throw Failure(vorn::status::invalid_argument, "an entry is not an object");
    json::object const& range = value.get_object();
    auto number = [&](char const* key) {
      auto const* member = range.if_contains(key);
      if (member == nullptr || !(member->is_int64() || member->is_uint64()) ||
          (member->is_int64() && member->get_int64() < 0))
        throw Failure(vorn::status::invalid_argument, std::string("a range without ") + key);
      return member->to_number<uint64_t>();
    };
    auto const index =
        static_cast<int64_t>(std::min<uint64_t>(number("idx"), std::numeric_limits<int64_t>::max()));
    uint64_t const offset = number("offset");
    Statement entry(step.work.connection,
                    "SELECT path, uploaded, is_dir FROM transfer_entries WHERE transfer_id = ? AND idx = ?");
    if (!entry.with(id, index).step() || entry.i64(2) != 0)
      throw Failure(vorn::status::invalid_argument, "no such file in the transfer");
    auto const uploaded = static_cast<uint64_t>(entry.i64(1));
    if (offset > uploaded) throw Failure(vorn::status::invalid_argument, "a range beyond the data");
    uint64_t const length = std::min({number("length"), uploaded - offset, budget});
    // Read straight into the body after the frame's header.
    body += wire::frame_header(index, offset, length);
    std::size_t const at = body.size();
    body.resize(at + static_cast<std::size_t>(length));
    if (length > 0) {
      Fd file(payloads.open_for_reading(meta_id, safe_path(entry.text(0))));
      if (file.fd < 0) throw Failure(vorn::status::file_error, "the service lost the data of a file");
      try {
        read_at(file.fd, offset, body.data() + at, static_cast<std::size_t>(length));
      } catch (std::system_error const&) {
        throw Failure(vorn::status::file_error, "the service's copy of a file is short");
      }
    }
    budget -= length;
    if (budget == 0) break;
  }
  return body;
}

json::object hosted_download_record(vorn_State& state, uint32_t id, json::object const& in,
                                    std::optional<int64_t> round) {
  HostedStep step(state);
  check_side(step, id, Side::receiving);
  if (!due(step, id, Side::receiving) || (round && !direct_round_open(step.work.connection, id, *round)))
    return status_answer(vorn::status::not_permitted);
  auto const* list = in.if_contains("written");
  if (list == nullptr || !list->is_array()) throw Failure(vorn::status::invalid_argument, "nothing written");
  DownloadPlan const plan = plan_download(step.work, id, false, round.has_value());
  if (plan.next != DownloadPlan::Next::copy) return status_answer(vorn::status::not_permitted);
  std::vector<Written> written;
  for (json::value const& value : list->get_array()) {
    if (!value.is_object()) throw Failure(vorn::status::invalid_argument, "an entry is not an object");
    json::object const& item = value.get_object();
    auto const* index = item.if_contains("idx");
    auto const* downloaded = item.if_contains("downloaded");
    if (index == nullptr || downloaded == nullptr || !index->is_int64() || !downloaded->is_int64() ||
        downloaded->get_int64() < 0)
      throw Failure(vorn::status::invalid_argument, "a malformed entry");
    auto planned = std::find_if(plan.items.begin(), plan.items.end(), [&](DownloadItem const& candidate) {
      return candidate.index == index->get_int64();
    });
    if (planned == plan.items.end()) throw Failure(vorn::status::invalid_argument, "an entry not due");
    auto const now_downloaded = static_cast<uint64_t>(downloaded->get_int64());
    if ((!round && now_downloaded > planned->uploaded) || now_downloaded > planned->size)
      throw Failure(vorn::status::invalid_argument, "more written than the service has");
    bool const delivered = planned->is_dir || now_downloaded == planned->size;
    std::string sha256;
    // Straight from the sender, a completed file comes with the digest it was checked against.
    if (round && !planned->is_dir && planned->size > 0 && now_downloaded == planned->size) {
      auto const* digest = item.if_contains("sha256");
      if (digest == nullptr || !digest->is_string() || digest->get_string().size() != 64 ||
          std::string_view(digest->get_string()).find_first_not_of("0123456789abcdef") !=
              std::string_view::npos)
        throw Failure(vorn::status::invalid_argument, "a completed file without its digest");
      sha256 = std::string(digest->get_string());
    }
    written.push_back({planned->index, planned->is_dir ? 0 : now_downloaded, delivered,
                       static_cast<int64_t>(now_downloaded) - static_cast<int64_t>(planned->offset),
                       std::move(sha256)});
  }
  if (!written.empty() && !record_download(step.work, id, written, round.has_value()))
    return status_answer(vorn::status::not_permitted);
  advance_download(step.work, id, plan, written);
  json::object out = status_answer(vorn::status::success);
  out["plan"] = download_plan_answer(step, id, round);
  return out;
}

json::object hosted_download_finish(vorn_State& state, uint32_t id) {
  HostedStep step(state);
  check_side(step, id, Side::receiving);
  if (!due(step, id, Side::receiving)) return status_answer(vorn::status::not_permitted);
  DownloadPlan const plan = plan_download(step.work, id, false);
  if (plan.next != DownloadPlan::Next::finish) return status_answer(vorn::status::not_permitted);
  finish_download(step.work, id, plan.tops);
  return status_answer(vorn::status::success);
}

json::object hosted_failed(vorn_State& state, uint32_t id, std::string const& why, bool source_missing) {
  HostedStep step(state);
  Statement row(step.work.connection, "SELECT sender_id, sender_device FROM transfers WHERE id = ?");
  bool const sending =
      row.with(id).step() && row.u32(0) == step.session.user_id && row.text(1) == step.work.device_id;
  row.reset();
  if (!sending) check_side(step, id, Side::receiving);
  std::string const reason = why.substr(0, 1024);
  VESK_INFO(hosted_component, "transfer %d: the device reports a failure", id);
  if (sending)
    fail_upload(step.work, id, reason, source_missing);
  else
    fail_transfer(step.work, id, reason);
  return status_answer(vorn::status::success);
}

json::object hosted_temporaries_cleaned(vorn_State& state, uint32_t id) {
  HostedStep step(state);
  check_side(step, id, Side::receiving);
  WriteTransaction transaction(step.work.connection);
  Statement(step.work.connection,
            "UPDATE transfers SET cleaned = cleaned | 2 WHERE id = ? AND status IN (7, 8, 9, 10, 11, 13)")
      .with(id)
      .run();
  transaction.commit();
  return status_answer(vorn::status::success);
}

}  // namespace vorn::detail
