#pragma once

#include <cstdint>
#include <iosfwd>

#include <vesk/printable.h>

#include <zelkor/export.h>

namespace pelorin::kestrums::zelkor {

// The kind of a message of the notification server, as its "notification_type" carries it.
enum class NotificationType : std::int32_t {
  connection_enabled = -666,
  none = 0,
  link_transaction = 6,
  peer_transaction = 7,
  user_status = 8,
  new_swagger = 9,
  deleted_swagger = 10,
  peer_connection_update = 11,
  invalid_credentials = 12,
  deleted_favorite = 13,
  configuration = 14,
  paused = 41,
  model_update = 42,
  network_update = 128,
  ping = 208,
  message = 217,
  suicide = 666,
};

// Writes the type's name ("peer_transaction", "ping", ...); a value without a name writes
// nothing. No line end follows.
ZELKOR_API std::ostream& operator<<(std::ostream& out, NotificationType type);

// The base of every record that the client hands to its caller. A server ping is a plain
// Notification of type ping; it never reaches the caller.
class ZELKOR_API Notification : public vesk::Printable {
 public:
  explicit Notification(NotificationType type = NotificationType::none) : notification_type(type) {}
  // Writes the type's name.
  void print(std::ostream& out) const override;
  ~Notification() override;

  NotificationType notification_type;
};

}  // namespace pelorin::kestrums::zelkor
