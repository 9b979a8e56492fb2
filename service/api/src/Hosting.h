#pragma once

// What the service API's files share: its log component, the routes' prefixes, the JSON answers
// and the clocks its leases and sign-in windows are measured on.

#include <vorn/service.h>

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::service {

// Named (not anonymous): Api::Impl, declared in the public header, holds what these files make.
namespace hosting {

constexpr char const* service_component = "vorn.Service";
constexpr std::string_view call_prefix = "/v1/call/";
constexpr std::string_view upload_prefix = "/v1/upload?id=";
constexpr std::string_view download_prefix = "/v1/download?id=";

Response json_answer(unsigned status, boost::json::object body);
Response error_answer(unsigned status, std::string const& reason);

// Service time (steady), for what lapses within this process: idle states, waits.
double seconds_now();
// Wall time, for what every service process on the database compares: leases, sign-in failures.
double wall_seconds();

// The transfer id of a data request's target, "<prefix><id>".
std::optional<uint32_t> transfer_of(std::string const& target, std::string_view prefix);

}  // namespace hosting

}  // namespace vorn::service
