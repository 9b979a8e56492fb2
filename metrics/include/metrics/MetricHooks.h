#pragma once

// The thirty kinds of metric event, in their fixed order, as one table that the reporters expand
// into their entry points, hooks and overrides, so that the signatures are written only once.
// Each row is X(name, (parameters), (arguments)); users include the types the rows name.
#define PELORIN_METRICS_HOOKS(X)                                                                             \
  X(transaction_accepted, (std::string const& transaction_id, bool onboarding),                              \
    (transaction_id, onboarding))                                                                            \
  X(transaction_connected,                                                                                   \
    (std::string const& transaction_id, std::string const& connection_method, int attempt_number),           \
    (transaction_id, connection_method, attempt_number))                                                     \
  X(link_transaction_created,                                                                                \
    (std::string const& transaction_id, std::string const& sender_id, long long file_count,                  \
     long long total_size, unsigned int message_length, bool screenshot,                                     \
     std::vector<std::string> extensions, bool onboarding),                                                  \
    (transaction_id, sender_id, file_count, total_size, message_length, screenshot, extensions, onboarding)) \
  X(peer_transaction_created,                                                                                \
    (std::string const& transaction_id, std::string const& sender_id, std::string const& recipient_id,       \
     long long file_count, long long total_size, unsigned int message_length, bool ghost, bool onboarding,   \
     std::vector<std::string> extensions),                                                                   \
    (transaction_id, sender_id, recipient_id, file_count, total_size, message_length, ghost, onboarding,     \
     extensions))                                                                                            \
  X(transaction_ended,                                                                                       \
    (std::string const& transaction_id, ::pelorin::kestrums::Transaction::Status status,                     \
     std::string const& info, bool onboarding, bool by_user),                                                \
    (transaction_id, status, info, onboarding, by_user))                                                     \
  X(transaction_deleted, (std::string const& transaction_id), (transaction_id))                              \
  X(transaction_transfer_begin,                                                                              \
    (std::string const& transaction_id, ::pelorin::metrics::TransferMethod method,                           \
     float initialization_time, int attempt_number),                                                         \
    (transaction_id, method, initialization_time, attempt_number))                                           \
  X(transaction_transfer_end,                                                                                \
    (std::string const& transaction_id, ::pelorin::metrics::TransferMethod method, float duration,           \
     unsigned long long bytes_transferred, ::pelorin::metrics::TransferExitReason exit_reason,               \
     std::string const& message, int attempt_number),                                                        \
    (transaction_id, method, duration, bytes_transferred, exit_reason, message, attempt_number))             \
  X(aws_error,                                                                                               \
    (std::string const& transaction_id, std::string const& operation, std::string const& url,                \
     unsigned int attempt_number, int http_status, std::string const& aws_error_code,                        \
     std::string const& message),                                                                            \
    (transaction_id, operation, url, attempt_number, http_status, aws_error_code, message))                  \
  X(user_favorite, (std::string const& who), (who))                                                          \
  X(user_login, (bool success, std::string const& fail_reason), (success, fail_reason))                      \
  X(facebook_connect, (bool success, std::string const& fail_reason), (success, fail_reason))                \
  X(user_logout, (bool success, std::string const& fail_reason), (success, fail_reason))                     \
  X(user_register,                                                                                           \
    (bool success, std::string const& fail_reason, std::string const& method,                                \
     boost::optional<std::string> ghost_code, boost::optional<std::string> referral_code),                   \
    (success, fail_reason, method, ghost_code, referral_code))                                               \
  X(user_unfavorite, (std::string const& who), (who))                                                        \
  X(user_heartbeat, (), ())                                                                                  \
  X(user_first_launch, (), ())                                                                               \
  X(user_changed_device_id, (std::string const& existing), (existing))                                       \
  X(user_proxy, (::ravlo::network::ProxyType type), (type))                                                  \
  X(user_crashed, (), ())                                                                                    \
  X(user_changed_download_dir, (bool fallback), (fallback))                                                  \
  X(user_added_ghost_code, (std::string const& code, bool link), (code, link))                               \
  X(user_used_ghost_code,                                                                                    \
    (bool success, std::string const& code, bool link, std::string const& fail_reason),                      \
    (success, code, link, fail_reason))                                                                      \
  X(user_sent_invitation_message,                                                                            \
    (bool success, std::string const& code, std::string const& method, std::string const& fail_reason,       \
     bool reminder),                                                                                         \
    (success, code, method, fail_reason, reminder))                                                          \
  X(link_quota_exceeded,                                                                                     \
    (unsigned long long file_size, unsigned long long used_storage, unsigned long long quota),               \
    (file_size, used_storage, quota))                                                                        \
  X(send_to_self_limit_reached, (unsigned long long limit), (limit))                                         \
  X(file_transfer_limit_reached, (unsigned long long limit, unsigned long long file_size),                   \
    (limit, file_size))                                                                                      \
  X(ghost_download_limit_reached, (std::string const& ghost), (ghost))                                       \
  X(performed_social_post, (std::string const& medium), (medium))                                            \
  X(ui, (std::string const& event, std::string const& method, ::pelorin::metrics::Additional const& extras), \
    (event, method, extras))

// Expands an argument list "(a, b)" into ", a, b", and "()" into nothing.
#define PELORIN_METRICS_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
