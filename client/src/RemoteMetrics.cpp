// The network mode's metric events, through the metrics library's reporters to the service.

#include "RemoteMetrics.h"

#include "Calls.h"
#include "Network.h"
#include "Remote.h"

#include <metrics/CompositeReporter.h>
#include <metrics/Timing.h>
#include <metrics/reporters/JSONReporter.h>
#include <ravlo/Scheduler.h>
#include <ravlo/Thread.h>
#include <vesk/log.h>
#include <vesk/os.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>

#include <optional>

namespace vorn::detail {

namespace {

// Turns what happens to a state's session and transfers into metric events and posts them to the
// service. The metric functions run on the caller's thread: they keep the tables of transfers and
// attempts under transfers_mutex, then hand a closure to report, which counts it and queues it on
// the reporter thread's event loop. There the closure calls the composite reporter, whose Poster
// makes the request and counts it settled, kept or not. flush compares the two counts, so it
// relies on each event ending in one post. The session is read at posting time, so events must be
// flushed before it ends.
constexpr char const* metrics_component = "vorn.RemoteMetrics";

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
// "a/b.tar.gz" gives "gz"; "dir.d/file" and ".profile" give "", since a dot in a directory or at
// the front of the name does not count.
std::string extension_of(std::string const& path) {
  auto const name = path.substr(path.rfind('/') + 1);
  auto const dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// Paused and deleted are not among these: metric_record handles a pause by itself and returns
// early for a deleted transfer without reporting an end.
bool ended(int32_t status) {
  using Status = pelorin::kestrums::Transaction::Status;
  return status == Status::finished || status == Status::failed || status == Status::canceled ||
         status == Status::rejected;
}

std::string signed_in_user(vorn_State& state) {
  std::lock_guard lock(state.mutex);
  return state.session ? std::to_string(state.session->user_id) : std::string();
}

}  // namespace

// The JSON reporter whose posts go to the service, over the state's kind of HTTPS: the library's
// own requests speak plain HTTP only, and the service is reached with a pinned certificate or the
// system's authorities.
class RemoteMetrics::Poster final : public pelorin::metrics::JSONReporter {
 public:
  // Reads the owner's address, so the owner must have it before its thread starts.
  explicit Poster(RemoteMetrics& owner)
      : JSONReporter("service reporter", ravlo::http::StatusCode::ok),
        _owner(owner),
        _https(owner._address,
               {pelorin::metrics::timing().post_timeout, pelorin::metrics::timing().post_timeout}) {}
  // Ended here and not left to the base: _post uses _https and _owner, which are gone once this
  // destructor is through.
  ~Poster() override { _end_polling(); }

 protected:
  std::string _url(std::string const& destination) const override {
    return _owner._address.url + std::string(calls::metrics_prefix) + destination;
  }

  void _post(std::string const& destination, std::string const& text) override {
    // Counts the post on every way out, the throws included; a post left uncounted would make
    // flush wait out its whole limit.
    struct Settle {
      RemoteMetrics& owner;
      ~Settle() { owner.settled(); }
    } settle{_owner};
    // Asked anew for each post, not when the event was reported; once the session is gone, a
    // waiting event is given up here without a request.
    auto const [device, session] = _owner._identity();
    if (session.empty()) throw ravlo::http::RequestError("nobody is signed in");
    Headers const headers{
        {"X-Pelorin-Device", device}, {"Authorization", "Bearer " + session}, {"User-Agent", user_agent()}};
    HttpsResponse answer;
    // Failure is this library's own error; it leaves as RequestError, like the refusals below, so
    // that the base class meets one kind of error for a failed post.
    try {
      answer = _https.request("POST", std::string(calls::metrics_prefix) + destination, text,
                              "application/json", headers);
    } catch (Failure const& failure) {
      throw ravlo::http::RequestError(failure.what());
    }
    auto const status = static_cast<ravlo::http::StatusCode>(answer.status);
    if (answer.status != 200)
      throw ravlo::http::RequestError("the service answered HTTP " + std::to_string(answer.status), status);
    // The service's answer says whether it kept the event (a store that cannot be reached: -14).
    boost::system::error_code error;
    // With an error code the parser does not throw, so a body that is not JSON counts as not kept.
    // {"status":1} passes; {"status":-14}, a missing status or a status in quotes does not.
    boost::json::value const parsed = boost::json::parse(answer.body, error);
    auto const* kept = !error && parsed.is_object() ? parsed.get_object().if_contains("status") : nullptr;
    if (kept == nullptr || !kept->is_int64() || kept->get_int64() != 1)
      throw ravlo::http::RequestError("the service did not keep the event: " + answer.body, status);
  }

 private:
  RemoteMetrics& _owner;
  HttpsClient _https;
};

RemoteMetrics::RemoteMetrics(ServiceAddress address, Identity identity)
    : _address(std::move(address)), _identity(std::move(identity)) {
  // The thread uses the members above, so it starts once they are set. The wait lasts until serve
  // has published _io, which lets report and the destructor use _io, _reporter and _stop without
  // the lock.
  _thread = std::thread([this] { serve(); });
  std::unique_lock lock(_mutex);
  _progress.wait(lock, [this] { return _io != nullptr; });
}

RemoteMetrics::~RemoteMetrics() {
  // Stopping has to happen on the event loop, where the reporter lives; the join then keeps the
  // members in place until serve has returned.
  boost::asio::post(*_io, _stop);
  _thread.join();
}

// The reporter's thread: a scheduler of the coroutine library of its own, kept running by a work
// guard until the state goes; events arrive as handlers posted to its event loop, each calling one
// entry point of the composite reporter, whose polling thread then posts them one after the other.
void RemoteMetrics::serve() {
  ravlo::Scheduler scheduler;
  auto work = boost::asio::make_work_guard(scheduler.io_context());
  pelorin::metrics::CompositeReporter reporter;
  reporter.add_reporter(std::make_unique<Poster>(*this));
  // Declared after the scheduler and the reporter, so it is destroyed before them; it also keeps
  // the stopping coroutine's object beyond the handler that makes it.
  std::unique_ptr<ravlo::Thread> stopping;
  // Only queued here, and run once the loop runs. It comes ahead of every event, because the
  // constructor is still waiting and nobody can report yet.
  boost::asio::post(scheduler.io_context(), [&reporter] { reporter.start(); });
  {
    std::lock_guard lock(_mutex);
    _reporter = &reporter;
    // Captures locals of serve by reference, so it may run only while the loop does. The guard is
    // released after the reporter has stopped; released before, the loop could run out of work
    // with the stop half done.
    _stop = [&] {
      stopping = std::make_unique<ravlo::Thread>(scheduler, "metrics stop", [&] {
        reporter.stop();
        work.reset();
      });
    };
    _io = &scheduler.io_context();
  }
  _progress.notify_all();
  scheduler.run();
}

void RemoteMetrics::report(Event event) {
  {
    // Counted before it is queued, so the settled count cannot overtake this one, and a flush that
    // follows this call includes the event.
    std::lock_guard lock(_mutex);
    ++_reported;
  }
  boost::asio::post(*_io, [this, event = std::move(event)] { event(*_reporter); });
}

void RemoteMetrics::settled() {
  {
    std::lock_guard lock(_mutex);
    ++_settled;
  }
  _progress.notify_all();
}

bool RemoteMetrics::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(_mutex);
  // The target is fixed at the start, so events reported during the wait do not prolong it. With 7
  // reported and 5 settled it waits for two more posts and answers true at 7, even if 9 are
  // reported by then.
  uint64_t const target = _reported;
  return _progress.wait_for(lock, limit, [&] { return _settled >= target; });
}

std::shared_ptr<RemoteMetrics> make_remote_metrics(vorn_State& state, std::string const& url,
                                                   std::string const& fingerprint) {
  if (vesk::os::inenv("PELORIN_NO_METRICS")) return nullptr;
  std::string unusable;
  auto address = parse_service_address(url, fingerprint, unusable);
  if (!address) return nullptr;
  // Called on the reporter's side for each post, so the state must outlive the metrics object.
  // Both values are copied under one lock, so they belong to the same moment.
  return std::make_shared<RemoteMetrics>(std::move(*address), [&state] {
    std::lock_guard lock(state.mutex);
    return std::pair(state.device_id, state.session ? state.session->id : std::string());
  });
}

void metric_event(vorn_State& state, RemoteMetrics::Event event) {
  if (network(state).metrics) network(state).metrics->report(std::move(event));
}

// Two calls have events of their own; any other name, "login" among them, is reported as a login.
void metric_signed_in(vorn_State& state, std::string_view call) {
  if (call == "register")
    metric_event(state,
                 [](auto& reporter) { reporter.user_register(true, "", "", boost::none, boost::none); });
  else if (call == "facebook_connect")
    metric_event(state, [](auto& reporter) { reporter.facebook_connect(true, ""); });
  else
    metric_event(state, [](auto& reporter) { reporter.user_login(true, ""); });
}

void metric_signing_out(vorn_State& state) {
  metric_event(state, [](auto& reporter) { reporter.user_logout(true, ""); });
}

void metric_flush(vorn_State& state) {
  // Cut first: the transfer ends this reports are then part of what the flush waits for. The wait
  // is bounded by the time of a single post, however many are queued.
  metric_data_cut(state, pelorin::metrics::TransferExitReason::terminated, "the session ended");
  if (network(state).metrics && !network(state).metrics->flush(pelorin::metrics::timing().post_timeout))
    VESK_WARN(metrics_component, "metric events of the session were still being posted when it ended");
}

void metric_created(vorn_State& state, uint32_t id, Recipient const* recipient, Manifest const& manifest,
                    std::string const& message, bool screenshot) {
  if (!network(state).metrics) return;
  {
    // Marked as under way, so that the record that later ends it is reported by metric_record.
    std::lock_guard lock(network(state).metrics->transfers_mutex);
    network(state).metrics->running.insert(id);
  }
  long long files = 0;
  std::vector<std::string> extensions;
  // Directories count neither as files nor for extensions, and repeated extensions stay: "a.jpg",
  // "b.jpg" and "notes" give 3 files and the list jpg, jpg.
  for (auto const& entry : manifest.entries) {
    if (entry.is_dir) continue;
    ++files;
    if (auto extension = extension_of(entry.path); !extension.empty())
      extensions.push_back(std::move(extension));
  }
  auto const size = static_cast<long long>(manifest.total);
  // The length is in bytes, so a letter outside ASCII in UTF-8 counts more than once.
  auto const length = static_cast<unsigned>(message.size());
  std::string const sender = signed_in_user(state);
  if (recipient == nullptr) {
    network(state).metrics->report([=](auto& reporter) {
      reporter.link_transaction_created(std::to_string(id), sender, files, size, length, screenshot,
                                        extensions, false);
    });
    return;
  }
  // An id of 0 means the recipient is known by its text alone. Taken as a string now, because the
  // closure runs later on another thread and must not follow the caller's pointer.
  std::string const to = recipient->id != 0 ? std::to_string(recipient->id) : recipient->text;
  network(state).metrics->report([=](auto& reporter) {
    reporter.peer_transaction_created(std::to_string(id), sender, to, files, size, length, false, false,
                                      extensions);
  });
}

void metric_accepted(vorn_State& state, uint32_t id) {
  if (!network(state).metrics) return;
  {
    std::lock_guard lock(network(state).metrics->transfers_mutex);
    network(state).metrics->running.insert(id);
  }
  network(state).metrics->report(
      [id](auto& reporter) { reporter.transaction_accepted(std::to_string(id), false); });
}

void metric_record(vorn_State& state, uint32_t id, int32_t status, std::optional<int32_t> info) {
  using pelorin::metrics::TransferExitReason;
  using Status = pelorin::kestrums::Transaction::Status;
  if (!network(state).metrics) return;
  // The data stops moving here when the transfer pauses or ends, whoever ended it.
  if (status == Status::paused)
    metric_data_end(state, id, std::nullopt, TransferExitReason::terminated, "paused");
  else if (ended(status))
    metric_data_end(state, id, std::nullopt,
                    status == Status::finished ? TransferExitReason::finished
                    : status == Status::failed ? TransferExitReason::error
                                               : TransferExitReason::terminated,
                    "");
  bool by_user = false;
  {
    // Locked only after the calls to metric_data_end above, which take this same mutex; it cannot
    // be taken twice by one thread.
    std::lock_guard lock(network(state).metrics->transfers_mutex);
    if (!ended(status)) {
      // A transfer seen under way here is remembered even if this state did not create or accept
      // it; one whose first record is already an ended one gets no event.
      if (status != Status::deleted) network(state).metrics->running.insert(id);
      return;
    }
    network(state).metrics->moving.erase({id, true});
    network(state).metrics->moving.erase({id, false});
    // Polls may bring an ended record again; the erase finds the id just once, so the end is
    // reported once.
    if (network(state).metrics->running.erase(id) == 0) return;
    by_user = network(state).metrics->ended_here.erase(id) > 0;
  }
  auto const how = static_cast<Status>(status);
  std::string const text = info ? std::to_string(*info) : std::string();
  network(state).metrics->report(
      [=](auto& reporter) { reporter.transaction_ended(std::to_string(id), how, text, false, by_user); });
}

namespace {

float seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<float>(to - from).count();
}

// Takes the open attempt of `key` out and reports its end, if it had begun.
void end_attempt(RemoteMetrics& metrics, std::pair<uint32_t, bool> key, RemoteMetrics::Moving& moving,
                 pelorin::metrics::TransferExitReason reason, std::string const& message) {
  // The caller holds transfers_mutex. Emptying the slot first means an attempt cannot end twice,
  // and one that moved no data goes without an event. The count of attempts stays, so the next one
  // gets the following number.
  std::optional<RemoteMetrics::Attempt> const attempt = std::exchange(moving.open, std::nullopt);
  if (!attempt || !attempt->began) return;
  float const duration = seconds_between(*attempt->began, std::chrono::steady_clock::now());
  auto const bytes = static_cast<unsigned long long>(attempt->bytes);
  int const number = moving.attempts;
  auto const method = attempt->method;
  metrics.report([=, id = std::to_string(key.first)](auto& reporter) {
    reporter.transaction_transfer_end(id, method, duration, bytes, reason, message, number);
  });
}

}  // namespace

// For example, a step of 0 bytes at second 10 opens an attempt; one of 4096 bytes started at
// second 12 begins it as number 1 with an initialisation of 2 seconds; later steps only add bytes.
// Data by another method then ends it and begins number 2, opened and begun at the same instant,
// so with an initialisation of 0.
void metric_step(vorn_State& state, uint32_t id, bool upload, std::chrono::steady_clock::time_point started,
                 uint64_t bytes, pelorin::metrics::TransferMethod method) {
  if (!network(state).metrics) return;
  RemoteMetrics& metrics = *network(state).metrics;
  // Held while report takes the metrics object's own mutex. That order must stay: nothing that
  // holds the inner mutex may ask for this one.
  std::lock_guard lock(metrics.transfers_mutex);
  RemoteMetrics::Moving& moving = metrics.moving[{id, upload}];
  // A step without data does not end the attempt, whatever its method; an attempt that has not
  // begun simply takes over the new method below.
  if (bytes > 0 && moving.open && moving.open->began && moving.open->method != method)
    end_attempt(metrics, {id, upload}, moving, pelorin::metrics::TransferExitReason::terminated,
                "the data goes another way");
  if (!moving.open) moving.open = RemoteMetrics::Attempt{started, std::nullopt, 0, method};
  RemoteMetrics::Attempt& attempt = *moving.open;
  if (bytes == 0) return;
  attempt.method = method;
  attempt.bytes += bytes;
  if (attempt.began) return;
  attempt.began = started;
  // Numbered as it begins: an attempt that moved nothing is no attempt.
  ++moving.attempts;
  float const initialisation = seconds_between(attempt.opened, started);
  int const number = moving.attempts;
  metrics.report([=, id = std::to_string(id)](auto& reporter) {
    reporter.transaction_transfer_begin(id, method, initialisation, number);
  });
}

void metric_data_end(vorn_State& state, uint32_t id, std::optional<bool> upload,
                     pelorin::metrics::TransferExitReason reason, std::string const& message) {
  if (!network(state).metrics) return;
  RemoteMetrics& metrics = *network(state).metrics;
  std::lock_guard lock(metrics.transfers_mutex);
  for (bool side : {true, false}) {
    if (upload && *upload != side) continue;
    // Looked up with find, so that ending a transfer that never moved data here adds no entry. A
    // found entry stays, and a transfer resumed after a pause goes on with attempt 2.
    auto const found = metrics.moving.find({id, side});
    if (found != metrics.moving.end()) end_attempt(metrics, found->first, found->second, reason, message);
  }
}

void metric_data_cut(vorn_State& state, pelorin::metrics::TransferExitReason reason,
                     std::string const& message) {
  if (!network(state).metrics) return;
  RemoteMetrics& metrics = *network(state).metrics;
  std::lock_guard lock(metrics.transfers_mutex);
  // Only the open attempts are emptied; the entries stay, so the map does not change under the
  // loop.
  for (auto& [key, moving] : metrics.moving) end_attempt(metrics, key, moving, reason, message);
}

}  // namespace vorn::detail
