// The panel navigator on its own: the recording page factory's pages in the real panel window,
// under the status item on the fake tray, time on the manual clock with the panel's fades.
#include "ControllerParts.h"

#include <PelorinApp/PAPanelViews.h>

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

// A page with the size a real one asks for.
class SizedPage : public FakePage {
 public:
  explicit SizedPage(PAPageKind kind) : FakePage(kind) {
    auto* main = new PAMainView;
    main->resize(320, 200);
    setMain_view(main);
  }
};

// A status item and a navigator of their own over a tray whose icon docks only when the test says
// (or over no tray at all), made at the test's start as the program makes them at its own.
class PanelBeforeDockingTest : public ControllerPartFixture {
 protected:
  void make(bool tray_present) {
    dropParts();
    tray_for_icon_ = std::make_shared<platform::FakeTrayHost::Shared>();
    tray_for_icon_->present = tray_present;
    tray_for_icon_->icon->docks_when_shown = false;
    tray_for_icon_->icon->geometry = kIcon;
    item_ = std::make_unique<PelorinStatusBarIcon>(&clicks_,
                                                   std::make_unique<platform::FakeTrayHost>(tray_for_icon_));
    panel_ = std::make_unique<PAPanelNavigator>(&factory_, PAPanelNavigator::Delegates{.window = &reports_},
                                                item_.get(), QStringLiteral("<navigator>"));
    reports_.navigator = panel_.get();
  }
  void dropParts() override {
    panel_.reset();
    item_.reset();
  }

  bool open() const { return panel_->window_controller()->windowIsOpen(); }

  static constexpr QRect kIcon{600, 0, 22, 22};
  std::shared_ptr<platform::FakeTrayHost::Shared> tray_for_icon_;
  std::unique_ptr<PelorinStatusBarIcon> item_;
  std::unique_ptr<PAPanelNavigator> panel_;
};

TEST_F(PanelBeforeDockingTest, aPanelAskedBeforeTheIconDocksOpensUnderItOnceItHas) {
  make(true);
  FakePage first(PAPageKind::Login);
  SizedPage last(PAPageKind::Main);
  panel_->openOrChangeViewController(&first);
  panel_->openOrChangeViewController(&last);
  advance(PelorinStatusBarIcon::kDockWait - platform::Duration(1));
  EXPECT_FALSE(open()) << "the panel came before the icon";
  EXPECT_FALSE(item_->open());

  // The page asked for last, under the icon.
  tray_for_icon_->icon->dock();
  EXPECT_TRUE(open());
  EXPECT_TRUE(item_->open());
  advance(200ms);
  EXPECT_EQ(panel_->current_view_controller(), &last);
  QWidget* window = panel_->window_controller()->window();
  const QRect placed(window->frameGeometry().topLeft(), window->size());
  EXPECT_GE(placed.top(), kIcon.bottom());
  EXPECT_TRUE(placed.left() <= kIcon.center().x() && kIcon.center().x() <= placed.right())
      << placed.left() << "-" << placed.right();

  // Docked, the next one opens at once; the bound's end changes nothing.
  panel_->closeNotificationWindow();
  advance(200ms);
  panel_->openOrChangeViewController(&first);
  EXPECT_TRUE(open());
  advance(PelorinStatusBarIcon::kDockWait);
  EXPECT_EQ(panel_->current_view_controller(), &first);
}

TEST_F(PanelBeforeDockingTest, withoutATrayOrWithOneThatNeverDocksThePanelOpensAtTheBound) {
  for (const bool tray_present : {false, true}) {
    SCOPED_TRACE(tray_present ? "a tray that never docks the icon" : "no tray");
    make(tray_present);
    EXPECT_EQ(item_->view() != nullptr, tray_present);
    FakePage page(PAPageKind::Login);
    panel_->openOrChangeViewController(&page);
    advance(PelorinStatusBarIcon::kDockWait - platform::Duration(1));
    EXPECT_FALSE(open());
    advance(platform::Duration(1));
    EXPECT_TRUE(open()) << "the user never got the panel";
    advance(200ms);
    EXPECT_EQ(panel_->current_view_controller(), &page);
  }
}

TEST_F(PanelBeforeDockingTest, aCloseWhileWaitingDropsThePage) {
  make(true);
  FakePage page(PAPageKind::Login);
  panel_->openOrChangeViewController(&page);
  panel_->closeNotificationWindow();
  tray_for_icon_->icon->dock();
  advance(PelorinStatusBarIcon::kDockWait);
  EXPECT_FALSE(open());

  // A page gone before the icon docks opens nothing either.
  make(true);
  auto gone = std::make_unique<FakePage>(PAPageKind::Login);
  panel_->openOrChangeViewController(gone.get());
  gone.reset();
  tray_for_icon_->icon->dock();
  EXPECT_FALSE(open());
}

}  // namespace
