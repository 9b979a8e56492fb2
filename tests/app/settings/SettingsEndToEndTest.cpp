// The settings window as a user reaches it, in process: the real application controller signed in
// on the framework over the embedded core, the real settings window from the gear menu, and two
// accounts of one local service. Only the desktop's services are in memory (keyring, autostart,
// clipboard, tray, notifications, hot keys, capture); the other pages are the controller tests'
// recording ones.
#include "ControllerFakes.h"
#include "ControllerOnCore.h"

#include "PelorinSettings/PelorinSettingsWindow.h"

#include <PelorinApp/PAMainController.h>
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinKeychain.h>
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>
#include <platform/desktop/FakeTrayHost.h>
#include <platform/desktop/MemoryClipboard.h>
#include <platform/desktop/MemoryKeychain.h>
#include <platform/desktop/RecordingSoundPlayer.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

// The recording pages, with the real settings window.
class SettingsPageFactory : public controller_test::FakePageFactory {
 public:
  PelorinSettingsWindowInterface* settingsWindow() override {
    return PelorinSettingsWindow::sharedInstance();
  }
};

class SettingsEndToEndTest : public controller_test::ControllerOnCore {
 protected:
  void SetUp() override {
    ControllerOnCore::SetUp();
    PelorinSettingsWindow::setServices(PelorinSettingsServices::defaults());
  }

  void TearDown() override {
    PelorinSettingsWindow::dropSharedInstance();
    ControllerOnCore::TearDown();
  }

  // The program starting with the stored credentials, signed in once it returns.
  void start() {
    PAMainController::Services services;
    services.page_factory = &factory_;
    services.clipboard = std::make_shared<platform::MemoryClipboard>();
    services.sound_player = std::make_shared<platform::RecordingSoundPlayer>();
    services.tray_host = [this] { return std::make_unique<platform::FakeTrayHost>(tray_); };
    services.alert = [](const QString&, const QString&) {};
    controller_ = std::make_unique<PAMainController>(&delegate_, std::move(services));
    test_wait::runPostedEvents();
    ASSERT_TRUE(waitUntil([&] { return !controller_->logging_in(); }, 20s, "the stored account signs in"));
    test_wait::runPostedEvents();
    ASSERT_TRUE(manager()->logged_in()) << "the stored password was refused";
    PelorinConnectionManager::sharedInstance()->setConnectedStatus(true, false, QString());
    test_wait::runPostedEvents();
  }

  void signOutOfTheCore() {
    bool done = false;
    manager()->logoutWithCompletionBlock([&](const PelorinStateResult&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, 20s, "the sign-out answers"));
    advance(300ms);
  }

  SettingsPageFactory factory_;
  controller_test::NoAppDelegate delegate_;
};

TEST_F(SettingsEndToEndTest, aNewNameIsSeenByTheOtherAccountAndANewPasswordSignsInNextTime) {
  const QString ann = addUser(QStringLiteral("Ann"));
  const QString bob = addUser(QStringLiteral("Bob"));
  PAUserPrefs::sharedInstance()->setPref(ann, PAPrefKeys::user_email);
  keyring_->write(PelorinKeychain::accountKey(ann), QStringLiteral("secret-pass"),
                  [](const platform::Keychain::Result&) {});
  start();

  // The gear menu's settings item opens the window on the general pane.
  ASSERT_TRUE(PelorinConnectionManager::sharedInstance()->connected());
  controller_->settings(nullptr);
  advance(150ms);
  ASSERT_TRUE(PelorinSettingsWindow::hasSharedInstance());
  PelorinSettingsWindow* window = PelorinSettingsWindow::sharedInstance();
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->current_view(), window->general_view());
  const QRect before = window->geometry();

  // The account item grows the window downwards.
  window->account_button()->trigger();
  advance(300ms);
  EXPECT_EQ(window->current_view(), window->account_view());
  EXPECT_EQ(window->geometry().top(), before.top());
  EXPECT_EQ(window->geometry().height(), before.height() + 50);

  // A new name, saved.
  PelorinSettingsAccountView* pane = window->account_view();
  EXPECT_EQ(pane->email()->text(), ann.toLower());
  pane->name()->selectAll();
  QTest::keyClicks(pane->name(), QStringLiteral("Ann Brown"));
  ASSERT_TRUE(pane->save_fullname()->isVisible());
  pane->save_fullname()->click();
  ASSERT_TRUE(waitUntil([&] { return pane->name()->isEnabled(); }, 20s, "the name change answers"));
  EXPECT_EQ(pane->fullname_check_image(), QStringLiteral("settings-icon-check"));
  EXPECT_EQ(pane->start_name(), QStringLiteral("Ann Brown"));

  // The password sheet changes the password; the window closes and the keyring has the new one.
  pane->change_password()->click();
  ASSERT_TRUE(pane->change_password_panel()->isVisible());
  QTest::keyClicks(pane->old_password_field(), QStringLiteral("secret-pass"));
  QTest::keyClicks(pane->change_password_field(), QStringLiteral("better-pass"));
  pane->confirm_change_password()->click();
  ASSERT_TRUE(waitUntil([&] { return !pane->change_password_panel()->isVisible(); }, 20s,
                        "the password change answers"));
  EXPECT_FALSE(window->isVisible());
  ASSERT_TRUE(waitUntil(
      [&] {
        return keyring_->secrets().value(PelorinKeychain::accountKey(ann)) == QStringLiteral("better-pass");
      },
      20s, "the keyring holds the new password"));

  // The other account sees the new name.
  controller_.reset();
  signOutOfTheCore();
  ASSERT_EQ(login(bob), 1);
  auto data = std::make_shared<QVariantMap>();
  bool found = false;
  manager()->userByEmail(ann,
                         PelorinResultHandler::fromFunction(QStringLiteral("test"), QStringLiteral("lookup"),
                                                            [&](const PelorinStateResult&) { found = true; }),
                         data);
  ASSERT_TRUE(waitUntil([&] { return found; }, 20s, "the lookup answers"));
  const uint32_t ann_id = data->value(QStringLiteral("id")).toUInt();
  ASSERT_NE(ann_id, 0u);
  auto seen = PelorinUserManager::sharedInstance()->userWithId(ann_id);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->fullname(), QStringLiteral("Ann Brown"));
  signOutOfTheCore();

  // The next start signs in by itself with the keyring's password, the new one.
  start();
  EXPECT_EQ(manager()->selfEmail(), ann.toLower());
}

}  // namespace
