#pragma once

// Where a state's rules run. The embedded back end runs them here, on the store (the program's
// local service, and each state the network service keeps for a device); the network back end
// asks a service on another machine (PELORIN_SERVICE_URL), which runs them there. The interface's
// functions (vorn.h) are written once over this class: each call of the service (Calls.h) is one
// `perform`, and what is not a call of the service is named below.

#include "Calls.h"
#include "Transfers.h"

#include <boost/mp11/algorithm.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::detail {

// One call of the service, as a back end answers it: `answer` is filled on success.
template <typename Call>
class Performs {
 public:
  virtual vorn_Status perform(Call, vorn_State& state, typename Call::Args const& args,
                              typename Call::Answer& answer) = 0;

 protected:
  ~Performs() = default;
};

template <typename... Calls>
class PerformsAll : public Performs<Calls>... {
 public:
  using Performs<Calls>::perform...;

 protected:
  ~PerformsAll() = default;
};

class Backend : public boost::mp11::mp_rename<calls::Interface, PerformsAll> {
 public:
  virtual ~Backend() = default;

  // The poll's share of the back end (under the state's work mutex) for the signed-in session:
  // false when the poll has nothing more to do (the session ended, or the service is not asked
  // now). `retry_due`: whether the service may be asked after failed polls. Throws Failure(-14)
  // when the service cannot be reached.
  virtual bool pass(vorn_State& state, Session const& session, bool retry_due) = 0;
  // Whether a poll asks at `now` after failed ones; after a failure, the wait before the next one
  // where the back end waits between them. The state's mutex is held.
  virtual bool retry_due(std::chrono::steady_clock::time_point now) = 0;
  virtual std::optional<std::chrono::steady_clock::duration> retry_failed(
      std::chrono::steady_clock::time_point now) = 0;
  // A poll was answered, or a session starts: the waits start again. The state's mutex is held.
  virtual void retries_reset() = 0;
  // Before a session that the service is told of ends: what it still has to tell the service.
  virtual void flush(vorn_State&) {}
  // The session ends (`session`: the one that ended, if any); `notify`: the service is told, as far
  // as it can be reached.
  virtual void end_session(vorn_State& state, std::optional<Session> const& session, bool notify) = 0;
  // Before the state goes: its threads end.
  virtual void stop(vorn_State& state) = 0;

  // The calls that take the device's own files, walked here.
  virtual uint32_t send(vorn_State& state, Recipient const& recipient, Manifest const& manifest,
                        std::string const& message) = 0;
  virtual uint32_t create_link(vorn_State& state, Manifest const& manifest, std::string const& message,
                               bool screenshot) = 0;
  virtual vorn_Status report(vorn_State& state, std::string const& kind, std::string const& user,
                             std::string const& message,
                             std::vector<std::pair<std::string, std::string>> const& files) = 0;

  // Metric events (already checked).
  virtual vorn_Status generic_metric(vorn_State& state, std::string const& event, std::string const& method,
                                     std::unordered_map<std::string, std::string> const& data) = 0;
  virtual vorn_Status invitation_message_metric(vorn_State& state, bool success, std::string const& code,
                                                int32_t method, std::string const& reason, bool reminder) = 0;
  virtual vorn_Status send_to_self_limit_metric(vorn_State& state, uint64_t quota) = 0;
  virtual vorn_Status file_transfer_limit_metric(vorn_State& state, uint64_t limit, uint64_t size) = 0;

  // A transfer's progress from any thread, where the polls' table does not have it.
  virtual float progress(vorn_State& state, uint32_t id) = 0;
  // A setting of the state's changed that the back end may have to act on at the next poll.
  virtual void settings_changed() {}
  // The program says the network came back.
  virtual void network_back(vorn_State& state) = 0;
  // Seconds until the service takes a refused request again (vorn_retry_after).
  virtual uint32_t retry_after() = 0;

  // The figures and switches of vorn::testing that only a service on another machine has.
  struct Moved {
    uint64_t sent = 0;
    uint64_t asked = 0;
    uint64_t direct = 0;
  };
  virtual Moved data_moved() { return {}; }
  virtual uint64_t service_polls() { return 0; }
  virtual bool push_connected() { return false; }
  virtual void set_safety_poll(std::chrono::milliseconds) {}
  virtual void set_push(bool) {}
};

// The back end of a state whose rules run here (Embedded.cpp).
std::shared_ptr<Backend> make_embedded_backend();
// The back end of a state whose service is at `url` (the network client's library, loaded at the
// first such state). When the library cannot be loaded, the reason is logged and the back end
// answers every call of the service as unreachable (service_unavailable).
std::shared_ptr<Backend> make_network_backend(vorn_State& state, std::string const& url,
                                              std::string const& fingerprint);
// The client library's file name, looked for beside this library; read at the first network state
// of the process.
void set_network_client_library_for_testing(char const* name);

}  // namespace vorn::detail
