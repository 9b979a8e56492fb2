#pragma once

#include <platform/NotificationCenter.h>

#include <QVariant>

#include <cstdint>

// Names of the notifications that the framework posts on platform::NotificationCenter.
// Every one but the two of sign-out reaches its observers on the main queue.

// Posted synchronously on the thread that signs out (or after a lost session, on the main thread).
inline constexpr const char PELORIN_WILL_LOGOUT_NOTIFICATION[] = "PELORIN_WILL_LOGOUT_NOTIFICATION";
inline constexpr const char PELORIN_CLEAR_MODEL_NOTIFICATION[] = "PELORIN_CLEAR_MODEL_NOTIFICATION";

// Connection.
inline constexpr const char PELORIN_CONNECTION_STATUS_CHANGE[] = "PELORIN_CONNECTION_STATUS_CHANGE";
inline constexpr const char PELORIN_CONNECTION_TYPE_CHANGE[] = "PELORIN_CONNECTION_TYPE_CHANGE";
// Posted by every reachability target when its status changes; the object is the target.
inline constexpr const char kReachabilityChangedNotification[] = "kNetworkReachabilityChangedNotification";

// Peer transfers.
inline constexpr const char PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION[] =
    "PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION";
inline constexpr const char PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION[] =
    "PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION";
inline constexpr const char PELORIN_PEER_TRANSACTION_ACCEPTED_NOTIFICATION[] =
    "PELORIN_PEER_TRANSACTION_ACCEPTED_NOTIFICATION";
inline constexpr const char PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION[] =
    "PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION";
inline constexpr const char PELORIN_PEER_GHOST_TRANSACTION_NOTIFICATION[] =
    "PELORIN_PEER_GHOST_TRANSACTION_NOTIFICATION";
inline constexpr const char PELORIN_PEER_TRANSACTION_MODEL_READY_NOTIFICATION[] =
    "PELORIN_PEER_TRANSACTION_MODEL_READY_NOTIFICATION";
// An action on a transfer that the core refused (see PelorinTransactionActionKeys).
inline constexpr const char PELORIN_PEER_TRANSACTION_ACTION_FAILED_NOTIFICATION[] =
    "PELORIN_PEER_TRANSACTION_ACTION_FAILED_NOTIFICATION";

// Link transfers.
inline constexpr const char PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION[] =
    "PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION";
inline constexpr const char PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION[] =
    "PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION";
inline constexpr const char PELORIN_LINK_TRANSACTION_DATA_NOTIFICATION[] =
    "PELORIN_LINK_TRANSACTION_DATA_NOTIFICATION";
inline constexpr const char PELORIN_LINK_TRANSACTION_DELETED_NOTIFICATION[] =
    "PELORIN_LINK_TRANSACTION_DELETED_NOTIFICATION";
inline constexpr const char PELORIN_LINK_TRANSACTION_FAILED_NOTIFICATION[] =
    "PELORIN_LINK_TRANSACTION_FAILED_NOTIFICATION";
inline constexpr const char PELORIN_LINK_TRANSACTION_CREATED_NOTIFICATION[] =
    "PELORIN_LINK_TRANSACTION_CREATED_NOTIFICATION";
inline constexpr const char PELORIN_LINK_TRANSACTION_ACTION_FAILED_NOTIFICATION[] =
    "PELORIN_LINK_TRANSACTION_ACTION_FAILED_NOTIFICATION";

// What the two action-failed notifications carry beside "id" and "status" (the record's status once
// the action's local change was put back): the action ("accept", "reject", "pause", "resume",
// "cancel", "delete") and the core's status that refused it (an int).
namespace PelorinTransactionActionKeys {
inline constexpr const char kAction[] = "action";
inline constexpr const char kResult[] = "result";
}  // namespace PelorinTransactionActionKeys

// Users.
inline constexpr const char PELORIN_NEW_USER_NOTIFICATION[] = "PELORIN_NEW_USER_NOTIFICATION";
inline constexpr const char PELORIN_USER_STATUS_NOTIFICATION[] = "PELORIN_USER_STATUS_NOTIFICATION";
inline constexpr const char PELORIN_USER_DELETED_NOTIFICATION[] = "PELORIN_USER_DELETED_NOTIFICATION";
inline constexpr const char PELORIN_USER_AVATAR_NOTIFICATION[] = "PELORIN_USER_AVATAR_NOTIFICATION";
inline constexpr const char PELORIN_CONTACT_JOINED_NOTIFICATION[] = "PELORIN_CONTACT_JOINED_NOTIFICATION";

// Account and limits.
inline constexpr const char PELORIN_ACCOUNT_PLAN_CHANGED[] = "PELORIN_ACCOUNT_PLAN_CHANGED";
inline constexpr const char PELORIN_ACCOUNT_QUOTA_UPDATED[] = "PELORIN_ACCOUNT_QUOTA_UPDATED";
inline constexpr const char PELORIN_SEND_TO_SELF_LIMITED[] = "PELORIN_SEND_TO_SELF_LIMITED";
inline constexpr const char PELORIN_PEER_TRANSFER_SIZE_LIMITED[] = "PELORIN_PEER_TRANSFER_SIZE_LIMITED";
inline constexpr const char PELORIN_LINK_QUOTA_EXCEEDED[] = "PELORIN_LINK_QUOTA_EXCEEDED";
inline constexpr const char PELORIN_GHOST_DOWNLOAD_LIMITED[] = "PELORIN_GHOST_DOWNLOAD_LIMITED";

// The transfer a transfer notification tells of: the identifier in its user info ("id"); 0 when
// it names none.
inline uint32_t pelorin_notificationTransactionId(const platform::Notification& notification) {
  return notification.userInfo.value(QStringLiteral("id")).toUInt();
}
