#pragma once

#include <string>
#include <unordered_map>

// Symbols of libtallex that its callers use; everything else stays inside the library.
#define TALLEX_EXPORT __attribute__((visibility("default")))

namespace pelorin::metrics {

// How the data of a transfer travels.
enum class TransferMethod : int { peer_to_peer = 0, cloud_buffering = 1, ghost_buffering = 2 };

// Why one attempt at moving a transfer's data ended.
enum class TransferExitReason : int { finished = 0, exhausted = 1, error = 2, terminated = 3, unknown = 4 };

// The kind of a created transfer.
enum class TransactionType : int { link = 0, peer = 1 };

// The vocabulary of keys of a metric event object.
enum class JSONKey : int {
  attempt_number = 0,
  aws_error_code = 1,
  by_user = 2,
  bytes_transfered = 3,
  connection_method = 4,
  device_id = 5,
  duration = 6,
  event = 7,
  existing = 8,
  exit_reason = 9,
  fail_reason = 10,
  fallback = 11,
  features = 12,
  file_count = 13,
  ghost = 14,
  ghost_code = 15,
  link = 16,
  http_status = 17,
  how_ended = 18,
  initialization_time = 19,
  language = 20,
  limit = 21,
  medium = 22,
  message = 23,
  message_length = 24,
  method = 25,
  user = 26,
  onboarding = 27,
  operation = 28,
  plan = 29,
  proxy_type = 30,
  recipient = 31,
  referral_code = 32,
  reminder = 33,
  screenshot = 34,
  sender = 35,
  status = 36,
  timestamp = 37,
  file_size = 38,
  transaction = 39,
  type = 40,
  transfer_method = 41,
  url = 42,
  user_agent = 43,
  version = 44,
  who = 45,
  quota = 46,
  used_storage = 47,
  extensions = 48,
};

// The extra key and value pairs of a user-interface event.
using Additional = std::unordered_map<std::string, std::string>;

}  // namespace pelorin::metrics
