#pragma once

// The network mode's metric events: reported through the metrics library (a composite reporter
// with one JSON reporter) on a thread of their own, and posted to the service that keeps them,
// "<service>/v1/metrics/<destination>", with the state's device and session and the same trust as
// the state's other requests. A post that fails is logged and the event dropped, as the library
// does; reporting never waits for the network.

#include "Https.h"
#include "Transfers.h"

#include <metrics/Reporter.h>
#include <metrics/Types.h>

#include <boost/json/object.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace pelorin::metrics {
class CompositeReporter;
}

namespace vorn::detail {

class RemoteMetrics {
 public:
  // Whose a post is, asked when it is posted: the device id and the session ("" when none).
  using Identity = std::function<std::pair<std::string, std::string>()>;
  using Event = std::function<void(pelorin::metrics::Reporter&)>;

  RemoteMetrics(ServiceAddress address, Identity identity);
  // Lets the events reported so far be posted for a bounded time (the library's stop), then ends
  // the reporter's thread.
  ~RemoteMetrics();
  RemoteMetrics(RemoteMetrics const&) = delete;
  RemoteMetrics& operator=(RemoteMetrics const&) = delete;

  // Hands one event to the reporter and returns at once.
  void report(Event event);
  // Waits until every event reported so far was posted or given up, for at most `limit`.
  bool flush(std::chrono::milliseconds limit);

  // The transfers this state saw under way, whose end it reports once; and those it ended itself.
  // Under the state's own lock only (the calls and the poll run on different threads).
  std::mutex transfers_mutex;
  std::set<uint32_t> running;
  std::set<uint32_t> ended_here;

  // This device's attempts at moving a transfer's data through the service, by transfer and side
  // (true: sending). An attempt opens when the mover first takes the transfer up, begins with its
  // first data and ends once. Under the same lock.
  struct Attempt {
    std::chrono::steady_clock::time_point opened;
    std::optional<std::chrono::steady_clock::time_point> began;
    uint64_t bytes = 0;
    // Through the service, or straight between the two devices.
    pelorin::metrics::TransferMethod method = pelorin::metrics::TransferMethod::cloud_buffering;
  };
  struct Moving {
    int attempts = 0;  // those that began
    std::optional<Attempt> open;
  };
  std::map<std::pair<uint32_t, bool>, Moving> moving;

 private:
  class Poster;
  void serve();
  void settled();

  ServiceAddress const _address;
  Identity const _identity;
  std::mutex _mutex;
  std::condition_variable _progress;
  uint64_t _reported = 0;
  uint64_t _settled = 0;
  // Set by the reporter's thread (under the mutex) before the constructor returns; used from any
  // thread afterwards.
  boost::asio::io_context* _io = nullptr;
  pelorin::metrics::CompositeReporter* _reporter = nullptr;
  std::function<void()> _stop;
  std::thread _thread;
};

// Made for a state in network mode; null when metrics are off (PELORIN_NO_METRICS) or the address
// cannot be used.
std::shared_ptr<RemoteMetrics> make_remote_metrics(vorn_State& state, std::string const& url,
                                                   std::string const& fingerprint);

// The events of a state in network mode, where they happen; nothing for other states.
// A sign-in through `call` ("login", "register", "facebook_connect") that succeeded.
void metric_signed_in(vorn_State& state, std::string_view call);
// The user signs out: reported before the service hears of it, so that it still has the session.
void metric_signing_out(vorn_State& state);
// Before the session ends: the events reported so far are posted with it (for a bounded time).
void metric_flush(vorn_State& state);
void metric_created(vorn_State& state, uint32_t id, Recipient const* recipient, Manifest const& manifest,
                    std::string const& message, bool screenshot);
void metric_accepted(vorn_State& state, uint32_t id);
// A transfer's record as a poll brought it: the end of one this state saw under way.
void metric_record(vorn_State& state, uint32_t id, int32_t status, std::optional<int32_t> info);
// A step of moving a transfer's data on this device, started at `started`, that sent or asked for
// `bytes` by `method`: the first opens an attempt, the first with data begins it ("transfer_begin",
// with the time from its opening as its initialisation). Data by another method than the open
// attempt's ends that attempt and begins another.
void metric_step(vorn_State& state, uint32_t id, bool upload, std::chrono::steady_clock::time_point started,
                 uint64_t bytes, pelorin::metrics::TransferMethod method);
// The end of this device's attempt at a transfer's data on one side, or on both (nullopt):
// "transfer_end" when it had begun; nothing when none is open.
void metric_data_end(vorn_State& state, uint32_t id, std::optional<bool> upload,
                     pelorin::metrics::TransferExitReason reason, std::string const& message);
// Every open attempt ends for `reason`: the data stopped moving (`message` says why).
void metric_data_cut(vorn_State& state, pelorin::metrics::TransferExitReason reason,
                     std::string const& message);
// Any other event, as the library's entry point `event` reports it.
void metric_event(vorn_State& state, RemoteMetrics::Event event);

}  // namespace vorn::detail
