/*
 * Runs the drag watcher and the drop target against a real X server, with drags begun by a
 * separate X connection. DragSource holds the pointer button through xdotool and takes the drag
 * selection; the watcher notices, and the target shows itself until the button is released. The
 * last test docks three tray icons and checks where the pinned target lands beside them.
 * Everything here arrives asynchronously from the server, so the tests wait for a state with
 * waitUntil before they check it.
 */
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinDropTarget.h>
#include <platform/desktop/DragWatcher.h>
#include <test_desktop/DesktopHarness.h>

#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <sstream>
#include <string>

using test_desktop::harness;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

// Another program starting a drag: its own X connection and window taking the XDND selection
// while the pointer's button is held (as every XDND source does when a drag starts).
class DragSource {
 public:
  DragSource() {
    connection_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // The window is never mapped. It exists because a selection needs a window as its owner.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string name = "XdndSelection";
    // The zero passed as only_if_exists makes the server create the atom if no program has used
    // the name yet. The reply is allocated by xcb and has to be freed here.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr);
    selection_ = atom->atom;
    std::free(atom);
  }
  // Disconnecting also destroys the window, which gives up the selection.
  ~DragSource() { xcb_disconnect(connection_); }

  void start() {
    // The button goes down first, so it is already held when the selection changes hands. A failed
    // assertion only leaves start(); the test then fails at its next wait.
    ASSERT_EQ(harness().run({"xdotool", "mousemove", "300", "300", "mousedown", "1"}).exit_code, 0);
    xcb_set_selection_owner(connection_, window_, selection_, XCB_CURRENT_TIME);
    // xcb buffers requests, so without the flush the server might not hear of the new owner while
    // the test waits.
    xcb_flush(connection_);
  }
  // The selection stays owned, so the end of the drag shows in the button alone.
  void release() { ASSERT_EQ(harness().run({"xdotool", "mouseup", "1"}).exit_code, 0); }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_atom_t selection_;
};

struct NoOwner : PelorinDropTargetProtocol {
  void statusBarIconDragEntered(PelorinDropTarget*) override {}
  void statusBarIconDragDrop(PelorinDropTarget*, const QStringList&) override {}
};

TEST(DragWatcherOnX11, reportsAnotherProgramsDragFromItsStartToTheButtonsRelease) {
  auto watcher = platform::makeDesktopDragWatcher();
  ASSERT_TRUE(watcher->available());
  QList<bool> reports;
  watcher->setHandler([&](bool dragging) { reports.append(dragging); });
  DragSource source;
  source.start();
  // The whole list is compared, so a second report of the same drag would fail the test as well.
  ASSERT_TRUE(waitUntil([&] { return reports == QList<bool>{true}; }, 10s, "the watcher reports the drag"));
  EXPECT_TRUE(watcher->dragging());
  source.release();
  ASSERT_TRUE(waitUntil(
      [&] {
        return reports == QList<bool>({true, false});
      },
      10s, "the watcher reports the drag ended"));
  EXPECT_FALSE(watcher->dragging());
}

TEST(DropTargetOnX11, appearsDuringARealDragAndGoesAfterIt) {
  QTemporaryDir dir;
  NoOwner owner;
  // No watcher is passed in, so the target has to find the desktop's own; the next line makes sure
  // that it can.
  PelorinDropTarget target(&owner, std::make_shared<PAUserPrefs>(dir.filePath("preferences.plist")));
  ASSERT_TRUE(target.canShowWhileDragging());
  EXPECT_FALSE(target.isVisible());
  DragSource source;
  source.start();
  ASSERT_TRUE(waitUntil([&] { return target.isVisible(); }, 10s, "the target shows during the drag"));
  // Top-right corner of the screen, with no tray and no stored place.
  const QRect available = target.screen()->availableGeometry();
  EXPECT_EQ(target.pos(), PelorinDropTarget::placement({}, std::nullopt, available));
  source.release();
  ASSERT_TRUE(waitUntil([&] { return !target.isVisible(); }, 10s, "the target goes after the drag"));
}

QIcon solidIcon(QColor colour) {
  QPixmap pixmap(22, 22);
  pixmap.fill(colour);
  return QIcon(pixmap);
}

// Where a window is on the screen, as the X server has it.
QRect screenGeometry(WId window) {
  const auto shell = harness().run({"xdotool", "getwindowgeometry", "--shell", QString::number(window)});
  std::istringstream lines(shell.out);
  std::string line;
  int x = 0, y = 0, width = 0, height = 0;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") x = value;
    if (key == "Y") y = value;
    if (key == "WIDTH") width = value;
    if (key == "HEIGHT") height = value;
  }
  return {x, y, width, height};
}

// Pinned on a desktop whose tray tells where the icon is: the target goes under the icon, off the
// tray, and covers neither the icon nor its neighbours.
TEST(DropTargetOnX11, pinnedItSitsUnderTheTrayIconClearOfItAndItsNeighbours) {
  ASSERT_TRUE(harness().startTrayer()) << qPrintable(harness().lastError());
  QSystemTrayIcon before(solidIcon(Qt::blue));
  QSystemTrayIcon ours(solidIcon(Qt::red));
  QSystemTrayIcon after(solidIcon(Qt::green));
  for (QSystemTrayIcon* icon : {&before, &ours, &after}) icon->show();
  ASSERT_TRUE(waitUntil(
      [&] {
        return !before.geometry().isEmpty() && !ours.geometry().isEmpty() && !after.geometry().isEmpty();
      },
      10s, "the icons dock"));

  QTemporaryDir dir;
  NoOwner owner;
  PelorinDropTarget target(&owner, std::make_shared<PAUserPrefs>(dir.filePath("preferences.plist")));
  // Given as a function, so the target can ask for the icon's present place.
  target.setTraySource([&] { return ours.geometry(); });
  target.setPinned(true);
  QRect shown;
  ASSERT_TRUE(waitUntil(
      [&] {
        // A hidden target gives an empty rectangle, so the wait goes on until the server reports
        // the window at its full size.
        shown = target.isVisible() ? screenGeometry(target.winId()) : QRect();
        return shown.size() == QSize(PelorinDropTarget::kSize, PelorinDropTarget::kSize);
      },
      10s, "the target shows at its size"));

  const QRect icon = ours.geometry();
  for (QSystemTrayIcon* docked : {&before, &ours, &after})
    EXPECT_FALSE(shown.intersects(docked->geometry())) << "the target at " << shown.x() << "," << shown.y()
                                                       << " covers the icon at " << docked->geometry().x();
  // Right under our icon (kept inside the screen), in reach of the pointer coming from it.
  EXPECT_LE(shown.left(), icon.center().x());
  EXPECT_GE(shown.right(), icon.center().x());
  EXPECT_GT(shown.top(), icon.bottom());
  // The target assumes the panel reaches as far below the icon as above it, then leaves the
  // margin. For an icon at y 4 that is 24 high, bottom() is 27 and the target's top is 24 + 4 + 4
  // + 8 = 40: a gap of 13, which equals 4 + 8 + 1.
  EXPECT_LE(shown.top() - icon.bottom(), icon.top() + PelorinDropTarget::kMargin + 1);
}

}  // namespace
