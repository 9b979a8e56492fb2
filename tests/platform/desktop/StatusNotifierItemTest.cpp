// The tray icon on a StatusNotifierItem host, on the desktop harness's private bus with its
// recording StatusNotifierWatcher: registration, the published pixmaps and properties, the
// images sent only when they change, the host served with the next image while the icon
// animates, clicks and the context menu from the host, hiding, a restarted watcher, and the
// errors bad calls get.

#include <platform/ManualClock.h>
#include <platform/desktop/TrayIcon.h>
#include <test_desktop/DesktopHarness.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <cstdlib>
#include <optional>

namespace {

using test_desktop::harness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

// One entry of an exported menu, as a host reads it.
struct MenuEntry {
  int id = 0;
  QVariantMap properties;
  // Empty for an entry with no submenu.
  QList<MenuEntry> children;
};

// Reads one (ia{sv}av) structure: the id, the properties, then an array of variants that each wrap
// a child of the same form, hence the recursion. The reads must follow that order, since a
// QDBusArgument is a stream and cannot go back.
MenuEntry readEntry(const QDBusArgument& argument) {
  MenuEntry entry;
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    // Qt leaves a structure inside a variant marshalled, so the child comes out as another
    // QDBusArgument to read from.
    entry.children << readEntry(child.variant().value<QDBusArgument>());
  }
  argument.endArray();
  argument.endStructure();
  return entry;
}

// The widths of a list of pixmaps (a(iiay)); each pixmap's bytes must be four per pixel.
QList<int> readPixmaps(const QDBusArgument& argument) {
  QList<int> widths;
  argument.beginArray();
  while (!argument.atEnd()) {
    int width = 0, height = 0;
    QByteArray bytes;
    argument.beginStructure();
    argument >> width >> height >> bytes;
    argument.endStructure();
    // A 16 by 16 pixmap must carry 1024 bytes, a 48 by 48 one 9216. This is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(bytes.size(), width * height * 4);
    widths << width;
  }
  argument.endArray();
  return widths;
}

// Records the revisions a menu announces.
class MenuListener : public QObject {
  Q_OBJECT
 public:
  QList<uint> revisions;
 public slots:
  // The SLOT() string in the menu change test names this slot by text, so its name and its
  // parameter types must stay in step with that string. The second argument is the parent entry
  // whose layout changed, which the test does not need.
  void layoutUpdated(uint revision, int) { revisions << revision; }
};

// The sum of the four channel differences, from 0 for equal colours to 1020. The callers accept
// less than 8, which absorbs rounding but not another test colour: (10, 200, 30) and (20, 40, 220)
// are 10 + 160 + 190 = 360 apart.
int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) +
         std::abs(a.alpha() - b.alpha());
}

// An icon of one colour at 16 and 48 pixels.
QIcon solidIcon(const QColor& colour) {
  QIcon icon;
  for (int size : {16, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(colour);
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Plays both sides of the protocol in one thread: icon_ is the item under test, host_bus_ makes
// the calls a host would make, and the harness's watcher records what the item announces and
// publishes. Nothing is answered unless this thread's event loop runs, so the tests wait through
// waitUntil and never block on a reply.
class StatusNotifierItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness().startSniWatcher()) << qPrintable(harness().lastError());
    host_ = platform::makeDesktopTrayHost();
    // The callback stores the icon in the fixture, and the check after it requires that this
    // happened before the call returned.
    host_->makeIconWhenAvailable(
        [this](std::unique_ptr<platform::TrayIcon> icon) { icon_ = std::move(icon); });
    ASSERT_NE(icon_, nullptr) << "a watcher with a host runs: the icon comes at once";
    ASSERT_EQ(icon_->protocol(), platform::TrayProtocol::StatusNotifierItem);
    icon_->setActivationHandler([this] { ++clicks_; });
    // A connection of its own, so that calls travel over the bus to the item as those of a foreign
    // host do.
    host_bus_ = QDBusConnection::connectToBus(harness().sessionBusAddress(), QStringLiteral("test-sni-host"));
    ASSERT_TRUE(host_bus_.isConnected());
    // Taken before anything is shown, so that shown() can tell this test's item from those already
    // listed.
    earlier_items_ = harness().sniItems();
  }
  void TearDown() override {
    // The icon goes first, while the host that made it still exists. The connection name is then
    // released, so that the next test's SetUp opens a new connection under it.
    icon_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("test-sni-host"));
  }

  // Shows the icon and waits for its registration; its bus name.
  QString shown(const QIcon& icon) {
    // The picture is set before the icon is shown, so the item has something to publish from its
    // first registration.
    icon_->setIcon(icon);
    icon_->setVisible(true);
    QString service;
    waitUntil(
        [&] {
          // The item's name is not known beforehand: it is the one in the watcher's list that was
          // not there at SetUp. If none appears in time the result is empty, which the tests check
          // before they go on.
          for (const QString& item : harness().sniItems())
            if (!earlier_items_.contains(item)) service = item;
          return !service.isEmpty() && !harness().sniIconPixmap(service).isNull();
        },
        10s, "the icon registers with the watcher, with a picture");
    return service;
  }

  // The pixmap the watcher read last has this colour.
  bool publishes(const QString& service, const QColor& colour) {
    // Samples the centre pixel, which is enough for the one-colour icons used here. It returns at
    // once if the last image read already has the colour, so a test that waits for a change must
    // switch to a clearly different colour.
    return waitUntil(
        [&] {
          const QImage image = harness().sniIconPixmap(service);
          return !image.isNull() &&
                 distance(image.pixelColor(image.width() / 2, image.height() / 2), colour) < 8;
        },
        10s, "the watcher reads the icon in this colour");
  }

  // The colour of the pixmap the watcher read last, now.
  QColor published(const QString& service) {
    // Does not wait, unlike publishes(): it serves to show that an image has not arrived yet. The
    // colour is invalid if the watcher holds no image.
    const QImage image = harness().sniIconPixmap(service);
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
  }

  // A call to the item from another connection, as a host makes it; the item answers from this
  // thread's event loop, so the reply is awaited there.
  std::optional<QDBusMessage> call(const QString& service, const QString& interface, const QString& member,
                                   const QVariantList& arguments = {},
                                   const QString& path = QStringLiteral("/StatusNotifierItem")) {
    auto message = QDBusMessage::createMethodCall(service, path, interface, member);
    message.setArguments(arguments);
    QDBusPendingCall pending = host_bus_.asyncCall(message);
    // No value means that no answer came in time. An error reply is still a reply, so callers
    // check its type as well.
    if (!waitUntil([&] { return pending.isFinished(); }, 10s, "the item answers the call"))
      return std::nullopt;
    return pending.reply();
  }

  std::unique_ptr<platform::TrayHost> host_;
  std::unique_ptr<platform::TrayIcon> icon_;
  // QDBusConnection has no default constructor; this unconnected placeholder is replaced in SetUp.
  QDBusConnection host_bus_{QString()};
  // Items of the tests before this one in the same process (the watcher keeps them).
  QStringList earlier_items_;
  // Counts the calls of the activation handler set in SetUp.
  int clicks_ = 0;
};

TEST_F(StatusNotifierItemTest, registersWhenShownAndPublishesItsPixmapsAndProperties) {
  EXPECT_EQ(harness().sniItems(), earlier_items_) << "a hidden icon registers nothing";
  // Half transparent, so that premultiplied bytes would show: they would turn the colour into
  // about (100, 50, 25), a distance of some 175 where less than 8 is allowed.
  const QColor translucent(200, 100, 50, 128);
  const QString service = shown(solidIcon(translucent));
  ASSERT_FALSE(service.isEmpty()) << "the item never registered";
  EXPECT_TRUE(service.startsWith(QStringLiteral("org.kde.StatusNotifierItem-"))) << qPrintable(service);
  // Unpremultiplied ARGB in network byte order, as the watcher decodes it.
  EXPECT_TRUE(publishes(service, translucent));
  // The host draws the icon and the protocol does not tell the item where, so the geometry stays
  // empty.
  EXPECT_EQ(icon_->geometry(), QRect());

  icon_->setToolTip(QStringLiteral("Online, send something!"));
  const auto all = call(service, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                        {QStringLiteral("org.kde.StatusNotifierItem")});
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->type(), QDBusMessage::ReplyMessage) << qPrintable(all->errorMessage());
  // The map arrives marshalled inside the reply and has to be cast before its values can be looked
  // up.
  const QVariantMap properties = qdbus_cast<QVariantMap>(all->arguments().value(0).value<QDBusArgument>());
  EXPECT_EQ(properties.value(QStringLiteral("Category")).toString(), QStringLiteral("ApplicationStatus"));
  EXPECT_EQ(properties.value(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
  EXPECT_EQ(properties.value(QStringLiteral("ItemIsMenu")).toBool(), false);
  // The path published while no context menu is set; with a menu it is /MenuBar, as the menu
  // export test checks.
  EXPECT_EQ(properties.value(QStringLiteral("Menu")).value<QDBusObjectPath>().path(),
            QStringLiteral("/NO_DBUSMENU"));

  // The tool tip is a structure of icon name, pixmaps, title and text. Each part has to be read in
  // turn, even those not checked, to reach the next.
  const QDBusArgument tip = properties.value(QStringLiteral("ToolTip")).value<QDBusArgument>();
  QString icon_name, title, text;
  tip.beginStructure();
  tip >> icon_name;
  EXPECT_TRUE(readPixmaps(tip).isEmpty());
  tip >> title >> text;
  tip.endStructure();
  EXPECT_EQ(title, QStringLiteral("Online, send something!"));

  // Both sizes of the icon are offered, and readPixmaps checks the byte count of each.
  EXPECT_EQ(readPixmaps(properties.value(QStringLiteral("IconPixmap")).value<QDBusArgument>()),
            (QList<int>{16, 48}));
}

TEST_F(StatusNotifierItemTest, announcesOnlyAChangedImageAndShowsAKeptOneAgain) {
  const QIcon green = solidIcon(QColor(10, 200, 30));
  const QIcon blue = solidIcon(QColor(20, 40, 220));
  const QString service = shown(green);
  ASSERT_FALSE(service.isEmpty());
  ASSERT_TRUE(publishes(service, QColor(10, 200, 30)));
  // Taken once the first image has been read, so that its own announcement is not counted below.
  const int before = harness().sniNewIconCount(service);

  // The same image again announces nothing: had it, that NewIcon would arrive before blue's.
  icon_->setIcon(green);
  // A copy of a QIcon shares its data and its cache key, so it counts as the same image as the
  // original.
  icon_->setIcon(QIcon(green));
  icon_->setIcon(blue);
  ASSERT_TRUE(publishes(service, QColor(20, 40, 220)));
  EXPECT_EQ(harness().sniNewIconCount(service), before + 1);

  // Back to the first image, from its kept pixmaps.
  icon_->setIcon(green);
  ASSERT_TRUE(publishes(service, QColor(10, 200, 30)));
  // A kept image is still a change from blue, so it is announced like a new one: one for blue, one
  // for green.
  EXPECT_EQ(harness().sniNewIconCount(service), before + 2);
}

TEST_F(StatusNotifierItemTest, whileItAnimatesTheHostIsServedWithTheNextImage) {
  // This clock moves only at the advance() further down, so the real time spent waiting in this
  // test does not bring on the next period of held reads.
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  const QColor green(10, 200, 30), blue(20, 40, 220), red(220, 30, 20), grey(90, 90, 90);
  const QString service = shown(solidIcon(green));
  ASSERT_FALSE(service.isEmpty());
  ASSERT_TRUE(publishes(service, green));
  // Runs the event loop long enough for a prompt answer to get through. Without it, finding the
  // old colour would prove nothing, as the read might not have been handled yet.
  auto meanwhile = [] { test_wait::runEventLoopFor(400ms); };

  // The watcher reads each image at its NewIcon; the read waits for the next image, which
  // answers it.
  icon_->setAnimating(true);
  const int before = harness().sniNewIconCount(service);
  icon_->setIcon(solidIcon(blue));
  ASSERT_TRUE(waitUntil([&] { return harness().sniNewIconCount(service) == before + 1; }, 10s,
                        "the watcher hears NewIcon"));
  meanwhile();
  // NewIcon for blue has been heard, yet green is still the last image read: the watcher's read of
  // blue is waiting.
  EXPECT_LT(distance(published(service), green), 8) << "the read was answered before the next image";
  icon_->setIcon(solidIcon(red));
  EXPECT_TRUE(publishes(service, red));

  // A click waits for the next image too; from then on calls are read as they arrive.
  const QString item = QStringLiteral("org.kde.StatusNotifierItem");
  // Sent without call(), which would wait for the reply and only then let the test set the next
  // image, the very thing that lets the click through.
  auto activate = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"), item,
                                                 QStringLiteral("Activate"));
  activate << 1 << 1;
  host_bus_.asyncCall(activate);
  meanwhile();
  EXPECT_EQ(clicks_, 0);
  // Releases the waiting click. The read that this image itself causes is then answered without a
  // further image, as the check of blue shows.
  icon_->setIcon(solidIcon(blue));
  EXPECT_TRUE(waitUntil([&] { return clicks_ == 1; }, 10s, "the click arrives"));
  EXPECT_TRUE(publishes(service, blue)) << "the read of blue was held after the click";
  // Here call() can be used, because calls are now answered as they arrive and no new image is
  // needed.
  const auto second = call(service, item, QStringLiteral("Activate"), {1, 1});
  ASSERT_TRUE(second && second->type() == QDBusMessage::ReplyMessage);
  EXPECT_TRUE(waitUntil([&] { return clicks_ == 2; }, 10s, "the second click arrives"));

  // A while later the reads are held again; the animation's end answers the one waiting.
  clock->advance(platform::Duration(10000));
  icon_->setIcon(solidIcon(grey));
  meanwhile();
  // The watcher still has blue, so its read of grey is being held again.
  EXPECT_LT(distance(published(service), blue), 8);
  // No further image follows, so stopping the animation has to answer the held read; otherwise the
  // host would be left with blue.
  icon_->setAnimating(false);
  EXPECT_TRUE(publishes(service, grey));
  // Releasing held calls must not deliver a click twice.
  EXPECT_EQ(clicks_, 2);
}

TEST_F(StatusNotifierItemTest, activateIsAClickAndContextMenuOpensTheMenuOrElseIsAClick) {
  const QString service = shown(solidIcon(Qt::black));
  ASSERT_FALSE(service.isEmpty());
  const QString item = QStringLiteral("org.kde.StatusNotifierItem");

  // The arguments are the screen position of the click. The reply and the click are checked
  // separately, since the handler may run only after the reply was sent.
  auto activate = call(service, item, QStringLiteral("Activate"), {700, 5});
  ASSERT_TRUE(activate && activate->type() == QDBusMessage::ReplyMessage);
  EXPECT_TRUE(waitUntil([&] { return clicks_ == 1; }, 10s, "Activate is a click"));

  auto context = call(service, item, QStringLiteral("ContextMenu"), {700, 5});
  ASSERT_TRUE(context && context->type() == QDBusMessage::ReplyMessage);
  EXPECT_TRUE(waitUntil([&] { return clicks_ == 2; }, 10s, "ContextMenu with no menu is a click"));

  // The menu belongs to the test and is destroyed before TearDown resets icon_.
  QMenu menu;
  menu.addAction(QStringLiteral("Show drop target"));
  icon_->setContextMenu(&menu);
  context = call(service, item, QStringLiteral("ContextMenu"), {300, 200});
  ASSERT_TRUE(context && context->type() == QDBusMessage::ReplyMessage);
  ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }, 10s, "the menu opens"));
  // The menu opens at the position the host sent, with a little room: a corner at (302, 201) is 3
  // away and passes.
  EXPECT_LE((menu.geometry().topLeft() - QPoint(300, 200)).manhattanLength(), 4);
  // With a menu set, ContextMenu no longer falls back to a click.
  EXPECT_EQ(clicks_, 2);
  menu.hide();

  // Nothing else a host sends is a click.
  for (const QString& member : {QStringLiteral("SecondaryActivate")}) {
    // These calls must be answered normally rather than with an error, although they have no
    // effect on the click count.
    auto other = call(service, item, member, {1, 1});
    ASSERT_TRUE(other && other->type() == QDBusMessage::ReplyMessage);
  }
  auto scroll = call(service, item, QStringLiteral("Scroll"), {120, QStringLiteral("vertical")});
  ASSERT_TRUE(scroll && scroll->type() == QDBusMessage::ReplyMessage);
  activate = call(service, item, QStringLiteral("Activate"), {1, 1});
  EXPECT_TRUE(waitUntil([&] { return clicks_ == 3; }, 10s, "the third click arrives"));
  // The three are the first Activate, the ContextMenu sent before there was a menu, and the last
  // Activate.
  EXPECT_EQ(clicks_, 3);
}

TEST_F(StatusNotifierItemTest, hiddenItGivesUpItsNameAndShownAgainItRegistersAgain) {
  const QString service = shown(solidIcon(Qt::red));
  ASSERT_FALSE(service.isEmpty());
  // Counts the watcher's recorded registrations of this one service. The record only grows, so the
  // test compares with an earlier count instead of expecting a fixed number.
  auto registrations = [&] {
    return harness()
        .recorderEvents(QStringLiteral("sni-watcher"))
        .filter(QStringLiteral("RegisterStatusNotifierItem\t") + service)
        .size();
  };
  const auto before = registrations();
  EXPECT_GE(before, 1);
  icon_->setVisible(false);
  EXPECT_FALSE(icon_->isVisible());
  // The item's bus name is how a host sees that it has gone, so hiding has to release it and not
  // merely change a property.
  EXPECT_TRUE(
      waitUntil([&] { return !harness().nameOwned(service); }, 10s, "the hidden icon gives up its name"));
  icon_->setVisible(true);
  // The same name must come back, with exactly one more registration.
  EXPECT_TRUE(waitUntil([&] { return harness().nameOwned(service) && registrations() == before + 1; }, 10s,
                        "the shown icon takes its name and registers again"));
}

TEST_F(StatusNotifierItemTest, registersAgainWithAWatcherThatRestarts) {
  const QString service = shown(solidIcon(QColor(10, 200, 30)));
  ASSERT_FALSE(service.isEmpty());
  harness().stopSniWatcher();
  ASSERT_TRUE(harness().startSniWatcher()) << qPrintable(harness().lastError());
  // The new watcher starts with an empty list, so earlier_items_ plays no part and the list must
  // hold just this item, under its old name. The test does nothing to the icon in between: it has
  // to notice the new watcher by itself.
  EXPECT_TRUE(waitUntil([&] { return harness().sniItems() == QStringList{service}; }, 10s,
                        "the new watcher hears of the item"));
  // Being listed is not enough; the new watcher must also have read the picture.
  EXPECT_TRUE(publishes(service, QColor(10, 200, 30)));
}

TEST_F(StatusNotifierItemTest, answersBadCallsWithTheirErrors) {
  const QString service = shown(solidIcon(Qt::black));
  ASSERT_FALSE(service.isEmpty());
  const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
  const QString item = QStringLiteral("org.kde.StatusNotifierItem");
  // One bad call and the D-Bus error name it must be answered with.
  struct Case {
    QString interface;
    QString member;
    QVariantList arguments;
    QString error;
  };
  // In order: an unknown property, a known property of a foreign interface, a missing argument, a
  // write to a read-only property, an argument of the wrong type, and an unknown method. The
  // foreign interface gets the same error as the unknown property.
  const Case cases[] = {
      {properties,
       QStringLiteral("Get"),
       {item, QStringLiteral("Colour")},
       QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty")},
      {properties,
       QStringLiteral("Get"),
       {QStringLiteral("org.example.Other"), QStringLiteral("Status")},
       QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty")},
      {properties, QStringLiteral("Get"), {item}, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")},
      {properties,
       QStringLiteral("Set"),
       {item, QStringLiteral("Status"), QVariant::fromValue(QDBusVariant(1))},
       QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly")},
      {item,
       QStringLiteral("Activate"),
       {QStringLiteral("here")},
       QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")},
      {item, QStringLiteral("Explode"), {}, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")},
  };
  for (const Case& c : cases) {
    const auto reply = call(service, c.interface, c.member, c.arguments);
    ASSERT_TRUE(reply.has_value()) << qPrintable(c.member);
    // The reply type is checked besides the name, and every check prints the member, as the loop's
    // failures would otherwise look alike.
    EXPECT_EQ(reply->type(), QDBusMessage::ErrorMessage) << qPrintable(c.member);
    EXPECT_EQ(reply->errorName(), c.error) << qPrintable(c.member);
  }
  // The Activate with a text argument was refused, so it must not have reached the click handler.
  EXPECT_EQ(clicks_, 0);
  // Still serving.
  const auto status = call(service, properties, QStringLiteral("Get"), {item, QStringLiteral("Status")});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->arguments().value(0).value<QDBusVariant>().variant().toString(),
            QStringLiteral("Active"));
}

TEST_F(StatusNotifierItemTest, exportsTheMenuForTheHostAndReactsToItsClicksAndOpening) {
  QMenu menu;
  QAction* pin = menu.addAction(QStringLiteral("Show drop target"));
  pin->setCheckable(true);
  pin->setChecked(true);
  menu.addSeparator();
  QAction* dragging = menu.addAction(QStringLiteral("Show drop target while dragging"));
  dragging->setCheckable(true);
  // Disabled and unchecked at first, so that the tick set by the aboutToShow handler below is
  // visible as a change in the exported layout.
  dragging->setEnabled(false);
  menu.addAction(QStringLiteral("Quit &Pelorin_now"));
  int shows = 0;
  // As the program does: the ticks are read afresh at each opening.
  QObject::connect(&menu, &QMenu::aboutToShow, [&] {
    ++shows;
    dragging->setChecked(true);
  });
  int triggered = 0;
  QObject::connect(pin, &QAction::triggered, [&] { ++triggered; });
  // Set before the icon is shown, so the item already has its menu when the host first reads it.
  icon_->setContextMenu(&menu);
  const QString service = shown(solidIcon(Qt::black));
  ASSERT_FALSE(service.isEmpty());

  const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
  const QString item = QStringLiteral("org.kde.StatusNotifierItem");
  const auto path = call(service, properties, QStringLiteral("Get"), {item, QStringLiteral("Menu")});
  ASSERT_TRUE(path && path->type() == QDBusMessage::ReplyMessage);
  const QString menu_path =
      path->arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
  ASSERT_EQ(menu_path, QStringLiteral("/MenuBar"));

  const QString dbusmenu = QStringLiteral("com.canonical.dbusmenu");
  // Asks for the whole tree: parent 0 is the root, depth -1 means all levels, and an empty name
  // list means all properties. The reply holds the revision first and the root entry second. A
  // failed call gives an entry without children.
  auto layout = [&] {
    const auto reply =
        call(service, dbusmenu, QStringLiteral("GetLayout"), {0, -1, QStringList()}, menu_path);
    EXPECT_TRUE(reply && reply->type() == QDBusMessage::ReplyMessage);
    return reply ? readEntry(reply->arguments().value(1).value<QDBusArgument>()) : MenuEntry();
  };
  // A host may ask for the entries' properties before any layout.
  const auto group =
      call(service, dbusmenu, QStringLiteral("GetGroupProperties"),
           {QVariant::fromValue(QList<int>()), QStringList{QStringLiteral("label")}}, menu_path);
  // The empty id list asks for every entry, which is why five labels come back for four menu
  // entries: the root comes first with no label, and the separator has none either.
  ASSERT_TRUE(group && group->type() == QDBusMessage::ReplyMessage);
  QStringList labels;
  const QDBusArgument entries = group->arguments().value(0).value<QDBusArgument>();
  entries.beginArray();
  while (!entries.atEnd()) {
    MenuEntry entry;
    entries.beginStructure();
    entries >> entry.id >> entry.properties;
    entries.endStructure();
    labels << entry.properties.value(QStringLiteral("label")).toString();
  }
  entries.endArray();
  EXPECT_EQ(labels, (QStringList{QString(), QStringLiteral("Show drop target"), QString(),
                                 QStringLiteral("Show drop target while dragging"),
                                 QStringLiteral("Quit _Pelorin__now")}));

  MenuEntry root = layout();
  ASSERT_EQ(root.children.size(), 4);
  // A reference into root, which must therefore stay unchanged until the click below uses
  // first.id. The layout is read anew before that click, so the id must also stay valid across a
  // refresh.
  const MenuEntry& first = root.children.at(0);
  EXPECT_EQ(first.properties.value(QStringLiteral("label")).toString(), QStringLiteral("Show drop target"));
  EXPECT_EQ(first.properties.value(QStringLiteral("toggle-type")).toString(), QStringLiteral("checkmark"));
  EXPECT_EQ(first.properties.value(QStringLiteral("toggle-state")).toInt(), 1);
  EXPECT_EQ(root.children.at(1).properties.value(QStringLiteral("type")).toString(),
            QStringLiteral("separator"));
  EXPECT_EQ(root.children.at(2).properties.value(QStringLiteral("enabled")).toBool(), false);
  // Still 0 although the layout was read: reading does not count as opening, so the handler that
  // ticks this entry has not run.
  EXPECT_EQ(root.children.at(2).properties.value(QStringLiteral("toggle-state")).toInt(), 0);
  // Qt's mnemonic "&" is the menu's "_", and a literal "_" is doubled.
  EXPECT_EQ(root.children.at(3).properties.value(QStringLiteral("label")).toString(),
            QStringLiteral("Quit _Pelorin__now"));

  // The host tells the menu it opens: the menu refreshes itself, and the host reads it again.
  const auto open = call(service, dbusmenu, QStringLiteral("AboutToShow"), {0}, menu_path);
  ASSERT_TRUE(open && open->type() == QDBusMessage::ReplyMessage);
  // Exactly one opening, so none of the earlier reads fired aboutToShow.
  EXPECT_EQ(shows, 1);
  // True tells the host that the layout it holds is out of date and has to be fetched again.
  EXPECT_TRUE(open->arguments().value(0).toBool());
  EXPECT_EQ(layout().children.at(2).properties.value(QStringLiteral("toggle-state")).toInt(), 1);

  // A click in the host's menu triggers the action, which toggles its check.
  const auto click =
      call(service, dbusmenu, QStringLiteral("Event"),
           {first.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u}, menu_path);
  ASSERT_TRUE(click && click->type() == QDBusMessage::ReplyMessage);
  ASSERT_TRUE(waitUntil([&] { return triggered == 1; }, 10s, "the menu entry's action is triggered"));
  // The entry was checked at the start, so one trigger leaves it unchecked.
  EXPECT_FALSE(pin->isChecked());
  EXPECT_EQ(clicks_, 0) << "a menu entry is not a click on the icon";

  // An entry that does not exist is an error, and nothing happens.
  const auto stray =
      call(service, dbusmenu, QStringLiteral("Event"),
           {4242, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u}, menu_path);
  ASSERT_TRUE(stray.has_value());
  EXPECT_EQ(stray->type(), QDBusMessage::ErrorMessage);
  // Still the one trigger from the valid click.
  EXPECT_EQ(triggered, 1);
}

TEST_F(StatusNotifierItemTest, tellsTheHostWhenTheMenuChanges) {
  QMenu menu;
  QAction* pin = menu.addAction(QStringLiteral("Show drop target"));
  icon_->setContextMenu(&menu);
  const QString service = shown(solidIcon(Qt::black));
  ASSERT_FALSE(service.isEmpty());

  MenuListener listener;
  // The match is by path, interface and signal name, with the slot given as text; the result is
  // checked because a mistake in any of them shows only at run time.
  ASSERT_TRUE(host_bus_.connect(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                QStringLiteral("LayoutUpdated"), &listener, SLOT(layoutUpdated(uint, int))));
  // Let the match rule reach the bus before the change.
  call(service, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"), {},
       QStringLiteral("/MenuBar"));

  // A burst of changes is one notice.
  pin->setText(QStringLiteral("Hide drop target"));
  // Text, enabled state and a new entry change without the event loop running in between, so the
  // three can be gathered into one notice.
  pin->setEnabled(false);
  menu.addAction(QStringLiteral("Quit"));
  ASSERT_TRUE(waitUntil([&] { return !listener.revisions.isEmpty(); }, 10s, "the host hears LayoutUpdated"));
  const auto reply = call(service, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                          {0, -1, QStringList()}, QStringLiteral("/MenuBar"));
  ASSERT_TRUE(reply && reply->type() == QDBusMessage::ReplyMessage);
  // The revision in the layout equals the one announced, which lets a host tell whether the layout
  // it holds is current.
  EXPECT_EQ(reply->arguments().value(0).toUInt(), listener.revisions.last());
  const MenuEntry root = readEntry(reply->arguments().value(1).value<QDBusArgument>());
  ASSERT_EQ(root.children.size(), 2);
  EXPECT_EQ(root.children.at(0).properties.value(QStringLiteral("label")).toString(),
            QStringLiteral("Hide drop target"));
  // Checked after the GetLayout round trip, which gave further notices time to arrive.
  EXPECT_EQ(listener.revisions.size(), 1);
}

}  // namespace

#include "StatusNotifierItemTest.moc"
