// The network back end: the calls forwarded to the service, the poll that asks it, and what the
// state does on its side (the session, the walks of the files it sends, its metric events).

#include "Network.h"

#include "DirectLink.h"
#include "Manifests.h"
#include "Wire.h"

#include <vesk/log.h>

#include <boost/json.hpp>

namespace json = boost::json;

namespace vorn::detail {

namespace {

constexpr char const* network_component = "vorn.Network";

// A refusal is returned before any member is read, so `answer` then stays as the caller gave it.
// On success the members are read first and handed to signed_in, whose status becomes the result:
// a call that the service accepted can still end with another status.
template <typename Call>
vorn_Status sign_in(vorn_State& state, typename Call::Args const& args, calls::SignedIn& answer) {
  return run(&state, Call::name, [&] {
    json::object const out = call<Call>(state, args);
    vorn_Status const status = answer_status(out);
    if (status != vorn::status::success) return status;
    try {
      answer = wire::read_fields<calls::SignedIn>(out);
    } catch (std::exception const& error) {
      // A member that is missing or of the wrong kind counts as the service failing, so the
      // reader's exception leaves here as a Failure with service_unavailable.
      throw Failure(vorn::status::service_unavailable,
                    std::string("the service's answer is malformed: ") + error.what());
    }
    return signed_in(state, Call::name, answer);
  });
}

// A call whose success is reported as a metric event.
template <typename Call>
vorn_Status reported(vorn_State& state, typename Call::Args const& args, RemoteMetrics::Event event) {
  typename Call::Answer answer;
  // The explicit template argument leaves just the generic template of Network.h to choose from. A
  // plain forward(Call{}, ...) would prefer the non-template overload that called this function,
  // and recurse without end.
  vorn_Status const status = forward<Call>(Call{}, state, args, answer);
  if (status == vorn::status::success) metric_event(state, std::move(event));
  return status;
}

// The end of a transfer that this state rejects or cancels is the user's: marked before the call,
// since the poll that brings the end may come before the answer.
template <typename Call>
vorn_Status ending(vorn_State& state, uint32_t id) {
  RemoteMetrics* metrics = network(state).metrics.get();
  if (metrics != nullptr) {
    std::lock_guard lock(metrics->transfers_mutex);
    metrics->ended_here.insert(id);
  }
  // The lock ended with its block, so it is not held while the request runs, and others that need
  // the set do not wait for the service.
  calls::None answer;
  vorn_Status const status = forward<Call>(Call{}, state, {.id = id}, answer);
  // On failure the mark is taken back: if the transfer ends later for another reason, that end
  // must not be put down to the user here.
  if (metrics != nullptr && status != vorn::status::success) {
    std::lock_guard lock(metrics->transfers_mutex);
    metrics->ended_here.erase(id);
  }
  return status;
}

// Serves peer and link transactions alike, since both answers have a `transaction` member. It is
// kept as a record on success alone, as a failed call leaves it unread; the epoch goes along to
// tell whether the session changed during the call.
template <typename Call, typename Answer>
vorn_Status read_by_id(vorn_State& state, uint32_t id, Answer& answer) {
  // Taken before the call: a sign-in or sign-out after it moves the epoch on.
  uint64_t const epoch = records_epoch(state);
  vorn_Status const status = forward<Call>(Call{}, state, {.id = id}, answer);
  if (status == vorn::status::success) keep_record(state, epoch, answer.transaction);
  return status;
}

// A call that answers the id of what it made; Failure with the service's status otherwise.
uint32_t created(json::object const& out, char const* what) {
  // The status comes first, since a refusal need not carry an id. It is thrown and not returned
  // because send and create_link give back a bare id, with no room for a status.
  vorn_Status const status = answer_status(out);
  if (status != vorn::status::success) throw Failure(status, std::string("the service refused the ") + what);
  try {
    return wire::read_fields<calls::Created>(out).id;
  } catch (std::exception const& error) {
    throw Failure(vorn::status::service_unavailable,
                  std::string("the service's answer is malformed: ") + error.what());
  }
}

}  // namespace

// For this call's tag type, overload resolution prefers this function to the generic template, so
// Forwards::perform in Network.h arrives here with no table or switch. The other overloads below
// are chosen the same way, and must be declared in Network.h before perform is defined.
vorn_Status forward(calls::Login, vorn_State& state, calls::LoginArgs const& args, calls::SignedIn& answer) {
  return sign_in<calls::Login>(state, args, answer);
}

vorn_Status forward(calls::Register, vorn_State& state, calls::RegisterArgs const& args,
                    calls::SignedIn& answer) {
  return sign_in<calls::Register>(state, args, answer);
}

vorn_Status forward(calls::FacebookConnect, vorn_State& state, calls::FacebookConnectArgs const& args,
                    calls::SignedIn& answer) {
  return sign_in<calls::FacebookConnect>(state, args, answer);
}

// The service hears of the sign-out as the session closes (end_session).
vorn_Status forward(calls::Logout, vorn_State& state, calls::None const&, calls::None&) {
  // The order matters: the metric is told of the sign-out while the session is still open, and
  // close_session comes last. The result is success once these have returned; how the service
  // answered the sign-out is not part of it.
  return run(&state, calls::Logout::name, [&] {
    require_session(state);
    metric_signing_out(state);
    close_session(state, true);
    return vorn::status::success;
  });
}

vorn_Status forward(calls::PerformedSocialPost, vorn_State& state, calls::MediumArgs const& args,
                    calls::None&) {
  // The event holds its own copy of the medium, so it does not depend on `args` once it has been
  // handed on.
  return reported<calls::PerformedSocialPost>(
      state, args, [medium = args.medium](auto& reporter) { reporter.performed_social_post(medium); });
}

vorn_Status forward(calls::Favorite, vorn_State& state, calls::ById const& args, calls::None&) {
  // The reporter takes ids as decimal text: 42 is reported as "42".
  return reported<calls::Favorite>(
      state, args, [id = args.id](auto& reporter) { reporter.user_favorite(std::to_string(id)); });
}

vorn_Status forward(calls::Unfavorite, vorn_State& state, calls::ById const& args, calls::None&) {
  return reported<calls::Unfavorite>(
      state, args, [id = args.id](auto& reporter) { reporter.user_unfavorite(std::to_string(id)); });
}

vorn_Status forward(calls::AcceptTransaction, vorn_State& state, calls::AcceptArgs const& args,
                    calls::None&) {
  calls::None answer;
  // The template argument is needed here too, or this overload would call itself.
  vorn_Status const status =
      forward<calls::AcceptTransaction>(calls::AcceptTransaction{}, state, args, answer);
  // An accept that failed started nothing, so it leaves no metric.
  if (status == vorn::status::success) metric_accepted(state, args.id);
  return status;
}

vorn_Status forward(calls::RejectTransaction, vorn_State& state, calls::ById const& args, calls::None&) {
  return ending<calls::RejectTransaction>(state, args.id);
}

vorn_Status forward(calls::CancelTransaction, vorn_State& state, calls::ById const& args, calls::None&) {
  return ending<calls::CancelTransaction>(state, args.id);
}

vorn_Status forward(calls::DeleteTransaction, vorn_State& state, calls::ById const& args, calls::None&) {
  return reported<calls::DeleteTransaction>(
      state, args, [id = args.id](auto& reporter) { reporter.transaction_deleted(std::to_string(id)); });
}

vorn_Status forward(calls::PeerTransactionById, vorn_State& state, calls::ById const& args,
                    calls::OnePeer& answer) {
  return read_by_id<calls::PeerTransactionById>(state, args.id, answer);
}

vorn_Status forward(calls::LinkTransactionById, vorn_State& state, calls::ById const& args,
                    calls::OneLink& answer) {
  return read_by_id<calls::LinkTransactionById>(state, args.id, answer);
}

// This runs before the new object is handed to the state, so nothing called from here may use
// network(state), which reads the state's back end. `metrics` stays null when metrics are off.
Network::Network(vorn_State& state, std::string const& url, std::string const& fingerprint)
    : remote(std::make_shared<Remote>(url, fingerprint)),
      metrics(make_remote_metrics(state, url, fingerprint)) {}

// Both members are shared pointers: whoever else still holds the Remote or the metrics keeps them
// alive past this object.
Network::~Network() = default;

// One round with the service: take an answer already read ahead for this session or poll for one,
// then apply it. False also means that nothing was due and nothing was asked. The ask mutex is
// held throughout, so two passes cannot ask and apply at the same time.
bool Network::pass(vorn_State& state, Session const& session, bool retry_due) {
  std::lock_guard ask(remote->ask_mutex);
  // What a notice had read ahead (the service answered it, so it is back); otherwise the service's
  // notices say when to ask it, and between them only a slow poll asks.
  std::optional<json::object> answer = remote->take_read_ahead(session.id);
  // An answer in hand is applied even while the wait after a failed poll still runs. Without one,
  // both the wait must be over and a poll due.
  if (!answer && (!retry_due || !remote->poll_due())) return false;
  // A changed generation makes the kept progress stale. With 3 seen and 4 current, the table is
  // emptied and 4 noted, so the next pass leaves it alone. This must come before remote_pass, or
  // progress from the new answer would be wiped with the old.
  if (state.progress_seen != state.progress_generation.load()) {
    state.progress.clear();
    state.progress_seen = state.progress_generation.load();
  }
  if (!answer) answer = remote_poll(state, session);
  return remote_pass(state, session, *answer);
}

// After a failed poll the service is asked again only once the wait is over.
bool Network::retry_due(std::chrono::steady_clock::time_point now) { return reconnection.due(now); }

// `reconnection` belongs to the state's mutex, and neither this nor retry_due or retries_reset
// takes it: the caller must hold it already.
std::optional<std::chrono::steady_clock::duration> Network::retry_failed(
    std::chrono::steady_clock::time_point now) {
  return reconnection.failed(now);
}

void Network::retries_reset() { reconnection.reset(); }

void Network::flush(vorn_State& state) { metric_flush(state); }

// The push channel and the direct links stop in every case, and before the sign-out is sent. The
// service is told only when there was a session and the caller wants it told.
void Network::end_session(vorn_State& state, std::optional<Session> const& session, bool notify) {
  remote->push_stop();
  direct_stop(state);
  if (session && notify) remote_sign_out(state, *session);
}

// Stops the Remote's reading and moving of files and nothing else; push, direct links and the
// session are left to end_session.
void Network::stop(vorn_State&) {
  remote->stop_reading();
  remote->stop_moving();
}

uint32_t Network::send(vorn_State& state, Recipient const& recipient, Manifest const& manifest,
                       std::string const& message) {
  calls::SendFilesArgs args{.recipient_id = recipient.id,
                            .recipient = recipient.text,
                            .device = recipient.device,
                            .message = message,
                            .manifest = manifest_to_json(manifest)};
  {
    // The buffering settings are copied as a pair under the lock, which is released before the
    // request so that a slow service does not hold up the state.
    std::lock_guard lock(state.mutex);
    args.buffering = state.buffering;
    args.buffer_limit = state.buffer_limit;
  }
  // A refusal throws here, so the metric below is reached only for a transfer that exists.
  uint32_t const id = created(call<calls::SendFiles>(state, args), "send");
  metric_created(state, id, &recipient, manifest, message, false);
  return id;
}

uint32_t Network::create_link(vorn_State& state, Manifest const& manifest, std::string const& message,
                              bool screenshot) {
  uint32_t const id = created(
      call<calls::CreateLinkTransaction>(
          state, {.message = message, .screenshot = screenshot, .manifest = manifest_to_json(manifest)}),
      "link");
  // A link has no recipient, hence the null pointer where send passes its own.
  metric_created(state, id, nullptr, manifest, message, screenshot);
  return id;
}

vorn_Status Network::report(vorn_State& state, std::string const& kind, std::string const& user,
                            std::string const& message,
                            std::vector<std::pair<std::string, std::string>> const& files) {
  calls::ReportArgs args{.kind = kind, .user = user, .message = message, .files = {}};
  // File contents may be any bytes, which JSON text cannot carry, so they travel as base64: "abc"
  // becomes "YWJj". Names go as they are.
  for (auto const& [name, content] : files) args.files.push_back({name, wire::base64_encode(content)});
  return answer_status(call<calls::Report>(state, args));
}

vorn_Status Network::generic_metric(vorn_State& state, std::string const& event, std::string const& method,
                                    std::unordered_map<std::string, std::string> const& data) {
  // Captured by copy, since the event may run after the caller's strings and map are gone. The
  // success returned below says nothing about delivery.
  metric_event(state, [=](auto& reporter) { reporter.ui(event, method, data); });
  return vorn::status::success;
}

vorn_Status Network::invitation_message_metric(vorn_State& state, bool success, std::string const& code,
                                               int32_t method, std::string const& reason, bool reminder) {
  static constexpr char const* method_texts[] = {"email", "native", "sms"};
  // `method` is the index into the table as it comes, so it must be 0 to 2; 2 gives "sms".
  std::string const text = method_texts[method];
  metric_event(state, [=](auto& reporter) {
    reporter.user_sent_invitation_message(success, code, text, reason, reminder);
  });
  return vorn::status::success;
}

vorn_Status Network::send_to_self_limit_metric(vorn_State& state, uint64_t quota) {
  metric_event(state, [=](auto& reporter) { reporter.send_to_self_limit_reached(quota); });
  return vorn::status::success;
}

vorn_Status Network::file_transfer_limit_metric(vorn_State& state, uint64_t limit, uint64_t size) {
  // Limit first, then size: both are plain 64-bit numbers, so the compiler would not notice a
  // swap.
  metric_event(state, [=](auto& reporter) { reporter.file_transfer_limit_reached(limit, size); });
  return vorn::status::success;
}

// A state in network mode has what its polls brought, nothing more.
float Network::progress(vorn_State&, uint32_t) { return 0.0f; }

// The mutex covers just `reconnection`; it is released before the Remote is told, whose work then
// does not run under the state's lock.
void Network::network_back(vorn_State& state) {
  {
    std::lock_guard lock(state.mutex);
    reconnection.network_back();
  }
  remote->network_back();
}

uint32_t Network::retry_after() { return remote->retry_after(); }

Backend::Moved Network::data_moved() {
  // Filled by position: sent, asked, direct. The counters are loaded one after another, so during
  // a transfer they need not show the same instant.
  return {remote->data_sent.load(), remote->data_asked.load(), remote->data_direct.load()};
}

// Direct delivery starts or stops its listener at the next poll, which asks the service.
void Network::settings_changed() { remote->changed(); }

uint64_t Network::service_polls() { return remote->service_polls.load(); }

bool Network::push_connected() { return remote->push_connected(); }

void Network::set_safety_poll(std::chrono::milliseconds period) {
  // Stored as a bare count of the steady clock's own ticks, not milliseconds: with a nanosecond
  // clock, 2000 ms becomes 2000000000. Whoever reads it must turn it back with that clock's
  // duration.
  remote->safety_period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(period).count();
}

void Network::set_push(bool enabled) {
  // The flag changes before the stop, so that whatever checks it afterwards already finds push
  // off. Switching on opens nothing here.
  remote->push_enabled = enabled;
  if (!enabled) remote->push_stop();
}

}  // namespace vorn::detail

// Found by the core when a state is made with a service URL (Backend.cpp).
extern "C" [[gnu::visibility("default")]] vorn::detail::Backend* vorn_make_network_backend(
    vorn_State* state, char const* url, char const* fingerprint) {
  VESK_INFO(vorn::detail::network_component, "state on the service at %s, device %s", url, state->device_id);
  // The caller owns the object. Both texts become std::string on the way in, so neither may be
  // null.
  return new vorn::detail::Network(*state, url, fingerprint);
}
