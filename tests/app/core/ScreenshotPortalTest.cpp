// The own hot keys through the desktop portal (the Wayland path), against the harness's recording
// portal: the portal is asked for the kind of capture the key stands for, its picture is uploaded,
// and a request it never answers gives way to the next capture once its time is up.

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinScreenshotManager.h>
#include <platform/ManualClock.h>
#include <platform/desktop/FakeHotKeyService.h>
#include <platform/desktop/FakeScreenshotFolderWatcher.h>
#include <platform/desktop/PortalScreenCapture.h>

#include <test_desktop/DesktopHarness.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

namespace {

using test_desktop::harness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

const QString kPortal = QStringLiteral("portal");

QStringList portalCalls() {
  QStringList calls;
  for (const QString& event : harness().recorderEvents(kPortal)) {
    if (event.startsWith(QStringLiteral("Screenshot\t"))) calls << event;
  }
  return calls;
}

TEST(ScreenshotsThroughThePortal, eachHotKeyAsksThePortalAndAnUnansweredRequestGivesWayWhenItsTimeIsUp) {
  auto clock = std::make_shared<platform::ManualClock>(QDateTime::currentDateTime());
  platform::ScopedClock scoped(clock);
  ASSERT_TRUE(harness().startRecorder(kPortal)) << qPrintable(harness().lastError());
  QTemporaryDir dir;
  auto hot_keys = std::make_shared<platform::FakeHotKeyService>();
  PelorinScreenshotManager::Services services;
  services.hot_keys = hot_keys;
  services.capture = std::make_shared<platform::PortalScreenCapture>();
  services.watcher = std::make_shared<platform::FakeScreenshotFolderWatcher>();
  services.prefs = std::make_shared<PAUserPrefs>(dir.filePath(QStringLiteral("p.plist")));
  QList<QByteArray> uploads;
  services.links.create_screenshot_link = [&uploads](const QString& path) -> std::optional<std::uint32_t> {
    QFile file(path);
    uploads << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    return std::nullopt;
  };
  services.links.link_done = [](std::uint32_t) { return false; };
  services.ask_first_screenshot = [](std::function<void(int)>) {};
  services.temporary_dir = dir.filePath(QStringLiteral("Screen Shots"));
  PelorinScreenshotManager manager(services);

  // The area key: the portal's own dialog lets the user choose; its picture is uploaded.
  const QString saved = dir.filePath(QStringLiteral("Screenshot from the portal.png"));
  QFile picture(saved);
  ASSERT_TRUE(picture.open(QIODevice::WriteOnly) && picture.write("\x89PNG area") == 9);
  picture.close();
  ASSERT_TRUE(harness().callRecorder(kPortal, QStringLiteral("AnswerScreenshots"),
                                     {0u, QUrl::fromLocalFile(saved).toString()}));
  ASSERT_TRUE(hot_keys->press(manager.area_shortcut()->combination()));
  ASSERT_TRUE(waitUntil([&] { return !uploads.isEmpty(); }, 10s, "the picture the portal saved is uploaded"));
  EXPECT_EQ(uploads, QList<QByteArray>{QByteArray("\x89PNG area")});
  EXPECT_TRUE(portalCalls().value(0).endsWith(QStringLiteral(",interactive=true,modal=true}")));
  EXPECT_FALSE(manager.screencapture_task());

  // The full-screen key, and a portal that never answers: the capture runs on, a second press
  // waits for it...
  ASSERT_TRUE(harness().callRecorder(kPortal, QStringLiteral("NeverAnswerScreenshots")));
  ASSERT_TRUE(hot_keys->press(manager.fullscreen_shortcut()->combination()));
  ASSERT_TRUE(waitUntil([] { return portalCalls().size() == 2; }, 10s, "the portal is asked again"));
  EXPECT_TRUE(portalCalls().value(1).endsWith(QStringLiteral(",interactive=false,modal=true}")));
  EXPECT_TRUE(manager.screencapture_task());
  ASSERT_TRUE(hot_keys->press(manager.fullscreen_shortcut()->combination()));
  EXPECT_TRUE(manager.screencapture_task());

  // ... until its time is up; then the next press asks the portal again.
  clock->advance(platform::PortalScreenCapture::kDefaultAnswerTimeout);
  EXPECT_FALSE(manager.screencapture_task()) << "an unanswered portal stopped every later capture";
  ASSERT_TRUE(harness().callRecorder(kPortal, QStringLiteral("AnswerScreenshots"), {1u, QString()}));
  ASSERT_TRUE(hot_keys->press(manager.fullscreen_shortcut()->combination()));
  ASSERT_TRUE(waitUntil([&] { return portalCalls().size() == 3 && !manager.screencapture_task(); }, 10s,
                        "the refused capture ends"));
  EXPECT_EQ(uploads.size(), 1) << "a cancelled capture uploads nothing";
  // The first picture's copy (no link was made of it here); nothing of the others.
  EXPECT_EQ(QDir(services.temporary_dir).entryList(QDir::Files).size(), 1);
}

}  // namespace
