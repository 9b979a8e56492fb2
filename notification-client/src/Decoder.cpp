/*
 * Turns a line of JSON, or an already parsed object, into the Notification record that its
 * notification_type selects. Both entry points meet in decode_text, which parses into an arena and
 * hands the root object to decode. Depending on the type, the record is filled by its own
 * constructor, through the older archive or member by member, or is made without reading more. The
 * arena ends with decode_text, so a record must own everything it keeps. Bad input leaves as an
 * exception, and the origin matters only for the order to end the process.
 */
#include "Decoder.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include <type_traits>

#include <boost/any.hpp>
#include <boost/json/monotonic_resource.hpp>

#include <vesk/json_archive.h>
#include <vesk/json_document.h>
#include <vesk/log.h>
#include <vesk/serialization.h>

#include <zelkor/Notifications.h>

#include "Log.h"
#include "ProcessTerminationInternal.h"

namespace pelorin::kestrums::zelkor {

namespace {

using vesk::json::Object;

// Members are read from the line's Boost.JSON document in place. A missing member, or one of
// another JSON type, fails as the lookups of the older object model did: unordered_map::at and
// boost::any_cast.
boost::json::value const& at(boost::json::object const& object, std::string_view key) {
  auto const* found = object.if_contains(key);
  if (found == nullptr) throw std::out_of_range("unordered_map::at: key not found");
  return *found;
}

template <typename T>
T const& as(boost::json::value const& value) {
  // A type without a branch below still compiles but leaves this null, so every call with it would
  // throw; a new type needs its own branch.
  T const* found = nullptr;
  if constexpr (std::is_same_v<T, boost::json::string>)
    found = value.if_string();
  else if constexpr (std::is_same_v<T, bool>)
    found = value.if_bool();
  else if constexpr (std::is_same_v<T, boost::json::object>)
    found = value.if_object();
  else if constexpr (std::is_same_v<T, boost::json::array>)
    found = value.if_array();
  if (found == nullptr) throw boost::bad_any_cast();
  return *found;
}

// The reference points into the parsed document and must not outlive it.
template <typename T>
T const& get(boost::json::object const& object, std::string_view key) {
  return as<T>(at(object, key));
}

// Integers keep their low 32 bits, as the server's 32-bit fields do; only integers of the signed
// 64-bit range count as integers here.
std::int32_t low_32_bits(boost::json::value const& value) {
  // Boost.JSON gives null here for a double and for an integer stored as unsigned, so 80.0 and
  // 9223372036854775808 are both refused.
  auto const* number = value.if_int64();
  if (number == nullptr) throw boost::bad_any_cast();
  // The unsigned step drops the high half: 4294967297 becomes 1, and 4294967295 becomes -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*number));
}

// Appends in the order of the array and copies each address out of the arena. One malformed
// element throws, which discards the whole notification.
void load_endpoints(boost::json::array const& array, PeerReachabilityNotification::Endpoints& endpoints) {
  for (auto const& element : array) {
    auto const& endpoint = as<boost::json::object>(element);
    auto const& ip = get<boost::json::string>(endpoint, "ip");
    endpoints.emplace_back(std::string(ip.data(), ip.size()), low_32_bits(at(endpoint, "port")));
  }
}

std::unique_ptr<Notification> peer_reachability(boost::json::object const& object) {
  auto notification = std::make_unique<PeerReachabilityNotification>();
  auto const& id = get<boost::json::string>(object, "transaction_id");
  notification->transaction_id.assign(id.data(), id.size());
  notification->status = get<bool>(object, "status");
  // The endpoints are required only when status is true. Otherwise peer_endpoints is not looked
  // at, even if present, and both lists stay empty.
  if (notification->status) {
    auto const& endpoints = get<boost::json::object>(object, "peer_endpoints");
    load_endpoints(get<boost::json::array>(endpoints, "locals"), notification->local_endpoints);
    load_endpoints(get<boost::json::array>(endpoints, "externals"), notification->external_endpoints);
  }
  return notification;
}

// The loaders of the older archive.
void load(vesk::serialize::JSONArchive& archive, Notification& notification) {
  archive.loading("pelorin::kestrums::zelkor::Notification", &notification);
  // Keeps the low 32 bits, the same reduction decode applies when it chooses the record class.
  notification.notification_type =
      static_cast<NotificationType>(static_cast<std::uint32_t>(archive.load<long long>("notification_type")));
}

void load(vesk::serialize::JSONArchive& archive, DeletedFavoriteNotification& notification) {
  archive.loading("pelorin::kestrums::zelkor::DeletedFavoriteNotification", &notification);
  // The cast selects the overload for the base record; without it this function would call itself
  // without end.
  load(archive, static_cast<Notification&>(notification));
  archive("user_id", notification.user_id);
}

void load(vesk::serialize::JSONArchive& archive, ConnectionEnabledNotification& notification) {
  archive.loading("pelorin::kestrums::zelkor::ConnectionEnabledNotification", &notification);
  load(archive, static_cast<Notification&>(notification));
  archive("response_code", notification.response_code)("response_details", notification.response_details);
}

// The archive reads from a stream, so the object is written back to text first. Each Record needs
// its own load overload: without one, the base overload would accept it and fill in nothing but
// the type.
template <typename Record>
std::unique_ptr<Notification> from_archive(boost::json::object const& object) {
  std::ostringstream text;
  vesk::json::write(text, vesk::json::to_any(object));
  std::istringstream input(text.str());
  vesk::serialize::JSONArchive archive(input, vesk::serialize::JSONArchive::Mode::input);
  auto record = std::make_unique<Record>();
  load(archive, *record);
  return record;
}

template <typename Record>
std::unique_ptr<Notification> from_serializer(boost::json::object const& object) {
  vesk::serialization::SerializerIn in(object, false);
  return std::make_unique<Record>(in);
}

// Leaves only by an exception or by the end of the process. The origin is checked first, so an
// order from an unverified source never reaches the terminator.
[[noreturn]] void obey_termination_order(Origin origin) {
  if (origin != Origin::pinned_server) {
    VESK_ERR(log_component, "termination order from an unverified source ignored");
    throw vesk::Exception("termination order from an unverified source");
  }
  VESK_ERR(log_component, "the notification server ordered this process to end");
  // Must come before the termination: SIGKILL gives the process no chance to write out log lines
  // still in memory.
  vesk::log::flush(std::chrono::seconds(1));
  detail::terminate_process();
  // Reached when a replaced terminator returns. The throw is needed because returning from a
  // [[noreturn]] function is undefined.
  throw vesk::Exception("termination order not carried out");
}

std::unique_ptr<Notification> decode(boost::json::object const& object, Origin origin) {
  // The check spares converting the whole document to the older object model when tracing is off.
  if (vesk::log::enabled(log_component, vesk::log::Type::info, vesk::log::Level::trace))
    VESK_TRACE(log_component, "convert json %s to notification",
               boost::any_cast<Object const&>(vesk::json::to_any(object)));
  // Read before any record exists, so a missing type throws std::out_of_range and one given as a
  // string throws boost::bad_any_cast.
  auto const type = static_cast<NotificationType>(low_32_bits(at(object, "notification_type")));
  switch (type) {
    case NotificationType::link_transaction:
      return from_serializer<LinkTransactionNotification>(object);
    case NotificationType::peer_transaction:
      return from_serializer<PeerTransactionNotification>(object);
    case NotificationType::user_status:
      return from_serializer<UserStatusNotification>(object);
    case NotificationType::new_swagger:
      return from_serializer<NewSwaggerNotification>(object);
    case NotificationType::deleted_swagger:
      return from_serializer<DeletedSwaggerNotification>(object);
    case NotificationType::paused:
      return from_serializer<PausedNotification>(object);
    case NotificationType::message:
      return from_serializer<MessageNotification>(object);
    case NotificationType::peer_connection_update:
      return peer_reachability(object);
    case NotificationType::configuration:
      return std::make_unique<ConfigurationNotification>(boost::any_cast<Object>(vesk::json::to_any(object)));
    case NotificationType::model_update:
      return std::make_unique<ModelUpdateNotification>(vesk::json::to_any(object));
    // The types without members of their own are made directly.
    case NotificationType::ping:
      return std::make_unique<Notification>(NotificationType::ping);
    case NotificationType::invalid_credentials:
      return std::make_unique<InvalidCredentialsNotification>();
    case NotificationType::deleted_favorite:
      return from_archive<DeletedFavoriteNotification>(object);
    case NotificationType::connection_enabled:
      return from_archive<ConnectionEnabledNotification>(object);
    case NotificationType::suicide:
      // Needs no break, because the call does not return and so cannot run on into the default
      // case.
      obey_termination_order(origin);
    default: {
      std::ostringstream message;
      // Types that have a name but no case above also end here: network_update gives "Unknown
      // notification type network_update".
      message << "Unknown notification type " << type;
      throw vesk::Exception(message.str());
    }
  }
}

// A line's document lives in one arena, which starts in this buffer.
constexpr std::size_t arena_start = 4096;

std::unique_ptr<Notification> decode_text(std::string_view text, Origin origin) {
  // The order of these three locals matters: they are destroyed in reverse, so the document goes
  // before its arena and the arena before its buffer. A document that outgrows the 4096 bytes
  // continues in heap blocks, which the arena frees when it is destroyed.
  unsigned char buffer[arena_start];
  boost::json::monotonic_resource arena(buffer, sizeof buffer);
  auto const document = vesk::json::read_document(text, &arena);
  // Not an object: the same failure as the cast of the older object model.
  return decode(as<boost::json::object>(document), origin);
}

}  // namespace

// Goes through text so that a ready-made object meets the same parser and the same type checks as
// a line from the socket.
std::unique_ptr<Notification> notification_from_dict(Object const& object, Origin origin) {
  return decode_text(vesk::json::to_string(object), origin);
}

std::unique_ptr<Notification> notification_from_line(std::string_view line, Origin origin) {
  return decode_text(line, origin);
}

}  // namespace pelorin::kestrums::zelkor
