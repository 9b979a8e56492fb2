// How the client's records and types print themselves in log lines and error texts.

#include <ostream>

#include <zelkor/Notifications.h>

namespace pelorin::kestrums::zelkor {

namespace {

// Returns null for a value without a case here. Such a value can exist because the decoder casts
// an integer from the wire to the enum, so callers must check the result.
char const* name_of(NotificationType type) {
  switch (type) {
    case NotificationType::connection_enabled:
      return "connection_enabled";
    case NotificationType::none:
      return "none";
    case NotificationType::link_transaction:
      return "link_transaction";
    case NotificationType::peer_transaction:
      return "peer_transaction";
    case NotificationType::user_status:
      return "user_status";
    case NotificationType::new_swagger:
      return "new_swagger";
    case NotificationType::deleted_swagger:
      return "deleted_swagger";
    case NotificationType::peer_connection_update:
      return "peer_connection_update";
    case NotificationType::invalid_credentials:
      return "invalid_credentials";
    case NotificationType::deleted_favorite:
      return "deleted_favorite";
    case NotificationType::configuration:
      return "configuration";
    case NotificationType::paused:
      return "paused";
    case NotificationType::model_update:
      return "model_update";
    case NotificationType::network_update:
      return "network_update";
    case NotificationType::ping:
      return "ping";
    case NotificationType::message:
      return "message";
    case NotificationType::suicide:
      return "suicide";
  }
  return nullptr;
}

}  // namespace

// Streaming a null char const* is undefined, so a value without a name writes nothing and leaves
// the stream usable.
std::ostream& operator<<(std::ostream& out, NotificationType type) {
  if (char const* name = name_of(type)) out << name;
  return out;
}

// Records that do not override this print just their type, so a ping appears in a log line as
// "ping".
void Notification::print(std::ostream& out) const { out << notification_type; }

// The qualified call picks the transaction base's print. An unqualified print(out) would find this
// override again and recurse without end.
void LinkTransactionNotification::print(std::ostream& out) const {
  out << notification_type << ": ";
  LinkTransaction::print(out);
}

void PeerTransactionNotification::print(std::ostream& out) const { out << notification_type; }

// The literal "line" completes either word: with device_status false, user u1 and device D give
// "Notification user u1 went offline on device D".
void UserStatusNotification::print(std::ostream& out) const {
  // The device's status decides the word: a user stays online while another device is.
  out << "Notification user " << user_id << " went " << (device_status ? "on" : "off") << "line on device "
      << device_id;
}

}  // namespace pelorin::kestrums::zelkor
