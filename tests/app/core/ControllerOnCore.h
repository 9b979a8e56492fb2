#pragma once

#include "NotifierTestSupport.h"
#include "StateFixture.h"

#include <test_wait/WaitUntil.h>

#include <PelorinApp/PAAutoStartup.h>
#include <PelorinApp/PAMainController.h>
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinKeychain.h>
#include <PelorinApp/PelorinMetricsManager.h>
#include <PelorinApp/PelorinNetworkManager.h>
#include <PelorinApp/PelorinQuotaManager.h>
#include <PelorinApp/PelorinScreenshotManager.h>
#include <PelorinApp/PelorinSoundsManager.h>
#include <PelorinApp/PelorinStayAwakeManager.h>
#include <Vorn/PelorinConnectionManager.h>
#include <platform/AnimationDriver.h>
#include <platform/desktop/FakeDragWatcher.h>
#include <platform/desktop/FakeHotKeyService.h>
#include <platform/desktop/FakePower.h>
#include <platform/desktop/FakeScreenCapture.h>
#include <platform/desktop/FakeScreenshotFolderWatcher.h>
#include <platform/desktop/FakeSystemProxySource.h>
#include <platform/desktop/FakeTrayHost.h>
#include <platform/desktop/MemoryAutostart.h>
#include <platform/desktop/MemoryClipboard.h>
#include <platform/desktop/MemoryKeychain.h>
#include <platform/desktop/RecordingNotificationCenter.h>
#include <platform/desktop/RecordingSoundPlayer.h>
#include <platform/desktop/RecordingSystemLog.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace controller_test {

// An application delegate for tests that never quit or update: every request is ignored.
class NoAppDelegate : public PAMainControllerProtocol {
 public:
  void terminateApplication(PAMainControllerInterface*) override {}
  void mainControllerWantsCheckForUpdate(PAMainControllerInterface*) override {}
  void mainControllerWantsBackgroundUpdateChecks(PAMainControllerInterface*) override {}
  bool applicationUpdating() override { return false; }
};

// An application delegate that records what the controller asks of it.
class RecordingAppDelegate : public PAMainControllerProtocol {
 public:
  void terminateApplication(PAMainControllerInterface*) override { calls << QStringLiteral("terminate"); }
  void mainControllerWantsCheckForUpdate(PAMainControllerInterface*) override {
    calls << QStringLiteral("check for update");
  }
  void mainControllerWantsBackgroundUpdateChecks(PAMainControllerInterface*) override {
    calls << QStringLiteral("background checks");
  }
  bool applicationUpdating() override { return updating; }
  QStringList calls;
  bool updating = false;
};

// The application controller's surroundings on the framework over the embedded core: the
// application core's shared managers (preferences in a temporary folder, keychain, login item,
// notifier, stay-awake, metrics, network, screenshots) on in-memory desktop services, a tray host
// that is there at once, nobody connected, and time on the manual clock with the animations on
// it. A test makes its own controller in controller_ (the fixture drops it first at the end),
// usually on fakeServices().
class ControllerOnCore : public framework_test::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    if (auto* driver = platform::AnimationDriver::installed()) driver->followClock();
    ASSERT_TRUE(dir_.isValid());
    PAUserPrefs::setSharedInstance(std::make_shared<PAUserPrefs>(dir_.filePath("preferences.plist")));
    PelorinKeychain::setSharedInstance(
        std::make_shared<PelorinKeychain>(keyring_, std::make_shared<platform::RecordingSystemLog>()));
    PAAutoStartup::setSharedInstance(std::make_shared<PAAutoStartup>(autostart_, QStringLiteral("Pelorin"),
                                                                     QStringLiteral("/usr/bin/pelorin")));
    notifier_ = std::make_shared<PelorinDesktopNotifier>(notifier_model_.services(notices_));
    PelorinDesktopNotifier::setSharedInstance(notifier_);
    PelorinStayAwakeManager::setUpInstanceWithDelegate(
        nullptr, {std::make_shared<platform::RecordingSleepInhibitor>(),
                  std::make_shared<platform::FakePowerSource>(), PAUserPrefs::sharedInstance()});
    PelorinMetricsManager::setSink(
        [this](const QString& event, const QString&, const QVariantMap&) { metrics_ << event; });
    PelorinNetworkManager::Services network;
    network.source = std::make_shared<platform::FakeSystemProxySource>();
    network.prefs = PAUserPrefs::sharedInstance();
    network.proxy_password = [](const QString&, const QString&, const QString&, std::uint16_t,
                                std::function<void(std::optional<QString>)> answer) { answer(std::nullopt); };
    network.set_proxy = [](int, const QString&, std::uint16_t, const QString&, const QString&) {};
    network.unset_proxy = [](int) {};
    network.show_permission_alert = [](std::function<void()> dismissed) { dismissed(); };
    PelorinNetworkManager::setSharedInstance(std::make_shared<PelorinNetworkManager>(network));
    PelorinScreenshotManager::Services screenshots;
    screenshots.hot_keys = std::make_shared<platform::FakeHotKeyService>();
    screenshots.capture = std::make_shared<platform::FakeScreenCapture>();
    screenshots.watcher = std::make_shared<platform::FakeScreenshotFolderWatcher>();
    screenshots.prefs = PAUserPrefs::sharedInstance();
    screenshots.temporary_dir = dir_.filePath("screenshots");
    screenshots.screenshot_folder = dir_.filePath("Pictures");
    screenshots.ask_first_screenshot = [](std::function<void(int)>) {};
    screenshot_manager_ = std::make_shared<PelorinScreenshotManager>(screenshots);
    PelorinScreenshotManager::setSharedInstance(screenshot_manager_);
    tray_->present = true;
    setConnected(false);
  }

  void TearDown() override {
    controller_.reset();
    test_wait::runPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PelorinMetricsManager::setSink({});
    PelorinScreenshotManager::setSharedInstance(nullptr);
    PelorinNetworkManager::setSharedInstance(nullptr);
    PelorinQuotaManager::setSharedInstance(nullptr);
    PelorinStayAwakeManager::tearDownInstance();
    PelorinDesktopNotifier::setSharedInstance(nullptr);
    PAAutoStartup::setSharedInstance(nullptr);
    // The sounds manager is made at first use on the preferences of that moment: dropped, so
    // that the next test's is made on its own store and this store is gone with its folder.
    PelorinSoundsManager::setSharedInstance(nullptr);
    PelorinKeychain::setSharedInstance(nullptr);
    PAUserPrefs::setSharedInstance(nullptr);
    setConnected(false);
    // A test that signed in leaves "was signed in" set on the shared connection manager, which
    // would make the next test's click open the people page instead of the sign-in form.
    PelorinConnectionManager::sharedInstance()->clearModel();
    StateFixture::TearDown();
  }

  // The controller's services on the fakes below: `factory`'s pages, the in-memory clipboard and
  // sound player, the tray host, alerts into alerts_, and a drag watcher (seeing the desktop's
  // drags while drags_visible_) kept in drag_watcher_.
  PAMainController::Services fakeServices(PAPageFactory* factory) {
    PAMainController::Services services;
    services.page_factory = factory;
    services.clipboard = clipboard_;
    services.sound_player = sounds_;
    services.tray_host = [this] { return std::make_unique<platform::FakeTrayHost>(tray_); };
    services.alert = alertRecorder();
    services.drag_watcher = [this] {
      auto watcher = std::make_unique<platform::FakeDragWatcher>(drags_visible_);
      drag_watcher_ = watcher.get();
      return watcher;
    };
    return services;
  }

  // An alert that lands in alerts_.
  std::function<void(const QString&, const QString&)> alertRecorder() {
    return [this](const QString& message, const QString& informative) {
      alerts_ << message + QStringLiteral(" / ") + informative;
    };
  }

  // The e-mail in the preferences and its password in the keyring.
  void storeCredentials(const QString& email, const QString& password) {
    PAUserPrefs::sharedInstance()->setPref(email, PAPrefKeys::user_email);
    keyring_->write(PelorinKeychain::accountKey(email), password, [](const platform::Keychain::Result&) {});
    test_wait::runPostedEvents();
  }

  void advance(platform::Duration by) {
    test_wait::runPostedEvents();
    clock_->advance(by);
    test_wait::runPostedEvents();
  }
  static void setConnected(bool connected, bool still_trying = false) {
    PelorinConnectionManager::sharedInstance()->setConnectedStatus(connected, still_trying, QString());
    test_wait::runPostedEvents();
  }

  QTemporaryDir dir_;
  std::shared_ptr<platform::MemoryKeychain> keyring_ = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<platform::MemoryAutostart> autostart_ = std::make_shared<platform::MemoryAutostart>();
  std::shared_ptr<platform::RecordingNotificationCenter> notices_ =
      std::make_shared<platform::RecordingNotificationCenter>();
  NotifierModel notifier_model_;
  std::shared_ptr<PelorinDesktopNotifier> notifier_;
  std::shared_ptr<platform::FakeTrayHost::Shared> tray_ = std::make_shared<platform::FakeTrayHost::Shared>();
  std::shared_ptr<PelorinScreenshotManager> screenshot_manager_;
  // The metric events sent, in order.
  QStringList metrics_;
  std::shared_ptr<platform::MemoryClipboard> clipboard_ = std::make_shared<platform::MemoryClipboard>();
  std::shared_ptr<platform::RecordingSoundPlayer> sounds_ =
      std::make_shared<platform::RecordingSoundPlayer>();
  // The alerts shown, each as "message / informative text".
  QStringList alerts_;
  // Whether the desktop shows the program other programs' drags (not on Wayland).
  bool drags_visible_ = true;
  platform::FakeDragWatcher* drag_watcher_ = nullptr;
  std::unique_ptr<PAMainController> controller_;
};

}  // namespace controller_test
