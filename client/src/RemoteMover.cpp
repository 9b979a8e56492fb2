// The device's side of moving data with the network service: it reads the files it sends and
// writes the files it receives; the service plans and records every step (HostedMover.cpp).

#include "Network.h"
#include "Remote.h"

#include "Crypto.h"
#include "DirectLink.h"
#include "Files.h"
#include "MoverSteps.h"
#include "RemoteMetrics.h"
#include "Wire.h"

#include <vesk/log.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace vorn::detail {

namespace {

constexpr char const* remote_mover_component = "vorn.RemoteMover";

json::object const& plan_object(json::value const& value) {
  if (!value.is_object()) throw Failure(vorn::status::service_unavailable, "the service's plan is malformed");
  return value.get_object();
}

json::array const& plan_array(json::object const& in, char const* key) {
  auto const* value = in.if_contains(key);
  if (value == nullptr || !value->is_array())
    throw Failure(vorn::status::service_unavailable, std::string("the service's plan has no ") + key);
  return value->get_array();
}

int64_t plan_number(json::object const& in, char const* key) {
  auto const* value = in.if_contains(key);
  if (value == nullptr || !value->is_int64() || value->get_int64() < 0)
    throw Failure(vorn::status::service_unavailable, std::string("the service's plan has no ") + key);
  return value->get_int64();
}

std::string plan_text(json::object const& in, char const* key) {
  auto const* value = in.if_contains(key);
  if (value == nullptr || !value->is_string())
    throw Failure(vorn::status::service_unavailable, std::string("the service's plan has no ") + key);
  return std::string(value->get_string());
}

bool plan_flag(json::object const& in, char const* key) {
  auto const* value = in.if_contains(key);
  return value != nullptr && value->is_bool() && value->get_bool();
}

// A transfer's id at the service, as the names of temporaries hold it: hexadecimal only.
bool plain_meta_id(std::string const& meta_id) {
  return !meta_id.empty() && meta_id.size() <= 64 &&
         meta_id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A folder the service names for this device's files: absolute, there, and this device's to write.
bool usable_folder(std::string const& folder) {
  return !folder.empty() && folder.front() == '/' && writable_folder(folder);
}

vorn_Status status_of(json::object const& answer) {
  return static_cast<vorn_Status>(answer.at("status").to_number<int64_t>());
}

// The status of a step's answer that is the service's refusal rather than data: a JSON object with
// a status other than success.
vorn_Status refusal_status(std::string_view answer) {
  try {
    json::value const parsed = json::parse(answer);
    if (parsed.is_object() && parsed.get_object().contains("status")) {
      vorn_Status const status = status_of(parsed.get_object());
      if (status != vorn::status::success) return status;
    }
  } catch (std::exception const&) {
  }
  throw Failure(vorn::status::service_unavailable,
                "the service's answer to a download is neither data nor a status");
}

void report_failure(vorn_State& state, uint32_t id, std::string const& why, bool source_missing) {
  VESK_WARN(remote_mover_component, "transfer %d failed: %s", id, why);
  metric_data_end(state, id, std::nullopt, pelorin::metrics::TransferExitReason::error, why);
  call<calls::TransferFailed>(state, {.id = id, .why = why, .source_missing = source_missing});
}

// Whether the file open as `fd` holds fewer than `bytes` bytes.
bool short_of(int fd, uint64_t bytes) {
  struct stat info;
  return ::fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) < bytes;
}

// Reads a frame of a file straight into the body after its header. The digest of the whole file
// goes with the frame that ends it: taken as the file's data was read step after step, or by
// reading the file again when its earlier steps were not read here in order (a restart).
void read_frame(Remote& remote, std::vector<char>& body, std::size_t& used, uint32_t id, int64_t index,
                int fd, uint64_t size, uint64_t offset, uint64_t length) {
  bool const last = offset + length == size;
  // Room for the digest in the header: it is known once the data is read.
  std::string header = wire::frame_header(index, offset, length, last ? std::string(64, '0') : std::string());
  std::size_t const frame_size = header.size() + static_cast<std::size_t>(length);
  if (body.size() < used + frame_size) body.resize(used + frame_size);
  char* const data = body.data() + used + header.size();
  read_at(fd, offset, data, static_cast<std::size_t>(length));
  RunningDigests::Key const file{id, index};
  remote.sent_digests.add(file, offset, std::string_view(data, static_cast<std::size_t>(length)));
  if (last) header = wire::frame_header(index, offset, length, remote.sent_digests.finish(file, size, fd));
  std::memcpy(body.data() + used, header.data(), header.size());
  used += frame_size;
}

// A piece of one entry that a step moves.
struct Span {
  int64_t index = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(Span const&) const = default;
};

// What one run of steps over the transfers carries from a step to the next (RemoteMover's own):
// the plan each answer brought for its transfer's next step, and, on the mover's thread, the next
// step's data made ready while the current step is in flight, on the prediction that it goes on
// with the same file (a body read for an upload, a fetch under way for a download). A prediction
// that the next plan contradicts is dropped: for an upload, the running digest of the file with it
// (the file is read again at its end, as after a restart); a fetch dropped counts as data asked.
struct Ahead {
  // The two threads of a run that carry a request while the mover's thread works on (a step's
  // upload while the next body is read, the next step's fetch while this one is written), made
  // when first needed.
  std::optional<boost::asio::thread_pool> helpers;
  template <class Work>
  auto beside(Work work) {
    if (!helpers) helpers.emplace(2);
    return boost::asio::post(*helpers, boost::asio::use_future(std::move(work)));
  }

  bool overlap = false;
  std::map<uint32_t, json::object> plans;

  struct Body {
    uint32_t id = 0;
    Span span;
    std::size_t used = 0;
  };
  std::optional<Body> body;  // read into `spare_body`
  std::vector<char> spare_body;

  struct Fetch {
    uint32_t id = 0;
    Span span;
    std::future<std::string> frames;
  };
  std::optional<Fetch> fetch;
  std::string spare_frames;

  // The plan the last answer brought for the transfer, or the one the service is asked for.
  template <typename Call>
  json::object plan(vorn_State& state, typename Call::Args const& args) {
    auto const found = plans.find(args.id);
    if (found == plans.end()) return call<Call>(state, args);
    json::object plan = std::move(found->second);
    plans.erase(found);
    return plan;
  }
  void keep_plan(uint32_t id, json::object const& answer) {
    if (auto const* next = answer.if_contains("plan"); next && next->is_object())
      plans[id] = next->get_object();
  }
  // A fetch under way that will not be used: its answer is waited for and dropped (it counted as
  // data asked when it started).
  static void wait(std::future<std::string>& frames) {
    try {
      frames.get();
    } catch (std::exception const&) {
    }
  }
  void drop_fetch(uint32_t of) {
    if (!fetch || fetch->id != of) return;
    wait(fetch->frames);
    fetch.reset();
  }
  ~Ahead() {
    if (fetch) wait(fetch->frames);
  }
};

// The step after `done` when it goes on with the same entry alone: the next plan gives it whole
// when the entry has at least a step left (or is the plan's only one), and it is then predictable.
std::optional<Span> next_span(Span const& done, uint64_t available, uint64_t size, bool only_entry,
                              uint64_t step) {
  uint64_t const next = done.offset + done.length;
  if (next >= size || available <= next) return std::nullopt;
  if (available - next < step && !(only_entry && available == size)) return std::nullopt;
  return Span{done.index, next, std::min(step, available - next)};
}

// One step of sending: the next entries' bytes from the files sent, in frames, up to one step.
bool upload_step(vorn_State& state, uint32_t id, uint64_t chunk, Ahead& ahead) {
  json::object const plan = ahead.plan<calls::UploadPlan>(state, {.id = id});
  if (status_of(plan) != vorn::status::success || plan_text(plan, "next") != "copy") {
    if (status_of(plan) == vorn::status::success && plan_text(plan, "next") == "done")
      metric_data_end(state, id, true, pelorin::metrics::TransferExitReason::finished, "");
    if (ahead.body && ahead.body->id == id) ahead.body.reset();
    return false;
  }
  Remote& remote = *network(state).remote;
  std::lock_guard memory(remote.step_memory_mutex);
  // The body read while this transfer's last step was in flight (in the spare memory).
  std::optional<Ahead::Body> ready;
  if (ahead.body && ahead.body->id == id) ready.swap(ahead.body);
  std::vector<char>& body = remote.upload_body;
  std::size_t used = 0;
  uint64_t const step = std::min(chunk, network_step);
  uint64_t budget = step;
  std::optional<std::string> failure;
  bool missing = false;
  json::array const& entries = plan_array(plan, "entries");
  std::vector<Span> spans;
  Fd next_source(-1);
  uint64_t next_size = 0;
  for (json::value const& value : entries) {
    if (budget == 0) break;
    json::object const& entry = plan_object(value);
    std::string const source = plan_text(entry, "source");
    auto const size = static_cast<uint64_t>(plan_number(entry, "size"));
    auto const offset = static_cast<uint64_t>(plan_number(entry, "offset"));
    if (offset > size) throw Failure(vorn::status::service_unavailable, "the service's plan is malformed");
    Span const span{plan_number(entry, "idx"), offset, std::min(budget, size - offset)};
    Fd in(-1);
    if ((failure = open_source(in, source, size, plan_number(entry, "mtime")))) {
      missing = source_gone(source);
      break;
    }
    if (spans.empty() && ready && ready->span == span) {
      std::swap(body, ahead.spare_body);
      used = ready->used;
    } else {
      try {
        read_frame(remote, body, used, id, span.index, in.fd, size, offset, span.length);
      } catch (std::system_error const& error) {
        failure = "reading " + source + ": " + error.what();
        break;
      }
    }
    spans.push_back(span);
    budget -= span.length;
    if (spans.size() == 1) {
      std::swap(next_source.fd, in.fd);
      next_size = size;
    }
  }
  if (used > 0) {
    remote.data_sent += step - budget;
    std::string const target = "/v1/upload?id=" + std::to_string(id);
    std::string_view const frames(body.data(), used);
    // Another transfer's body waiting in the spare memory keeps it.
    std::optional<Span> const next =
        ahead.overlap && !ahead.body && spans.size() == 1 && !failure
            ? next_span(spans.front(), next_size, next_size, entries.size() == 1, step)
            : std::nullopt;
    json::object answer;
    if (next) {
      // The request goes out from another thread while the next step's body is read here.
      auto sending = ahead.beside([&] { return remote_data(state, target, frames); });
      try {
        std::size_t filled = 0;
        read_frame(remote, ahead.spare_body, filled, id, next->index, next_source.fd, next_size, next->offset,
                   next->length);
        ahead.body = Ahead::Body{id, *next, filled};
      } catch (std::system_error const&) {
        // Read again, and the failure reported, by the step that needs it.
      }
      answer = sending.get();
    } else {
      answer = remote_data(state, target, frames);
    }
    if (status_of(answer) != vorn::status::success) {
      if (ahead.body && ahead.body->id == id) ahead.body.reset();
      return false;
    }
    ahead.keep_plan(id, answer);
  }
  if (failure) report_failure(state, id, *failure, missing);
  return true;
}

// The sender's entries of the round, as the service plans them; false when the round is over.
bool read_sources(vorn_State& state, uint32_t id, DirectLinks::Link& link) {
  json::object const plan = call<calls::UploadPlan>(state, {.id = id, .direct = true});
  auto const* next = plan.if_contains("next");
  auto const* entries = plan.if_contains("entries");
  if (status_of(plan) != vorn::status::success || next == nullptr || *next != "copy" || entries == nullptr ||
      !entries->is_array())
    return false;
  for (json::value const& value : entries->get_array()) {
    if (!value.is_object()) continue;
    json::object const& entry = value.get_object();
    auto const* index = entry.if_contains("idx");
    auto const* size = entry.if_contains("size");
    auto const* source = entry.if_contains("source");
    auto const* mtime = entry.if_contains("mtime");
    if (index && index->is_int64() && size && size->is_int64() && source && source->is_string() && mtime &&
        mtime->is_int64())
      link.sources[index->get_int64()] = {std::string(source->get_string()),
                                          static_cast<uint64_t>(size->get_int64()), mtime->get_int64()};
  }
  return true;
}

uint64_t range_number(json::object const& range, char const* key) {
  auto const* value = range.if_contains(key);
  if (value == nullptr || !value->is_int64() || value->get_int64() < 0)
    throw DirectLost("the recipient asked for a malformed range");
  return static_cast<uint64_t>(value->get_int64());
}

// The sender's step over a link: answers one request of the recipient from the files sent. False
// when the link ended (the recipient finished or stopped). Throws DirectLost.
bool direct_serve_step(vorn_State& state, DirectLinks& links, uint32_t id) {
  DirectLinks::Link& link = links.links.at({id, true});
  std::optional<std::string> const message = link.channel->receive(direct_idle);
  if (!message) throw DirectLost("the recipient's device went quiet");
  boost::system::error_code error;
  json::value const parsed = json::parse(*message, error);
  if (error || !parsed.is_object()) throw DirectLost("the recipient's device sent something else");
  json::object const& asked = parsed.get_object();
  if (auto const* end = asked.if_contains("end")) {
    bool const finished = end->is_string() && end->get_string() == "finished";
    if (finished) metric_data_end(state, id, true, pelorin::metrics::TransferExitReason::finished, "");
    direct_close(links, id, true, nullptr);
    return false;
  }
  auto const* ranges = asked.if_contains("entries");
  if (ranges == nullptr || !ranges->is_array() || ranges->get_array().empty())
    throw DirectLost("the recipient's device asked for nothing");
  Remote& remote = *network(state).remote;
  std::lock_guard memory(remote.step_memory_mutex);
  std::vector<char>& body = remote.upload_body;
  std::size_t used = 0;
  uint64_t budget = network_step;
  for (json::value const& value : ranges->get_array()) {
    if (!value.is_object()) throw DirectLost("the recipient asked for a malformed range");
    json::object const& range = value.get_object();
    auto const index = static_cast<int64_t>(range_number(range, "idx"));
    uint64_t const offset = range_number(range, "offset");
    if (!link.sources.count(index) && !read_sources(state, id, link)) {
      // Paused or ended meanwhile: the recipient's side learns it from the service as well.
      direct_close(links, id, true, nullptr);
      return false;
    }
    auto const found = link.sources.find(index);
    if (found == link.sources.end()) throw DirectLost("the recipient asked for a file not due");
    DirectLinks::Source const& source = found->second;
    if (offset > source.size) throw DirectLost("the recipient asked for data beyond a file");
    uint64_t const length = std::min({range_number(range, "length"), source.size - offset, budget});
    Fd in(-1);
    if (auto const failure = open_source(in, source.path, source.size, source.mtime)) {
      report_failure(state, id, *failure, source_gone(source.path));
      direct_close(links, id, true, nullptr);
      return false;
    }
    // The same frames as a step into the service: the digest of the whole file with its last one.
    try {
      read_frame(remote, body, used, id, index, in.fd, source.size, offset, length);
    } catch (std::system_error const& failure) {
      throw DirectLost(std::string("reading a file sent failed: ") + failure.what());
    }
    budget -= length;
    remote.data_direct += length;
    if (budget == 0) break;
  }
  if (!link.channel->send(std::string_view(body.data(), used), direct_idle))
    throw DirectLost("the recipient's device stopped taking data");
  return true;
}

// Places the received top-level items under their names and tells the service.
void finish_download(vorn_State& state, uint32_t id, json::object const& plan, std::string const& meta_id,
                     std::string const& folder) {
  for (json::value const& value : plan_array(plan, "tops")) {
    json::object const& top = plan_object(value);
    if (plan_number(top, "delivered") == 2) continue;
    try {
      place_top(folder, meta_id,
                DownloadTop{plan_number(top, "idx"), sanitize_component(plan_text(top, "name")),
                            plan_flag(top, "dir"), 0});
    } catch (std::system_error const& error) {
      report_failure(state, id, std::string("cannot place a received file: ") + error.what(), false);
      return;
    }
  }
  if (status_of(call<calls::DownloadFinish>(state, {.id = id})) == vorn::status::success)
    metric_data_end(state, id, false, pelorin::metrics::TransferExitReason::finished, "");
}

// One step of receiving: folders and empty files made, the next bytes fetched in frames and
// written into the temporaries, each completed file checked against its digest.
// `links`: with a link of the transfer's among them, the data comes straight from the sender's device
// and each step is recorded as part of its round.
bool download_step(vorn_State& state, uint32_t id, uint64_t chunk, Ahead& ahead, DirectLinks* links) {
  DirectLinks::Link* link = nullptr;
  if (links)
    if (auto found = links->links.find({id, false}); found != links->links.end()) link = &found->second;
  json::object const plan = ahead.plan<calls::DownloadPlan>(
      state, {.id = id, .direct = link ? std::optional<int64_t>(link->round) : std::nullopt});
  if (status_of(plan) != vorn::status::success) {
    ahead.drop_fetch(id);
    // The round is over (paused, ended, or the sender gave up on it): the service says what next.
    if (link) direct_close(*links, id, false, "stopped");
    return false;
  }
  std::string const next = plan_text(plan, "next");
  if (next != "copy") ahead.drop_fetch(id);
  if (link && next != "copy") {
    direct_close(*links, id, false, next == "finish" ? "finished" : "stopped");
    link = nullptr;
  }
  if (next != "copy" && next != "finish") return false;
  std::string const meta_id = plan_text(plan, "meta_id");
  std::string const folder = plan_text(plan, "download_dir");
  if (!plain_meta_id(meta_id))
    throw Failure(vorn::status::service_unavailable, "the service's plan is malformed");
  if (!usable_folder(folder)) {
    report_failure(state, id, "the download folder cannot be written: " + folder, false);
    return true;
  }
  if (next == "finish") {
    finish_download(state, id, plan, meta_id, folder);
    return true;
  }
  Remote& remote = *network(state).remote;
  DownloadPlan where;
  where.meta_id = meta_id;
  where.download_dir = folder;
  struct Planned {
    DownloadItem item;
    std::string target;
  };
  std::vector<Planned> items;
  std::vector<Span> spans;
  json::array ranges, written;
  uint64_t const step = std::min(chunk, network_step);
  uint64_t budget = step;
  json::array const& entries = plan_array(plan, "entries");
  for (json::value const& value : entries) {
    json::object const& entry = plan_object(value);
    DownloadItem item{plan_number(entry, "idx"),
                      plan_number(entry, "top"),
                      {},
                      {},
                      plan_flag(entry, "dir"),
                      static_cast<uint64_t>(plan_number(entry, "size")),
                      static_cast<uint64_t>(plan_number(entry, "uploaded")),
                      static_cast<uint64_t>(plan_number(entry, "offset")),
                      plan_text(entry, "sha256")};
    // The place inside the item comes from the service: each part made one safe name again.
    std::string const place = plan_text(entry, "place");
    item.place = place.empty() ? "" : "/" + safe_path(place.substr(1));
    bool const top = item.index == item.top;
    std::string const target = download_target(where, item);
    if (item.is_dir) {
      if (::mkdir(target.c_str(), top ? 0700 : 0777) != 0 && errno != EEXIST) {
        report_failure(state, id, "cannot make " + target, false);
        return true;
      }
      written.push_back(json::object{{"idx", item.index}, {"downloaded", 0}});
      continue;
    }
    if (item.size == 0) {
      Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, top ? 0600 : 0666));
      if (out.fd < 0) {
        report_failure(state, id, "cannot write " + target, false);
        return true;
      }
      written.push_back(json::object{{"idx", item.index}, {"downloaded", 0}});
      continue;
    }
    // Data written here (and taken into the file's digest) past what the service recorded: the
    // record was cut off with the service. It is recorded now rather than asked for again.
    if (auto const held = remote.received_digests.end({id, item.index});
        held && *held > item.offset && *held < item.size && *held <= item.uploaded) {
      written.push_back(json::object{{"idx", item.index}, {"downloaded", *held}});
      break;
    }
    // Taken as it comes: what the sender has copied so far.
    if (budget == 0 || item.uploaded <= item.offset || item.offset >= item.size) break;
    uint64_t const length = std::min(budget, item.uploaded - item.offset);
    ranges.push_back(json::object{{"idx", item.index}, {"offset", item.offset}, {"length", length}});
    spans.push_back({item.index, item.offset, length});
    budget -= length;
    items.push_back({item, target});
  }
  if (!ranges.empty()) {
    std::lock_guard memory(remote.step_memory_mutex);
    std::string& frames = remote.download_body;
    std::string const target = "/v1/download?id=" + std::to_string(id);
    // The fetch started while this transfer's last step was written, when it asked for this step.
    std::optional<Ahead::Fetch> started;
    if (ahead.fetch && ahead.fetch->id == id) started.swap(ahead.fetch);
    if (started && spans.size() == 1 && spans.front() == started->span) {
      std::string fetched = started->frames.get();
      std::swap(frames, fetched);
      ahead.spare_frames = std::move(fetched);
    } else {
      if (started) Ahead::wait(started->frames);
      json::object asked{{"entries", std::move(ranges)}};
      if (link) {
        remote.data_direct += step - budget;
        frames = direct_fetch(*link->channel, asked, std::move(frames));
      } else {
        remote.data_asked += step - budget;
        frames = remote_fetch(state, target, asked, std::move(frames));
      }
    }
    // The next step's data asked for now, while this one is written and recorded.
    if (ahead.overlap && !ahead.fetch && spans.size() == 1 && written.empty()) {
      DownloadItem const& only = items.front().item;
      if (auto const following =
              next_span(spans.front(), only.uploaded, only.size, entries.size() == 1, step)) {
        (link ? remote.data_direct : remote.data_asked) += following->length;
        json::array range;
        range.push_back(json::object{
            {"idx", following->index}, {"offset", following->offset}, {"length", following->length}});
        json::object asked{{"entries", std::move(range)}};
        PeerChannel* const channel = link ? link->channel.get() : nullptr;
        ahead.fetch = Ahead::Fetch{id, *following,
                                   ahead.beside([&state, target, channel, asked = std::move(asked),
                                                 reuse = std::move(ahead.spare_frames)]() mutable {
                                     return channel ? direct_fetch(*channel, asked, std::move(reuse))
                                                    : remote_fetch(state, target, asked, std::move(reuse));
                                   })};
      }
    }
    // Frames begin with an entry's index; the service answers a step it refuses (the transfer
    // cancelled, paused or ended since the plan) with its status instead, as it does a plan.
    if (frames.starts_with('{')) {
      vorn_Status const refused = refusal_status(frames);
      VESK_INFO(remote_mover_component,
                "transfer %d: its download stopped, the service refused the step (%d)", id, refused);
      ahead.drop_fetch(id);
      return false;
    }
    std::vector<wire::Frame> received;
    try {
      received = wire::read_frames(frames, items.size());
    } catch (std::invalid_argument const& error) {
      throw Failure(vorn::status::service_unavailable,
                    std::string("the service's data is malformed: ") + error.what());
    }
    for (wire::Frame const& frame : received) {
      auto planned = std::find_if(items.begin(), items.end(),
                                  [&](Planned const& p) { return p.item.index == frame.index; });
      if (planned == items.end() || frame.offset != planned->item.offset ||
          frame.data.size() > planned->item.size - planned->item.offset)
        throw Failure(vorn::status::service_unavailable, "the service sent data that was not asked for");
      DownloadItem const& item = planned->item;
      bool const top = item.index == item.top;
      Fd out(::open(planned->target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, top ? 0600 : 0666));
      RunningDigests::Key const file{id, item.index};
      if (out.fd >= 0 && short_of(out.fd, item.offset)) {
        // What was received of it is gone (the temporary removed or cut): writing on at the offset
        // would leave a hole of zeros that the digest taken as the data came would still pass.
        remote.received_digests.forget(file);
        report_failure(state, id, "the partly received " + planned->target + " was removed", false);
        return true;
      }
      if (out.fd < 0 || ::ftruncate(out.fd, static_cast<off_t>(item.offset)) != 0) {
        report_failure(state, id, "cannot write " + planned->target, false);
        return true;
      }
      if (write_digested(out.fd, item.offset, frame.data, remote.received_digests, file) != 0) {
        report_failure(state, id, "writing " + planned->target + " failed", false);
        return true;
      }
      uint64_t const at = item.offset + frame.data.size();
      // A whole file is called received only once it matches what the sender sent: its digest taken
      // as it was written step after step, or read again after a restart. Straight from the sender,
      // the digest comes with the file's last frame.
      std::string const& expected = link ? frame.sha256 : item.sha256;
      if (at == item.size &&
          (expected.empty() || remote.received_digests.finish(file, at, out.fd) != expected)) {
        ::ftruncate(out.fd, 0);
        report_failure(state, id, "the received " + planned->target + " does not match what was sent", false);
        return true;
      }
      json::object done{{"idx", item.index}, {"downloaded", at}};
      if (link && at == item.size) done["sha256"] = expected;
      written.push_back(std::move(done));
    }
  }
  if (written.empty()) return false;
  json::object const answer = call<calls::DownloadRecord>(
      state, {.id = id,
              .written = std::move(written),
              .direct = link ? std::optional<int64_t>(link->round) : std::nullopt});
  if (status_of(answer) == vorn::status::success) ahead.keep_plan(id, answer);
  return true;
}

// The temporaries of transfers that ended unfinished on this device.
void clean_temporaries(vorn_State& state, json::array const& ended) {
  for (json::value const& value : ended) {
    json::object const& transfer = plan_object(value);
    std::string const meta_id = plan_text(transfer, "meta_id");
    std::string const folder = plan_text(transfer, "download_dir");
    if (!plain_meta_id(meta_id) || folder.empty() || folder.front() != '/') continue;
    bool removed = true;
    for (json::value const& top : plan_array(transfer, "tops")) {
      if (!top.is_int64()) continue;
      std::error_code error;
      fs::remove_all(temporary_path(folder, meta_id, top.get_int64()), error);
      removed = removed && !error;
    }
    if (removed)
      call<calls::TemporariesCleaned>(state, {.id = static_cast<uint32_t>(plan_number(transfer, "id"))});
  }
}

}  // namespace

namespace {

std::vector<std::pair<bool, uint32_t>> transfers_named(json::object const& work) {
  std::vector<std::pair<bool, uint32_t>> transfers;
  for (char const* side : {"uploads", "downloads"}) {
    if (auto const* ids = work.if_contains(side); ids && ids->is_array())
      for (json::value const& id : ids->get_array())
        if (id.is_int64() && id.get_int64() > 0 && id.get_int64() <= 0xffffffff)
          transfers.emplace_back(side[0] == 'u', static_cast<uint32_t>(id.get_int64()));
  }
  return transfers;
}

// Steps over the transfers, one each in turn, while some moved and `go_on` says so. `overlap`: the
// next step's data is made ready while a step is in flight (on the mover's own thread).
void move_steps(vorn_State& state, std::vector<std::pair<bool, uint32_t>> const& transfers, uint64_t chunk,
                bool overlap, std::function<bool(unsigned steps)> const& go_on) {
  Ahead ahead;
  ahead.overlap = overlap;
  Remote& remote = *network(state).remote;
  std::shared_ptr<DirectLinks> links;
  {
    std::lock_guard lock(remote.direct_mutex);
    links = remote.direct;
  }
  // Each run asks again which sides go straight between the devices.
  if (links) links->by_service.clear();
  unsigned steps = 0;
  bool worked = true;
  while (worked && go_on(steps)) {
    worked = false;
    for (auto const& [upload, id] : transfers) {
      if (!go_on(steps)) break;
      auto const started = std::chrono::steady_clock::now();
      uint64_t const before = upload ? remote.data_sent : remote.data_asked;
      uint64_t const before_direct = remote.data_direct;
      bool stepped = false;
      try {
        DirectRoute const route = links ? direct_route(state, *links, id, upload) : DirectRoute::service;
        if (route == DirectRoute::wait) continue;
        if (route == DirectRoute::direct && upload)
          stepped = direct_serve_step(state, *links, id);
        else
          stepped = upload ? upload_step(state, id, chunk, ahead)
                           : download_step(state, id, chunk, ahead, links.get());
      } catch (DirectLost const& lost) {
        // The link broke or stalled: the step goes again through the service, from what was confirmed.
        direct_lost(state, *links, id, upload, lost.what());
        ahead.drop_fetch(id);
        ahead.plans.erase(id);
        stepped = true;
      } catch (std::exception const& error) {
        // The service unreachable or a step refused: the data moves again in another attempt.
        metric_data_cut(state, pelorin::metrics::TransferExitReason::error, error.what());
        throw;
      }
      if (uint64_t const direct = remote.data_direct - before_direct; direct > 0)
        metric_step(state, id, upload, started, direct, pelorin::metrics::TransferMethod::peer_to_peer);
      else
        metric_step(state, id, upload, started, (upload ? remote.data_sent : remote.data_asked) - before,
                    pelorin::metrics::TransferMethod::cloud_buffering);
      if (stepped) {
        worked = true;
        ++steps;
      }
    }
  }
}

}  // namespace

void remote_move(vorn_State& state, json::object const& work) {
  uint64_t chunk = 0;
  unsigned limit = 0;
  {
    std::lock_guard lock(state.mutex);
    chunk = std::max<uint64_t>(state.chunk, 1);
    limit = state.chunks_per_poll;
  }
  if (auto const* ended = work.if_contains("clean"); ended && ended->is_array())
    clean_temporaries(state, ended->get_array());
  if (limit == 0) {
    network(state).remote->hand_over(state, work);
    return;
  }
  move_steps(state, transfers_named(work), chunk, false, [&](unsigned steps) { return steps < limit; });
}

void remote_move_ahead(vorn_State& state, json::object const& answer) {
  {
    std::lock_guard lock(state.mutex);
    if (state.chunks_per_poll != 0) return;
  }
  auto const* status = answer.if_contains("status");
  auto const* work = answer.if_contains("work");
  if (status && status->is_int64() && status->get_int64() == vorn::status::success && work &&
      work->is_object())
    network(state).remote->hand_over(state, work->get_object());
}

void Remote::hand_over(vorn_State& state, json::object work) {
  if (transfers_named(work).empty()) return;
  std::lock_guard lock(_work_mutex);
  if (_stopping) return;
  _work = std::move(work);
  if (!_mover.joinable()) _mover = std::thread([this, &state] { move_on(state); });
  _work_ready.notify_one();
}

void Remote::stop_moving() {
  {
    std::lock_guard lock(_work_mutex);
    _stopping = true;
    _work_ready.notify_one();
  }
  if (_mover.joinable()) _mover.join();
}

void Remote::move_on(vorn_State& state) {
  for (;;) {
    json::object work;
    {
      std::unique_lock lock(_work_mutex);
      _work_ready.wait(lock, [&] { return _stopping || _work.has_value(); });
      if (_stopping) return;
      work = std::move(*_work);
      _work.reset();
    }
    uint64_t chunk = 0;
    {
      std::lock_guard lock(state.mutex);
      chunk = std::max<uint64_t>(state.chunk, 1);
    }
    try {
      move_steps(state, transfers_named(work), chunk, true, [&](unsigned) {
        std::lock_guard lock(_work_mutex);
        return !_stopping;
      });
    } catch (std::exception const& error) {
      // Unreachable, or a step refused: the next poll names the work again.
      VESK_WARN(remote_mover_component, "moving data stopped: %s", error.what());
    }
  }
}

}  // namespace vorn::detail
