#pragma once

// The network service's store of metric events: what the metrics reporter of a program in network
// mode posts to "/v1/metrics/<destination>" (service/README.md, "Requests").

#include "Calls.h"
#include "LinkPages.h"

#include <vorn/service.h>

#include <cstddef>
#include <string_view>

namespace vorn::detail {

using calls::metrics_prefix;
// The largest event taken: the embedded mode's limit for a metric's data.
inline constexpr std::size_t largest_metric_event = 64 * 1024;

// Answers a POST to "/v1/metrics/<destination>" ("transactions", "users" or "ui"): one JSON object
// with a text "event" (and, optionally, a text "method"), kept in the metrics table as the event
// of the user whose session the request presents, from the device that session belongs to. The
// answer is {"status": 1} once it is kept; 401 without a session of this device, 400 for a
// malformed body, 413 for a larger one. Any thread, several at once.
service::Response post_metric(service::Request const& request, OpenDatabase const& open_database);

}  // namespace vorn::detail
