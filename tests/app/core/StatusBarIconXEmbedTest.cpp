// The status item in a real XEmbed tray (trayer on the harness's X server): the icon made only
// once the tray runs, its pixels on screen following the state and the count, the animation
// turning on screen, and a click with the pointer reaching the item.

#include "PelorinApp/PelorinStatusBarIcon.h"
#include "PelorinApp/PelorinStatusIconRenderer.h"

#include "StatusItemFakes.h"
#include "TrayPixels.h"

#include <test_desktop/DesktopHarness.h>

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using namespace tray_test;
using test_desktop::DesktopHarness;
using Look = PelorinStatusIconLook;

DesktopHarness& harness() { return DesktopHarness::instance(); }

class StatusBarIconXEmbed : public ::testing::Test {
 protected:
  void makeItem() {
    item = std::make_unique<PelorinStatusBarIcon>(
        &delegate, platform::makeDesktopTrayHost(),
        std::make_unique<FakeTransfers>(std::make_shared<TransfersData>()), center);
  }

  // The icon's window as it is on screen: the X server has no compositor, so the root window's
  // pixels there are the docked window's.
  QImage onScreen() const {
    const QRect frame = item->frame();
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
  }

  // The icon sits in the tray, and Qt knows where: the tray has told it that it is embedded (the
  // trayer of the harness lies at the top right, away from the origin).
  bool docked() const { return item->view() && item->frame().width() >= 16 && item->frame().x() > 0; }

  // Waits until the docked icon shows the mark in this colour.
  bool showsMark(const QColor& colour) {
    return DesktopHarness::waitUntil([&] { return distance(arrowHead(onScreen()), colour) < 16; },
                                     std::chrono::seconds(5));
  }

  platform::NotificationCenter center;
  RecordingDelegate delegate;
  std::unique_ptr<PelorinStatusBarIcon> item;
};

TEST_F(StatusBarIconXEmbed, docksOnceTheTrayStartsAndFollowsStateAndCount) {
  // The program starts before the desktop's panel.
  makeItem();
  EXPECT_EQ(item->view(), nullptr);
  ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return docked(); })) << "the icon never docked";
  EXPECT_EQ(item->view()->protocol(), platform::TrayProtocol::XEmbed);
  const QRect frame = item->frame();
  EXPECT_EQ(frame.width(), frame.height());

  EXPECT_TRUE(showsMark(kGrey)) << "offline";
  item->setConnected(true);
  EXPECT_TRUE(showsMark(kBlack)) << "online";
  item->setNumber(3);
  ASSERT_TRUE(showsMark(kRed)) << "unread transfers";
  const QRect badge = PelorinStatusIconRenderer::badgeRect(QStringLiteral("3"), frame.width());
  EXPECT_GT(share(onScreen(), badge, kRed), 0.15);
  EXPECT_GT(share(onScreen(), badge, kWhite), 0.05);
  item->setOpen(true);
  ASSERT_TRUE(showsMark(kWhite)) << "panel open";
  EXPECT_LT(distance(at(onScreen(), 0.5, 16), kOpenFill), 16);
  EXPECT_GT(share(onScreen(), badge, kWhite), 0.15);
  item->setOpen(false);
  item->setNumber(0);
  EXPECT_TRUE(showsMark(kBlack));
  EXPECT_LT(share(onScreen(), badge, kRed), 0.05) << "the badge is gone";
}

TEST_F(StatusBarIconXEmbed, animationTurnsOnScreen) {
  ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
  makeItem();
  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return docked(); }));
  item->setConnected(true);
  ASSERT_TRUE(showsMark(kBlack));
  const QImage still = onScreen();
  item->setTransferring(true);
  // The frames the screen shows: each one has the solid arc around a different angle.
  auto arcAngle = [&]() -> int {
    const QImage image = onScreen();
    for (int step = 0; step < Look::kFrames; ++step) {
      const double a = (step * 20.0 + 50) * 3.14159265 / 180;
      if (distance(at(image, 16 + 12 * std::sin(a), 16 - 12 * std::cos(a)), kBlack) < 40) return step;
    }
    return -1;
  };
  std::set<int> seen;
  ASSERT_TRUE(DesktopHarness::waitUntil([&] {
    seen.insert(arcAngle());
    return seen.size() >= 4;
  })) << "the arc did not turn";
  item->setTransferring(false);
  EXPECT_TRUE(DesktopHarness::waitUntil([&] { return onScreen() == still; })) << "the turning arc stayed";
}

TEST_F(StatusBarIconXEmbed, aClickOnTheDockedIconReachesTheItem) {
  ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
  makeItem();
  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return docked(); }));
  item->setConnected(true);
  // Clicked once it is on screen.
  ASSERT_TRUE(showsMark(kBlack));
  const QPoint centre = item->frame().center();

  auto result =
      harness().run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QString::number(centre.x()),
                     QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return delegate.clicks.size() == 1; }))
      << "no click arrived at " << centre.x() << "," << centre.y() << ": " << result.out << result.err;
  EXPECT_TRUE(item->open());
  EXPECT_TRUE(showsMark(kWhite));
  // A second click soon after reaches X as a double click; it closes as any click does.
  harness().run({QStringLiteral("xdotool"), QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return delegate.clicks.size() == 2; }))
      << delegate.clicks.size();
  EXPECT_FALSE(item->open());
}

}  // namespace
