#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// The fixed texts of the notification server's protocol: every message is one JSON object on one
// line, in both directions.
namespace pelorin::kestrums::zelkor::protocol {

// The probe: the client sends {"poke": word} and the server echoes the same object.
inline constexpr std::string_view poke_key = "poke";
inline constexpr std::string_view poke_word = "hail";

// The client's ping, sent as is.
inline constexpr std::string_view ping_message = "{\"notification_type\": 208}\n";

// The protocol version the client announces in its authentication request.
inline constexpr int version_major = 0;
inline constexpr int version_minor = 9;
inline constexpr int version_subminor = 44;

// A credential as a log line may show it: at most its first four characters (never more than
// half of it), then an ellipsis.
inline std::string masked(std::string_view secret) {
  auto const shown = std::min<std::size_t>(4, secret.size() / 2);
  return std::string(secret.substr(0, shown)) + "\u2026";
}

}  // namespace pelorin::kestrums::zelkor::protocol
