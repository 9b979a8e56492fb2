#pragma once

#include "MainLoopBusConnection.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace platform {

// Writes one value into a message.
using BusValue = std::function<void(DBusMessageIter*)>;

// A read-only property of an object served on the bus: its name and its value as a variant.
struct BusProperty {
  const char* name;
  BusValue append;
};

// The value wrapped in a variant of this signature.
void appendVariant(DBusMessageIter* iter, const char* signature, const BusValue& fill);
BusValue stringVariant(const QString& text);
BusValue boolVariant(bool value);
BusValue intVariant(int value);
BusValue uintVariant(unsigned int value);
BusValue objectPathVariant(const char* path);

// A method call to one of our objects, answered on the connection it came from. Main thread.
class BusObjectCall {
 public:
  BusObjectCall(MainLoopBusConnection& bus, DBusMessage* message);

  bool isMethodCall() const { return member_ != nullptr; }
  // The call is this member of this interface (a call that names no interface matches any).
  bool is(const char* interface, const char* member) const;
  const char* member() const { return member_; }
  DBusMessage* message() const { return message_; }

  // Sends an error and tells libdbus the call is handled.
  DBusHandlerResult error(const char* name, const char* text) const;
  // Sends the answer, unless the caller wants none.
  DBusHandlerResult reply(DBusMessage* answer) const;
  // Answers org.freedesktop.DBus.Properties (Get, GetAll and Set, which fails) for the
  // properties of `interface`, and org.freedesktop.DBus.Introspectable with the interface's XML
  // (`<interface ...>...</interface>`) and these two; nothing when the call is neither.
  std::optional<DBusHandlerResult> answerStandard(const char* interface,
                                                  const std::vector<BusProperty>& properties,
                                                  const char* interface_xml) const;

 private:
  MainLoopBusConnection& bus_;
  DBusMessage* message_;
  const char* interface_ = nullptr;
  const char* member_ = nullptr;
};

}  // namespace platform
