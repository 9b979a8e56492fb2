// Screenshots on a real X server (the harness's Xvfb): the program's own hot keys grabbed and
// pressed with xdotool, a combination another client holds reported unavailable, the full screen
// captured, and the area overlay dragged out or cancelled with the pointer and the keyboard.

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinScreenshotManager.h>
#include <platform/desktop/FakeScreenshotFolderWatcher.h>
#include <platform/desktop/X11HotKeyService.h>
#include <platform/desktop/X11ScreenCapture.h>

#include <test_desktop/DesktopHarness.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <vector>

namespace {

using test_desktop::harness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

// Success means that the tool ran and sent its input, not that the program has handled it, so
// callers wait for the effect.
bool xdotool(const QStringList& arguments) {
  return harness().run(QStringList{QStringLiteral("xdotool")} + arguments).exit_code == 0;
}

// Finds the overlay by its object name and returns it only once its window is exposed, since input
// sent earlier could miss it. Null stands for not open yet as well as for closed.
QWidget* overlay() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("PelorinScreenAreaOverlay") && widget->isVisible() &&
        widget->windowHandle() && widget->windowHandle()->isExposed()) {
      return widget;
    }
  }
  return nullptr;
}

TEST(HotKeysOnX11, aGrabbedCombinationReachesTheHandlerWhateverHasTheFocus) {
  platform::X11HotKeyService hot_keys;
  std::vector<int> pressed;
  hot_keys.setHandler([&pressed](int id) { pressed.push_back(id); });
  // The first argument is the id the handler is given: shift+alt+4 is heard as 2 and ctrl+F5 as 3.
  ASSERT_EQ(hot_keys.registerHotKey(2, {'4', platform::HotKeyShift | platform::HotKeyAlt}),
            platform::HotKeyResult::Registered);
  ASSERT_EQ(hot_keys.registerHotKey(3, {0xffc2, platform::HotKeyControl}),
            platform::HotKeyResult::Registered);

  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("shift+alt+4")}));
  ASSERT_TRUE(waitUntil([&] { return pressed.size() == 1; }, 10s, "the first hot key is heard"));
  // Caps Lock on does not hide the combination.
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock"), QStringLiteral("ctrl+F5"),
                       QStringLiteral("Caps_Lock")}));
  // The same xdotool call pressed Caps Lock a second time, so the lock is off again for the steps
  // below.
  ASSERT_TRUE(waitUntil([&] { return pressed.size() == 2; }, 10s, "ctrl+F5 is heard with Caps Lock on"));
  EXPECT_EQ(pressed, (std::vector<int>{2, 3}));

  // Suspended (a shortcut recorder records), the keys are the desktop's again.
  hot_keys.suspend();
  // That a press does not arrive cannot be waited for. The ctrl+F5 after resuming serves as the
  // mark instead: had the suspended press come through, it would have arrived first, and the third
  // entry would be 2, not 3.
  xdotool({QStringLiteral("key"), QStringLiteral("shift+alt+4")});
  hot_keys.resume();
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+F5")});
  ASSERT_TRUE(waitUntil([&] { return pressed.size() == 3; }, 10s, "ctrl+F5 is heard again after resuming"));
  EXPECT_EQ(pressed.back(), 3) << "the press made while suspended never arrived";

  hot_keys.unregisterHotKey(3);
  // The dropped combination is pressed first, so if it were still grabbed the fourth entry would
  // be 3.
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+F5"), QStringLiteral("shift+alt+4")});
  ASSERT_TRUE(
      waitUntil([&] { return pressed.size() == 4; }, 10s, "only the hot key still registered is heard"));
  EXPECT_EQ(pressed.back(), 2);
}

TEST(HotKeysOnX11, aCombinationAnotherClientHoldsIsUnavailable) {
  // Another program: its own connection to the X server grabs Shift+Alt+3 first.
  xcb_connection_t* other = xcb_connect(qPrintable(harness().display()), nullptr);
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for.
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
  // The list of key codes is allocated for the caller, who frees it below, and is null when no key
  // gives this symbol.
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, '3');
  ASSERT_NE(codes, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  // Waiting for the checked reply makes sure that the server holds this grab before the service
  // tries the same keys. A null error means the grab succeeded.
  xcb_generic_error_t* error =
      xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1,
                                                    codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  EXPECT_EQ(error, nullptr);
  std::free(codes);
  xcb_key_symbols_free(symbols);

  platform::X11HotKeyService hot_keys;
  EXPECT_EQ(hot_keys.registerHotKey(3, {'3', platform::HotKeyShift | platform::HotKeyAlt}),
            platform::HotKeyResult::Unavailable);
  // A refused combination must not spoil the service: another one still registers on it.
  EXPECT_EQ(hot_keys.registerHotKey(2, {'4', platform::HotKeyShift | platform::HotKeyAlt}),
            platform::HotKeyResult::Registered);
  EXPECT_EQ(hot_keys.registerHotKey(4, {0x1234567, 0}), platform::HotKeyResult::UnknownKey);
  // The server drops a client's grabs when its connection closes, which frees Shift+Alt+3 for the
  // full screen test below.
  xcb_disconnect(other);
}

// The manager with the desktop's hot keys and capture; links are recorded.
class ScreenshotsOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    PelorinScreenshotManager::Services services;
    services.hot_keys = std::make_shared<platform::X11HotKeyService>();
    // Only the capture is taken from the default services; the folder watcher, the preferences
    // file and the links are the test's own.
    services.capture = PelorinScreenshotManager::defaultServices().capture;
    services.watcher = std::make_shared<platform::FakeScreenshotFolderWatcher>();
    services.prefs = std::make_shared<PAUserPrefs>(dir.filePath(QStringLiteral("p.plist")));
    services.prefs->setPref(QStringLiteral("0"), PAPrefKeys::upload_screenshots);
    services.links.create_screenshot_link = [this](const QString& path) -> std::optional<std::uint32_t> {
      // The picture is loaded inside the callback, so its size can be checked later whatever
      // becomes of the file. Returning nullopt then tells the manager that no link was made.
      uploads.push_back(QImage(path));
      return std::nullopt;
    };
    services.links.link_done = [](std::uint32_t) { return false; };
    services.ask_first_screenshot = [](std::function<void(int)>) {};
    services.temporary_dir = dir.filePath(QStringLiteral("Screen Shots"));
    manager = std::make_unique<PelorinScreenshotManager>(services);
  }

  // Declared first and so destroyed last: the manager goes before the folder it works in and the
  // list its callback fills.
  QTemporaryDir dir;
  std::vector<QImage> uploads;
  std::unique_ptr<PelorinScreenshotManager> manager;
};

TEST_F(ScreenshotsOnX11, theFullScreenHotKeyUploadsAPictureOfTheScreen) {
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("shift+alt+3")}));
  ASSERT_TRUE(waitUntil([&] { return !uploads.empty(); }, 10s, "a picture is uploaded"));
  // The screen's size is in logical pixels and the picture's in device pixels. A 1280 x 800 screen
  // at ratio 2 would give a picture of 2560 x 1600.
  EXPECT_EQ(uploads.front().size(),
            QGuiApplication::primaryScreen()->size() * QGuiApplication::primaryScreen()->devicePixelRatio());
}

TEST_F(ScreenshotsOnX11, theAreaDraggedOnTheOverlayIsUploadedAndEscUploadsNothing) {
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("shift+alt+4")}));
  ASSERT_TRUE(waitUntil([] { return overlay() != nullptr; }, 10s, "the overlay opens"));
  // Pressed at (100, 120) and released at (300, 270), which makes 300 - 100 = 200 wide and 270 -
  // 120 = 150 high. The stop at (200, 170) gives the overlay a move with the button down before
  // the last one.
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("120"),
                       QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                       QStringLiteral("200"), QStringLiteral("170"), QStringLiteral("mousemove"),
                       QStringLiteral("300"), QStringLiteral("270"), QStringLiteral("mouseup"),
                       QStringLiteral("1")}));
  ASSERT_TRUE(waitUntil([&] { return !uploads.empty(); }, 10s, "the dragged area is uploaded"));
  EXPECT_EQ(uploads.front().size(), QSize(200, 150));
  // The first overlay has to be gone before the next hot key, or the search below could find it
  // and take it for the second.
  EXPECT_TRUE(waitUntil([] { return overlay() == nullptr; }, 10s, "the overlay closes"));

  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("shift+alt+4")}));
  ASSERT_TRUE(waitUntil([] { return overlay() != nullptr; }, 10s, "the overlay opens"));
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(waitUntil([] { return overlay() == nullptr; }, 10s, "Esc closes the overlay"));
  // The overlay may close before the capture has ended. Waiting for the task to go gives a late
  // upload the time to show in the count, which must stay at the one from the drag.
  EXPECT_TRUE(waitUntil([&] { return !manager->screencapture_task(); }, 10s, "the capture ends"));
  EXPECT_EQ(uploads.size(), 1u);
}

}  // namespace
