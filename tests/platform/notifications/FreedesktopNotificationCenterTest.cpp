/*
 * Runs a FreedesktopNotificationCenter against two servers on the harness's session bus: a
 * recorder that advertises whatever capabilities a test names, and dunst. Each test starts its
 * server first, then makes the centre and delivers notices, and reads what the server was sent. In
 * the other direction the server emits signals, and the fixture's activation handler stores what
 * the centre makes of them. Calls and signals cross process boundaries, so results are waited for
 * before they are compared.
 */
#include <platform/desktop/FreedesktopNotificationCenter.h>
#include <test_desktop/DesktopHarness.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

using platform::DesktopNotification;
using platform::FreedesktopNotificationCenter;
using platform::NotificationActivation;
using test_desktop::harness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

// Holds an ampersand, angle brackets and double quotes, the characters that HTML escaping changes,
// so the plain and the escaped form can't be mistaken for each other.
const QString kAwkwardText = QStringLiteral("<b>Ann & Bob</b> sent \"a.txt\"");

}  // namespace

// A centre on the harness's session bus with every activation and sound recorded (outside the
// anonymous namespace: the tests derive from it).
struct CenterFixture : ::testing::Test {
  QList<NotificationActivation> activations;
  QStringList played;
  // Declared after the lists its callbacks write to, so it is destroyed before them.
  std::unique_ptr<FreedesktopNotificationCenter> center;

  // A separate step, not part of the fixture's set-up, so that a test can start the server with
  // its own capabilities before the centre exists. Both callbacks capture this and write to the
  // lists above.
  void makeCenter() {
    FreedesktopNotificationCenter::Options options;
    options.application_name = QStringLiteral("Pelorin");
    options.desktop_entry = QStringLiteral("org.pelorin.Pelorin");
    options.play_sound = [this](const QString& file) { played << file; };
    center = std::make_unique<FreedesktopNotificationCenter>(options);
    center->setActivationHandler([this](const NotificationActivation& a) { activations << a; });
  }

  // The transaction number travels in user_info and comes back with an activation, which shows
  // whose data the centre returned. The notice has two actions and a sound given as a file path;
  // tests clear or change these for other cases.
  static DesktopNotification notice(const QString& title, int transaction) {
    DesktopNotification n;
    n.title = title;
    n.body = kAwkwardText;
    n.sound_file = QStringLiteral("/sounds/incoming.wav");
    n.user_info = {{QStringLiteral("transaction_id"), transaction}};
    n.actions = {{QStringLiteral("accept"), QStringLiteral("Accept")},
                 {QStringLiteral("snooze"), QStringLiteral("Snooze")}};
    return n;
  }

  // The Notify calls the recording server received, split into their arguments.
  static QList<QStringList> notifyCalls() {
    QList<QStringList> calls;
    for (const QString& line : harness().recorderEvents(QStringLiteral("notifications"))) {
      if (line.startsWith(QStringLiteral("Notify\t"))) {
        // The method's name is field 0, so argument n of Notify is at index n: 4 is the summary, 5
        // the body, 6 the actions and 7 the hints.
        calls << line.split(QLatin1Char('\t'));
      }
    }
    return calls;
  }
};

namespace {

// Dunst's history, newest first: one object per notice with its summary and body.
QJsonArray dunstHistory() {
  const auto result = harness().dunstctl({QStringLiteral("history")});
  // The notices are in the first element of the outer "data" array. Output that doesn't parse, or
  // lacks one of these levels, yields an empty array, because the Qt JSON accessors return
  // defaults; callers can therefore poll this until a notice appears.
  return QJsonDocument::fromJson(QByteArray::fromStdString(result.out))
      .object()
      .value(QStringLiteral("data"))
      .toArray()
      .at(0)
      .toArray();
}

// Each property of a notice is an object whose "data" member holds the value, so two lookups are
// needed. A missing property gives an empty string.
QString field(const QJsonValue& notice, const char* name) {
  return notice.toObject()
      .value(QLatin1String(name))
      .toObject()
      .value(QStringLiteral("data"))
      .toVariant()
      .toString();
}

}  // namespace

TEST_F(CenterFixture, aServerWithoutActionsOrMarkupGetsNoButtonsAndThePlainText) {
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("notifications"), {QStringLiteral("body")}))
      << qPrintable(harness().lastError());
  makeCenter();
  center->deliver(notice(QStringLiteral("Incoming!"), 7));
  ASSERT_TRUE(waitUntil([] { return notifyCalls().size() == 1; }, 10s, "the server is sent Notify"));
  const QStringList call = notifyCalls().first();
  // Notify app_name replaces_id app_icon summary body actions hints timeout
  EXPECT_EQ(call.value(1), QStringLiteral("Pelorin"));
  EXPECT_EQ(call.value(4), QStringLiteral("Incoming!"));
  // The server advertises "body" but not "body-markup", so escaped text would be shown with its
  // entities; it has to go out unchanged.
  EXPECT_EQ(call.value(5), kAwkwardText);
  // The notice has two actions, and all are dropped, even the default one, because the server did
  // not advertise "actions".
  EXPECT_EQ(call.value(6), QStringLiteral("[]"));
  EXPECT_TRUE(call.value(7).contains(QStringLiteral("desktop-entry=org.pelorin.Pelorin")));
  // Without the "sound" capability no sound hint is sent and the file goes to the play_sound
  // callback. Sending both could play it twice on a server that honours the hint anyway.
  EXPECT_FALSE(call.value(7).contains(QStringLiteral("sound")));
  EXPECT_EQ(played, QStringList{QStringLiteral("/sounds/incoming.wav")})
      << "the server plays no sound: we do";
}

TEST_F(CenterFixture, aServerWithActionsMarkupAndSoundGetsButtonsEscapedTextAndTheSoundFile) {
  ASSERT_TRUE(harness().startRecorder(
      QStringLiteral("notifications"),
      {QStringLiteral("actions"), QStringLiteral("body-markup"), QStringLiteral("sound")}))
      << qPrintable(harness().lastError());
  makeCenter();
  center->deliver(notice(QStringLiteral("Incoming!"), 7));
  DesktopNotification silent = notice(QStringLiteral("Canceled"), 8);
  silent.sound_file.clear();
  silent.actions.clear();
  center->deliver(silent);
  DesktopNotification themed = notice(QStringLiteral("Sent!"), 9);
  // A bare name and not a path: this is what makes the centre choose the sound-name hint over
  // sound-file.
  themed.sound_file = QStringLiteral("complete");
  center->deliver(themed);
  ASSERT_TRUE(
      waitUntil([] { return notifyCalls().size() == 3; }, 10s, "the server is sent the three Notify calls"));
  // The recorder keeps its events in the order of arrival, so index 0 is the full notice, 1 the
  // silent one and 2 the themed one.
  const QStringList call = notifyCalls().at(0);
  EXPECT_EQ(call.value(5), kAwkwardText.toHtmlEscaped());
  // Actions are a flat list of key and label pairs. "default" comes first with an empty label,
  // hence the two commas, and stands for a click on the notice itself; the notice's own two pairs
  // follow.
  EXPECT_EQ(call.value(6), QStringLiteral("[default,,accept,Accept,snooze,Snooze]"));
  EXPECT_TRUE(call.value(7).contains(QStringLiteral("sound-file=/sounds/incoming.wav")));
  // The server plays sounds here, so the callback must stay unused for all three notices.
  EXPECT_TRUE(played.isEmpty());
  // Without buttons of its own a notice can still be clicked; without a sound it is silent.
  EXPECT_EQ(notifyCalls().at(1).value(6), QStringLiteral("[default,]"));
  EXPECT_TRUE(notifyCalls().at(1).value(7).contains(QStringLiteral("suppress-sound=true")));
  // A sound of the desktop's theme goes by its name.
  EXPECT_TRUE(notifyCalls().at(2).value(7).contains(QStringLiteral("sound-name=complete")))
      << qPrintable(notifyCalls().at(2).value(7));
}

TEST_F(CenterFixture, signalsForIdsOutsideTheRegistryAreIgnoredAndAClosedNoticeLeavesIt) {
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("notifications"), {QStringLiteral("actions")}));
  makeCenter();
  // The ids returned by deliver are the ones that delivered() and activations carry. Calls to the
  // recorder use the recorder's own numbers, and the test doesn't assume that the two agree.
  const uint32_t first = center->deliver(notice(QStringLiteral("Incoming!"), 7));
  const uint32_t second = center->deliver(notice(QStringLiteral("Incoming!"), 9));
  ASSERT_TRUE(
      waitUntil([] { return notifyCalls().size() == 2; }, 10s, "the server is sent both Notify calls"));
  // The recorder numbers its notices 1 and 2; 5 is nobody's.
  ASSERT_TRUE(harness().callRecorder(QStringLiteral("notifications"), QStringLiteral("InvokeAction"),
                                     {5u, QStringLiteral("accept")}));
  ASSERT_TRUE(
      harness().callRecorder(QStringLiteral("notifications"), QStringLiteral("CloseNotification"), {1u, 2u}));
  // The bus keeps the order of one sender's signals, so once the closing of notice 1 has been
  // seen, the earlier signal for id 5 has been handled too. The empty activations below therefore
  // mean that it was ignored, not that it is still on its way.
  ASSERT_TRUE(waitUntil([&] { return center->delivered().size() == 1; }, 10s,
                        "the closed notice leaves the delivered ones"));
  EXPECT_EQ(center->delivered().first().first, second);
  EXPECT_TRUE(activations.isEmpty());

  ASSERT_TRUE(harness().callRecorder(QStringLiteral("notifications"), QStringLiteral("InvokeAction"),
                                     {2u, QStringLiteral("snooze")}));
  ASSERT_TRUE(waitUntil([&] { return !activations.isEmpty(); }, 10s, "the action reaches the centre"));
  EXPECT_EQ(activations.first().id, second);
  EXPECT_EQ(activations.first().action, QStringLiteral("snooze"));
  // 9 belongs to the second notice and 7 to the first, so this shows that the data was looked up
  // by the right id.
  EXPECT_EQ(activations.first().user_info.value(QStringLiteral("transaction_id")).toInt(), 9);
  // The server was not asked to close notice 2: an activation alone takes the notice out of the
  // delivered ones.
  EXPECT_TRUE(center->delivered().isEmpty());
  EXPECT_NE(first, second);
}

TEST_F(CenterFixture, aForgedSignalFromAnotherConnectionIsNotHeard) {
  ASSERT_TRUE(harness().startRecorder(QStringLiteral("notifications"), {QStringLiteral("actions")}));
  makeCenter();
  center->deliver(notice(QStringLiteral("Incoming!"), 7));
  ASSERT_TRUE(waitUntil([&] { return notifyCalls().size() == 1; }, 10s, "the server is sent Notify"));
  // The centre must hold the notice before the forged signal is sent; otherwise that signal could
  // be dropped just for naming an unknown id.
  ASSERT_TRUE(waitUntil([&] { return !center->delivered().isEmpty(); }, 10s, "the notice is delivered"));

  // Another client addresses the server's signal straight to us, with the right id and key.
  auto forger = QDBusConnection::connectToBus(harness().sessionBusAddress(), QStringLiteral("forger"));
  ASSERT_TRUE(forger.isConnected());
  // A signal addressed to a connection's unique name is delivered without a match rule, so it
  // reaches this process whatever the centre has subscribed to. Only its sender tells it from a
  // real one.
  auto forged = QDBusMessage::createTargetedSignal(
      QDBusConnection::sessionBus().baseService(), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
  // The forged signal says "accept" and the real one "default", so the final check can tell which
  // of them was heard.
  forged << 1u << QStringLiteral("accept");
  ASSERT_TRUE(forger.send(forged));
  // The same signal from the server's owner arrives after the forged one.
  ASSERT_TRUE(harness().callRecorder(QStringLiteral("notifications"), QStringLiteral("InvokeAction"),
                                     {1u, QStringLiteral("default")}));
  ASSERT_TRUE(waitUntil([&] { return !activations.isEmpty(); }, 10s, "the action reaches the centre"));
  // Had the forged signal been accepted, its activation would be the first in the list, with
  // "accept" as its action.
  ASSERT_EQ(activations.size(), 1);
  EXPECT_EQ(activations.first().action, QStringLiteral("default"));
}

TEST_F(CenterFixture, dunstShowsTheEscapedTextReplacesInPlaceAndReportsAClick) {
  ASSERT_TRUE(harness().startDunst()) << qPrintable(harness().lastError());
  makeCenter();
  const uint32_t first = center->deliver(notice(QStringLiteral("Incoming!"), 7));
  // Waiting for the capabilities too means that the next notice is delivered when the centre
  // already knows what dunst supports.
  ASSERT_TRUE(waitUntil([&] { return center->delivered().size() == 1 && !center->capabilities().isEmpty(); },
                        10s, "dunst shows the notice and the centre knows its capabilities"));
  DesktopNotification next = notice(QStringLiteral("Received!"), 7);
  // Without buttons of its own the notice keeps only the default action, so the click below has
  // one possible meaning.
  next.actions.clear();
  // Passing the first id asks for a replacement. The new notice is then known by the id returned
  // here, and the old id has to disappear from delivered().
  const uint32_t second = center->deliver(next, first);
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto shown = center->delivered();
        return shown.size() == 1 && shown.first().first == second;
      },
      10s, "the next notice replaces the first"));
  // The check above covers the centre's own list; this one asks dunst, which would show two
  // notices if the replacement had gone out as a new one.
  ASSERT_TRUE(waitUntil(
      [] {
        return harness().dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).out == "1\n";
      },
      10s, "dunst shows one notice"));

  // A click on the notice itself (dunst's default action of the first notice shown).
  const auto clicked = harness().dunstctl({QStringLiteral("action"), QStringLiteral("0")});
  ASSERT_EQ(clicked.exit_code, 0) << clicked.err;
  ASSERT_TRUE(waitUntil([&] { return !activations.isEmpty(); }, 10s, "the click reaches the centre"));
  EXPECT_EQ(activations.first().id, second);
  EXPECT_EQ(activations.first().action, QStringLiteral("default"));

  // The body went escaped for dunst's markup, so dunst shows (and keeps) it as the plain text.
  ASSERT_TRUE(
      waitUntil([] { return !dunstHistory().isEmpty(); }, 10s, "dunst keeps the notice in its history"));
  const QJsonArray history = dunstHistory();
  ASSERT_EQ(history.size(), 1) << "the replaced notice must not be kept beside its successor";
  EXPECT_EQ(field(history.at(0), "summary"), QStringLiteral("Received!"));
  // Sent unescaped, the bold tags would have been read as markup and would be missing from the
  // stored body.
  EXPECT_EQ(field(history.at(0), "body"), kAwkwardText);
}
