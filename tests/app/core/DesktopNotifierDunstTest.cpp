/*
 * Runs the notifier against a real dunst, over the session bus, to check what the recording centre
 * of the other notifier tests can't: replacement on screen, menu choices and signals from the bus.
 * A test changes the model first and then posts an event that carries only the transfer's id, so
 * the facts must already be in place. The notice goes out to dunst, and the user's choice comes
 * back as a signal that ends in the recording delegate. Since both ways are asynchronous, tests
 * wait for notices to settle before they drive dunst, and wait again for the answer.
 */
#include "NotifierTestSupport.h"

#include <Vorn/PelorinNotifications.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/FreedesktopNotificationCenter.h>
#include <test_desktop/DesktopHarness.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using test_desktop::harness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

// The notifier on dunst, through the desktop's notification centre, over a model the test holds.
class NotifierOnDunst : public ::testing::Test {
 protected:
  // Declared before the notifier and so destroyed after it: the notifier is built on the model's
  // services and is given a plain pointer to the delegate.
  NotifierModel model;
  RecordingNotifierDelegate delegate;
  std::shared_ptr<platform::FreedesktopNotificationCenter> center;
  std::unique_ptr<PelorinDesktopNotifier> notifier;

  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs without a dunst to talk to.
    ASSERT_TRUE(harness().startDunst()) << qPrintable(harness().lastError());
    platform::FreedesktopNotificationCenter::Options options;
    options.application_name = QStringLiteral("Pelorin");
    center = std::make_shared<platform::FreedesktopNotificationCenter>(options);
    notifier = std::make_unique<PelorinDesktopNotifier>(model.services(center));
    notifier->setDelegate(&delegate);
  }

  static void post(const char* name, uint32_t id) {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(name), {}, {{QStringLiteral("id"), QVariant::fromValue<uint>(id)}});
  }
  // Waits until dunst shows `count` notices and every one has its number from dunst.
  bool settled(int count) {
    // Asks both sides, the centre's own list and dunst's display, because they don't change at the
    // same moment. dunstctl prints the count with a line end, so two notices are compared as
    // "2\n".
    return waitUntil(
        [&] {
          return center->delivered().size() == count &&
                 harness().dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).out ==
                     std::to_string(count) + "\n";
        },
        10s, "dunst shows the notices, each with its number");
  }
  // Closes every notice and reads dunst's history: the summaries, newest first.
  static QStringList closeAllAndReadSummaries() {
    // Notices enter the history when they close, so they are all closed before it is read.
    harness().dunstctl({QStringLiteral("close-all")});
    QStringList summaries;
    waitUntil(
        [&] {
          const auto out = harness().dunstctl({QStringLiteral("history")}).out;
          // The history is an object whose "data" holds an array of arrays, with the notices in
          // the first inner one. Each field of a notice is again an object with its value under
          // "data". Output that can't be parsed gives an empty array at each step, so the wait
          // simply tries again.
          const QJsonArray history = QJsonDocument::fromJson(QByteArray::fromStdString(out))
                                         .object()
                                         .value(QStringLiteral("data"))
                                         .toArray()
                                         .at(0)
                                         .toArray();
          // The condition may run several times; without this a later round would add to the
          // titles of an earlier one.
          summaries.clear();
          for (const auto& n : history) {
            summaries << n.toObject()
                             .value(QStringLiteral("summary"))
                             .toObject()
                             .value(QStringLiteral("data"))
                             .toString();
          }
          return !summaries.isEmpty();
        },
        10s, "dunst keeps the closed notices in its history");
    return summaries;
  }
};

TEST_F(NotifierOnDunst, eachTransferHasOneNoticeThatItsLaterStatusesReplace) {
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  model.incoming(8);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 8);
  // The third event concerns transfer 7 again, so three events leave two notices: "Received!" for
  // 7 and "Incoming!" for 8.
  model.setStatus(7, PelorinTransactionStatusFinished);
  post(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 7);
  ASSERT_TRUE(settled(2)) << "one notice per transfer";
  const QStringList summaries = closeAllAndReadSummaries();
  EXPECT_EQ(summaries.size(), 2) << qPrintable(summaries.join(QLatin1Char(',')));
  EXPECT_TRUE(summaries.contains(QStringLiteral("Received!")));
  EXPECT_EQ(summaries.count(QStringLiteral("Incoming!")), 1)
      << "transfer 7's first notice was replaced, not kept";
}

TEST_F(NotifierOnDunst, acceptChosenInDunstsMenuReachesTheDelegateOnce) {
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  ASSERT_TRUE(settled(1));
  harness().setDunstMenuChoice(QStringLiteral("ccept"));
  const auto menu = harness().dunstctl({QStringLiteral("context")});
  ASSERT_EQ(menu.exit_code, 0) << menu.err;
  ASSERT_TRUE(waitUntil([&] { return !delegate.calls.isEmpty(); }, 10s, "the Accept arrives"));
  // Whatever else arrives meanwhile (dunst closing the notice) must not accept again.
  test_wait::runEventLoopFor(300ms);
  EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("accept 7")});
  // Accepting records 14 and then 13, in that order; a plain click records 13 alone.
  EXPECT_EQ(model.metrics, (QList<int32_t>{14, 13}));
  EXPECT_TRUE(center->delivered().isEmpty());
}

TEST_F(NotifierOnDunst, snoozeChosenInDunstsMenuOnlyClosesTheNotice) {
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  ASSERT_TRUE(settled(1));
  harness().setDunstMenuChoice(QStringLiteral("nooze"));
  ASSERT_EQ(harness().dunstctl({QStringLiteral("context")}).exit_code, 0);
  ASSERT_TRUE(waitUntil([&] { return center->delivered().isEmpty(); }, 10s, "the notice closes"));
  // Snooze must leave no trace beyond the closed notice: no call and no metric.
  EXPECT_TRUE(delegate.calls.isEmpty());
  EXPECT_TRUE(model.metrics.isEmpty());
  EXPECT_EQ(notifier->reminders(), QList<uint32_t>{7}) << "the transfer still waits: its reminder runs on";
}

TEST_F(NotifierOnDunst, aForgedSignalFromAnotherConnectionIsIgnored) {
  model.incoming(7);
  post(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  ASSERT_TRUE(settled(1));
  // A second connection has its own unique name on the bus, so its signals carry a sender that is
  // not dunst.
  auto forger = QDBusConnection::connectToBus(harness().sessionBusAddress(), QStringLiteral("forger"));
  ASSERT_TRUE(forger.isConnected());
  // Every id dunst may have given, addressed straight to us, then broadcast.
  for (uint id = 1; id <= 5; ++id) {
    // A targeted signal is delivered by its destination address, a broadcast one only through a
    // match rule. The two reach the program by different ways, so both are tried.
    for (const bool targeted : {true, false}) {
      auto signal = targeted
                        ? QDBusMessage::createTargetedSignal(QDBusConnection::sessionBus().baseService(),
                                                             QStringLiteral("/org/freedesktop/Notifications"),
                                                             QStringLiteral("org.freedesktop.Notifications"),
                                                             QStringLiteral("ActionInvoked"))
                        : QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
      // The key of the real Accept button: if one of these signals were taken for dunst's, the
      // delegate would record "accept 7".
      signal << id << QStringLiteral("accept");
      ASSERT_TRUE(forger.send(signal));
    }
  }
  // A real click after the forged signals: once it arrives, they have been handled too.
  ASSERT_EQ(harness().dunstctl({QStringLiteral("action"), QStringLiteral("0")}).exit_code, 0);
  ASSERT_TRUE(waitUntil([&] { return !delegate.calls.isEmpty(); }, 10s, "the click arrives"));
  // The whole list is compared, so the click must be the only call.
  EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("click transaction 7")});
}

}  // namespace
