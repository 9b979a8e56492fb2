#pragma once

#include <vorn/records.h>

// The statuses the core answers, and where each arises.
namespace vorn::status {

inline constexpr vorn_Status success = 1;

// Sign-in and the session.
inline constexpr vorn_Status wrong_credentials =
    -10101;  // sign-in, password change: e-mail or password wrong
inline constexpr vorn_Status email_not_confirmed =
    -105;  // sign-in, registration: the service asks for confirmed addresses
inline constexpr vorn_Status already_signed_in =
    -102;  // sign-in: the account is signed in from this device by another running state
inline constexpr vorn_Status service_unavailable =
    -14;  // the service folder cannot be opened, read or written, or stays locked
inline constexpr vorn_Status update_needed = -888;  // the service's data is newer than this library
inline constexpr vorn_Status too_many_attempts =
    -15;  // network mode: the service refuses more sign-ins for a while (vorn_retry_after: how long)
inline constexpr vorn_Status version_mismatch =
    -16;  // network mode: the service does not know a request as this library sends it (another version)
inline constexpr vorn_Status not_signed_in = -4;  // a call that needs a signed-in user
inline constexpr vorn_Status session_ended =
    -101;  // the service ended the session (a password reset); the state reports it at its next poll
inline constexpr vorn_Status facebook_unavailable =
    -8;                                              // Facebook sign-in without a configured token verifier
inline constexpr vorn_Status facebook_refused = -9;  // the verifier did not accept the token

// Registration and profile.
inline constexpr vorn_Status handle_taken = -10005;  // handle change: another account has it
inline constexpr vorn_Status email_registered =
    -10003;  // registration, e-mail change, Facebook sign-in: the address has an account
inline constexpr vorn_Status fullname_invalid =
    -220;  // empty (after trimming), longer than 100 bytes, or control characters
inline constexpr vorn_Status password_invalid = -213;  // shorter than 3 or longer than 1024 bytes
inline constexpr vorn_Status handle_invalid = -211;    // not 3 to 30 of a-z, 0-9, '.', '_', '-'
inline constexpr vorn_Status email_invalid = -210;     // not an e-mail address

// Everything else.
inline constexpr vorn_Status internal_error = -1;    // the service failed in a way it did not expect
inline constexpr vorn_Status invalid_argument = -2;  // empty or malformed input, a value out of range
inline constexpr vorn_Status not_found = -3;         // unknown user, transfer, code or token
inline constexpr vorn_Status not_permitted =
    -5;                                        // not the user's to change, or not in a status that allows it
inline constexpr vorn_Status file_error = -6;  // a file is missing, unreadable, or cannot be written
inline constexpr vorn_Status too_large = -7;   // a message, avatar or report above its size limit

// Codes in status_info of a transfer record.
inline constexpr int32_t link_quota_exceeded = -221;
inline constexpr int32_t send_to_self_limited = -222;
inline constexpr int32_t transfer_size_limited = -223;
inline constexpr int32_t ghost_download_limited = -224;
// A failed transfer's reason: sent to the user's own devices on an account that has no other
// device (it fails at once); a sent file was gone before it could be copied (the record's
// missing_file names it).
inline constexpr int32_t no_other_device = -225;
inline constexpr int32_t source_missing = -226;

}  // namespace vorn::status
