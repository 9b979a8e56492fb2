/*
 * Drives the shared settings window as a user would and checks the visible pane, the geometry, the
 * requests sent to the delegate and the ways the window goes away. Each test gets its window from
 * shownWindow, and animations advance only with the fixture's clock, so a switch can be examined
 * partway through.
 */
#include "PelorinSettings/PelorinSettingsWindow.h"

#include "AnimationClock.h"
#include "SettingsFakes.h"
#include "SettingsWindowFixture.h"

#include <Vorn/PelorinNotifications.h>

#include <platform/NotificationCenter.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using settings_test::FakeSession;

namespace {

using SettingsWindowTest = settings_test::SettingsWindowFixture;

TEST_F(SettingsWindowTest, showsTheGeneralPaneWhicheverWasShownBefore) {
  auto* window = shownWindow();
  EXPECT_EQ(window->current_view(), window->general_view());
  EXPECT_TRUE(window->general_button()->isChecked());
  EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
  EXPECT_EQ(window->findChild<QAction*>(QStringLiteral("general_toolbar_item")), window->general_button());

  // The row's buttons switch the panes, exclusively.
  QToolButton* screenshots = nullptr;
  // The window hands out actions, so the button to click is the one whose default action matches.
  // If none does, the pointer stays null and the assert stops the test before the click.
  for (auto* button : window->toolbar()->findChildren<QToolButton*>())
    if (button->defaultAction() == window->screenshot_button()) screenshots = button;
  ASSERT_NE(screenshots, nullptr);
  EXPECT_EQ(screenshots->text(), QStringLiteral("Screenshots"));
  QTest::mouseClick(screenshots, Qt::LeftButton);
  clock.advance(300ms);
  EXPECT_EQ(window->current_view(), window->screenshot_view());
  EXPECT_TRUE(window->screenshot_button()->isChecked());
  EXPECT_FALSE(window->general_button()->isChecked());
  EXPECT_EQ(window->screenshot_view()->height(), 280);
  // Closing keeps the instance, as the last check of this test shows, yet showing it again returns
  // to the general pane.
  window->close();
  window->showWindow();
  clock.advance(150ms);
  EXPECT_EQ(window->current_view(), window->general_view());
  EXPECT_TRUE(window->general_button()->isChecked());
  EXPECT_EQ(PelorinSettingsWindow::sharedInstance(), window);
}

TEST_F(SettingsWindowTest, switchingPanesKeepsTheTopEdgeAndChangesTheHeightByTheDifference) {
  auto* window = shownWindow();
  const QRect before = window->geometry();
  EXPECT_EQ(window->general_view()->height(), 330);

  window->accountClicked();
  // At 100 ms the switch is still running: the height lies strictly between the two ends while the
  // top edge already holds still.
  clock.advance(100ms);
  const QRect halfway = window->geometry();
  EXPECT_EQ(halfway.top(), before.top());
  EXPECT_GT(halfway.height(), before.height());
  EXPECT_LT(halfway.height(), before.height() + 50);
  clock.advance(200ms);
  const QRect after = window->geometry();
  EXPECT_EQ(after.top(), before.top());
  EXPECT_EQ(after.left(), before.left());
  EXPECT_EQ(after.width(), before.width());
  // The general pane is 330 high and the account pane 380, so the window grows by 50.
  EXPECT_EQ(after.height(), before.height() + 50);
  EXPECT_EQ(window->account_view()->height(), 380);

  window->generalClicked();
  clock.advance(300ms);
  // Compares the whole rectangle, so a round trip may not shift the window by even a pixel.
  EXPECT_EQ(window->geometry(), before);
}

TEST_F(SettingsWindowTest, theGeneralPaneRequestsReachTheDelegateWithTheWindowAsSender) {
  auto* window = shownWindow();
  auto* pane = window->general_view();
  EXPECT_TRUE(pane->launch_at_startup()->isChecked());
  EXPECT_FALSE(pane->stay_awake()->isChecked());
  // Drops the queries recorded while the window was being shown. The senders are kept, so the loop
  // below checks those queries as well.
  delegate.calls.clear();

  pane->launch_at_startup()->click();
  pane->stay_awake()->click();
  pane->check_for_updates_button()->click();
  // The clicks invert the starting values: launching at startup goes from on to 0, staying awake
  // from off to 1.
  EXPECT_EQ(delegate.calls,
            (QStringList{QStringLiteral("setInLoginItems 0"), QStringLiteral("setStayAwake 1"),
                         QStringLiteral("checkForUpdate")}));
  for (auto* sender : delegate.senders) EXPECT_EQ(sender, window);

  window->setDelegate(nullptr);
  EXPECT_FALSE(window->stayAwake(pane));
  pane->check_for_updates_button()->click();  // no delegate: nothing, no crash
}

TEST_F(SettingsWindowTest, closingByTheTitleBarIsAlwaysAllowed) {
  auto* window = shownWindow();
  EXPECT_TRUE(window->isVisible());
  // Names the base class's close, whose result tells whether the close was accepted.
  EXPECT_TRUE(window->QMainWindow::close());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(SettingsWindowTest, aWillLogoutForADroppedWindowLeavesTheNextOneAlone) {
  shownWindow();
  // The clock does not move between the notice and the drop, so the notice's timed work is still
  // outstanding when the window goes. The 150 ms in shownWindow and the 300 ms after it give that
  // work time to hit the next window, if it were not tied to its own.
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION));
  PelorinSettingsWindow::dropSharedInstance();
  auto* next = shownWindow();
  clock.advance(300ms);
  EXPECT_TRUE(PelorinSettingsWindow::hasSharedInstance());
  EXPECT_TRUE(next->isVisible());
}

TEST_F(SettingsWindowTest, playingTheTutorialClosesTheSettingsWindowFirst) {
  std::shared_ptr<settings_test::FakeTutorial> tutorial;
  // SetUp installed services without a place for the tutorial. The old instance is dropped and the
  // new services set before shownWindow asks for a window, so that window works with these.
  PelorinSettingsWindow::dropSharedInstance();
  PelorinSettingsWindow::setServices(settings_test::servicesFor(session, &tutorial));
  auto* window = shownWindow();
  window->general_view()->play_tutorial_button()->click();
  ASSERT_TRUE(tutorial);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(tutorial->shown, 1);
  // The factory ignores the delegate it is given, so this holds only if the pane also called
  // setDelegate.
  EXPECT_EQ(tutorial->delegate(), window->general_view());
}

}  // namespace
