// The sign-out notifications arrive on the signing-out thread; the notifier and the stay-awake
// manager do their work on the main thread. These tests cross threads (the ThreadSanitizer run
// includes them).
#include "NotifierTestSupport.h"

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinStayAwakeManager.h>
#include <PelorinApp/PelorinStayAwakeProtocol.h>
#include <Vorn/PelorinNotifications.h>
#include <platform/ManualClock.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/FakePower.h>
#include <platform/desktop/RecordingNotificationCenter.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Joins the thread before returning, so the post has finished by the time the caller looks. Work
// that was queued for the main thread waits until the caller turns the event loop.
void postFromAnotherThread(const char* name) {
  std::thread([name] {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name));
  }).join();
}

// Posts on the calling thread, here the main one, with the transfer's id in the user info as a
// uint variant.
void postTransfer(const char* name, uint32_t id) {
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), {},
                                                     {{QStringLiteral("id"), QVariant::fromValue<uint>(id)}});
}

TEST(SignOutHop, theNotifierClearsNoticesAndRemindersOnTheMainThread) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  auto center = std::make_shared<platform::RecordingNotificationCenter>();
  NotifierModel model;
  PelorinDesktopNotifier notifier(model.services(center));
  // The transfer and the update notice below each leave one delivered notice, which makes the two
  // counted before the loop turns.
  model.incoming(7);
  postTransfer(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 7);
  notifier.desktopNotificationForApplicationUpdated();

  postFromAnotherThread(PELORIN_WILL_LOGOUT_NOTIFICATION);
  EXPECT_EQ(center->delivered().size(), 2) << "nothing happens off the main thread";
  QCoreApplication::processEvents();
  EXPECT_TRUE(center->delivered().isEmpty());
  EXPECT_TRUE(notifier.reminders().isEmpty());
  // deliveries keeps counting after delivered() has been emptied, so it would show a reminder that
  // fired later. Still 2 after ten minutes on the manual clock means none did.
  clock->advance(600s);
  EXPECT_EQ(center->deliveries.size(), 2) << "no reminder survives into the next account";
}

TEST(SignOutHop, aNotifierGoneBeforeTheHopArrivesIsLeftAlone) {
  auto center = std::make_shared<platform::RecordingNotificationCenter>();
  NotifierModel model;
  auto notifier = std::make_unique<PelorinDesktopNotifier>(model.services(center));
  notifier->desktopNotificationForApplicationUpdated();
  postFromAnotherThread(PELORIN_WILL_LOGOUT_NOTIFICATION);
  // The notifier goes while its main-thread step is still queued. Turning the loop must then
  // neither reach the destroyed object nor clear the notice, so the one delivered notice still
  // stands.
  notifier.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(center->delivered().size(), 1);
}

// Stands in for the model: its flag is the whole answer to whether transfers run. It starts true,
// so the manager inhibits sleep as soon as it is set up.
class Transfers : public PelorinStayAwakeProtocol {
 public:
  bool stayAwakeManagerWantsActiveTransactions(PelorinStayAwakeManager*) override { return running; }
  bool running = true;
};

TEST(SignOutHop, theStayAwakeManagerDecidesAgainOnTheMainThreadAndReleasesAtItsEnd) {
  QTemporaryDir dir;
  auto inhibitor = std::make_shared<platform::RecordingSleepInhibitor>();
  Transfers transfers;
  // The shared instance is given the address of a local delegate, so it is torn down below before
  // that local ends.
  PelorinStayAwakeManager::setUpInstanceWithDelegate(
      &transfers, {inhibitor, std::make_shared<platform::FakePowerSource>(),
                   std::make_shared<PAUserPrefs>(dir.filePath(QStringLiteral("preferences.plist")))});
  ASSERT_TRUE(inhibitor->inhibited());
  transfers.running = false;  // the model is dropped at sign-out
  postFromAnotherThread(PELORIN_CLEAR_MODEL_NOTIFICATION);
  EXPECT_TRUE(inhibitor->inhibited()) << "nothing happens off the main thread";
  QCoreApplication::processEvents();
  EXPECT_FALSE(inhibitor->inhibited());

  transfers.running = true;
  // Posted on the main thread, the status makes the manager ask its delegate again and inhibit
  // sleep without a turn of the loop.
  postTransfer(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 1);
  ASSERT_TRUE(inhibitor->inhibited());
  PelorinStayAwakeManager::tearDownInstance();
  EXPECT_FALSE(inhibitor->inhibited());
}

}  // namespace
