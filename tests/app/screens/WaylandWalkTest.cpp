// The program's pages and windows natively on Wayland: the screen walk's real controller, pages
// and windows on Qt's Wayland platform, on weston with no tray (the desktop test main's Wayland
// desktop). Keys and clicks come from weston's seat, as a user's do: the X server's keyboard and
// pointer, driven with xdotool, and weston in a window of that server. Each window must show on
// weston's screen, as its screenshooter reads it, exactly as the window draws itself, which also
// tells where to click. With PELORIN_SCREENS_DIR set, those screenshots are written too
// (`./dev screens`, "wayland-*").
#include "ScreenWalk.h"

#include "LayoutCheck.h"

#include <PelorinApp/PAHoverButton.h>
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PAViewController.h>
#include <PelorinApp/PAWindowController.h>
#include <PelorinApp/PelorinStatusBarIcon.h>
#include <PelorinLogin/PelorinLoginViewController.h>
#include <PelorinLogin/PelorinLoginViews.h>
#include <PelorinOnboarding/PWOnboardingViews.h>
#include <PelorinOnboarding/PWVideoPlayerView.h>
#include <PelorinOnboarding/PelorinOnboardingWindowController.h>
#include <PelorinPanel/PelorinMainViewController.h>
#include <PelorinPanel/PelorinTransactionViewController.h>
#include <PelorinSettings/PelorinSettingsAccountView.h>
#include <PelorinSettings/PelorinSettingsWindow.h>
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <gtest/gtest.h>
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/Weston.h>
#include <test_wait/WaitUntil.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

#include <optional>

using namespace std::chrono_literals;

namespace screens {
namespace {

std::string text(const QString& value) { return value.toStdString(); }

// Room around a window on the screenshot for the decoration Qt draws around it on Wayland, and
// where that decoration's close button lies from the content's top right corner.
constexpr int kDecorationMargin = 40;
constexpr int kCloseButtonFromRight = 15;
constexpr int kCloseButtonAbove = 12;

class WaylandWalk : public ScreenWalk {
 protected:
  void SetUp() override {
    ScreenWalk::SetUp();
    ASSERT_NE(test_desktop::testWeston(), nullptr) << "not on the Wayland test main";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    // Weston's pointer rests on its own panel at the top of its screen, where no window goes: it
    // covers none of the windows whose pixels are compared.
    rest();
    // Weston has no tray; the address book's one-time question was answered before.
    tray_->present = false;
    PAUserPrefs::sharedInstance()->setPref(QStringLiteral("denied"), PAPrefKeys::addressbook_consent);
  }

  // Waits until the compositor has mapped `window`.
  void expectExposed(QWidget* window, const char* what) {
    ASSERT_NE(window, nullptr) << what;
    EXPECT_TRUE(test_wait::waitUntil(
        [&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10s, what));
  }

  // Where weston's screen shows `window` as it draws itself now (its size and its content), once
  // it does; the screen itself in `screen`.
  std::optional<QPoint> onScreen(QWidget* window, QImage* screen = nullptr) {
    QImage shot;
    std::optional<QPoint> at;
    // The compositor shows what the window committed once its next frame is drawn.
    EXPECT_TRUE(test_wait::waitUntil(
        [&] {
          const QImage drawn = stillPicture(window);
          shot = test_desktop::testWeston()->screenshot(test_desktop::harness().home() +
                                                        QStringLiteral("/shots"));
          at = test_desktop::findOnScreen(shot, drawn);
          return at.has_value();
        },
        20s, "the window shows on weston's screen as it draws itself"))
        << window->metaObject()->className() << ", " << window->width() << "x" << window->height();
    if (screen) *screen = shot;
    return at;
  }

  // The window shows on weston's screen as it draws itself, with a sound layout; its screenshot
  // goes to PELORIN_SCREENS_DIR as `name`.
  void expectOnScreen(const QString& name, QWidget* window) {
    ASSERT_NE(window, nullptr) << text(name);
    SCOPED_TRACE(text(name));
    QStringList faults = layoutFaults(*window);
    EXPECT_TRUE(faults.isEmpty()) << text(name) << ":\n  " << text(faults.join(QStringLiteral("\n  ")));
    QImage screen;
    const std::optional<QPoint> at = onScreen(window, &screen);
    const QString folder = qEnvironmentVariable("PELORIN_SCREENS_DIR");
    if (folder.isEmpty() || !at) return;
    QDir().mkpath(folder);
    const QRect around =
        QRect(*at, window->size())
            .adjusted(-kDecorationMargin, -kDecorationMargin, kDecorationMargin, kDecorationMargin)
            .intersected(screen.rect());
    EXPECT_TRUE(screen.copy(around).save(QDir(folder).filePath(name + QStringLiteral(".png"))));
  }

  // The pointer of weston's seat (the X server's, whose window at the top left corner weston is):
  // a click at a point of weston's screen, then back to rest.
  // (One command: the pointer leaves before a tooltip could open.)
  static void clickAt(QPoint point) {
    type(QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
                     QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1")} +
         restMove());
  }
  static void rest() { type(restMove()); }
  static QStringList restMove() {
    return {QStringLiteral("mousemove"), QStringLiteral("--sync"),
            QString::number(test_desktop::Weston::kScreenWidth - 60), QStringLiteral("8")};
  }
  // A click in the middle of `widget`, where weston shows it.
  void click(QWidget* widget) {
    QWidget* window = widget->window();
    const std::optional<QPoint> at = onScreen(window);
    ASSERT_TRUE(at.has_value());
    clickAt(*at + widget->mapTo(window, widget->rect().center()));
  }
  // A click on the close button of the title bar Qt draws on Wayland: at its right end, above the
  // window's content.
  void clickCloseButton(QWidget* window) {
    const std::optional<QPoint> at = onScreen(window);
    ASSERT_TRUE(at.has_value());
    clickAt(*at + QPoint(window->width() - kCloseButtonFromRight, -kCloseButtonAbove));
  }
  // Turns the loop and the clock until `condition` holds.
  testing::AssertionResult settlesInto(const std::function<bool()>& condition, const char* what) {
    return test_wait::waitUntil(
        [&] {
          slide();
          return condition();
        },
        10s, what);
  }

  // The window as it draws itself, with its clips, which move, cleared (not compared).
  static QImage stillPicture(QWidget* window) {
    QImage picture = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    for (QWidget* clip : window->findChildren<PWVideoPlayerView*>()) {
      if (clip->isVisible())
        painter.fillRect(QRect(clip->mapTo(window, QPoint()), clip->size()), Qt::transparent);
    }
    return picture;
  }

  // Keys typed on the keyboard of weston's seat (the X server's, whose window weston is): weston
  // hands them to the window it activated, Qt's Wayland platform to its focus widget. (Weston's
  // window lies under the pointer, which gives it the X server's keyboard.)
  static void type(const QStringList& arguments) {
    ASSERT_EQ(test_desktop::harness().run(QStringList{QStringLiteral("xdotool")} + arguments).exit_code, 0);
  }
  static void press(const QString& keys) { type({QStringLiteral("key"), keys}); }
  // Clicks into the field and replaces its text from the keyboard.
  void typeInto(QLineEdit* field, const QString& typed) {
    click(field);
    EXPECT_TRUE(test_wait::waitUntil([&] { return field->hasFocus(); }, 10s, "the click focuses the field"));
    press(QStringLiteral("ctrl+a"));
    type({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), typed});
    EXPECT_TRUE(test_wait::waitUntil([&] { return field->text() == typed; }, 10s, "the field takes the keys"))
        << text(field->text()) << " for " << text(typed);
  }
  // Waits, turning the clock (the panel's fade), until `window` has closed.
  bool closes(QWidget* window) {
    return test_wait::waitUntil(
        [&] {
          settleAll();
          return !window->isVisible();
        },
        10s, "the window closes");
  }

  PAWindowController* panelWindow() const { return controller_->window_controller(); }

  PelorinOnboardingWindowController* shownTutorial() const {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* tutorial = qobject_cast<PelorinOnboardingWindowController*>(window);
      if (tutorial && tutorial->isVisible()) return tutorial;
    }
    return nullptr;
  }

  // Settles the tutorial's slide (0.5 s on the clock).
  void slide() {
    advance(600ms);
    settleAll();
  }
};

// The first launch: the sign-up form in a window; Escape closes it, a start from the menu shows it
// again, and the form signs up a new account from the keyboard. The people page's tutorial button
// opens the tutorial, whose five pages Next and Back walk through and whose last Next closes it;
// opened again, its title bar's close button closes it. Escape closes the panel's window. Every
// key and click goes through weston's seat.
TEST_F(WaylandWalk, theSignUpFormThePeoplePageAndTheTutorialTakeKeysAndClicks) {
  start();
  advance(PelorinStatusBarIcon::kDockWait);
  settleAll();
  settleAll();
  ASSERT_TRUE(panelWindow()->framed()) << "the panel is not a window";
  auto* form = dynamic_cast<PelorinLoginViewController*>(controller_->login_view_controller());
  ASSERT_NE(form, nullptr);
  expectExposed(panel(), "the sign-up form's window is mapped");
  expectOnScreen(QStringLiteral("wayland-sign-up"), panel());

  press(QStringLiteral("Escape"));
  EXPECT_TRUE(closes(panel())) << "Escape left the sign-up form open";
  controller_->handleShowPanel();
  settleAll();
  form = dynamic_cast<PelorinLoginViewController*>(controller_->login_view_controller());
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(panel()->isVisible()) << "a start from the menu did not show the form again";
  expectExposed(panel(), "the form's window is mapped again");

  typeInto(form->fullname(), QStringLiteral("Grace Hopper"));
  typeInto(form->email_address(), QStringLiteral("grace@example.org"));
  typeInto(form->password(), QStringLiteral("long-enough"));
  EXPECT_EQ(form->email_address()->text(), QStringLiteral("grace@example.org"));
  press(QStringLiteral("Return"));
  for (int i = 0; i < 40 && !PelorinConnectionManager::sharedInstance()->connected(); ++i) {
    test_wait::turnEventLoop();
    settleAll();
  }
  ASSERT_TRUE(PelorinConnectionManager::sharedInstance()->connected())
      << "the form did not sign up from the keyboard";
  poll();
  auto* people = dynamic_cast<PelorinMainViewController*>(controller_->current_view_controller());
  ASSERT_NE(people, nullptr) << "no people page after signing up";
  ASSERT_TRUE(panel()->isVisible());
  expectOnScreen(QStringLiteral("wayland-people"), panel());

  click(people->transaction_controller()->tutorial_button());
  ASSERT_TRUE(
      settlesInto([&] { return shownTutorial() != nullptr; }, "the tutorial button opens the tutorial"));
  PelorinOnboardingWindowController* tutorial = shownTutorial();
  expectExposed(tutorial, "the tutorial's window is mapped");
  slide();
  const std::vector<PWOnboardingAbstractViewController*> pages = {
      tutorial->onboarding_1(), tutorial->onboarding_2(), tutorial->onboarding_3(), tutorial->onboarding_4(),
      tutorial->onboarding_5()};
  for (size_t page = 0; page < pages.size(); ++page) {
    SCOPED_TRACE(page + 1);
    EXPECT_EQ(tutorial->current_onboarding(), pages[page]);
    expectOnScreen(QStringLiteral("wayland-tutorial-%1").arg(page + 1), tutorial);
    if (page == 1) {
      // Back, then Next again.
      click(tutorial->back_button());
      ASSERT_TRUE(settlesInto([&] { return tutorial->current_onboarding() == pages[0]; }, "Back goes back"));
      click(tutorial->next_button());
      ASSERT_TRUE(settlesInto([&] { return tutorial->current_onboarding() == pages[1]; }, "Next goes on"));
    }
    click(tutorial->next_button());
    if (page + 1 < pages.size()) {
      ASSERT_TRUE(
          settlesInto([&] { return tutorial->current_onboarding() == pages[page + 1]; }, "Next goes on"));
    }
  }
  EXPECT_TRUE(settlesInto([&] { return shownTutorial() == nullptr; }, "the last Next closes the tutorial"));

  // Opened again, its title bar's close button closes it.
  click(people->transaction_controller()->tutorial_button());
  ASSERT_TRUE(settlesInto([&] { return shownTutorial() != nullptr; }, "the tutorial opens a second time"));
  tutorial = shownTutorial();
  expectExposed(tutorial, "the second tutorial's window is mapped");
  clickCloseButton(tutorial);
  EXPECT_TRUE(
      settlesInto([&] { return shownTutorial() == nullptr; }, "the close button closes the tutorial"));

  ASSERT_TRUE(panel()->isVisible());
  press(QStringLiteral("Escape"));
  EXPECT_TRUE(closes(panel())) << "Escape left the panel's window open";
}

// Signed in on the form's LOGIN tab, the settings window: each pane from its toolbar, the window
// taking the pane's size on the screen; the account pane takes a new name from the keyboard and
// saves it; the title bar's close button closes the window, and it opens again. Every key and
// click goes through weston's seat.
TEST_F(WaylandWalk, theSignInFormAndTheSettingsPanesResizeTheWindowTakeKeysAndClose) {
  start();
  advance(PelorinStatusBarIcon::kDockWait);
  settleAll();
  auto* form = dynamic_cast<PelorinLoginViewController*>(controller_->login_view_controller());
  ASSERT_NE(form, nullptr);
  expectExposed(panel(), "the form's window is mapped");
  QPushButton* login_tab = nullptr;
  for (QPushButton* button : form->findChildren<QPushButton*>())
    if (button->text() == QStringLiteral("LOGIN")) login_tab = button;
  ASSERT_NE(login_tab, nullptr);
  click(login_tab);
  ASSERT_TRUE(
      settlesInto([&] { return form->mode() == PelorinLoginViewModeLogin; }, "the tab shows the sign-in"));
  typeInto(form->email_address(), self_email_);
  typeInto(form->password(), QStringLiteral("secret-pass"));
  expectOnScreen(QStringLiteral("wayland-sign-in"), panel());
  press(QStringLiteral("Return"));
  for (int i = 0; i < 40 && !PelorinConnectionManager::sharedInstance()->connected(); ++i) {
    test_wait::turnEventLoop();
    settleAll();
  }
  ASSERT_TRUE(PelorinConnectionManager::sharedInstance()->connected()) << "the form did not sign in";
  poll();

  controller_->openPreferences();
  settleAll();
  auto* window = PelorinSettingsWindow::sharedInstance();
  expectExposed(window, "the settings window is mapped");
  const int toolbar = window->toolbar()->height();
  const auto pane = [&](const char* name, QAction* action, PelorinSettingsViewController* view) {
    SCOPED_TRACE(name);
    QToolButton* button = nullptr;
    for (QToolButton* candidate : window->toolbar()->findChildren<QToolButton*>())
      if (candidate->defaultAction() == action) button = candidate;
    ASSERT_NE(button, nullptr);
    click(button);
    EXPECT_TRUE(settlesInto([&] { return view->isVisible(); }, "the pane shows"));
    const int height = toolbar + static_cast<int>(view->startSize().height());
    EXPECT_TRUE(test_wait::waitUntil(
        [&] {
          settleAll();
          return window->height() == height;
        },
        10s, "the window takes the pane's height"))
        << window->height() << " for " << height;
    expectOnScreen(QString::fromLatin1(name), window);
  };
  pane("wayland-settings-general", window->general_button(), window->general_view());
  pane("wayland-settings-account", window->account_button(), window->account_view());
  pane("wayland-settings-screenshots", window->screenshot_button(), window->screenshot_view());
  pane("wayland-settings-account", window->account_button(), window->account_view());

  PelorinSettingsAccountView* account = window->account_view();
  typeInto(account->name(), QStringLiteral("Ada King"));
  settleAll();
  ASSERT_TRUE(account->save_fullname()->isVisible()) << "the typed name is not offered for saving";
  click(account->save_fullname());
  EXPECT_TRUE(test_wait::waitUntil(
      [&] {
        poll(1);
        auto me = PelorinUserManager::sharedInstance()->me();
        return me && me->fullname() == QStringLiteral("Ada King");
      },
      20s, "the new name is saved"));
  expectOnScreen(QStringLiteral("wayland-settings-account-saved"), window);

  clickCloseButton(window);
  EXPECT_TRUE(
      settlesInto([&] { return !window->isVisible(); }, "the close button closes the settings window"));
  controller_->openPreferences();
  settleAll();
  ASSERT_TRUE(window->isVisible()) << "the settings window did not open again";
  expectExposed(window, "the settings window is mapped again");
  expectOnScreen(QStringLiteral("wayland-settings-reopened"), window);
}

}  // namespace
}  // namespace screens
