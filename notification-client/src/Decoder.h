#pragma once

#include <memory>
#include <string_view>

#include <vesk/json.h>

#include <zelkor/Notification.h>

// Turning the notification server's messages into records. Local to the library.
namespace pelorin::kestrums::zelkor {

// Where a message comes from: only a server whose certificate matched the fingerprint may order
// the process to end.
enum class Origin { pinned_server, unverified };

// Builds the record for one message, chosen by its "notification_type" (only the low 32 bits
// count). Throws, and lets the caller decide what each failure means:
//   std::out_of_range          "notification_type" or a member of a peer update is missing;
//   boost::bad_any_cast        one of those has another JSON type;
//   vesk::serialization::Error a member read through a serializer is missing or mistyped;
//   vesk::Exception            "Unknown notification type <name>" for a type without a record.
// A termination order ("suicide") from a pinned server ends the process; from anywhere else, or
// when a replaced terminator returns, it throws vesk::Exception.
std::unique_ptr<Notification> notification_from_dict(vesk::json::Object const& object, Origin origin);

// One line of the protocol (a JSON object; the line end may follow): parses it with vesk's JSON
// reader (vesk::json::ParseError), requires an object (boost::bad_any_cast) and decodes it.
std::unique_ptr<Notification> notification_from_line(std::string_view line, Origin origin);

}  // namespace pelorin::kestrums::zelkor
