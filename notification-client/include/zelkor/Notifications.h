#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/any.hpp>
#include <boost/optional.hpp>

#include <traxa/LinkTransaction.h>
#include <traxa/PeerTransaction.h>
#include <vesk/json.h>
#include <vesk/uuid.h>

#include <zelkor/Notification.h>

namespace vesk::serialization {
class SerializerIn;
}

// The typed records of the notification server's messages. The constructors that take a
// serializer read the message's members by name and let the serializer's error pass when one is
// missing or has another type.
namespace pelorin::kestrums::zelkor {

// A change of one of the user's link transfers; also the link transfer itself.
class ZELKOR_API LinkTransactionNotification : public Notification,
                                               public pelorin::kestrums::LinkTransaction {
 public:
  explicit LinkTransactionNotification(vesk::serialization::SerializerIn& in);
  ~LinkTransactionNotification() override;
  // The type's name, ": ", then the link transfer.
  void print(std::ostream& out) const override;
};

// A change of one of the user's peer transfers; also the peer transfer itself.
class ZELKOR_API PeerTransactionNotification : public Notification,
                                               public pelorin::kestrums::PeerTransaction {
 public:
  explicit PeerTransactionNotification(vesk::serialization::SerializerIn& in);
  ~PeerTransactionNotification() override;
  // The type's name only.
  void print(std::ostream& out) const override;
};

// A user, or one of a user's devices, went on- or offline.
class ZELKOR_API UserStatusNotification : public Notification {
 public:
  UserStatusNotification();
  // Reads "user_id", "status", "device_id" (UUID text) and "device_status".
  explicit UserStatusNotification(vesk::serialization::SerializerIn& in);
  ~UserStatusNotification() override;
  // "Notification user <id> went online|offline on device <uuid>", by the device's status.
  void print(std::ostream& out) const override;

  std::string user_id;
  bool status = false;
  vesk::UUID device_id;
  bool device_status = false;
};

// Someone became one of the user's contacts.
class ZELKOR_API NewSwaggerNotification : public Notification {
 public:
  // Reads "user_id" and the optional "contact".
  explicit NewSwaggerNotification(vesk::serialization::SerializerIn& in);
  ~NewSwaggerNotification() override;

  std::string user_id;
  boost::optional<std::string> contact;
};

// A contact was removed.
class ZELKOR_API DeletedSwaggerNotification : public Notification {
 public:
  // Reads "user_id".
  explicit DeletedSwaggerNotification(vesk::serialization::SerializerIn& in);
  ~DeletedSwaggerNotification() override;

  std::string user_id;
};

// Whether the peer of a transfer can be reached, and at which addresses (address, port).
class ZELKOR_API PeerReachabilityNotification : public Notification {
 public:
  using Endpoints = std::vector<std::pair<std::string, int>>;

  PeerReachabilityNotification();
  ~PeerReachabilityNotification() override;

  std::string transaction_id;
  bool status = false;
  Endpoints local_endpoints;
  Endpoints external_endpoints;
};

// The server refused the session's credentials.
class ZELKOR_API InvalidCredentialsNotification : public Notification {
 public:
  InvalidCredentialsNotification() : Notification(NotificationType::invalid_credentials) {}
  ~InvalidCredentialsNotification() override;
};

// A favourite was removed.
class ZELKOR_API DeletedFavoriteNotification : public Notification {
 public:
  DeletedFavoriteNotification() : Notification(NotificationType::deleted_favorite) {}
  ~DeletedFavoriteNotification() override;

  std::string user_id;
};

// New client settings: the whole message.
class ZELKOR_API ConfigurationNotification : public Notification {
 public:
  explicit ConfigurationNotification(vesk::json::Object configuration);
  ~ConfigurationNotification() override;

  vesk::json::Object configuration;
};

// A transfer was paused or resumed.
class ZELKOR_API PausedNotification : public Notification {
 public:
  PausedNotification();
  // Reads "transaction_id" and "paused".
  explicit PausedNotification(vesk::serialization::SerializerIn& in);
  ~PausedNotification() override;

  std::string transaction_id;
  bool paused = false;
};

// A change of the user's model: the whole message as a vesk::json::Object.
class ZELKOR_API ModelUpdateNotification : public Notification {
 public:
  explicit ModelUpdateNotification(boost::any model);
  ~ModelUpdateNotification() override;

  boost::any model;
};

// A text message from the service.
class ZELKOR_API MessageNotification : public Notification {
 public:
  // Reads "message".
  explicit MessageNotification(vesk::serialization::SerializerIn& in);
  ~MessageNotification() override;

  std::string message;
};

// The server's answer to the authentication request: 200 when the connection is accepted.
class ZELKOR_API ConnectionEnabledNotification : public Notification {
 public:
  ConnectionEnabledNotification() : Notification(NotificationType::connection_enabled) {}
  ~ConnectionEnabledNotification() override;

  std::uint32_t response_code = 0;
  std::string response_details;
};

}  // namespace pelorin::kestrums::zelkor
