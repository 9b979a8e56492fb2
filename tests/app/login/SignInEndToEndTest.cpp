// Signing in as a user does it, in process: the real application controller on the framework over
// the embedded core, the real sign-in form, logging-in page and report window in the panel, and
// the real keyring (gnome-keyring on the desktop harness's bus). The pages of the other features
// are the controller tests' recording ones; the desktop services the controller needs besides
// the keyring (autostart, notifications, tray, hot keys) are in memory.
#include "ControllerFakes.h"
#include "ControllerOnCore.h"

#include "PelorinLogin/PANotLoggedInViewController.h"
#include "PelorinLogin/PAReportProblemWindowController.h"
#include "PelorinLogin/PelorinLoginViewController.h"
#include "PelorinLogin/PelorinLoginViews.h"
#include "PelorinLogin/WebLoginProfile.h"

#include <ExtraFixture.h>
#include <PelorinApp/PAHoverButton.h>
#include <PelorinApp/PAMainController.h>
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinKeychain.h>
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <platform/desktop/FakeTrayHost.h>
#include <platform/desktop/MemoryClipboard.h>
#include <platform/desktop/RecordingSoundPlayer.h>
#include <test_desktop/DesktopHarness.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

std::string text(const QString& value) { return value.toStdString(); }

// The recording pages, with the real sign-in pages and report window, and the real removal of the
// web sign-in's profile.
class SignInPageFactory : public controller_test::FakePageFactory {
 public:
  std::unique_ptr<PelorinLoginViewControllerInterface> makeLoginView(
      PelorinLoginViewControllerProtocol* delegate, PelorinLoginViewMode mode) override {
    log << QStringLiteral("make login %1").arg(mode);
    return std::make_unique<PelorinLoginViewController>(delegate, mode);
  }
  std::unique_ptr<PANotLoggedInViewControllerInterface> makeNotLoggedInView(
      PANotLoggedInViewMode mode, PANotLoggedInViewProtocol* delegate) override {
    log << QStringLiteral("make logging-in page %1").arg(mode);
    return std::make_unique<PANotLoggedInViewController>(mode, delegate);
  }
  std::unique_ptr<PAReportProblemWindowControllerInterface> makeReportProblemWindow(
      PAReportProblemProtocol* delegate) override {
    log << QStringLiteral("make report window");
    return std::make_unique<PAReportProblemWindowController>(delegate);
  }
  void forgetWebSignIn() override {
    log << QStringLiteral("forget web sign-in");
    web_login_profile::remove();
  }
};

class SignInEndToEndTest : public controller_test::ControllerOnCore {
 protected:
  test_desktop::DesktopHarness& harness = test_desktop::DesktopHarness::instance();

  void SetUp() override {
    ControllerOnCore::SetUp();
    ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
    // The program's own keychain: the keyring on the session bus.
    PelorinKeychain::setSharedInstance(nullptr);
  }

  void TearDown() override {
    ControllerOnCore::TearDown();
    harness.stopKeyring();
  }

  // The program starting: a new controller on the same preferences and keyring.
  void start() {
    PAMainController::Services services;
    services.page_factory = &factory_;
    services.clipboard = std::make_shared<platform::MemoryClipboard>();
    services.sound_player = std::make_shared<platform::RecordingSoundPlayer>();
    services.tray_host = [this] { return std::make_unique<platform::FakeTrayHost>(tray_); };
    services.alert = [this](const QString& message, const QString&) { alerts_ << message; };
    controller_ = std::make_unique<PAMainController>(&delegate_, std::move(services));
    test_wait::runPostedEvents();
  }

  PelorinLoginViewController* form() const {
    return dynamic_cast<PelorinLoginViewController*>(controller_->login_view_controller());
  }
  bool panelShows(QWidget* page) const {
    return page && controller_->current_view_controller() == page &&
           controller_->window_controller()->window() &&
           controller_->window_controller()->window()->isVisible();
  }
  // Moves the clock on until the panel shows the sign-in form (made 0.3 s after a sign-out, shown
  // once the panel's opening animation reports it).
  bool untilFormShown() {
    return waitUntil(
        [&] {
          advance(50ms);
          return panelShows(form());
        },
        20s, "the panel shows the sign-in form");
  }
  bool panelShowsPeople() const {
    return controller_->current_view_controller() &&
           controller_->current_view_controller()->pageKind() == PAPageKind::Main;
  }
  // Clicks a widget in its middle, as the pointer would.
  static void click(QWidget* widget) {
    ASSERT_TRUE(widget && widget->isVisible() && widget->isEnabled());
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  }
  static void type(QWidget* field, const QString& value) {
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QTest::keyClicks(field, value);
  }
  // The keyring's password of an account, read as the program reads it.
  std::optional<QString> keyringPassword(const QString& email) {
    std::optional<std::optional<QString>> answer;
    PelorinKeychain::sharedInstance()->passwordForAccount(
        email, [&](std::optional<QString> value) { answer = value; });
    EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 20s, "the keyring answers"));
    return answer.value_or(std::nullopt);
  }
  // Waits until the keyring holds `expected` for the account (its writes complete in the
  // background).
  bool keyringHolds(const QString& email, const std::optional<QString>& expected) {
    return waitUntil([&] { return keyringPassword(email) == expected; }, 20s,
                     "the keyring holds the expected password");
  }
  QString storedEmail() const {
    return PAUserPrefs::sharedInstance()->prefsForKey(PAPrefKeys::user_email).toString();
  }
  void signOutOfTheCore() {
    bool done = false;
    manager()->logoutWithCompletionBlock([&](const PelorinStateResult&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, 20s, "the sign-out answers"));
    advance(300ms);
  }

  SignInPageFactory factory_;
  controller_test::NoAppDelegate delegate_;
  QStringList alerts_;
};

TEST_F(SignInEndToEndTest, registerOnTheFormSignOutSignInByItselfNextTimeAndReportAProblem) {
  const QString email = QStringLiteral("Ada.%1@example.org").arg(QCoreApplication::applicationPid());
  const QString password = QStringLiteral("first-pass-1");

  // 1. Nothing stored: the form opens in the panel in register mode; the user types a name, an
  //    address and a password, and SIGN UP registers the account.
  start();
  advance(300ms);
  ASSERT_NE(form(), nullptr) << text(factory_.log.join(QStringLiteral(", ")));
  ASSERT_TRUE(untilFormShown()) << "the panel does not show the form";
  EXPECT_EQ(form()->mode(), PelorinLoginViewModeRegister);
  advance(300ms);
  type(form()->fullname(), QStringLiteral("Ada Lovelace"));
  type(form()->email_address(), QStringLiteral("  ") + email + QStringLiteral(" "));
  type(form()->password(), password);
  click(form()->action_button());
  EXPECT_FALSE(form()->email_address()->isEnabled()) << "the fields stay editable while registering";
  ASSERT_TRUE(waitUntil([&] { return panelShowsPeople(); }, 20s, "the registration reaches the people page"));
  EXPECT_TRUE(manager()->logged_in());
  EXPECT_EQ(manager()->selfEmail(), email.toLower());
  EXPECT_EQ(storedEmail(), email) << "the address is stored as typed, trimmed";
  EXPECT_TRUE(keyringHolds(email, password)) << "the keyring never got the password";

  // 5. An earlier Facebook sign-in left its cookies behind. Signing out from the gear menu forgets
  //    the password and the web session; a fresh form opens in sign-in mode, ready to type in.
  const QString profile = web_login_profile::folder();
  ASSERT_TRUE(QDir().mkpath(profile + QStringLiteral("/Default")));
  {
    QFile cookies(profile + QStringLiteral("/Default/Cookies"));
    ASSERT_TRUE(cookies.open(QIODevice::WriteOnly));
    cookies.write("c_user=1");
  }
  controller_->logout(nullptr);
  EXPECT_FALSE(QFileInfo::exists(profile)) << "the web sign-in's profile outlived the sign-out";
  ASSERT_TRUE(waitUntil([&] { return !manager()->logged_in(); }, 20s, "the account signs out"));
  advance(300ms);
  ASSERT_TRUE(untilFormShown()) << "no form after the sign-out";
  EXPECT_TRUE(keyringHolds(email, std::nullopt)) << "the keyring kept the password after the sign-out";

  EXPECT_EQ(form()->mode(), PelorinLoginViewModeLogin);
  EXPECT_TRUE(form()->email_address()->isEnabled());
  EXPECT_TRUE(form()->password()->isEnabled());
  EXPECT_TRUE(form()->fullname()->text().isEmpty()) << "the registered name outlived the sign-out";

  // Signing in on the form stores the password again.
  advance(300ms);
  type(form()->email_address(), email);
  type(form()->password(), password);
  click(form()->action_button());
  ASSERT_TRUE(waitUntil([&] { return panelShowsPeople(); }, 20s, "the sign-in on the form finishes"));
  ASSERT_TRUE(keyringHolds(email, password)) << "the keyring never got the password again";

  // The next start signs in by itself with the keyring's password.
  controller_.reset();
  test_wait::runPostedEvents();
  signOutOfTheCore();
  factory_.log.clear();
  start();
  EXPECT_TRUE(controller_->logging_in());
  ASSERT_TRUE(waitUntil([&] { return !controller_->logging_in(); }, 20s, "the automatic sign-in answers"));
  EXPECT_TRUE(manager()->logged_in());
  EXPECT_EQ(manager()->selfEmail(), email.toLower());
  advance(300ms);
  EXPECT_FALSE(factory_.log.contains(QStringLiteral("make login 0"))) << "the form opened after all";
  EXPECT_TRUE(alerts_.isEmpty()) << text(alerts_.join(QStringLiteral(", ")));

  // 6. Signed out again, the form's problem link opens the report window; a message and a file
  //    picked in its chooser reach the service.
  controller_->logout(nullptr);
  ASSERT_TRUE(waitUntil([&] { return !manager()->logged_in(); }, 20s, "the account signs out"));
  advance(300ms);
  ASSERT_TRUE(untilFormShown()) << text(factory_.log.join(QStringLiteral(", ")));
  click(form()->problem_button());
  auto* report = dynamic_cast<PAReportProblemWindowController*>(controller_->report_problem_controller());
  ASSERT_NE(report, nullptr) << "the problem link opened no report window";
  ASSERT_TRUE(report->window()->isVisible());
  const QString attachment = dir_.filePath("sync-trace.txt");
  {
    QFile file(attachment);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("trace lines\n");
  }
  QTest::keyClicks(report->user_message(), QStringLiteral("the sign-in spinner never stops"));
  click(report->add_file_button());
  ASSERT_NE(report->open_panel(), nullptr);
  report->open_panel()->selectFile(attachment);
  QMetaObject::invokeMethod(report->open_panel(), "accept");
  test_wait::runPostedEvents();
  EXPECT_EQ(report->file_message()->text(), QStringLiteral("sync-trace.txt"));
  click(report->send_button());
  test_wait::runPostedEvents();
  EXPECT_EQ(controller_->report_problem_controller(), nullptr) << "the window stayed after Send";
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(waitUntil(
      [&] {
        rows = extra_test::serviceRows(
            "SELECT r.message, (SELECT group_concat(name) FROM report_files f WHERE f.report_id = r.id) "
            "FROM reports r WHERE r.message = 'the sign-in spinner never stops'");
        return !rows.empty();
      },
      20s, "the service stores the report"))
      << "the report never reached the service";
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "sync-trace.txt");
}

}  // namespace
