#pragma once

// The desktop services the application controller reaches through the application's shared
// managers, in memory for a test: preferences on a temporary file, autostart, desktop notices,
// sleep inhibitor and power source, metrics, system proxies, hot keys, screen capture and the
// screenshot folder. The keychain is left to the test (in memory, or the harness's keyring).
// Made in a test's SetUp once the framework runs; its destructor drops every manager again.

#include "NotifierTestSupport.h"

#include <PelorinApp/PAAutoStartup.h>
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinDesktopNotifier.h>
#include <PelorinApp/PelorinMetricsManager.h>
#include <PelorinApp/PelorinNetworkManager.h>
#include <PelorinApp/PelorinQuotaManager.h>
#include <PelorinApp/PelorinScreenshotManager.h>
#include <PelorinApp/PelorinStayAwakeManager.h>
#include <platform/desktop/FakeHotKeyService.h>
#include <platform/desktop/FakePower.h>
#include <platform/desktop/FakeScreenCapture.h>
#include <platform/desktop/FakeScreenshotFolderWatcher.h>
#include <platform/desktop/FakeSystemProxySource.h>
#include <platform/desktop/MemoryAutostart.h>
#include <platform/desktop/RecordingNotificationCenter.h>

#include <QDir>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace controller_test {

class ControllerDesktopScope {
 public:
  // `folder` holds the preferences file, the screenshots' folders; it must outlive the scope.
  explicit ControllerDesktopScope(const QString& folder) {
    const QDir dir(folder);
    PAUserPrefs::setSharedInstance(
        std::make_shared<PAUserPrefs>(dir.filePath(QStringLiteral("preferences.plist"))));
    PAAutoStartup::setSharedInstance(std::make_shared<PAAutoStartup>(autostart, QStringLiteral("Pelorin"),
                                                                     QStringLiteral("/usr/bin/pelorin")));
    PelorinDesktopNotifier::setSharedInstance(
        std::make_shared<PelorinDesktopNotifier>(notifier_model.services(notices)));
    PelorinStayAwakeManager::setUpInstanceWithDelegate(
        nullptr, {std::make_shared<platform::RecordingSleepInhibitor>(),
                  std::make_shared<platform::FakePowerSource>(), PAUserPrefs::sharedInstance()});
    PelorinMetricsManager::setSink(
        [this](const QString& event, const QString&, const QVariantMap&) { metrics << event; });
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
    screenshots.temporary_dir = dir.filePath(QStringLiteral("screenshots"));
    screenshots.screenshot_folder = dir.filePath(QStringLiteral("Pictures"));
    screenshots.ask_first_screenshot = [](std::function<void(int)>) {};
    PelorinScreenshotManager::setSharedInstance(std::make_shared<PelorinScreenshotManager>(screenshots));
  }

  ~ControllerDesktopScope() {
    PelorinMetricsManager::setSink({});
    PelorinScreenshotManager::setSharedInstance(nullptr);
    PelorinNetworkManager::setSharedInstance(nullptr);
    PelorinQuotaManager::setSharedInstance(nullptr);
    PelorinStayAwakeManager::tearDownInstance();
    PelorinDesktopNotifier::setSharedInstance(nullptr);
    PAAutoStartup::setSharedInstance(nullptr);
    PAUserPrefs::setSharedInstance(nullptr);
  }

  ControllerDesktopScope(const ControllerDesktopScope&) = delete;
  ControllerDesktopScope& operator=(const ControllerDesktopScope&) = delete;

  std::shared_ptr<platform::MemoryAutostart> autostart = std::make_shared<platform::MemoryAutostart>();
  std::shared_ptr<platform::RecordingNotificationCenter> notices =
      std::make_shared<platform::RecordingNotificationCenter>();
  NotifierModel notifier_model;
  QStringList metrics;
};

}  // namespace controller_test
