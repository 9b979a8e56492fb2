// The status item as a StatusNotifierItem, read through the harness's recording watcher: the icon
// registered only once a watcher with a host runs, the published pixmap following the state and
// the count, the animation sent at six images a second, and an activation reaching the item.

#include "PelorinApp/PelorinStatusBarIcon.h"
#include "PelorinApp/PelorinStatusIconRenderer.h"

#include "StatusItemFakes.h"
#include "TrayPixels.h"

#include <test_desktop/DesktopHarness.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

namespace {

using namespace tray_test;
using test_desktop::harness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

class StatusBarIconSni : public ::testing::Test {
 protected:
  void makeItem() {
    item = std::make_unique<PelorinStatusBarIcon>(
        &delegate, platform::makeDesktopTrayHost(),
        std::make_unique<FakeTransfers>(std::make_shared<TransfersData>()), center);
  }

  // Waits for the item to register; its service name.
  QString registered() {
    QString service;
    waitUntil(
        [&] {
          const QStringList items = harness().sniItems();
          if (!items.isEmpty()) service = items.first();
          return !service.isEmpty() && !harness().sniIconPixmap(service).isNull();
        },
        10s, "the item registers with a picture");
    return service;
  }

  // Waits until the published pixmap shows the mark in this colour.
  bool showsMark(const QString& service, const QColor& colour) {
    return waitUntil([&] { return distance(arrowHead(harness().sniIconPixmap(service)), colour) < 16; },
                     std::chrono::seconds(5), "the icon shows the mark in this colour");
  }

  platform::NotificationCenter center;
  RecordingDelegate delegate;
  std::unique_ptr<PelorinStatusBarIcon> item;
};

TEST_F(StatusBarIconSni, registersOnceAWatcherRunsAndPublishesStateAndCount) {
  // The program starts before the desktop's panel.
  makeItem();
  EXPECT_EQ(item->view(), nullptr);
  ASSERT_TRUE(harness().startSniWatcher()) << qPrintable(harness().lastError());
  const QString service = registered();
  ASSERT_FALSE(service.isEmpty()) << "the item never registered";
  ASSERT_NE(item->view(), nullptr);
  EXPECT_EQ(item->view()->protocol(), platform::TrayProtocol::StatusNotifierItem);
  // The tray does not say where the icon is: the panel hangs at the pointer.
  EXPECT_EQ(item->frame(), QRect());

  EXPECT_TRUE(showsMark(service, kGrey)) << "offline";
  item->setConnected(true);
  EXPECT_TRUE(showsMark(service, kBlack)) << "online";
  item->setNumber(120);
  ASSERT_TRUE(showsMark(service, kRed)) << "unread transfers";
  const QImage image = harness().sniIconPixmap(service);
  const QRect badge = PelorinStatusIconRenderer::badgeRect(QStringLiteral("+"), image.width());
  EXPECT_GT(share(image, badge, kRed), 0.15);
  item->setOpen(true);
  EXPECT_TRUE(showsMark(service, kWhite)) << "panel open";
}

// The desktop's panel goes away: nothing shows the item any more, and the panel must open as a
// window; a panel that comes back takes the icon again.
TEST_F(StatusBarIconSni, aWatcherThatGoesAwayMakesThePanelAWindowUntilOneComesBack) {
  ASSERT_TRUE(harness().startSniWatcher()) << qPrintable(harness().lastError());
  makeItem();
  ASSERT_FALSE(registered().isEmpty()) << "the item never registered";
  ASSERT_TRUE(waitUntil([&] { return item->docked(); }, 10s, "the item docks"));
  EXPECT_FALSE(item->windowed());
  harness().stopSniWatcher();
  EXPECT_TRUE(waitUntil([&] { return item->windowed(); }, 10s, "the item sees the tray go"))
      << "still in tray mode with no tray";
  EXPECT_TRUE(item->tray_lost());
  ASSERT_TRUE(harness().startSniWatcher()) << qPrintable(harness().lastError());
  EXPECT_TRUE(waitUntil([&] { return !item->windowed(); }, 10s, "the item docks again"));
  harness().stopSniWatcher();
}

TEST_F(StatusBarIconSni, animationSendsAtMostSixImagesASecondAndNoneWhenStill) {
  ASSERT_TRUE(harness().startSniWatcher()) << qPrintable(harness().lastError());
  makeItem();
  const QString service = registered();
  ASSERT_FALSE(service.isEmpty());
  item->setConnected(true);
  ASSERT_TRUE(showsMark(service, kBlack));

  auto newIconsOver = [&](int ms) {
    const int before = harness().sniNewIconCount(service);
    QElapsedTimer elapsed;
    elapsed.start();
    test_wait::runEventLoopFor(std::chrono::milliseconds(ms));
    return std::pair{harness().sniNewIconCount(service) - before, elapsed.elapsed()};
  };
  auto [still, still_ms] = newIconsOver(600);
  EXPECT_EQ(still, 0) << "a still icon sends nothing";

  item->setTransferring(true);
  auto [turning, turning_ms] = newIconsOver(1500);
  EXPECT_GE(turning, 1) << "the animation sent nothing";
  // Never more than one image per 1/6 s (and one for the start).
  EXPECT_LE(turning, turning_ms * 6 / 1000 + 2) << turning << " images in " << turning_ms << " ms";

  item->setTransferring(false);
  newIconsOver(300);
  auto [stopped, stopped_ms] = newIconsOver(600);
  EXPECT_EQ(stopped, 0);
}

TEST_F(StatusBarIconSni, activationReachesTheItem) {
  ASSERT_TRUE(harness().startSniWatcher()) << qPrintable(harness().lastError());
  makeItem();
  const QString service = registered();
  ASSERT_FALSE(service.isEmpty());
  auto activate = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                 QStringLiteral("org.kde.StatusNotifierItem"),
                                                 QStringLiteral("Activate"));
  activate << 700 << 5;
  // From a connection of its own, as the host would.
  QDBusConnection host =
      QDBusConnection::connectToBus(harness().sessionBusAddress(), QStringLiteral("sni-test-host"));
  ASSERT_TRUE(host.isConnected());
  // The item answers from this thread's event loop: never wait on the reply here.
  host.asyncCall(activate);
  EXPECT_TRUE(waitUntil([&] { return delegate.clicks.size() == 1; }, 10s, "Activate is a click"));
  EXPECT_TRUE(item->open());
  QDBusConnection::disconnectFromBus(QStringLiteral("sni-test-host"));
}

}  // namespace
