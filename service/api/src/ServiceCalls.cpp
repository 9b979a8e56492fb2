// The calls of the network mode, answered by the state the service keeps for the device: the
// interface's calls by the state's back end, the steps of moving data by the hosted mover.

#include "ServiceCalls.h"

#include "Backend.h"
#include "Calls.h"
#include "Fields.h"
#include "HostedDirect.h"
#include "HostedMover.h"

#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

namespace json = boost::json;

namespace vorn::detail {

namespace {

// The steps of moving data: their answers are whole objects, "status" among them.
// The direct round a step belongs to, when it goes straight between the two devices.
std::optional<int64_t> direct_round(std::optional<int64_t> round) {
  // A negative round ends the request with status 400, as the service's request handler turns
  // std::invalid_argument into that answer. No round passes through as none.
  if (round && *round < 0) throw std::invalid_argument("direct is not a count");
  return round;
}

// The unnamed first parameter carries no data: its type picks the overload for the call. Each type
// in calls::Moving needs such an overload, or answer() below does not compile for it.
json::object serve(calls::UploadPlan, vorn_State& state, calls::UploadPlanArgs const& in) {
  return hosted_upload_plan(state, in.id, in.direct.value_or(false));
}

json::object serve(calls::DownloadPlan, vorn_State& state, calls::DownloadPlanArgs const& in) {
  return hosted_download_plan(state, in.id, direct_round(in.direct));
}

json::object serve(calls::DownloadRecord, vorn_State& state, calls::DownloadRecordArgs const& in) {
  return hosted_download_record(state, in.id, json::object{{"written", in.written}}, direct_round(in.direct));
}

json::object serve(calls::DirectRegister, vorn_State& state, calls::DirectRegisterArgs const& in) {
  return hosted_direct_register(state,
                                json::object{{"fingerprint", in.fingerprint}, {"candidates", in.candidates}});
}

json::object serve(calls::DirectTicket, vorn_State& state, calls::ById const& in) {
  return hosted_direct_ticket(state, in.id);
}

json::object serve(calls::DirectEnd, vorn_State& state, calls::DirectEndArgs const& in) {
  // The same rule as in direct_round, for a round that is passed on as a plain value.
  if (in.round < 0) throw std::invalid_argument("round is not a count");
  return hosted_direct_end(state, in.id, in.round, in.failed);
}

json::object serve(calls::DownloadFinish, vorn_State& state, calls::ById const& in) {
  return hosted_download_finish(state, in.id);
}

json::object serve(calls::TransferFailed, vorn_State& state, calls::TransferFailedArgs const& in) {
  return hosted_failed(state, in.id, in.why, in.source_missing);
}

json::object serve(calls::TemporariesCleaned, vorn_State& state, calls::ById const& in) {
  return hosted_temporaries_cleaned(state, in.id);
}

// One instance per call type, all with the signature of ServiceCall, so that the table can hold
// them as plain function pointers. The arguments are read before either branch runs, so malformed
// ones are refused before any work is done.
template <typename Call>
vorn_Status answer(vorn_State& state, json::object const& in, json::object& out) {
  auto const args = wire::read_fields<typename Call::Args>(in);
  if constexpr (boost::mp11::mp_contains<calls::Moving, Call>::value) {
    out = serve(Call{}, state, args);
    // The status stays in out as well as being returned. An answer without a numeric "status"
    // throws here instead of passing for a success.
    return static_cast<vorn_Status>(out.at("status").to_number<int64_t>());
  } else {
    typename Call::Answer answer;
    vorn_Status const status = state.backend->perform(Call{}, state, args, answer);
    // On failure out is left as it came, so no half-filled results reach the device; the caller
    // adds the status itself.
    if (status == vorn::status::success) wire::write_fields(answer, out);
    return status;
  }
}

struct Entry {
  ServiceCall call = nullptr;
  calls::Effect effect = calls::Effect::reads;
};

// Built once, at the first lookup, and only read afterwards, so several threads may look up calls
// without a lock. The keys are views of the names in the call types and do not copy them.
std::unordered_map<std::string_view, Entry> const& table() {
  static std::unordered_map<std::string_view, Entry> const calls = [] {
    std::unordered_map<std::string_view, Entry> made;
    // Visits a value of each type in calls::All; only its type is used. If two calls had the same
    // name, emplace would keep the first.
    boost::mp11::mp_for_each<calls::All>([&](auto call) {
      made.emplace(decltype(call)::name, Entry{&answer<decltype(call)>, decltype(call)::effect});
    });
    return made;
  }();
  return calls;
}

}  // namespace

// The pointer stays valid for the life of the program and may be kept by the caller.
ServiceCall find_service_call(std::string_view name) {
  auto found = table().find(name);
  return found == table().end() ? nullptr : found->second.call;
}

// An unknown name gives false, the same as a call with another effect. The request handler relies
// on this to send a call through the counted sign-in path, where the device's state is made only
// after a turn is granted.
bool signs_in(std::string_view name) {
  auto found = table().find(name);
  return found != table().end() && found->second.effect == calls::Effect::signs_in;
}

}  // namespace vorn::detail
