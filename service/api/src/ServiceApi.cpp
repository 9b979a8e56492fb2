// The service side of the network mode: requests from states on other machines, answered by the
// same rules the embedded service runs (service/README.md describes the requests).
//
// The service keeps a state per signed-in device ("hosted"), found by the digest of the session the
// device presents. It is only a cache: a device whose hosted state was released (it was away, or
// the service restarted) gets a new one that takes its session over, from the events the device
// says it has read.

#include "ApiImpl.h"

#include "Crypto.h"
#include "HostedMover.h"
#include "LinkPages.h"
#include "Service.h"
#include "ServiceMetrics.h"

#include <vesk/log.h>
#include <volune/Device.h>

#include <boost/json.hpp>

#include <chrono>

namespace json = boost::json;

namespace vorn::service {

namespace hosting {

Response json_answer(unsigned status, json::object body) {
  Response response;
  response.status = status;
  response.body = json::serialize(body);
  return response;
}

Response error_answer(unsigned status, std::string const& reason) {
  return json_answer(status, {{"error", reason}});
}

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<uint32_t> transfer_of(std::string const& target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return std::nullopt;
  std::string_view const digits = std::string_view(target).substr(prefix.size());
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  uint64_t id = 0;
  for (char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    id = id * 10 + static_cast<uint64_t>(digit - '0');
  }
  if (id == 0 || id > 0xffffffffu) return std::nullopt;
  return static_cast<uint32_t>(id);
}

}  // namespace hosting

using namespace hosting;
using namespace vorn::detail;

Api::Api(Settings settings) : _impl(std::make_unique<Impl>()) {
  _impl->settings = std::move(settings);
  _impl->lapses_seen = wall_seconds() - 2 * _impl->settings.away_after_seconds;
}

Api::~Api() { shut_down(); }

Response Api::Impl::answer(Request const& request, UploadTaker const* take) {
  {
    std::lock_guard lock(mutex);
    if (shut_down) return error_answer(503, "the service is shutting down");
  }
  if (std::optional<Response> open = answer_open(request)) return std::move(*open);
  bool const poll = request.target == "/v1/poll";
  // File data: a body of frames up to the service ("/v1/upload?id=N"), or down from it.
  std::optional<uint32_t> upload = transfer_of(request.target, upload_prefix);
  std::optional<uint32_t> download = transfer_of(request.target, download_prefix);
  bool const data = upload || download;
  if (!poll && !data && !request.target.starts_with(call_prefix)) return error_answer(404, "no such request");
  if (request.method != "POST") return error_answer(405, "POST only");
  std::string const name = poll       ? "poll"
                           : upload   ? "upload"
                           : download ? "download"
                                      : request.target.substr(call_prefix.size());
  ServiceCall const call = poll || data ? nullptr : find_service_call(name);
  if (!poll && !data && call == nullptr) {
    VESK_WARN(service_component, "%s: unknown call refused", request.client_address);
    return error_answer(404, "no such call");
  }
  if (!pelorin::kestrums::meta::parse_device_id(request.device)) return error_answer(400, "no device id");
  std::string token;
  if (!request.authorization.empty()) {
    if (!request.authorization.starts_with("Bearer ")) return error_answer(401, "not a session");
    token = request.authorization.substr(7);
  }
  try {
    if (data && token.empty()) return json_answer(200, {{"status", vorn::status::not_signed_in}});
    json::value body = upload ? json::value(json::object()) : json::parse(request.body);
    if (!body.is_object()) return error_answer(400, "the body is not an object");
    json::object const& in = body.get_object();
    int64_t seq = 0;
    if (auto const* given = in.if_contains("seq"); given && given->is_int64()) seq = given->get_int64();

    std::shared_ptr<Hosted> hosted;
    if (token.empty()) {
      if (poll || !signs_in(name)) hosted = make_state(request.device);
    } else {
      Response refusal;
      hosted = session_state(request, token, seq, refusal);
      if (!hosted) {
        VESK_INFO(service_component, "%s: a request with an unknown session", request.client_address);
        return refusal;
      }
    }
    if (data) return answer_data(request, *hosted, upload, download, in, take);
    if (poll) {
      if (token.empty()) return json_answer(200, {{"status", vorn::status::not_signed_in}});
      return answer_poll(*hosted, seq);
    }
    if (signs_in(name)) return answer_sign_in(request, call, token, std::move(hosted), in);
    return answer_call(name, call, token, *hosted, in);
  } catch (std::invalid_argument const& error) {
    VESK_WARN(service_component, "%s: a malformed %s refused: %s", request.client_address, name,
              error.what());
    return error_answer(400, error.what());
  } catch (boost::system::system_error const& error) {
    VESK_WARN(service_component, "%s: a malformed %s refused: %s", request.client_address, name,
              error.what());
    return error_answer(400, "malformed JSON");
  } catch (Failure const& failure) {
    VESK_WARN(service_component, "%s: %s: %s", request.client_address, name, failure.what());
    return json_answer(200, {{"status", failure.status}});
  } catch (std::exception const& error) {
    VESK_ERR(service_component, "%s: %s failed: %s", request.client_address, name, error.what());
    return json_answer(500, {{"status", vorn::status::internal_error}});
  }
}

std::optional<Response> Api::Impl::answer_open(Request const& request) {
  // Links on the web: browsers, without a session or a device.
  if (request.target.starts_with(link_page_prefix))
    return serve_link(
        request, [this] { return shared_database(); }, settings.data_folder + "/blobs");
  if (request.target == "/v1/health") {
    if (request.method != "GET") return error_answer(405, "GET only");
    return json_answer(200, {{"status", 1}});
  }
  if (request.target.starts_with(metrics_prefix))
    return post_metric(request, [this] { return shared_database(); });
  return std::nullopt;
}

Response Api::Impl::answer_data(Request const& request, Hosted& hosted, std::optional<uint32_t> upload,
                                std::optional<uint32_t> download, json::object const& in,
                                UploadTaker const* take) {
  hosted.last_request = seconds_now();
  renew_lease(*hosted.state, *database(*hosted.state));
  if (upload)
    return json_answer(
        200, take ? (*take)(*hosted.state, *upload) : hosted_upload(*hosted.state, *upload, request.body));
  Response frames;
  frames.content_type = "application/octet-stream";
  frames.body = hosted_download(*hosted.state, *download, in);
  return frames;
}

Response Api::Impl::answer_poll(Hosted& hosted, int64_t seq) {
  json::object out;
  hosted.last_request = seconds_now();
  renew_lease(*hosted.state, *database(*hosted.state));
  // A device asks when it was told something changed, or after its own calls: its state
  // reads the database whole rather than trust that nothing moved since its last pass.
  hosted.state->full_pass_wanted = true;
  // The poll never waits for the device's work: while another request of the device (a step, a
  // record waiting for the write lock) holds it, the pass is left to a later poll, and the answer
  // carries what the state holds now.
  vorn_Status const status = vorn_poll(hosted.state);
  bool working = false;
  {
    std::unique_lock work(hosted.state->work_mutex, std::try_to_lock);
    working = !work.owns_lock();
  }
  json::array progress;
  {
    std::lock_guard lock(hosted.state->progress_changes_mutex);
    for (auto const& [id, value] : hosted.state->progress_changes) progress.push_back(json::array{id, value});
    hosted.state->progress_changes.clear();
  }
  {
    std::lock_guard lock(hosted.mutex);
    out["events"] = std::move(hosted.events);
    hosted.events = json::array();
  }
  {
    std::lock_guard lock(hosted.state->mutex);
    out["seq"] = hosted.state->session ? hosted.state->session->last_seq : seq;
    // Callbacks that another request of the device is firing now reach the events after this
    // answer took them, and a pass left to later finds what this answer lacks: the device asks
    // again at once rather than at its next notice.
    out["more"] = working || hosted.state->dispatching || !hosted.state->pending.empty();
  }
  out["progress"] = std::move(progress);
  if (hosted.state->session) out["work"] = hosted_work(*hosted.state);
  out["status"] = status;
  return json_answer(200, std::move(out));
}

Response Api::Impl::answer_sign_in(Request const& request, ServiceCall call, std::string const& token,
                                   std::shared_ptr<Hosted> hosted, json::object const& in) {
  json::object out;
  std::string const address = in.contains("email") && in.at("email").is_string()
                                  ? normalize_email(std::string(in.at("email").get_string()))
                                  : std::string();
  std::vector<std::string> keys{request.client_address};
  if (!address.empty()) keys.push_back(address);
  std::string const attempt = random_hex(16);
  if (std::optional<Response> refusal = take_sign_in_turn(request, keys, attempt)) return std::move(*refusal);
  vorn_Status status = vorn::status::internal_error;
  // An attempt that cannot be ended here lapses by itself (sign_in_attempt_seconds).
  auto const settle = [&](bool refused) {
    try {
      settle_sign_in_attempt(*shared_database()->acquire(), keys, attempt, refused, wall_seconds());
    } catch (std::exception const& error) {
      VESK_WARN(service_component, "%s: a sign-in attempt not ended: %s", request.client_address,
                error.what());
    }
    sign_in_turns.settled();
  };
  try {
    if (!hosted) hosted = make_state(request.device);
    status = call(*hosted->state, in, out);
  } catch (...) {
    settle(false);
    throw;
  }
  out["status"] = status;
  settle(refused_by_credentials(status));
  if (status != vorn::status::success) return json_answer(200, std::move(out));
  std::string session;
  vorn_session_id(hosted->state, session);
  renew_lease(*hosted->state, *database(*hosted->state));
  {
    std::lock_guard lock(hosted->state->mutex);
    out["user_id"] = hosted->state->session->user_id;
    out["meta_id"] = hosted->state->session->meta_id;
  }
  out["session"] = session;
  std::lock_guard lock(mutex);
  if (!token.empty()) this->hosted.erase(sha256_hex(token));
  this->hosted[sha256_hex(session)] = hosted;
  return json_answer(200, std::move(out));
}

std::optional<Response> Api::Impl::take_sign_in_turn(Request const& request,
                                                     std::vector<std::string> const& keys,
                                                     std::string const& attempt) {
  SignInTurn turn = SignInTurn::later;
  for (double const until = seconds_now() + sign_in_turn_seconds; turn == SignInTurn::later;) {
    turn = take_sign_in_attempt(*shared_database()->acquire(), keys, attempt, wall_seconds());
    if (turn != SignInTurn::later) break;
    if (seconds_now() >= until) {
      VESK_WARN(service_component, "%s: sign-in put off, too many sign-ins under way",
                request.client_address);
      Response busy = error_answer(503, "busy");
      busy.headers.emplace_back("Retry-After", "1");
      return busy;
    }
    sign_in_turns.wait();
  }
  if (turn == SignInTurn::refused) {
    VESK_WARN(service_component, "%s: sign-in refused, too many failed attempts", request.client_address);
    Response refused = error_answer(429, "too many failed sign-ins; try again later");
    // The failures that count lapse within the window: by then sign-ins are taken again.
    refused.headers.emplace_back("Retry-After", std::to_string(static_cast<int>(sign_in_window_seconds)));
    return refused;
  }
  return std::nullopt;
}

Response Api::Impl::answer_call(std::string const& name, ServiceCall call, std::string const& token,
                                Hosted& hosted, json::object const& in) {
  json::object out;
  if (!token.empty()) {
    hosted.last_request = seconds_now();
    renew_lease(*hosted.state, *database(*hosted.state));
  }
  vorn_Status const status = call(*hosted.state, in, out);
  out["status"] = status;
  if (name == "logout" && !token.empty()) {
    std::lock_guard lock(mutex);
    this->hosted.erase(sha256_hex(token));
  }
  return json_answer(200, std::move(out));
}

Response Api::handle(Request const& request) { return _impl->answer(request, nullptr); }

std::unique_ptr<BodyReceiver> Api::receive(Request const& request, std::string_view body) {
  if (request.method != "POST" || !transfer_of(request.target, upload_prefix)) return nullptr;
  return std::make_unique<UploadReceiver>(
      _impl->uploads,
      [impl = _impl.get(), request](UploadTaker const& take) { return impl->answer(request, &take); }, body);
}

void Api::shut_down() {
  std::map<std::string, std::shared_ptr<Hosted>> released;
  std::lock_guard lock(_impl->mutex);
  _impl->shut_down = true;
  released.swap(_impl->hosted);
}

}  // namespace vorn::service
