// The panel navigator on its own: the recording page factory's pages in the real panel window,
// under the status item on the fake tray, time on the manual clock with the panel's fades.
#include "ControllerParts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

using namespace std::chrono_literals;
using namespace controller_test;

namespace {

class PanelNavigatorTest : public ControllerPartFixture {};

TEST_F(PanelNavigatorTest, eachPageIsMadeAsOftenAsItsLifetimeSays) {
  navigator_->showNotifications();
  advance(200ms);
  const QPointer<PAViewController> people = navigator_->current_view_controller();
  ASSERT_NE(people, nullptr);
  EXPECT_TRUE(navigator_->showsMainPage());

  // The people and links page is made anew each time; the one it replaces goes.
  navigator_->showLinks();
  advance(200ms);
  EXPECT_EQ(shown(), PAPageKind::Main);
  EXPECT_NE(navigator_->current_view_controller(), people.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(people.isNull()) << "the replaced page was kept";

  // The offline page, the sign-in form and the logging-in page are made once; the form keeps the
  // mode it was made in, the logging-in page takes the new one.
  navigator_->showNotConnectedView();
  navigator_->showNotConnectedView();
  navigator_->showLoginViewForMode(PelorinLoginViewModeRegister);
  navigator_->showLoginViewForMode(PelorinLoginViewModeLogin);
  navigator_->showNotLoggedInView(PANotLoggedInViewModeTrying);
  navigator_->showNotLoggedInView(PANotLoggedInViewModeLoggingIn);
  EXPECT_EQ(takeLog(), (QStringList{"make people page", "make links page", "make offline page",
                                    "make login 0", "make logging-in page 1", "logging-in mode 0"}));
  auto* form = dynamic_cast<FakeLoginPage*>(navigator_->login_view_controller());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->mode, PelorinLoginViewModeRegister);
  EXPECT_EQ(shown(), PAPageKind::NotLoggedIn);
  EXPECT_FALSE(navigator_->showsMainPage());

  // A dropped form is made again in the mode asked next.
  navigator_->dropLoginForm();
  EXPECT_EQ(navigator_->login_view_controller(), nullptr);
  navigator_->showLoginViewForMode(PelorinLoginViewModeLogin);
  EXPECT_EQ(takeLog(), QStringList{"make login 1"});
  EXPECT_EQ(shown(), PAPageKind::Login);
}

TEST_F(PanelNavigatorTest, thePanelOpensChangesAndClosesWithTheIconsLook) {
  FakePage first(PAPageKind::Main);
  FakePage second(PAPageKind::Conversation);
  EXPECT_FALSE(navigator_->closeOnClick()) << "a closed panel leaves the click to choose a page";

  navigator_->openOrChangeViewController(&first);
  EXPECT_TRUE(panelOpen());
  EXPECT_TRUE(iconOpen());
  advance(200ms);
  EXPECT_EQ(navigator_->current_view_controller(), &first);
  navigator_->openOrChangeViewController(&second);
  EXPECT_EQ(navigator_->current_view_controller(), &second);
  EXPECT_TRUE(navigator_->conversationViewOpen());

  // A click closes it; a page asked during the closing fade is dropped, and so is a second click.
  EXPECT_TRUE(navigator_->closeOnClick());
  EXPECT_FALSE(iconOpen());
  navigator_->openOrChangeViewController(&first);
  EXPECT_FALSE(iconOpen()) << "the icon took the open look of a page that never showed";
  EXPECT_TRUE(navigator_->closeOnClick());
  advance(200ms);
  EXPECT_FALSE(panelOpen());
  EXPECT_EQ(navigator_->current_view_controller(), nullptr);
  EXPECT_FALSE(iconOpen());

  // Whatever closes the panel, its report resets the icon.
  navigator_->openOrChangeViewController(&first);
  advance(200ms);
  navigator_->closeNotificationWindowWithoutLosingFocus();
  status_item_->setOpen(true);
  advance(200ms);
  EXPECT_FALSE(iconOpen());
}

TEST_F(PanelNavigatorTest, aComposerShowsOnlyWhileConnected) {
  FakePage composer(PAPageKind::Send);
  setConnected(false, true);
  navigator_->showSendView(&composer);
  advance(200ms);
  EXPECT_EQ(shown(), PAPageKind::NoConnection);
  EXPECT_FALSE(navigator_->sendViewShown());
  setConnected(true);
  navigator_->showSendView(&composer);
  EXPECT_TRUE(navigator_->sendViewShown());
  EXPECT_EQ(takeLog(), QStringList{"make offline page"});
}

}  // namespace
