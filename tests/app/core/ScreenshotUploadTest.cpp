// A screenshot through the real framework on the embedded core, signed in: the program's own
// full-screen hot key pressed with xdotool on the harness's X server makes a screenshot link of the
// private copy, and the copy goes once the upload is done.

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinScreenshotManager.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <platform/desktop/FakeScreenshotFolderWatcher.h>
#include <platform/desktop/X11HotKeyService.h>

#include "ModelTestSupport.h"

#include <test_desktop/DesktopHarness.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

namespace {

using test_desktop::DesktopHarness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

class ScreenshotUpload : public model_test::SignedInTest {};

TEST_F(ScreenshotUpload, theOwnHotKeyMakesAScreenshotLinkAndTheCopyGoesWhenItIsDone) {
  QTemporaryDir dir;
  PelorinScreenshotManager::Services services = PelorinScreenshotManager::defaultServices();
  services.hot_keys = std::make_shared<platform::X11HotKeyService>();
  services.watcher = std::make_shared<platform::FakeScreenshotFolderWatcher>();
  services.prefs = std::make_shared<PAUserPrefs>(dir.filePath(QStringLiteral("p.plist")));
  services.temporary_dir = dir.filePath(QStringLiteral("Screen Shots"));
  PelorinScreenshotManager manager(services);

  ASSERT_EQ(DesktopHarness::instance()
                .run({QStringLiteral("xdotool"), QStringLiteral("key"), QStringLiteral("shift+alt+3")})
                .exit_code,
            0);
  ASSERT_TRUE(waitUntil([&] { return !manager.link_map()->allKeys().isEmpty(); }, 10s,
                        "the screenshot becomes a link"));
  const std::uint32_t id = manager.link_map()->allKeys().front();
  const QString copy = manager.link_map()->objectForKey(id);
  EXPECT_EQ(QFileInfo(copy).path(), services.temporary_dir);
  EXPECT_FALSE(QImage(copy).isNull());

  auto link = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(id);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->screenshot());
  ASSERT_TRUE(pollUntil([&] { return link->done(); }));
  ASSERT_TRUE(waitUntil(
      [&] {
        poll();
        return !QFile::exists(copy);
      },
      10s, "the uploaded copy is removed"));
  EXPECT_TRUE(manager.link_map()->allKeys().isEmpty());
}

}  // namespace
