#include "Lanes.h"

#include <array>
#include <string_view>

namespace pelorin::service {

namespace {

// The calls that check or hash a password (a memory-hard hash, 16 MiB for a moment), or that carry
// a large body to store.
constexpr std::array<std::string_view, 7> slow_calls{
    "login", "register", "facebook_connect", "change_password", "set_self_email", "report", "update_avatar",
};

constexpr std::string_view call_prefix = "/v1/call/";

}  // namespace

Lane lane_of(vorn::service::Request const& request) {
  std::string_view const target = request.target;
  if (target == "/v1/health") return Lane::at_once;
  if (target == "/v1/poll") return Lane::poll;
  // File data up and down, and a link's files.
  if (target.starts_with("/v1/upload") || target.starts_with("/v1/download") || target.starts_with("/l/"))
    return Lane::slow;
  if (target.starts_with(call_prefix)) {
    std::string_view const call = target.substr(call_prefix.size());
    for (std::string_view slow : slow_calls)
      if (call == slow) return Lane::slow;
  }
  return Lane::quick;
}

}  // namespace pelorin::service
