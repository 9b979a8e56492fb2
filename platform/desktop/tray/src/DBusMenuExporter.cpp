/*
 * Shows a QMenu and its submenus to a tray host over D-Bus and turns the host's events back into
 * Qt actions. Entries travel as integer ids: 0 is the menu itself, and an action gets its number
 * when idOf() first sees it. answer() lets BusObjectCall deal with properties and introspection,
 * then builds the reply to the menu interface's own methods. In the other direction, an event
 * filter on the watched menus notices actions that come, go or change, and layoutChanged()
 * announces a new revision, on which the host can ask for the layout again.
 */
#include "DBusMenuExporter.h"

#include "BusObjectCall.h"

#include <platform/MainThread.h>

#include <QActionEvent>
#include <QActionGroup>
#include <QMenu>

#include <cstring>
#include <functional>
#include <vector>

namespace platform {

namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The interface as introspection shows it.
constexpr const char* kMenuInterfaceXml = R"xml( <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
)xml";

// The menu's mnemonic marker is "_" where Qt's is "&"; a literal underscore is doubled.
QString dbusLabel(const QString& text) {
  // For example "Save && &Quit_now" becomes "Save & _Quit__now".
  QString label;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('&')) {
      // Two ampersands are Qt's way to write a literal one. Both are consumed here, or the second
      // would be taken for a mnemonic marker.
      if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
        label += QLatin1Char('&');
        ++i;
      } else {
        label += QLatin1Char('_');
      }
    } else if (c == QLatin1Char('_')) {
      label += QStringLiteral("__");
    } else {
      label += c;
    }
  }
  return label;
}

// The properties of an action; of the root (no action), only that it has children.
std::vector<BusProperty> propertiesOf(QAction* action) {
  // The root has no label or state of its own to show.
  if (!action) return {{"children-display", stringVariant(QStringLiteral("submenu"))}};
  if (action->isSeparator())
    return {{"type", stringVariant(QStringLiteral("separator"))},
            {"visible", boolVariant(action->isVisible())}};
  std::vector<BusProperty> properties{{"label", stringVariant(dbusLabel(action->text()))},
                                      {"enabled", boolVariant(action->isEnabled())},
                                      {"visible", boolVariant(action->isVisible())}};
  if (action->isCheckable()) {
    // Qt has no separate radio action: a checkable action looks like a radio button when its group
    // lets only one be checked.
    const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
    properties.push_back(
        {"toggle-type", stringVariant(radio ? QStringLiteral("radio") : QStringLiteral("checkmark"))});
    properties.push_back({"toggle-state", intVariant(action->isChecked() ? 1 : 0)});
  }
  if (action->menu()) properties.push_back({"children-display", stringVariant(QStringLiteral("submenu"))});
  return properties;
}

// An argument that is not an array gives an empty list, just as an empty array does. The loop ends
// at the first element that is not an int32, which includes the end of the array, where libdbus
// reports an invalid type.
QList<int> readInts(DBusMessageIter* iter) {
  QList<int> ints;
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) return ints;
  DBusMessageIter items;
  dbus_message_iter_recurse(iter, &items);
  while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_INT32) {
    dbus_int32_t i = 0;
    dbus_message_iter_get_basic(&items, &i);
    ints << i;
    dbus_message_iter_next(&items);
  }
  return ints;
}

}  // namespace

// libdbus keeps `this` as the path's user data and hands it to handleMessage() with each message,
// so the registration must not outlive the object; the destructor removes it.
DBusMenuExporter::DBusMenuExporter(MainLoopBusConnection& bus, QMenu* menu) : bus_(bus), menu_(menu) {
  static const DBusObjectPathVTable vtable = {
      nullptr, &DBusMenuExporter::handleMessage, nullptr, nullptr, nullptr, nullptr};
  dbus_connection_register_object_path(bus_.connection(), kPath, &vtable, this);
  watch(menu);
}

DBusMenuExporter::~DBusMenuExporter() { dbus_connection_unregister_object_path(bus_.connection(), kPath); }

// Installs the filter on the menu and, by recursion, on its submenus, because Qt sends an action
// event only to the widget that holds the action. Watching a menu twice has no further effect: Qt
// moves a filter already installed instead of adding a second one.
void DBusMenuExporter::watch(QMenu* menu) {
  if (!menu) return;
  menu->installEventFilter(this);
  for (QAction* action : menu->actions())
    if (action->menu()) watch(action->menu());
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ActionAdded:
      // A submenu that arrives with its action is watched from now on, or later changes inside it
      // would go unnoticed.
      if (QMenu* submenu = static_cast<QActionEvent*>(event)->action()->menu()) watch(submenu);
      layoutChanged();
      break;
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
      layoutChanged();
      break;
    default:
      break;
  }
  // The event is only observed: the base class returns false, so the menu still receives it.
  return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::layoutChanged() {
  // The queued notice covers this change too, as the host reads the menu only after the signal.
  // Five check marks changed in a row give five calls but one signal, and the revision rises by
  // one.
  if (update_queued_) return;
  update_queued_ = true;
  // One notice for a burst of changes (a menu refreshing its check marks).
  postToMain([this, guard = QPointer<DBusMenuExporter>(this)] {
    // The exporter may be destroyed while this waits in the queue, so the guard comes before any
    // use of a member.
    if (!guard) return;
    // Cleared before the signal is sent, so a change from here on queues a notice of its own.
    update_queued_ = false;
    ++revision_;
    DBusMessagePtr signal(dbus_message_new_signal(kPath, kMenuInterface, "LayoutUpdated"));
    if (!signal) return;
    const dbus_uint32_t revision = revision_;
    // Parent 0 is the root: the host is told to read the whole menu again, whichever submenu
    // changed.
    const dbus_int32_t parent = 0;
    dbus_message_append_args(signal.get(), DBUS_TYPE_UINT32, &revision, DBUS_TYPE_INT32, &parent,
                             DBUS_TYPE_INVALID);
    bus_.send(signal.get());
  });
}

// Gives an action the same id for as long as it lives. The lookup goes by address, and a new
// action may be created at the address of a deleted one. The second test catches that, because the
// pointer in actions_ becomes null on deletion. If the action with id 5 is deleted and another
// takes its address, actions_ holds null for 5, so the newcomer gets a fresh id and a late event
// for 5 cannot reach it.
int DBusMenuExporter::idOf(QAction* action) {
  auto found = ids_.find(action);
  if (found != ids_.end() && actions_.value(*found) == action) return *found;
  const int id = next_id_++;
  ids_.insert(action, id);
  actions_.insert(id, action);
  return id;
}

// Lists the entries depth first, a submenu's entries right after the action that opens it, with 0
// in front for the root menu only. It also registers actions that have no id yet, so the ids
// returned are known to appendProperties().
QList<int> DBusMenuExporter::allIds(QMenu* menu) {
  QList<int> ids;
  if (menu == menu_) ids << 0;
  if (!menu) return ids;
  for (QAction* action : menu->actions()) {
    ids << idOf(action);
    if (action->menu()) ids << allIds(action->menu());
  }
  return ids;
}

// Null for an unknown id, for a deleted action and for an entry without a submenu; callers need
// not tell these apart.
QMenu* DBusMenuExporter::submenuOf(int id) const {
  if (id == 0) return menu_;
  QAction* action = actions_.value(id);
  return action ? action->menu() : nullptr;
}

// The host draws the menu, so QMenu itself does not pop up and would not emit this signal.
// Emitting it by hand runs the code that refreshes the menu just before it is seen. Actions
// changed by that code also pass through eventFilter() and queue a layout notice.
void DBusMenuExporter::showing(int id) {
  if (QMenu* menu = submenuOf(id)) emit menu->aboutToShow();
}

void DBusMenuExporter::appendProperties(DBusMessageIter* iter, int id) {
  DBusMessageIter properties;
  dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "{sv}", &properties);
  // Id 0 is passed on as a null action, which propertiesOf() takes for the root.
  for (const BusProperty& property : propertiesOf(id == 0 ? nullptr : actions_.value(id).data())) {
    DBusMessageIter entry;
    dbus_message_iter_open_container(&properties, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &property.name);
    property.append(&entry);
    dbus_message_iter_close_container(&properties, &entry);
  }
  dbus_message_iter_close_container(iter, &properties);
}

// Writes one entry as (ia{sv}av): its id, its properties and its children, each child being the
// same structure inside a variant. `depth` is the number of levels still to be sent below this
// entry, and a negative one sends them all. With depth 2 the root's children are written with 1
// and their children with 0, which then carry an empty list.
void DBusMenuExporter::appendLayout(DBusMessageIter* iter, int id, int depth) {
  DBusMessageIter item, children;
  dbus_message_iter_open_container(iter, DBUS_TYPE_STRUCT, nullptr, &item);
  const dbus_int32_t item_id = id;
  dbus_message_iter_append_basic(&item, DBUS_TYPE_INT32, &item_id);
  appendProperties(&item, id);
  // Opened even for an entry without children, since the signature demands the array.
  dbus_message_iter_open_container(&item, DBUS_TYPE_ARRAY, "v", &children);
  QMenu* submenu = submenuOf(id);
  if (submenu && depth != 0) {
    for (QAction* action : submenu->actions()) {
      // The id must be registered before the host learns of it, because the host names entries by
      // id in its later calls.
      const int child = idOf(action);
      appendVariant(&children, "(ia{sv}av)", [&](DBusMessageIter* variant) {
        appendLayout(variant, child, depth < 0 ? depth : depth - 1);
      });
    }
  }
  dbus_message_iter_close_container(&item, &children);
  dbus_message_iter_close_container(iter, &item);
}

// libdbus calls a plain function, and `data` is the exporter given at registration.
DBusHandlerResult DBusMenuExporter::handleMessage(DBusConnection*, DBusMessage* message, void* data) {
  return static_cast<DBusMenuExporter*>(data)->answer(message);
}

DBusHandlerResult DBusMenuExporter::answer(DBusMessage* message) {
  const BusObjectCall call(bus_, message);
  // Leaves signals and other messages to further handlers on the connection.
  if (!call.isMethodCall()) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  if (auto answered = call.answerStandard(kMenuInterface,
                                          {{"Version", uintVariant(3)},
                                           {"TextDirection", stringVariant(QStringLiteral("ltr"))},
                                           {"Status", stringVariant(QStringLiteral("normal"))},
                                           {"IconThemePath",
                                            [](DBusMessageIter* iter) {
                                              appendVariant(iter, "as", [](DBusMessageIter* variant) {
                                                DBusMessageIter none;
                                                dbus_message_iter_open_container(variant, DBUS_TYPE_ARRAY,
                                                                                 "s", &none);
                                                dbus_message_iter_close_container(variant, &none);
                                              });
                                            }}},
                                          kMenuInterfaceXml))
    return *answered;
  const char* member = call.member();
  auto is = [&](const char* wanted_member) { return call.is(kMenuInterface, wanted_member); };
  auto error = [&](const char* name, const char* text) { return call.error(name, text); };
  // The root is known without being in the table. Any other id is known only while its action
  // lives, as actions_ gives null for a deleted one.
  auto known = [&](int id) { return id == 0 || actions_.value(id); };

  // Prepared before the method is looked at. The error paths below leave it unsent, since
  // call.error() makes a message of its own.
  DBusMessagePtr reply(dbus_message_new_method_return(message));
  if (!reply) return DBUS_HANDLER_RESULT_NEED_MEMORY;
  DBusMessageIter in, out;
  // When the call has no arguments the iterator stands at its end, and the type checks below see
  // an invalid type.
  dbus_message_iter_init(message, &in);
  dbus_message_iter_init_append(reply.get(), &out);

  if (is("GetLayout")) {
    dbus_int32_t parent = 0, depth = -1;
    // The property names that follow are not needed: every entry's few properties are sent.
    if (dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_INT32)
      return error(DBUS_ERROR_INVALID_ARGS, "GetLayout takes a parent, a depth and property names");
    dbus_message_iter_get_basic(&in, &parent);
    if (!dbus_message_iter_next(&in) || dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_INT32)
      return error(DBUS_ERROR_INVALID_ARGS, "GetLayout takes a parent, a depth and property names");
    dbus_message_iter_get_basic(&in, &depth);
    if (!known(parent)) return error(DBUS_ERROR_INVALID_ARGS, "no such menu entry");
    // Sent along with the layout so that the host can match it with the revision in a
    // LayoutUpdated signal.
    const dbus_uint32_t revision = revision_;
    dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &revision);
    appendLayout(&out, parent, depth);
  } else if (is("GetGroupProperties")) {
    QList<int> ids = readInts(&in);
    // None asked: every entry, including those no layout has shown yet.
    if (ids.isEmpty()) ids = allIds(menu_);
    DBusMessageIter all;
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "(ia{sv})", &all);
    for (int id : ids) {
      // Entries may have been deleted since the host learned their ids. They are left out, so the
      // answer can be shorter than the request.
      if (!known(id)) continue;
      DBusMessageIter entry;
      dbus_message_iter_open_container(&all, DBUS_TYPE_STRUCT, nullptr, &entry);
      const dbus_int32_t item_id = id;
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &item_id);
      appendProperties(&entry, id);
      dbus_message_iter_close_container(&all, &entry);
    }
    dbus_message_iter_close_container(&out, &all);
  } else if (is("GetProperty")) {
    dbus_int32_t id = 0;
    const char* name = nullptr;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_STRING, &name,
                               DBUS_TYPE_INVALID))
      return error(DBUS_ERROR_INVALID_ARGS, "GetProperty takes an id and a name");
    if (!known(id)) return error(DBUS_ERROR_INVALID_ARGS, "no such menu entry");
    bool found = false;
    for (const BusProperty& property : propertiesOf(id == 0 ? nullptr : actions_.value(id).data())) {
      if (std::strcmp(property.name, name) != 0) continue;
      // propertiesOf() gives each name at most once, so no second value can follow this one in the
      // reply.
      property.append(&out);
      found = true;
    }
    if (!found) return error(DBUS_ERROR_INVALID_ARGS, "no such property");
  } else if (is("Event") || is("EventGroup")) {
    // (id, event) pairs, one for Event, several for EventGroup.
    std::vector<std::pair<int, QByteArray>> events;
    // is() has already checked the interface, so the member name is enough to tell the two methods
    // apart.
    if (std::strcmp(member, "Event") == 0) {
      dbus_int32_t id = 0;
      const char* event_id = nullptr;
      if (dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_INT32)
        return error(DBUS_ERROR_INVALID_ARGS, "Event takes an id, an event, data and a time");
      dbus_message_iter_get_basic(&in, &id);
      if (!dbus_message_iter_next(&in) || dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_STRING)
        return error(DBUS_ERROR_INVALID_ARGS, "Event takes an id, an event, data and a time");
      dbus_message_iter_get_basic(&in, &event_id);
      // The data and the time that follow are not read, as none of the events handled below uses
      // them.
      events.emplace_back(id, QByteArray(event_id));
    } else if (dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_ARRAY) {
      DBusMessageIter items;
      dbus_message_iter_recurse(&in, &items);
      while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
        DBusMessageIter fields;
        dbus_message_iter_recurse(&items, &fields);
        dbus_int32_t id = 0;
        const char* event_id = nullptr;
        // An element that does not begin with an id and a string is passed over, and the rest of
        // the group still counts.
        if (dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_INT32) {
          dbus_message_iter_get_basic(&fields, &id);
          if (dbus_message_iter_next(&fields) &&
              dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&fields, &event_id);
            events.emplace_back(id, QByteArray(event_id));
          }
        }
        dbus_message_iter_next(&items);
      }
    }
    std::vector<dbus_int32_t> unknown;
    for (const auto& [id, event] : events) {
      // An unknown id does not stop the others. If 99 is unknown in a group of events for 3, 99
      // and 4, those for 3 and 4 are carried out and the reply lists 99.
      if (!known(id)) {
        unknown.push_back(id);
        continue;
      }
      if (event == "clicked") {
        // Triggered after this dispatch: the action may do anything.
        postToMain([action = actions_.value(id), guard = QPointer<DBusMenuExporter>(this)] {
          // By now the exporter or the action may be deleted, or the action disabled since the
          // host drew it; in each case the click is dropped.
          if (guard && action && action->isEnabled()) action->trigger();
        });
      } else if (event == "opened") {
        showing(id);
      } else if (event == "closed") {
        // The counterpart of showing(): it tells the menu's listeners that the host has closed it.
        if (QMenu* menu = submenuOf(id)) emit menu->aboutToHide();
      }
    }
    // A group reports unknown ids within a normal reply, while a single Event has no output
    // argument for them and gets an error instead.
    if (std::strcmp(member, "EventGroup") == 0) {
      DBusMessageIter errors;
      dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "i", &errors);
      for (dbus_int32_t id : unknown) dbus_message_iter_append_basic(&errors, DBUS_TYPE_INT32, &id);
      dbus_message_iter_close_container(&out, &errors);
    } else if (!unknown.empty()) {
      return error(DBUS_ERROR_INVALID_ARGS, "no such menu entry");
    }
  } else if (is("AboutToShow")) {
    dbus_int32_t id = 0;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID))
      return error(DBUS_ERROR_INVALID_ARGS, "AboutToShow takes an id");
    if (!known(id)) return error(DBUS_ERROR_INVALID_ARGS, "no such menu entry");
    // The menu refreshes itself now; the host reads the layout again.
    showing(id);
    const dbus_bool_t update = TRUE;
    dbus_message_iter_append_basic(&out, DBUS_TYPE_BOOLEAN, &update);
  } else if (is("AboutToShowGroup")) {
    DBusMessageIter updates, errors;
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "i", &updates);
    // The reply is two arrays in a row, and the first must be closed before the second is opened
    // on the same iterator. The unknown ids are therefore collected here and written afterwards.
    std::vector<dbus_int32_t> unknown;
    for (int id : readInts(&in)) {
      const dbus_int32_t item_id = id;
      if (!known(id)) {
        unknown.push_back(item_id);
        continue;
      }
      showing(id);
      // Each known entry counts as updated, whether or not its menu changed, which matches the
      // constant answer of AboutToShow.
      dbus_message_iter_append_basic(&updates, DBUS_TYPE_INT32, &item_id);
    }
    dbus_message_iter_close_container(&out, &updates);
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "i", &errors);
    for (dbus_int32_t id : unknown) dbus_message_iter_append_basic(&errors, DBUS_TYPE_INT32, &id);
    dbus_message_iter_close_container(&out, &errors);
  } else {
    // `member` cannot be null here, as isMethodCall() was checked at the top.
    return error(DBUS_ERROR_UNKNOWN_METHOD, member);
  }
  return call.reply(reply.get());
}

}  // namespace platform
