#pragma once

// The network back end: a state whose service is on another machine (PELORIN_SERVICE_URL). Every
// call of the interface is forwarded to the state the service keeps for this device, as its
// description says (Calls.h); this state holds the session, fires the callbacks its polls bring,
// keeps the progress table and the records they carried, and walks and moves the files itself.

#include "Backend.h"
#include "Fields.h"
#include "Reconnection.h"
#include "Remote.h"
#include "RemoteMetrics.h"

#include <vorn/status.h>

#include <boost/mp11/algorithm.hpp>

#include <memory>
#include <string>

namespace vorn::detail {

// Answers a call of the service with the forwarder that its own description makes (Remote.h).
// Where the network back end does more than forward a call, an overload of `forward` says what.
template <typename Base, typename Call>
class Forwards : public Base {
 public:
  using Base::perform;
  vorn_Status perform(Call call, vorn_State& state, typename Call::Args const& args,
                      typename Call::Answer& answer) override;
};

class Network final : public boost::mp11::mp_fold<calls::Interface, Backend, Forwards> {
 public:
  Network(vorn_State& state, std::string const& url, std::string const& fingerprint);
  ~Network() override;

  bool pass(vorn_State& state, Session const& session, bool retry_due) override;
  bool retry_due(std::chrono::steady_clock::time_point now) override;
  std::optional<std::chrono::steady_clock::duration> retry_failed(
      std::chrono::steady_clock::time_point now) override;
  void retries_reset() override;
  void flush(vorn_State& state) override;
  void end_session(vorn_State& state, std::optional<Session> const& session, bool notify) override;
  void stop(vorn_State& state) override;

  uint32_t send(vorn_State& state, Recipient const& recipient, Manifest const& manifest,
                std::string const& message) override;
  uint32_t create_link(vorn_State& state, Manifest const& manifest, std::string const& message,
                       bool screenshot) override;
  vorn_Status report(vorn_State& state, std::string const& kind, std::string const& user,
                     std::string const& message,
                     std::vector<std::pair<std::string, std::string>> const& files) override;

  vorn_Status generic_metric(vorn_State& state, std::string const& event, std::string const& method,
                             std::unordered_map<std::string, std::string> const& data) override;
  vorn_Status invitation_message_metric(vorn_State& state, bool success, std::string const& code,
                                        int32_t method, std::string const& reason, bool reminder) override;
  vorn_Status send_to_self_limit_metric(vorn_State& state, uint64_t quota) override;
  vorn_Status file_transfer_limit_metric(vorn_State& state, uint64_t limit, uint64_t size) override;

  float progress(vorn_State& state, uint32_t id) override;
  void settings_changed() override;
  void network_back(vorn_State& state) override;
  uint32_t retry_after() override;

  Moved data_moved() override;
  uint64_t service_polls() override;
  bool push_connected() override;
  void set_safety_poll(std::chrono::milliseconds period) override;
  void set_push(bool enabled) override;

  std::shared_ptr<Remote> remote;
  // Its metric events, posted to the service (RemoteMetrics.h); null when metrics are off.
  std::shared_ptr<RemoteMetrics> metrics;
  Reconnection reconnection;  // the state's mutex: when the service is asked again after a failed poll
};

// The back end of a state in network mode.
inline Network& network(vorn_State& state) { return static_cast<Network&>(*state.backend); }

// A call forwarded as it is described: its arguments sent, the answer's members read on success.
template <typename Call>
vorn_Status forward(Call, vorn_State& state, typename Call::Args const& args, typename Call::Answer& answer) {
  return run(&state, Call::name, [&] {
    boost::json::object const out = call<Call>(state, args);
    vorn_Status const status = answer_status(out);
    if (status == vorn::status::success) {
      try {
        answer = wire::read_fields<typename Call::Answer>(out);
      } catch (std::exception const& error) {
        throw Failure(vorn::status::service_unavailable,
                      std::string("the service's answer is malformed: ") + error.what());
      }
    }
    return status;
  });
}

// What the network back end does beside forwarding (Network.cpp).
vorn_Status forward(calls::Login, vorn_State& state, calls::LoginArgs const& args, calls::SignedIn& answer);
vorn_Status forward(calls::Register, vorn_State& state, calls::RegisterArgs const& args,
                    calls::SignedIn& answer);
vorn_Status forward(calls::FacebookConnect, vorn_State& state, calls::FacebookConnectArgs const& args,
                    calls::SignedIn& answer);
vorn_Status forward(calls::Logout, vorn_State& state, calls::None const& args, calls::None& answer);
vorn_Status forward(calls::PerformedSocialPost, vorn_State& state, calls::MediumArgs const& args,
                    calls::None& answer);
vorn_Status forward(calls::Favorite, vorn_State& state, calls::ById const& args, calls::None& answer);
vorn_Status forward(calls::Unfavorite, vorn_State& state, calls::ById const& args, calls::None& answer);
vorn_Status forward(calls::AcceptTransaction, vorn_State& state, calls::AcceptArgs const& args,
                    calls::None& answer);
vorn_Status forward(calls::RejectTransaction, vorn_State& state, calls::ById const& args,
                    calls::None& answer);
vorn_Status forward(calls::CancelTransaction, vorn_State& state, calls::ById const& args,
                    calls::None& answer);
vorn_Status forward(calls::DeleteTransaction, vorn_State& state, calls::ById const& args,
                    calls::None& answer);
vorn_Status forward(calls::PeerTransactionById, vorn_State& state, calls::ById const& args,
                    calls::OnePeer& answer);
vorn_Status forward(calls::LinkTransactionById, vorn_State& state, calls::ById const& args,
                    calls::OneLink& answer);

template <typename Base, typename Call>
vorn_Status Forwards<Base, Call>::perform(Call call, vorn_State& state, typename Call::Args const& args,
                                          typename Call::Answer& answer) {
  return forward(call, state, args, answer);
}

}  // namespace vorn::detail
