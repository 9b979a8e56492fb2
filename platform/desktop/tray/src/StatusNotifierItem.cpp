/*
 * Publishes a tray icon on the session bus as an object that hosts read and call, and turns their
 * calls into clicks and menus. Setters store a value and, while the item is visible, emit a bare
 * signal; the host then asks for the property, and the closures built by makeProperties() read the
 * member at that moment. Calls come in through the connection's filter first, then through
 * answer(), which replies and posts the reaction for later. Members are shared between setters,
 * bus handlers and posted reactions without locks, which relies on all of them running on the main
 * thread.
 */
#include "StatusNotifierItem.h"

#include "BusObjectCall.h"
#include "DBusMenuExporter.h"

#include <platform/MainThread.h>

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QtEndian>

#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Serves as both the watcher's bus name and its interface name, so registerWithWatcher() passes it
// twice.
constexpr const char* kSniWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kSniWatcherPath = "/StatusNotifierWatcher";
// Hosts read no menu from this path and ask the item with ContextMenu instead.
constexpr const char* kNoMenuPath = "/NO_DBUSMENU";
// The sizes an icon without sizes of its own is drawn at.
constexpr int kFallbackSizes[] = {16, 22, 24, 32, 48};

// The interface as introspection shows it.
constexpr const char* kItemInterfaceXml = R"xml( <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
)xml";

// libdbus wants the address of a char pointer and copies the text, so the UTF-8 buffer only has to
// live through the call.
void appendString(DBusMessageIter* iter, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const char* data = utf8.constData();
  dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &data);
}

// Null when libdbus is out of memory, so callers test the result before they append arguments.
DBusMessagePtr methodCall(const char* service, const char* path, const char* interface, const char* method) {
  DBusMessagePtr call(dbus_message_new_method_call(service, path, interface, method));
  // Nothing waits for the answer: the bus handles our messages in order.
  if (call) dbus_message_set_no_reply(call.get(), TRUE);
  return call;
}

}  // namespace

// The connection is made first, so the constructor can use bus_ without a check.
std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create() {
  auto bus = MainLoopBusConnection::connectToSessionBus();
  if (!bus) return nullptr;
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(bus)));
}

// Sets up what lasts as long as the item. The bus name is not requested here but on showing, in
// registerWithWatcher(). libdbus keeps `this` as callback data from here on, so the destructor has
// to take back both registrations.
StatusNotifierItem::StatusNotifierItem(std::unique_ptr<MainLoopBusConnection> bus) : bus_(std::move(bus)) {
  // The name hosts expect, "org.kde.StatusNotifierItem-<pid>-<n>". QSystemTrayIcon numbers its
  // items from 1 in the same form: ours count from 1001, so both can live in one process.
  static int items = 1000;
  // In process 4242 the first item is "org.kde.StatusNotifierItem-4242-1001" and the next ends in
  // 1002. The counter never goes back, so a destroyed item's name is not used again.
  service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++items);

  properties_ = makeProperties();
  static const DBusObjectPathVTable vtable = {
      nullptr, &StatusNotifierItem::handleItemMessage, nullptr, nullptr, nullptr, nullptr};
  dbus_connection_register_object_path(bus_->connection(), kItemPath, &vtable, this);
  // libdbus runs filters before object handlers, so filterMessage() sees a method call ahead of
  // answer().
  dbus_connection_add_filter(bus_->connection(), &StatusNotifierItem::filterMessage, this, nullptr);
  // A watcher that appears later (the panel restarted) learns of us again.
  if (auto add = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch")) {
    // arg0 narrows the match to the watcher's name; without it, every name that comes or goes on
    // the bus would wake this process.
    const char* rule =
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";
    dbus_message_append_args(add.get(), DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID);
    bus_->send(add.get());
  }
}

// The exporter was given a reference to the connection, so it goes while bus_ is still there.
// Reactions still queued by later() are skipped, since alive_ ends with the item.
StatusNotifierItem::~StatusNotifierItem() {
  menu_exporter_.reset();
  dbus_connection_remove_filter(bus_->connection(), &StatusNotifierItem::filterMessage, this);
  dbus_connection_unregister_object_path(bus_->connection(), kItemPath);
}

void StatusNotifierItem::setIcon(const QIcon& icon) {
  // A default-made QIcon has cache key 0, which is also the initial shown_key_. Null icons are
  // therefore let through, and they replace the pixmaps with an empty list.
  if (icon.cacheKey() == shown_key_ && !icon.isNull()) return;
  shown_key_ = icon.cacheKey();
  // Must be set before readNow() below, whose handlers answer the host from pixmaps_.
  pixmaps_ = pixmapsFor(icon);
  // The answer to the host's waiting read and the new image's NewIcon go out in one write.
  bus_->beginWritingTogether();
  // The host's read of the image before, waiting since, gets this one.
  if (bus_->readingHeld()) bus_->readNow();
  // A hidden item stays silent but keeps the new pixmaps, so a host that reads it after the next
  // showing gets the current image.
  if (visible_) emitSignal("NewIcon");
  // The hold is decided only after the reading above, because that may have handled a click at
  // time T and moved the deadline to T + kAnswerAtOnce. Images before that moment leave reading
  // on; the first one at or after it holds reading again.
  bus_->endWritingTogether();
  // The host's read of this image is answered with the next.
  bus_->holdReading(animating_ && clock()->now() >= answer_at_once_until_);
}

// Turning animation on holds nothing yet: the next new image does. Turning it off must release the
// hold, or with no further image coming, the host's reads and clicks would stay in the socket.
void StatusNotifierItem::setAnimating(bool animating) {
  animating_ = animating;
  if (!animating_) bus_->holdReading(false);
}

void StatusNotifierItem::setToolTip(const QString& text) {
  if (text == tool_tip_) return;
  tool_tip_ = text;
  if (visible_) emitSignal("NewToolTip");
}

// On showing, the handler is called even when no watcher is present; it gets no argument, so it
// has to ask docked() for the state.
void StatusNotifierItem::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible_) {
    registerWithWatcher();
    if (docked_) docked_();
    return;
  }
  // Only the name is given up. The object and the connection stay, so showing again registers the
  // same service_.
  if (auto release = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "ReleaseName")) {
    const QByteArray name = service_.toUtf8();
    const char* data = name.constData();
    dbus_message_append_args(release.get(), DBUS_TYPE_STRING, &data, DBUS_TYPE_INVALID);
    bus_->send(release.get());
  }
}

void StatusNotifierItem::setActivationHandler(std::function<void()> handler) {
  activated_ = std::move(handler);
}

void StatusNotifierItem::setContextMenu(QMenu* menu) {
  // menu_ turns null by itself when the menu is deleted, while its exporter remains. Comparing the
  // pointers alone would then make setContextMenu(nullptr) return early and keep that exporter;
  // the second test lets it through.
  if (menu == menu_ && (menu_exporter_ != nullptr) == (menu != nullptr)) return;
  menu_ = menu;
  // Removed before the next one is made, so that two exporters never share the connection; the
  // Menu property names a single fixed path for whichever is set.
  menu_exporter_.reset();
  if (menu) menu_exporter_ = std::make_unique<DBusMenuExporter>(*bus_, menu);
}

// Runs on showing and again for each new watcher. On a repeat the name is usually ours already,
// and the bus merely says so in an answer nobody asked for.
void StatusNotifierItem::registerWithWatcher() {
  const QByteArray name = service_.toUtf8();
  const char* data = name.constData();
  if (auto request = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RequestName")) {
    // If another connection owns the name, the request fails at once instead of leaving us queued
    // to inherit it later.
    const dbus_uint32_t flags = DBUS_NAME_FLAG_DO_NOT_QUEUE;
    dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &data, DBUS_TYPE_UINT32, &flags,
                             DBUS_TYPE_INVALID);
    bus_->send(request.get());
  }
  // Sent after the request, so the name is ours when the watcher looks at it.
  if (auto registration =
          methodCall(kSniWatcherService, kSniWatcherPath, kSniWatcherService, "RegisterStatusNotifierItem")) {
    dbus_message_append_args(registration.get(), DBUS_TYPE_STRING, &data, DBUS_TYPE_INVALID);
    bus_->send(registration.get());
  }
}

void StatusNotifierItem::emitSignal(const char* name, const char* argument) {
  DBusMessagePtr signal(dbus_message_new_signal(kItemPath, kItemInterface, name));
  if (!signal) return;
  if (argument) dbus_message_append_args(signal.get(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
  bus_->send(signal.get());
}

// The weak pointer guards the `this` that callers capture in fn. With two clicks queued, the first
// handler may destroy the item; the second then finds alive_ expired and does nothing.
void StatusNotifierItem::later(std::function<void()> fn) {
  postToMain([fn = std::move(fn), alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired()) fn();
  });
}

// Runs after the host's call has been answered, so the menu may have been deleted meanwhile; menu_
// is then null and the request counts as a click. Only the exact pair (0, 0) falls back to the
// cursor: (0, 12) is used as given.
void StatusNotifierItem::popUpMenu(int x, int y) {
  if (!menu_) {
    // Without a menu a right click is a click.
    if (activated_) activated_();
    return;
  }
  // A host that cannot tell where (Wayland) says (0, 0).
  const QPoint at = x == 0 && y == 0 ? QCursor::pos() : QPoint(x, y);
  menu_->popup(at);
}

// A least-recently-used cache: a hit moves to the back, and the front is dropped when the list
// grows past kKeptImages. An animation looping over 48 icons converts each once, while one looping
// over 49 would miss every time, since each icon is dropped just before its turn.
std::shared_ptr<const StatusNotifierItem::Pixmaps> StatusNotifierItem::pixmapsFor(const QIcon& icon) {
  const qint64 key = icon.cacheKey();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->first != key) continue;
    // Copied before the erase, which destroys the entry and invalidates the iterator.
    auto pixmaps = it->second;
    kept_.erase(it);
    kept_.emplace_back(key, pixmaps);
    return pixmaps;
  }
  auto pixmaps = std::make_shared<Pixmaps>();
  if (!icon.isNull()) {
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty())
      for (int size : kFallbackSizes) sizes.append(QSize(size, size));
    for (const QSize& size : sizes) {
      // The size sent is taken from the image, since QIcon may return a pixmap smaller than the
      // one asked for.
      const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
      if (image.isNull()) continue;
      // Four bytes a pixel, so 22 by 22 takes 1936 bytes. They can start uninitialized because the
      // loops below write every pixel.
      Pixmap pixmap{image.width(), image.height(),
                    QByteArray(image.width() * image.height() * 4, Qt::Uninitialized)};
      auto* out = reinterpret_cast<quint32*>(pixmap.argb.data());
      for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        // The opaque colour 0xFF112233 goes out as the bytes FF 11 22 33, whatever the machine's
        // own byte order.
        for (int x = 0; x < image.width(); ++x) *out++ = qToBigEndian(line[x]);
      }
      pixmaps->push_back(std::move(pixmap));
    }
  }
  kept_.emplace_back(key, pixmaps);
  if (kept_.size() > kKeptImages) kept_.pop_front();
  return pixmaps;
}

DBusHandlerResult StatusNotifierItem::handleItemMessage(DBusConnection*, DBusMessage* message, void* data) {
  return static_cast<StatusNotifierItem*>(data)->answer(message);
}

// Every path returns NOT_YET_HANDLED: the filter only observes, and the object handlers still get
// the message.
DBusHandlerResult StatusNotifierItem::filterMessage(DBusConnection*, DBusMessage* message, void* data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Property reads are left out because the host's read after each NewIcon would otherwise keep
  // pushing the deadline on, and reading would never be held during an animation.
  if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
      !dbus_message_is_method_call(message, DBUS_INTERFACE_PROPERTIES, "Get") &&
      !dbus_message_is_method_call(message, DBUS_INTERFACE_PROPERTIES, "GetAll")) {
    // Someone acts through the host: what follows is read as it arrives for a while.
    self->answer_at_once_until_ = clock()->now() + kAnswerAtOnce;
    self->bus_->holdReading(false);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged"))
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                             DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) ||
      std::strcmp(name, kSniWatcherService) != 0)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  // Taken before watcher_present_ changes, since docked() is computed from it.
  const bool was_docked = self->docked();
  // The new owner is empty when the name was given up. A watcher that quits and returns causes two
  // signals, each changing docked(). A direct handover from ":1.5" to ":1.9" causes one: the item
  // registers again, but the handler is not called.
  self->watcher_present_ = *new_owner != '\0';
  if (self->watcher_present_ && self->visible_) self->registerWithWatcher();
  // Called within dispatch, not through later(), so this handler must not destroy the item.
  if (self->docked() != was_docked && self->docked_) self->docked_();
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Standard requests are tried first, then the item's own methods; anything left gets an
// unknown-method error.
DBusHandlerResult StatusNotifierItem::answer(DBusMessage* message) {
  const BusObjectCall call(*bus_, message);
  if (!call.isMethodCall()) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  if (auto answered = call.answerStandard(kItemInterface, properties_, kItemInterfaceXml)) return *answered;
  const bool activate = call.is(kItemInterface, "Activate");
  if (activate || call.is(kItemInterface, "ContextMenu")) {
    dbus_int32_t x = 0, y = 0;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID))
      return call.error(DBUS_ERROR_INVALID_ARGS, "takes x and y");
    if (activate) {
      // Posted rather than called, so that the host has its reply before a handler that may take
      // long or destroy the item.
      later([this] {
        if (activated_) activated_();
      });
    } else {
      later([this, x, y] { popUpMenu(x, y); });
    }
  } else if (!call.is(kItemInterface, "SecondaryActivate") && !call.is(kItemInterface, "Scroll")) {
    // (A middle click or the wheel on the icon means nothing to us.)
    return call.error(DBUS_ERROR_UNKNOWN_METHOD, call.member());
  }
  // The four accepted methods share this empty reply; the arguments of SecondaryActivate and
  // Scroll are not looked at.
  DBusMessagePtr reply(dbus_message_new_method_return(message));
  return call.reply(reply.get());
}

std::vector<BusProperty> StatusNotifierItem::makeProperties() {
  // Values that change are read when asked for; the rest are made once.
  auto pixmaps = [](std::function<const Pixmaps&()> list) -> BusValue {
    // list() is called for each answer, not when the table is built, because setIcon() points
    // pixmaps_ at another set.
    return [list = std::move(list)](DBusMessageIter* iter) {
      appendVariant(iter, "a(iiay)", [&](DBusMessageIter* variant) { appendPixmaps(variant, list()); });
    };
  };
  auto none_pixmaps = []() -> const Pixmaps& {
    // Static, so the returned reference stays valid after the lambda ends.
    static const Pixmaps kNone;
    return kNone;
  };
  const BusValue none = stringVariant(QString());
  return {{"Category", stringVariant(QStringLiteral("ApplicationStatus"))},
          {"Id", [](DBusMessageIter* iter) { stringVariant(QCoreApplication::applicationName())(iter); }},
          {"Title",
           [](DBusMessageIter* iter) { stringVariant(QGuiApplication::applicationDisplayName())(iter); }},
          {"Status", stringVariant(QStringLiteral("Active"))},
          {"WindowId", intVariant(0)},
          // Names of themes, icons and overlays, which we do not use.
          {"IconThemePath", none},
          {"IconName", none},
          {"IconPixmap", pixmaps([this]() -> const Pixmaps& { return *pixmaps_; })},
          {"OverlayIconName", none},
          {"OverlayIconPixmap", pixmaps(none_pixmaps)},
          {"AttentionIconName", none},
          {"AttentionIconPixmap", pixmaps(none_pixmaps)},
          {"AttentionMovieName", none},
          {"ToolTip",
           [this, none_pixmaps](DBusMessageIter* iter) {
             // The fields must be appended in the order of the signature: icon name, icon pixmaps,
             // title, text. The tool tip goes in as the title, the rest stay empty.
             appendVariant(iter, "(sa(iiay)ss)", [&](DBusMessageIter* variant) {
               DBusMessageIter fields;
               dbus_message_iter_open_container(variant, DBUS_TYPE_STRUCT, nullptr, &fields);
               appendString(&fields, QString());
               appendPixmaps(&fields, none_pixmaps());
               appendString(&fields, tool_tip_);
               appendString(&fields, QString());
               dbus_message_iter_close_container(variant, &fields);
             });
           }},
          {"ItemIsMenu", boolVariant(false)},
          {"Menu", [this](DBusMessageIter* iter) {
             objectPathVariant(menu_exporter_ ? DBusMenuExporter::kPath : kNoMenuPath)(iter);
           }}};
}

// An empty list yields a valid empty array. Containers must be closed innermost first, each on the
// iterator that opened it.
void StatusNotifierItem::appendPixmaps(DBusMessageIter* iter, const Pixmaps& list) {
  DBusMessageIter array;
  // An array needs its element signature up front, as it may have no elements; a struct takes null
  // because its fields define it.
  dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "(iiay)", &array);
  for (const Pixmap& pixmap : list) {
    DBusMessageIter entry, bytes;
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
    const dbus_int32_t width = pixmap.width, height = pixmap.height;
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &width);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &height);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes);
    const char* data = pixmap.argb.constData();
    // Copies the whole buffer in one call. The count is in elements, which for this type equals
    // bytes.
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(pixmap.argb.size()));
    dbus_message_iter_close_container(&entry, &bytes);
    dbus_message_iter_close_container(&array, &entry);
  }
  dbus_message_iter_close_container(iter, &array);
}

}  // namespace platform
