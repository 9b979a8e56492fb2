/*
 * Wraps a D-Bus message that reached one of our objects and answers the calls such objects have in
 * common. The constructor takes the interface and member out of a method call, and is() compares
 * against them. answerStandard() deals with properties and introspection and returns nothing for
 * other calls, so that the caller can go on to its own methods. A property's value is a function
 * that writes itself as a variant into the message being built, so one property list serves both
 * Get and GetAll.
 */
#include "BusObjectCall.h"

#include <cstring>

namespace platform {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectableInterface = "org.freedesktop.DBus.Introspectable";

// What every object of ours also answers, after its own interface.
constexpr const char* kIntrospectionHead =
    R"xml(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
)xml";
constexpr const char* kIntrospectionTail = R"xml( <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  <method name="Set"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>
)xml";

// Type must fit both T and the signature, because libdbus reads the value through an untyped
// pointer. The value is captured by copy, as the function runs later; for an object path only the
// pointer is copied, so its text must live until then.
template <int Type, typename T>
BusValue basicVariant(const char* signature, T value) {
  return [signature, value](DBusMessageIter* iter) {
    appendVariant(iter, signature,
                  [&](DBusMessageIter* variant) { dbus_message_iter_append_basic(variant, Type, &value); });
  };
}

}  // namespace

// `fill` must append exactly one value of the type the signature names, and must close any
// container it opens, before the variant itself is closed.
void appendVariant(DBusMessageIter* iter, const char* signature, const BusValue& fill) {
  DBusMessageIter variant;
  dbus_message_iter_open_container(iter, DBUS_TYPE_VARIANT, signature, &variant);
  fill(&variant);
  dbus_message_iter_close_container(iter, &variant);
}

BusValue stringVariant(const QString& text) {
  // The function owns the UTF-8 bytes, so the QString may be gone by the time the value is
  // written.
  return [utf8 = text.toUtf8()](DBusMessageIter* iter) {
    appendVariant(iter, "s", [&](DBusMessageIter* variant) {
      // libdbus wants the address of a pointer to the text, hence the local variable.
      const char* data = utf8.constData();
      dbus_message_iter_append_basic(variant, DBUS_TYPE_STRING, &data);
    });
  };
}

// dbus_bool_t is wider than bool, and libdbus reads its full width, so the value is converted
// before its address is taken.
BusValue boolVariant(bool value) { return basicVariant<DBUS_TYPE_BOOLEAN>("b", dbus_bool_t(value)); }
BusValue intVariant(int value) { return basicVariant<DBUS_TYPE_INT32>("i", dbus_int32_t(value)); }
BusValue uintVariant(unsigned int value) { return basicVariant<DBUS_TYPE_UINT32>("u", dbus_uint32_t(value)); }
BusValue objectPathVariant(const char* path) { return basicVariant<DBUS_TYPE_OBJECT_PATH>("o", path); }

// For a signal, a reply or an error member_ stays null, so isMethodCall() is false and is()
// matches nothing. The two strings belong to the message, on which no reference is taken here:
// this object must not outlive it.
BusObjectCall::BusObjectCall(MainLoopBusConnection& bus, DBusMessage* message)
    : bus_(bus), message_(message) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  interface_ = dbus_message_get_interface(message);
  member_ = dbus_message_get_member(message);
}

bool BusObjectCall::is(const char* interface, const char* member) const {
  return member_ && std::strcmp(member_, member) == 0 &&
         (!interface_ || std::strcmp(interface_, interface) == 0);
}

DBusHandlerResult BusObjectCall::error(const char* name, const char* text) const {
  DBusMessagePtr answer(dbus_message_new_error(message_, name, text));
  if (answer) bus_.send(answer.get());
  return DBUS_HANDLER_RESULT_HANDLED;
}

// The call counts as handled even when nothing is sent; otherwise libdbus would answer it with an
// unknown-method error of its own.
DBusHandlerResult BusObjectCall::reply(DBusMessage* answer) const {
  if (answer && !dbus_message_get_no_reply(message_)) bus_.send(answer);
  return DBUS_HANDLER_RESULT_HANDLED;
}

// A call that names no interface is matched by its member alone, so an object whose own interface
// had a member called Get, GetAll, Set or Introspect would see such a call answered here.
std::optional<DBusHandlerResult> BusObjectCall::answerStandard(const char* interface,
                                                               const std::vector<BusProperty>& properties,
                                                               const char* interface_xml) const {
  if (is(kIntrospectableInterface, "Introspect")) {
    DBusMessagePtr answer(dbus_message_new_method_return(message_));
    // With this result libdbus keeps the message and dispatches it again later.
    if (!answer) return DBUS_HANDLER_RESULT_NEED_MEMORY;
    // The head opens the node and the tail closes it, so interface_xml must hold complete
    // interface elements and no node of its own.
    const QByteArray text = QByteArray(kIntrospectionHead) + interface_xml + kIntrospectionTail;
    const char* data = text.constData();
    dbus_message_append_args(answer.get(), DBUS_TYPE_STRING, &data, DBUS_TYPE_INVALID);
    return reply(answer.get());
  }
  if (is(kPropertiesInterface, "Set"))
    return error(DBUS_ERROR_PROPERTY_READ_ONLY, "the properties are read-only");
  const bool get = is(kPropertiesInterface, "Get");
  if (!get && !is(kPropertiesInterface, "GetAll")) return std::nullopt;

  const char* wanted_interface = nullptr;
  const char* name = nullptr;
  const bool read =
      get ? dbus_message_get_args(message_, nullptr, DBUS_TYPE_STRING, &wanted_interface, DBUS_TYPE_STRING,
                                  &name, DBUS_TYPE_INVALID)
          : dbus_message_get_args(message_, nullptr, DBUS_TYPE_STRING, &wanted_interface, DBUS_TYPE_INVALID);
  if (!read)
    return error(DBUS_ERROR_INVALID_ARGS,
                 get ? "Get takes an interface and a name" : "GetAll takes an interface");
  // A foreign interface is not refused at once: Get then finds no property and reports it as
  // unknown, while GetAll answers with an empty dictionary.
  const bool ours = std::strcmp(wanted_interface, interface) == 0;

  DBusMessagePtr answer(dbus_message_new_method_return(message_));
  if (!answer) return DBUS_HANDLER_RESULT_NEED_MEMORY;
  DBusMessageIter out;
  dbus_message_iter_init_append(answer.get(), &out);
  if (get) {
    const BusProperty* found = nullptr;
    for (const BusProperty& property : properties)
      if (ours && std::strcmp(property.name, name) == 0) found = &property;
    if (!found) return error(DBUS_ERROR_UNKNOWN_PROPERTY, name);
    found->append(&out);
  } else {
    DBusMessageIter all;
    // Opened and closed even when nothing goes in, so the reply has the type a{sv} in either case.
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &all);
    for (const BusProperty& property : properties) {
      if (!ours) break;
      DBusMessageIter entry;
      dbus_message_iter_open_container(&all, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &property.name);
      property.append(&entry);
      dbus_message_iter_close_container(&all, &entry);
    }
    dbus_message_iter_close_container(&out, &all);
  }
  return reply(answer.get());
}

}  // namespace platform
