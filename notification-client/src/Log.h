#pragma once

namespace pelorin::kestrums::zelkor {

// The log component of every line the client writes.
inline constexpr char const* log_component = "pelorin.kestrums.zelkor.Client";

}  // namespace pelorin::kestrums::zelkor
