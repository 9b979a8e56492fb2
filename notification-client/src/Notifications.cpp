/*
 * Builds the records for the server's notifications. The constructors here hand a NotificationType
 * to the base, directly or by delegation, so a reader can tell the kind of record from
 * notification_type. Those given a serializer also fill the record from the message, and a failed
 * read throws out of the constructor, so no half-filled record results.
 */
#include <zelkor/Notifications.h>

#include <vesk/serialization.h>

namespace pelorin::kestrums::zelkor {

Notification::~Notification() = default;

// The same serializer goes on to LinkTransaction, which does the reading; only the type is added
// here.
LinkTransactionNotification::LinkTransactionNotification(vesk::serialization::SerializerIn& in)
    : Notification(NotificationType::link_transaction), LinkTransaction(in) {}
LinkTransactionNotification::~LinkTransactionNotification() = default;

PeerTransactionNotification::PeerTransactionNotification(vesk::serialization::SerializerIn& in)
    : Notification(NotificationType::peer_transaction), PeerTransaction(in) {}
PeerTransactionNotification::~PeerTransactionNotification() = default;

UserStatusNotification::UserStatusNotification() : Notification(NotificationType::user_status) {}
// Delegates so that the type is set in one place. The delegated constructor has completed by then,
// so a throw from the reads below still runs the destructor.
UserStatusNotification::UserStatusNotification(vesk::serialization::SerializerIn& in)
    : UserStatusNotification() {
  in("user_id", user_id)("status", status)("device_id", device_id)("device_status", device_status);
}
UserStatusNotification::~UserStatusNotification() = default;

NewSwaggerNotification::NewSwaggerNotification(vesk::serialization::SerializerIn& in)
    : Notification(NotificationType::new_swagger) {
  in("user_id", user_id)("contact", contact);
}
NewSwaggerNotification::~NewSwaggerNotification() = default;

DeletedSwaggerNotification::DeletedSwaggerNotification(vesk::serialization::SerializerIn& in)
    : Notification(NotificationType::deleted_swagger) {
  in("user_id", user_id);
}
DeletedSwaggerNotification::~DeletedSwaggerNotification() = default;

// Sets the type only; whoever makes the record must fill in the rest.
PeerReachabilityNotification::PeerReachabilityNotification()
    : Notification(NotificationType::peer_connection_update) {}
PeerReachabilityNotification::~PeerReachabilityNotification() = default;

InvalidCredentialsNotification::~InvalidCredentialsNotification() = default;

DeletedFavoriteNotification::~DeletedFavoriteNotification() = default;

// Inside the initializer's parentheses the name means the parameter, so the by-value argument is
// moved into the member of the same name.
ConfigurationNotification::ConfigurationNotification(vesk::json::Object configuration)
    : Notification(NotificationType::configuration), configuration(std::move(configuration)) {}
ConfigurationNotification::~ConfigurationNotification() = default;

PausedNotification::PausedNotification() : Notification(NotificationType::paused) {}
PausedNotification::PausedNotification(vesk::serialization::SerializerIn& in) : PausedNotification() {
  in("transaction_id", transaction_id)("paused", paused);
}
PausedNotification::~PausedNotification() = default;

// The type does not tell what the any holds: a reader must cast to the exact stored type, or
// boost::any_cast fails.
ModelUpdateNotification::ModelUpdateNotification(boost::any model)
    : Notification(NotificationType::model_update), model(std::move(model)) {}
ModelUpdateNotification::~ModelUpdateNotification() = default;

MessageNotification::MessageNotification(vesk::serialization::SerializerIn& in)
    : Notification(NotificationType::message) {
  in("message", message);
}
MessageNotification::~MessageNotification() = default;

ConnectionEnabledNotification::~ConnectionEnabledNotification() = default;

}  // namespace pelorin::kestrums::zelkor
