// Recording D-Bus services for the desktop test harness, one kind per process:
//   sni-watcher    org.kde.StatusNotifierWatcher (also the host): records registrations and
//                  reads each item's IconPixmap at registration and at every NewIcon
//   notifications  org.freedesktop.Notifications with the capabilities given as arguments
//   portal         org.freedesktop.portal.Desktop's Inhibit and Screenshot and the Request objects
//                  they hand out; a screenshot request is answered as the control says (by default
//                  never: the test answers it through RespondToRequest, or leaves it unanswered)
//   login1         org.freedesktop.login1 Manager.Inhibit and PrepareForSleep through the control
//                  (system bus); the descriptor it hands
//                  out is watched, and its hang-up recorded as the release
//   upower         org.freedesktop.UPower OnBattery (system bus)
// Every call is recorded as one line; the test reads them through the control object
// /org/pelorin/Test/Control (interface org.pelorin.Test.Control) on the same connection.
#include <QBuffer>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <QMap>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

// Gives one D-Bus argument as text, calling itself for nested values. A container that QtDBus
// hands over still marshalled is cast to a Qt type first and then comes back in through the
// matching branch below: a map holding transient=true becomes {transient=true}.
QString describe(QVariant const& v) {
  if (v.userType() == qMetaTypeId<QDBusArgument>()) {
    auto const arg = v.value<QDBusArgument>();
    QString const signature = arg.currentSignature();
    if (signature == QLatin1String("a{sv}")) {
      return describe(qdbus_cast<QVariantMap>(arg));
    }
    if (signature == QLatin1String("as")) {
      return describe(qdbus_cast<QStringList>(arg));
    }
    // A signature without a branch above is recorded by its type alone, for example <(iiibiiay)>,
    // so its contents do not appear in the event line.
    return QStringLiteral("<") + signature + QLatin1Char('>');
  }
  if (v.userType() == qMetaTypeId<QDBusVariant>()) {
    return describe(v.value<QDBusVariant>().variant());
  }
  if (v.userType() == QMetaType::QStringList) {
    return QStringLiteral("[") + v.toStringList().join(QLatin1Char(',')) + QStringLiteral("]");
  }
  if (v.userType() == QMetaType::QVariantMap) {
    QStringList parts;
    auto const map = v.toMap();
    // QMap iterates in key order, so the text does not depend on the order in which the caller
    // sent the entries.
    for (auto it = map.begin(); it != map.end(); ++it) {
      parts << it.key() + QLatin1Char('=') + describe(it.value());
    }
    return QStringLiteral("{") + parts.join(QLatin1Char(',')) + QStringLiteral("}");
  }
  // A type that QVariant cannot turn into text gives an empty string; its field still stands
  // between the tabs.
  return v.toString();
}

// One recorded line: member and arguments, tab-separated.
QString line(QDBusMessage const& m) {
  // The member name comes first and the arguments follow in call order: CloseNotification with id
  // 3 is recorded as "CloseNotification", a tab and "3". The interface and the object path are not
  // in the line.
  QStringList parts{m.member()};
  for (auto const& a : m.arguments()) {
    parts << describe(a);
  }
  return parts.join(QLatin1Char('\t'));
}

}  // namespace

// Holds the state that the service handlers in main() share with the test. The handlers use the
// public fields directly, while the test reaches the slots over the bus. Because main() exports
// slots only, a method below the second "public:" stays local to this process.
class Control : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.pelorin.Test.Control")
 public:
  explicit Control(QDBusConnection connection) : connection_(std::move(connection)) {}

  void record(QString const& event) { events_ << event; }

  // sni-watcher state
  struct Item {
    // Either a unique bus name such as ":1.42" or a well-known name, depending on how the item
    // registered; onNewIcon() has to handle both.
    QString service;
    QString path;
    // Null until a reply with a usable pixmap has arrived.
    QImage icon;
    // Counts the NewIcon signals, not the read at registration. It goes up before the new pixmap
    // is requested, so it can be ahead of the icon.
    int new_icons = 0;
  };
  // Keyed by the item's service. A second registration under the same service replaces the entry,
  // which resets its icon and its count.
  QMap<QString, Item> items;
  bool on_battery = false;
  // The last id handed out. It is raised before use, so the first notification gets 1, and 0 keeps
  // its meaning of "replaces nothing" in Notify.
  uint next_notification = 0;
  // portal state: how the next screenshot requests are answered at once, if at all
  bool answer_screenshots = false;
  // This and the uri below are used only while answer_screenshots is true.
  uint screenshot_response = 0;
  QString screenshot_uri;

 public slots:
  // Gives everything recorded since the last Clear(); reading does not empty the list.
  QStringList Events() { return events_; }
  void Clear() { events_.clear(); }

  QStringList Items() { return items.keys(); }
  // Returns empty bytes for an unknown item and for one without an icon. The contains() check must
  // come before items[item], which would otherwise insert an empty entry that Items() then lists.
  QByteArray IconPixmapPng(QString const& item) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (items.contains(item) && !items[item].icon.isNull()) {
      items[item].icon.save(&buffer, "PNG");
    }
    return png;
  }
  // value() gives a default Item for an unknown key, so the answer is 0 and nothing is inserted.
  int NewIconCount(QString const& item) { return items.value(item).new_icons; }

  void SetOnBattery(bool value) {
    // A signal goes out only for a real change: from the initial false, setting false sends
    // nothing and setting true sends one PropertiesChanged.
    if (value == on_battery) {
      return;
    }
    // Stored before the signal is sent, so a client that reacts by reading the property gets the
    // new value.
    on_battery = value;
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/UPower"),
                                             QStringLiteral("org.freedesktop.DBus.Properties"),
                                             QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the changed properties with their values and the names of
    // invalidated ones. The last list is empty because the new value travels in the signal.
    signal << QStringLiteral("org.freedesktop.UPower") << QVariantMap{{QStringLiteral("OnBattery"), value}}
           << QStringList();
    connection_.send(signal);
  }

  // The login manager's notice before the machine sleeps (true) and after it woke (false).
  void PrepareForSleep(bool sleeping) {
    // No state is kept here, unlike in SetOnBattery(): calling it twice with the same value sends
    // two signals.
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    connection_.send(signal);
  }

  // The portal answers every later screenshot request at once with this response and uri
  // (response 0 done, 1 cancelled, 2 failed); the file at the uri is the test's to write.
  void AnswerScreenshots(uint response, QString const& uri) {
    answer_screenshots = true;
    screenshot_response = response;
    screenshot_uri = uri;
  }
  // Screenshot requests stay unanswered (the default).
  void NeverAnswerScreenshots() { answer_screenshots = false; }
  // The portal's Response signal on a request's object path, as the portal sends it once the
  // user chose.
  void RespondToRequest(QString const& handle, uint response, QString const& uri) {
    auto signal = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                             QStringLiteral("Response"));
    QVariantMap results;
    // An empty uri leaves the key out instead of sending an empty string. The map itself is still
    // sent, since the signal carries both arguments: response 1 without a uri goes out as 1 and
    // {}.
    if (!uri.isEmpty()) {
      results.insert(QStringLiteral("uri"), uri);
    }
    signal << response << results;
    connection_.send(signal);
  }

  // Emits a notification server's signals, as a server would after a user's action.
  void InvokeAction(uint id, QString const& key) {
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                             QStringLiteral("org.freedesktop.Notifications"),
                                             QStringLiteral("ActionInvoked"));
    // No list of open notifications is kept, so the id goes out as given; it should be one that
    // Notify returned.
    signal << id << key;
    connection_.send(signal);
  }
  void CloseNotification(uint id, uint reason) {
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                             QStringLiteral("org.freedesktop.Notifications"),
                                             QStringLiteral("NotificationClosed"));
    signal << id << reason;
    connection_.send(signal);
  }

  // NewIcon of an item: read its pixmaps again.
  void onNewIcon(QDBusMessage const& m) {
    for (auto it = items.begin(); it != items.end(); ++it) {
      // The signal's sender is a unique name, while the item may have registered under a
      // well-known one, so the owner of that name is compared too. The direct comparison comes
      // first and spares the question to the bus when it already matches.
      if (it->service == m.service() ||
          connection_.interface()->serviceOwner(it->service).value() == m.service()) {
        ++it->new_icons;
        fetchIcon(it.key());
      }
    }
  }

 public:
  // Returns before the item has answered. Until the reply is handled, IconPixmapPng() still gives
  // the previous icon, so a test should wait for the IconPixmap or IconPixmapError line.
  void fetchIcon(QString const& key) {
    auto const item = items.value(key);
    auto call = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* w) {
      // The watcher is still emitting its signal here, so it is deleted from the event loop and
      // not on the spot.
      w->deleteLater();
      QDBusMessage const reply = w->reply();
      // On an error the earlier icon stays as it was and the error text becomes part of the event.
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        record(QStringLiteral("IconPixmapError\t") + key + QLatin1Char('\t') + reply.errorMessage());
        return;
      }
      // Properties.Get answers with a variant, so the value is unwrapped twice: first out of the
      // D-Bus variant, then into the still marshalled array of width, height and bytes.
      QDBusArgument const arg =
          reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
      QImage best;
      arg.beginArray();
      while (!arg.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        // Each structure is read to its end before it is judged, so the "continue" below leaves
        // the argument at the next element.
        arg.beginStructure();
        arg >> width >> height >> data;
        arg.endStructure();
        // Drops a pixmap whose byte count does not fit its size (24x24 needs 2304 bytes) and keeps
        // the widest of the rest. With widths 16, 48 and 22 the 48 stays; of two equal widths the
        // first stays.
        if (width <= 0 || height <= 0 || data.size() != width * height * 4 || width <= best.width()) {
          continue;
        }
        // ARGB32 in network byte order.
        QImage image(width, height, QImage::Format_ARGB32);
        auto const* p = reinterpret_cast<uchar const*>(data.constData());
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x, p += 4) {
            // Reading single bytes makes the result independent of the host's byte order. The
            // bytes FF 10 20 30 are alpha FF, red 10, green 20 and blue 30, while qRgba() takes
            // alpha last.
            image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
          }
        }
        best = image;
      }
      arg.endArray();
      // The icon is stored before the event is recorded, so a test that sees the line can fetch
      // the picture. Without a usable pixmap the stored icon becomes null and the line ends in
      // 0x0.
      items[key].icon = best;
      record(QStringLiteral("IconPixmap\t%1\t%2x%3").arg(key).arg(best.width()).arg(best.height()));
    });
  }

 private:
  // A handle to the same connection on which main() registers the service name, so the signals
  // sent here come from that name's owner.
  QDBusConnection connection_;
  QStringList events_;
};

// Answers the calls of one service path; records each.
class Service : public QDBusVirtualObject {
 public:
  using Handler = std::function<bool(QDBusMessage const&, QDBusConnection const&)>;
  // The control object is not owned and has to outlive the service.
  Service(Control* control, QString xml, Handler handler)
      : control_(control), xml_(std::move(xml)), handler_(std::move(handler)) {}
  QString introspect(QString const&) const override { return xml_; }
  bool handleMessage(QDBusMessage const& message, QDBusConnection const& connection) override {
    // False hands the call on to QtDBus, which answers it with the text from introspect(). Leaving
    // before record() keeps introspection by client libraries out of the events.
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) {
      return false;
    }
    // Recorded before the handler runs, so the line of the call precedes lines the handler adds
    // and is there before the client sees its reply.
    control_->record(line(message));
    return handler_(message, connection);
  }

 private:
  Control* control_;
  QString xml_;
  Handler handler_;
};

namespace {

// This text, like the ones below, only describes the interface to clients that introspect. The
// handlers in main() do not check calls against it, so the two have to be changed together.
QString const kWatcherXml = QStringLiteral(R"(
<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>)");

// Notify has eight input arguments, the number its handler tests for; the second is the id to
// replace.
QString const kNotificationsXml = QStringLiteral(R"(
<interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface>)");

// The options map is the third argument here but the second in Screenshot, which is why the portal
// handler picks index 2 or 1.
QString const kInhibitXml = QStringLiteral(R"(
<interface name="org.freedesktop.portal.Inhibit">
  <method name="Inhibit">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/>
  </method>
</interface>)");

QString const kScreenshotXml = QStringLiteral(R"(
<interface name="org.freedesktop.portal.Screenshot">
  <method name="Screenshot">
    <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
  </method>
</interface>)");

QString const kRequestXml = QStringLiteral(R"(
<interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>)");

QString const kLogindXml = QStringLiteral(R"(
<interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="h" direction="out"/>
  </method>
  <signal name="PrepareForSleep"><arg type="b"/></signal>
</interface>)");

QString const kUpowerXml = QStringLiteral(R"(
<interface name="org.freedesktop.UPower"><property name="OnBattery" type="b" access="read"/></interface>)");

// The values are the method's output arguments in order; an empty list sends a reply without a
// body. The result says whether the message could be sent, and handlers pass it on as "handled".
bool reply(QDBusConnection const& c, QDBusMessage const& m, QVariantList const& values) {
  return c.send(m.createReply(values));
}

// Properties.Get and GetAll over a fixed map.
bool answerProperties(QDBusMessage const& m, QDBusConnection const& c, QVariantMap const& properties) {
  // The arguments are the interface and the property name. The interface is not compared, since
  // each service here has a single set of properties.
  if (m.member() == QLatin1String("Get") && m.arguments().size() == 2) {
    auto const name = m.arguments().at(1).toString();
    if (!properties.contains(name)) {
      // An unknown name gets an error reply, so the caller does not have to wait for its timeout.
      return c.send(m.createErrorReply(QDBusError::InvalidArgs, name));
    }
    // Get must return a D-Bus variant, hence the wrapping; GetAll below sends the map as it is.
    return reply(c, m, {QVariant::fromValue(QDBusVariant(properties.value(name)))});
  }
  if (m.member() == QLatin1String("GetAll")) {
    return reply(c, m, {properties});
  }
  // Other members, such as Set, are left to QtDBus.
  return false;
}

}  // namespace

// Connects to the bus, exports the control object, registers the objects of the chosen kind, takes
// the service name and then serves from the event loop. Returns 2 for a missing or unknown kind
// and 1 when the bus or the name cannot be had.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList const args = app.arguments().mid(1);
  if (args.isEmpty()) {
    std::fprintf(stderr, "usage: %s sni-watcher|notifications|portal|login1|upower [capabilities...]\n",
                 argv[0]);
    return 2;
  }
  QString const kind = args.first();
  bool const system = kind == QLatin1String("login1") || kind == QLatin1String("upower");
  QDBusConnection bus = system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no bus: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  // Lives until the process ends, because the services and their handlers keep plain pointers to
  // it.
  auto* control = new Control(bus);
  bus.registerObject(QStringLiteral("/org/pelorin/Test/Control"), control, QDBusConnection::ExportAllSlots);

  QString name;
  // The bus registration holds each service's address, so the objects are allocated singly and do
  // not move when the vector grows.
  std::vector<std::unique_ptr<Service>> services;
  // SingleNode serves just the given path; a handler that must also answer for paths below it
  // passes SubPath.
  auto add = [&](QString const& path, QString const& xml, Service::Handler handler,
                 QDBusConnection::VirtualObjectRegisterOption option = QDBusConnection::SingleNode) {
    services.push_back(std::make_unique<Service>(control, xml, std::move(handler)));
    bus.registerVirtualObject(path, services.back().get(), option);
  };

  if (kind == QLatin1String("sni-watcher")) {
    name = QStringLiteral("org.kde.StatusNotifierWatcher");
    add(QStringLiteral("/StatusNotifierWatcher"), kWatcherXml,
        [control](QDBusMessage const& m, QDBusConnection const& c) {
          // The map is built anew for each call, so the item list is the one at that moment.
          if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            return answerProperties(
                m, c,
                {{QStringLiteral("RegisteredStatusNotifierItems"), QStringList(control->items.keys())},
                 {QStringLiteral("IsStatusNotifierHostRegistered"), true},
                 {QStringLiteral("ProtocolVersion"), 0}});
          }
          if (m.member() == QLatin1String("RegisterStatusNotifierItem") && !m.arguments().isEmpty()) {
            QString const arg = m.arguments().first().toString();
            Control::Item item;
            // An item registers with either an object path or a bus name. "/my/item" sent by
            // ":1.42" gives service ":1.42" and path "/my/item"; "org.example.Item" gives that
            // service and the path "/StatusNotifierItem".
            item.service = arg.startsWith(QLatin1Char('/')) ? m.service() : arg;
            item.path = arg.startsWith(QLatin1Char('/')) ? arg : QStringLiteral("/StatusNotifierItem");
            control->items.insert(item.service, item);
            // Subscribed before the first fetchIcon(), so an icon change during that read is still
            // noticed.
            QDBusConnection(c).connect(item.service, item.path, QStringLiteral("org.kde.StatusNotifierItem"),
                                       QStringLiteral("NewIcon"), control, SLOT(onNewIcon(QDBusMessage)));
            reply(c, m, {});
            auto signal = QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
                                                     QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                     QStringLiteral("StatusNotifierItemRegistered"));
            signal << item.service;
            c.send(signal);
            control->fetchIcon(item.service);
            return true;
          }
          return reply(c, m, {});
        });
  } else if (kind == QLatin1String("notifications")) {
    name = QStringLiteral("org.freedesktop.Notifications");
    QStringList const capabilities = args.mid(1);
    add(QStringLiteral("/org/freedesktop/Notifications"), kNotificationsXml,
        [control, capabilities](QDBusMessage const& m, QDBusConnection const& c) {
          if (m.member() == QLatin1String("GetCapabilities")) {
            return reply(c, m, {capabilities});
          }
          if (m.member() == QLatin1String("Notify") && m.arguments().size() == 8) {
            uint const replaces = m.arguments().at(1).toUInt();
            // A replacing call gets its own id back and leaves the counter alone: a new
            // notification gets 1, one replacing 1 gets 1 again, and the next new one gets 2.
            uint const id = replaces != 0 ? replaces : ++control->next_notification;
            return reply(c, m, {id});
          }
          if (m.member() == QLatin1String("GetServerInformation")) {
            return reply(c, m,
                         {QStringLiteral("recorder"), QStringLiteral("pelorin"), QStringLiteral("1"),
                          QStringLiteral("1.2")});
          }
          // CloseNotification ends up here and gets an empty reply. NotificationClosed is not sent
          // by itself; the test sends it through the control object.
          return reply(c, m, {});
        });
  } else if (kind == QLatin1String("portal")) {
    name = QStringLiteral("org.freedesktop.portal.Desktop");
    // One object carries both portal interfaces, so their descriptions are joined and the handler
    // tells the calls apart by member name.
    add(QStringLiteral("/org/freedesktop/portal/desktop"), kInhibitXml + kScreenshotXml,
        [control](QDBusMessage const& m, QDBusConnection const& c) {
          bool const screenshot = m.member() == QLatin1String("Screenshot");
          if (m.member() != QLatin1String("Inhibit") && !screenshot) {
            return reply(c, m, {});
          }
          // The handle the portal documents: request/SENDER/TOKEN, the sender without its colon and
          // with dots as underscores.
          QString sender = m.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
          // A screenshot request's handle follows its token, as the portal's does; an inhibition's
          // handle is made up here.
          QVariant const options = m.arguments().value(screenshot ? 1 : 2);
          // The options normally arrive marshalled and need the cast. For an inhibition toMap()
          // gives an empty map in that case, so its token is made below.
          QVariantMap const map = screenshot && options.userType() == qMetaTypeId<QDBusArgument>()
                                      ? qdbus_cast<QVariantMap>(options.value<QDBusArgument>())
                                      : options.toMap();
          QString token = map.value(QStringLiteral("handle_token")).toString();
          if (token.isEmpty()) {
            token = QStringLiteral("t%1").arg(reinterpret_cast<quintptr>(&m) & 0xffff);
          }
          // For the sender ":1.42" and the token "abc" the path ends in request/1_42/abc.
          QString const path =
              QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
          // The reply goes out before a Response signal, so the client knows the handle when the
          // signal arrives.
          bool const sent = reply(c, m, {QVariant::fromValue(QDBusObjectPath(path))});
          if (screenshot && control->answer_screenshots) {
            control->RespondToRequest(path, control->screenshot_response, control->screenshot_uri);
          }
          return sent;
        });
    // SubPath lets this one object answer for the handles below the path, without registering each
    // as it is handed out.
    add(
        QStringLiteral("/org/freedesktop/portal/desktop/request"), kRequestXml,
        [control](QDBusMessage const& m, QDBusConnection const& c) {
          // The line recorded for the call has no object path, so a second line tells which
          // request it was for.
          control->record(QStringLiteral("RequestPath\t") + m.path());
          return reply(c, m, {});
        },
        QDBusConnection::SubPath);
  } else if (kind == QLatin1String("login1")) {
    name = QStringLiteral("org.freedesktop.login1");
    add(QStringLiteral("/org/freedesktop/login1"), kLogindXml,
        [control](QDBusMessage const& m, QDBusConnection const& c) {
          if (m.member() != QLatin1String("Inhibit")) {
            return reply(c, m, {});
          }
          int fds[2];
          if (pipe(fds) != 0) {
            return c.send(m.createErrorReply(QDBusError::Failed, QStringLiteral("pipe")));
          }
          // The caller holds the write end; when its last copy closes, the read end sees end of
          // file: the lock is released.
          auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, control);
          // Runs from the event loop and owns the read end from here on.
          QObject::connect(notifier, &QSocketNotifier::activated, control, [control, notifier, fd = fds[0]] {
            char buffer[64];
            // Bytes the caller might write are read and dropped, since unread data would keep
            // waking the notifier. Only end of file or an error counts as the release.
            if (read(fd, buffer, sizeof buffer) <= 0) {
              control->record(QStringLiteral("InhibitReleased"));
              // The notifier is switched off before the descriptor is closed, so it never watches
              // a number that is no longer open or already reused.
              notifier->setEnabled(false);
              notifier->deleteLater();
              close(fd);
            }
          });
          bool const sent = reply(c, m, {QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))});
          // QDBusUnixFileDescriptor holds its own duplicate, so this one is closed after sending.
          // Were it left open, this process would itself keep the write end alive and the release
          // would never be seen.
          close(fds[1]);
          return sent;
        });
  } else if (kind == QLatin1String("upower")) {
    name = QStringLiteral("org.freedesktop.UPower");
    add(QStringLiteral("/org/freedesktop/UPower"), kUpowerXml,
        [control](QDBusMessage const& m, QDBusConnection const& c) {
          // Reads the flag that SetOnBattery() changes, so the answer agrees with the last
          // PropertiesChanged.
          if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            return answerProperties(m, c, {{QStringLiteral("OnBattery"), control->on_battery}});
          }
          return reply(c, m, {});
        });
  } else {
    std::fprintf(stderr, "unknown kind %s\n", qPrintable(kind));
    return 2;
  }
  // The name last: once it is owned, everything above answers.
  if (!bus.registerService(name)) {
    std::fprintf(stderr, "cannot own %s: %s\n", qPrintable(name), qPrintable(bus.lastError().message()));
    return 1;
  }
  return app.exec();
}

#include "DbusServicesMain.moc"
