// The status item when the sign-out notification arrives on the signing-out thread: the icon
// changes on the main thread, and an item gone meanwhile is never called.

#include "PelorinApp/PelorinStatusBarIcon.h"

#include "StatusItemFakes.h"

#include <platform/MainThread.h>

#include <thread>

namespace {

using namespace tray_test;

TEST_F(StatusBarIconTest, signOutFromTheQueuesThreadChangesTheIconOnTheMainThread) {
  make();
  item->setConnected(true);
  item->setNumber(4);
  std::thread signing_out([&] { center.post(QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION)); });
  signing_out.join();
  // Nothing changed on the other thread.
  EXPECT_EQ(item->number(), 4u);
  EXPECT_TRUE(item->connected());
  ASSERT_TRUE(runMainUntil([&] { return !item->connected(); }));
  EXPECT_EQ(item->number(), 0u);
  EXPECT_TRUE(shows(Look::lookFor(false, false, false, 0, 0)));
  EXPECT_EQ(host->icon->tool_tip, QStringLiteral("Offline!"));
}

TEST_F(StatusBarIconTest, anItemGoneBeforeItsQueuedWorkRunsIsNeverCalled) {
  make();
  std::thread signing_out([&] { center.post(QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION)); });
  signing_out.join();
  postConnection(true, false);  // queues the refresh a second later
  item.reset();
  bool drained = false;
  platform::postToMain([&] { drained = true; });
  ASSERT_TRUE(runMainUntil([&] { return drained; }));
  const int reads = transfers->reads;
  clock->advance(platform::Duration(5000));
  EXPECT_EQ(transfers->reads, reads);
  EXPECT_EQ(clock->pendingTimers(), 0u);
  // No observer is left either.
  postConnection(false, false);
}

}  // namespace
