#include "DesktopTrayHost.h"

#include "QtTrayIcon.h"
#include "StatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
// A watcher that does not answer within this time counts as no host (the start must not hang on a
// stuck panel).
constexpr int kWatcherCallTimeoutMs = 2000;

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

DesktopTrayHost::DesktopTrayHost() = default;

DesktopTrayHost::~DesktopTrayHost() {
  delete x_notifier_;
  if (xcb_) xcb_disconnect(xcb_);
}

void DesktopTrayHost::makeIconWhenAvailable(IconReady ready) {
  ready_ = std::move(ready);
  // Most starts find a host at once. The watch (bus matches and a connection to the X server of
  // our own) is set up only when there is none yet, and the host is looked for once more after
  // that, so that one appearing in between is not missed.
  offerIcon();
  if (!ready_) return;
  startWatching();
  offerIcon();
}

void DesktopTrayHost::offerIcon() {
  if (!ready_) return;
  std::unique_ptr<TrayIcon> icon;
  // StatusNotifierItem whenever a host is registered with a watcher: an item of our own, whose
  // images cost far less to send than through QSystemTrayIcon. Qt's icon remains for XEmbed, and
  // for StatusNotifierItem should our own bus connection fail.
  if (statusNotifierHostExists()) {
    icon = StatusNotifierItem::create();
    if (!icon) icon = std::make_unique<QtTrayIcon>(TrayProtocol::StatusNotifierItem);
  } else if (xembedHostExists()) {
    icon = std::make_unique<QtTrayIcon>(TrayProtocol::XEmbed);
  } else {
    return;
  }
  IconReady ready = std::move(ready_);
  ready_ = nullptr;
  ready(std::move(icon));
}

bool DesktopTrayHost::statusNotifierHostExists() const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
  QDBusMessage reply = bus.call(get, QDBus::Block, kWatcherCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
}

bool DesktopTrayHost::xembedHostExists() {
  // Before the watch, asked on Qt's own connection (a request and its reply, no events).
  xcb_connection_t* connection = xcb_;
  std::uint32_t selection = tray_selection_;
  if (!connection) {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    char* host = nullptr;
    int display = 0;
    int screen_number = 0;
    const bool parsed = xcb_parse_display(nullptr, &host, &display, &screen_number) != 0;
    std::free(host);
    if (!parsed) return false;
    connection = x11->connection();
    selection = internAtom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number));
  }
  auto cookie = xcb_get_selection_owner(connection, selection);
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(connection, cookie, nullptr);
  if (!reply) return false;
  const bool owned = reply->owner != XCB_WINDOW_NONE;
  std::free(reply);
  return owned;
}

void DesktopTrayHost::startWatching() {
  if (watching_) return;
  watching_ = true;

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    dbus_watcher_ =
        new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(dbus_watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { offerIcon(); });
    bus.connect(kWatcherService, kWatcherPath, kWatcherInterface,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(statusNotifierHostRegistered()));
  }

  // XEmbed exists only on X11 (XWayland included, where the program runs on xcb).
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  int screen_number = 0;
  xcb_ = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(xcb_)) {
    xcb_disconnect(xcb_);
    xcb_ = nullptr;
    return;
  }
  tray_selection_ = internAtom(xcb_, "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number));
  manager_atom_ = internAtom(xcb_, "MANAGER");
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb_));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return;
  // A new tray manager announces itself to the root window's StructureNotify listeners.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(xcb_, screens.data->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(xcb_);
  x_notifier_ = new QSocketNotifier(xcb_get_file_descriptor(xcb_), QSocketNotifier::Read);
  connect(x_notifier_, &QSocketNotifier::activated, this, [this] { readXEvents(); });
}

void DesktopTrayHost::statusNotifierHostRegistered() { offerIcon(); }

void DesktopTrayHost::readXEvents() {
  bool announced = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(xcb_)) {
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (message->type == manager_atom_ && message->format == 32 &&
          message->data.data32[1] == tray_selection_)
        announced = true;
    }
    std::free(event);
  }
  if (xcb_connection_has_error(xcb_)) x_notifier_->setEnabled(false);
  if (announced) offerIcon();
}

}  // namespace platform

namespace platform {

std::unique_ptr<TrayHost> makeDesktopTrayHost() { return std::make_unique<DesktopTrayHost>(); }

}  // namespace platform
