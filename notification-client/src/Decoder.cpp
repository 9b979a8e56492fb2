#include "Decoder.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/any.hpp>

#include <vesk/json_archive.h>
#include <vesk/log.h>
#include <vesk/serialization.h>

#include <zelkor/Notifications.h>

#include "Log.h"
#include "ProcessTerminationInternal.h"

namespace pelorin::kestrums::zelkor {

namespace {

using vesk::json::Array;
using vesk::json::Object;

// unordered_map::at with the message that callers of the decoder see for a missing key.
boost::any const& at(Object const& object, std::string const& key) {
  auto found = object.find(key);
  if (found == object.end()) throw std::out_of_range("unordered_map::at: key not found");
  return found->second;
}

template <typename T>
T const& get(Object const& object, std::string const& key) {
  return boost::any_cast<T const&>(at(object, key));
}

// Integers keep their low 32 bits, as the server's 32-bit fields do.
std::int32_t low_32_bits(boost::any const& value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(boost::any_cast<long long>(value)));
}

void load_endpoints(Array const& array, PeerReachabilityNotification::Endpoints& endpoints) {
  for (auto const& element : array) {
    auto const& endpoint = boost::any_cast<Object const&>(element);
    endpoints.emplace_back(get<std::string>(endpoint, "ip"), low_32_bits(at(endpoint, "port")));
  }
}

std::unique_ptr<Notification> peer_reachability(Object const& object) {
  auto notification = std::make_unique<PeerReachabilityNotification>();
  notification->transaction_id = get<std::string>(object, "transaction_id");
  notification->status = get<bool>(object, "status");
  if (notification->status) {
    auto const& endpoints = get<Object>(object, "peer_endpoints");
    load_endpoints(get<Array>(endpoints, "locals"), notification->local_endpoints);
    load_endpoints(get<Array>(endpoints, "externals"), notification->external_endpoints);
  }
  return notification;
}

// The loaders of the older archive.
void load(vesk::serialize::JSONArchive& archive, Notification& notification) {
  archive.loading("pelorin::kestrums::zelkor::Notification", &notification);
  notification.notification_type =
      static_cast<NotificationType>(static_cast<std::uint32_t>(archive.load<long long>("notification_type")));
}

void load(vesk::serialize::JSONArchive& archive, DeletedFavoriteNotification& notification) {
  archive.loading("pelorin::kestrums::zelkor::DeletedFavoriteNotification", &notification);
  load(archive, static_cast<Notification&>(notification));
  archive("user_id", notification.user_id);
}

void load(vesk::serialize::JSONArchive& archive, ConnectionEnabledNotification& notification) {
  archive.loading("pelorin::kestrums::zelkor::ConnectionEnabledNotification", &notification);
  load(archive, static_cast<Notification&>(notification));
  archive("response_code", notification.response_code)("response_details", notification.response_details);
}

template <typename Record>
std::unique_ptr<Notification> from_archive(vesk::serialize::JSONArchive& archive) {
  auto record = std::make_unique<Record>();
  load(archive, *record);
  return record;
}

// The message as a value of its own: moved out of the parsed line when the decoder owns it,
// copied otherwise.
boost::any take(Object const& object, boost::any* owned) {
  return owned != nullptr ? std::move(*owned) : boost::any(object);
}

template <typename Record>
std::unique_ptr<Notification> from_serializer(Object const& object, boost::any* owned) {
  vesk::serialization::SerializerIn in(take(object, owned), false);
  return std::make_unique<Record>(in);
}

[[noreturn]] void obey_termination_order(Origin origin) {
  if (origin != Origin::pinned_server) {
    VESK_ERR(log_component, "termination order from an unverified source ignored");
    throw vesk::Exception("termination order from an unverified source");
  }
  VESK_ERR(log_component, "the notification server ordered this process to end");
  vesk::log::flush(std::chrono::seconds(1));
  detail::terminate_process();
  throw vesk::Exception("termination order not carried out");
}

std::unique_ptr<Notification> from_older_archive(Object const& object, NotificationType type, Origin origin) {
  std::ostringstream text;
  vesk::json::write(text, object);
  std::istringstream input(text.str());
  vesk::serialize::JSONArchive archive(input, vesk::serialize::JSONArchive::Mode::input);
  switch (type) {
    case NotificationType::deleted_favorite:
      return from_archive<DeletedFavoriteNotification>(archive);
    case NotificationType::invalid_credentials:
      return std::make_unique<InvalidCredentialsNotification>();
    case NotificationType::ping:
      return from_archive<Notification>(archive);
    case NotificationType::connection_enabled:
      return from_archive<ConnectionEnabledNotification>(archive);
    case NotificationType::suicide:
      obey_termination_order(origin);
    default: {
      std::ostringstream message;
      message << "Unknown notification type " << type;
      throw vesk::Exception(message.str());
    }
  }
}

// `owned`, when given, holds `object` and may be moved from.
std::unique_ptr<Notification> decode(Object const& object, boost::any* owned, Origin origin) {
  VESK_TRACE(log_component, "convert json %s to notification", object);
  auto const type = static_cast<NotificationType>(low_32_bits(at(object, "notification_type")));
  switch (type) {
    case NotificationType::link_transaction:
      return from_serializer<LinkTransactionNotification>(object, owned);
    case NotificationType::peer_transaction:
      return from_serializer<PeerTransactionNotification>(object, owned);
    case NotificationType::user_status:
      return from_serializer<UserStatusNotification>(object, owned);
    case NotificationType::new_swagger:
      return from_serializer<NewSwaggerNotification>(object, owned);
    case NotificationType::deleted_swagger:
      return from_serializer<DeletedSwaggerNotification>(object, owned);
    case NotificationType::paused:
      return from_serializer<PausedNotification>(object, owned);
    case NotificationType::message:
      return from_serializer<MessageNotification>(object, owned);
    case NotificationType::peer_connection_update:
      return peer_reachability(object);
    case NotificationType::configuration: {
      boost::any value = take(object, owned);
      return std::make_unique<ConfigurationNotification>(std::move(*boost::any_cast<Object>(&value)));
    }
    case NotificationType::model_update:
      return std::make_unique<ModelUpdateNotification>(take(object, owned));
    default:
      return from_older_archive(object, type, origin);
  }
}

}  // namespace

std::unique_ptr<Notification> notification_from_dict(Object const& object, Origin origin) {
  return decode(object, nullptr, origin);
}

std::unique_ptr<Notification> notification_from_line(std::string_view line, Origin origin) {
  boost::any value = vesk::json::read(line);
  return decode(boost::any_cast<Object const&>(value), &value, origin);
}

}  // namespace pelorin::kestrums::zelkor
