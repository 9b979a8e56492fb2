// The status item in a real XEmbed tray (trayer on the harness's X server): the icon made only
// once the tray runs, its pixels on screen following the state and the count, the animation
// turning on screen, and a click with the pointer reaching the item.

#include "PelorinApp/PAPanelPlacement.h"
#include "PelorinApp/PAPanelViews.h"
#include "PelorinApp/PAViewController.h"
#include "PelorinApp/PAWindowController.h"
#include "PelorinApp/PelorinStatusBarIcon.h"
#include "PelorinApp/PelorinStatusIconRenderer.h"

#include "StatusItemFakes.h"
#include "TrayPixels.h"

#include <test_desktop/DesktopHarness.h>

#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <cmath>
#include <optional>
#include <set>

namespace {

using namespace tray_test;
using test_desktop::DesktopHarness;
using test_desktop::harness;
using Look = PelorinStatusIconLook;
using namespace std::chrono_literals;
using test_wait::waitUntil;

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
    return waitUntil([&] { return distance(arrowHead(onScreen()), colour) < 16; }, std::chrono::seconds(5),
                     "the docked icon shows the mark in this colour");
  }

  platform::NotificationCenter center;
  RecordingDelegate delegate;
  std::unique_ptr<PelorinStatusBarIcon> item;
};

TEST_F(StatusBarIconXEmbed, docksOnceTheTrayStartsAndFollowsStateAndCount) {
  // The program starts before the desktop's panel. Time stands still: the wait for the icon ends
  // with its docking, not with the bound.
  platform::ScopedClock still{std::make_shared<platform::ManualClock>()};
  // The item goes before the clock it waits on.
  const auto drop_item = qScopeGuard([&] { item.reset(); });
  makeItem();
  EXPECT_EQ(item->view(), nullptr);
  std::optional<bool> placed_when_told;
  item->afterDocking([&] { placed_when_told = item->docked() && docked(); });
  ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
  ASSERT_TRUE(waitUntil([&] { return placed_when_told.has_value(); }, 10s, "the item tells the icon docked"));
  EXPECT_TRUE(*placed_when_told) << "told before the tray had placed the icon";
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

// The desktop's panel with the tray goes away: the panel must open as a window; a tray that comes
// back docks the icon again and takes the panel back.
TEST_F(StatusBarIconXEmbed, aTrayThatGoesAwayMakesThePanelAWindowUntilOneComesBack) {
  ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
  makeItem();
  ASSERT_TRUE(waitUntil([&] { return item->docked(); }, 10s, "the icon docks"));
  EXPECT_FALSE(item->windowed());
  harness().stopTrayer();
  EXPECT_TRUE(waitUntil([&] { return item->windowed(); }, 10s, "the item sees the tray go"))
      << "still in tray mode with no tray";
  EXPECT_TRUE(item->tray_lost());
  ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
  EXPECT_TRUE(waitUntil([&] { return !item->windowed(); }, 10s, "the icon docks again"));
  EXPECT_FALSE(item->tray_lost());
}

TEST_F(StatusBarIconXEmbed, animationTurnsOnScreen) {
  ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
  makeItem();
  ASSERT_TRUE(waitUntil([&] { return docked(); }, 10s, "the icon docks"));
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
  ASSERT_TRUE(waitUntil(
      [&] {
        seen.insert(arcAngle());
        return seen.size() >= 4;
      },
      10s, "the arc turns"));
  item->setTransferring(false);
  EXPECT_TRUE(waitUntil([&] { return onScreen() == still; }, 10s, "the arc stops turning"));
}

TEST_F(StatusBarIconXEmbed, aClickOnTheDockedIconReachesTheItem) {
  ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
  makeItem();
  ASSERT_TRUE(waitUntil([&] { return docked(); }, 10s, "the icon docks"));
  item->setConnected(true);
  // Clicked once it is on screen.
  ASSERT_TRUE(showsMark(kBlack));
  const QPoint centre = item->frame().center();

  auto result =
      harness().run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QString::number(centre.x()),
                     QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_TRUE(waitUntil([&] { return delegate.clicks.size() == 1; }, 10s, "the click arrives"))
      << "no click arrived at " << centre.x() << "," << centre.y() << ": " << result.out << result.err;
  EXPECT_TRUE(item->open());
  EXPECT_TRUE(showsMark(kWhite));
  // A second click soon after reaches X as a double click; it closes as any click does.
  harness().run({QStringLiteral("xdotool"), QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(waitUntil([&] { return delegate.clicks.size() == 2; }, 10s, "the second click arrives"))
      << delegate.clicks.size();
  EXPECT_FALSE(item->open());
}

}  // namespace

namespace {

using namespace tray_test;
using test_desktop::DesktopHarness;

// A page that lets the panel close when it loses the focus.
struct FocusPage : PAViewController {
  bool closeOnFocusLost() override { return true; }
};

// What the controller does with the panel: a click on the icon opens it under the icon, and a
// wish to close it closes it.
class PanelOwner : public PelorinStatusBarIconProtocol, public PAWindowControllerProtocol {
 public:
  PanelOwner() {
    auto* main = new PAMainView;
    main->resize(320, 200);
    page.setMain_view(main);
  }
  void statusBarIconClicked(PelorinStatusBarIcon* icon) override {
    if (panel.windowIsOpen()) {
      panel.closeWindow();
      return;
    }
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    panel.openWithViewController(&page, PAPanelPlacement::anchorForIcon(icon->frame(), available));
  }
  void windowControllerWantsCloseWindow(PAWindowController*) override {
    ++close_wishes;
    panel.closeWindow();
  }
  void windowController(PAWindowController*, PAViewController* current) override {
    shown = current != nullptr;
  }

  // The open fade has ended.
  bool shown = false;
  FocusPage page;
  PAWindowController panel{this};
  int close_wishes = 0;
};

// The docked icon with the panel behind it, opened by a click on the icon as the active window.
class StatusBarIconPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
    item = std::make_unique<PelorinStatusBarIcon>(
        &owner, platform::makeDesktopTrayHost(),
        std::make_unique<FakeTransfers>(std::make_shared<TransfersData>()), center);
    ASSERT_TRUE(
        waitUntil([&] { return item->view() && item->frame().width() >= 16 && item->frame().x() > 0; }, 10s,
                  "the icon is docked and placed"));
    item->setConnected(true);
  }

  // Clicks the icon until the panel is open (clicks reach the icon only once it is painted).
  bool openByClick() {
    const QPoint centre = item->frame().center();
    QWidget* window = owner.panel.window();
    return waitUntil(
        [&] {
          if (!window->isVisible()) {
            harness().run({QStringLiteral("xdotool"), QStringLiteral("mousemove"),
                           QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
                           QStringLiteral("1")});
          }
          // Open: the fade ended, and the panel has the keyboard.
          return waitUntil([&] { return window->isActiveWindow() && owner.shown; }, std::chrono::seconds(2),
                           "the panel opens and has the keyboard");
        },
        10s, "a click opens the panel");
  }

  PanelOwner owner;
  platform::NotificationCenter center;
  std::unique_ptr<PelorinStatusBarIcon> item;
};

TEST_F(StatusBarIconPanel, aClickOpensThePanelUnderTheIconAndEscapeClosesIt) {
  ASSERT_TRUE(openByClick());
  const QRect placed = owner.panel.window()->geometry();
  const QPoint centre = item->frame().center();
  EXPECT_GE(placed.top(), item->frame().bottom()) << "under the icon";
  EXPECT_TRUE(placed.left() <= centre.x() && centre.x() <= placed.right());

  harness().run({QStringLiteral("xdotool"), QStringLiteral("key"), QStringLiteral("Escape")});
  ASSERT_TRUE(waitUntil([&] { return !owner.panel.window()->isVisible(); }, 10s, "Escape closes the panel"));
  EXPECT_EQ(owner.close_wishes, 1);
}

TEST_F(StatusBarIconPanel, anotherWindowTakingTheFocusClosesThePanel) {
  ASSERT_TRUE(openByClick());
  // A window of another program would take the focus the same way: the X server moves it.
  QWidget other;
  other.setGeometry(20, 400, 200, 100);
  other.show();
  ASSERT_TRUE(waitUntil([&] { return other.windowHandle() && other.windowHandle()->isExposed(); }, 10s,
                        "the other window shows"));
  harness().run({QStringLiteral("xdotool"), QStringLiteral("windowfocus"), QString::number(other.winId())});
  ASSERT_TRUE(waitUntil([&] { return !owner.panel.window()->isVisible(); }, 10s,
                        "the other window taking the focus closes the panel"));
  EXPECT_EQ(owner.close_wishes, 1);
}

}  // namespace
