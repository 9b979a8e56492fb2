// The metric events that programs in network mode post, kept as their users'.

#include "ServiceMetrics.h"

#include "Crypto.h"
#include "Hosting.h"
#include "Service.h"

#include <vesk/log.h>
#include <volune/Device.h>

#include <boost/json.hpp>

#include <chrono>

namespace vorn::detail {

using service::hosting::error_answer;
using service::hosting::json_answer;

namespace {

// This tag goes with the log lines below, both for a refused session and for an event that could
// not be kept.
constexpr char const* metrics_component = "vorn.ServiceMetrics";
constexpr std::size_t largest_name = 256;

// A text member no longer than the names of the metrics table take; nullopt when it is not one.
std::optional<std::string> name_member(boost::json::object const& event, char const* key, bool required) {
  // An absent optional member comes back as an empty string, so nullopt means a required member is
  // missing, or a present one is not text or is longer than 256 bytes.
  auto const* value = event.if_contains(key);
  if (value == nullptr) return required ? std::nullopt : std::optional<std::string>("");
  if (!value->is_string() || value->get_string().size() > largest_name) return std::nullopt;
  return std::string(value->get_string());
}

}  // namespace

service::Response post_metric(service::Request const& request, OpenDatabase const& open_database) {
  // The target must begin with the prefix, since substr throws when the target is shorter than it.
  // The destination only decides whether the request is taken; it is not handed to insert_metric.
  std::string_view const destination = std::string_view(request.target).substr(metrics_prefix.size());
  if (destination != "transactions" && destination != "users" && destination != "ui")
    return error_answer(404, "no such destination");
  if (request.method != "POST") return error_answer(405, "POST only");
  if (!pelorin::kestrums::meta::parse_device_id(request.device)) return error_answer(400, "no device id");
  // "Bearer " is 7 characters, so a size of exactly 7 is a header with an empty token.
  if (!request.authorization.starts_with("Bearer ") || request.authorization.size() == 7)
    return error_answer(401, "not a session");
  // Checked before the parse, so the JSON parser works on a bounded body.
  if (request.body.size() > largest_metric_event) return error_answer(413, "the event is too large");
  boost::system::error_code error;
  // This overload reports malformed JSON through `error` instead of throwing, which matters
  // because the try block starts only further down.
  boost::json::value parsed = boost::json::parse(request.body, error);
  if (error || !parsed.is_object()) return error_answer(400, "the body is not a JSON object");
  boost::json::object const& event = parsed.get_object();
  auto const name = name_member(event, "event", true);
  auto const method = name_member(event, "method", false);
  if (!name || name->empty() || !method) return error_answer(400, "the event has no name");
  try {
    auto connection = open_database()->acquire();
    Statement session(*connection, "SELECT user_id, device_id, remote FROM sessions WHERE id = ?");
    // The row is looked up by the token's digest. The columns are read only once step() has found
    // a row, so the order of these conditions matters.
    if (!session.with(sha256_hex(request.authorization.substr(7))).step() ||
        session.text(1) != request.device || session.i64(2) == 0) {
      VESK_INFO(metrics_component, "%s: a metric event with an unknown session refused",
                request.client_address);
      return error_answer(401, "not a session of this device");
    }
    uint32_t const user = session.u32(0);
    double const time =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The whole event is stored as serialized again from the parsed object, so its members besides
    // "event" and "method" are kept too.
    insert_metric(*connection, user, *name, *method, boost::json::serialize(event), time);
    return json_answer(200, {{"status", vorn::status::success}});
  } catch (Failure const& failure) {
    VESK_WARN(metrics_component, "%s: a metric event not kept: %s", request.client_address, failure.what());
    // A Failure is answered with HTTP 200 and its own status in the body, so a client has to read
    // "status" to learn whether the event was kept.
    return json_answer(200, {{"status", failure.status}});
  }
}

}  // namespace vorn::detail
