/*
 * Tests the drop target without a desktop: where it is placed, which drags it takes, when it shows
 * and hides, and what it paints. A fake watcher stands in for drags elsewhere on the screen, while
 * dragOnto() sends drag events to the widget itself; the two are independent of each other. Time
 * moves only when a test advances clock_, so the delays can be checked to the millisecond. Files
 * that are dropped end up in RecordingOwner, and the pin and drag choices in a preference store in
 * a temporary folder.
 */
#include "AnimationClock.h"
#include "DropTargetDrags.h"

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinDropTarget.h>
#include <platform/desktop/FakeDragWatcher.h>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

struct RecordingOwner : PelorinDropTargetProtocol {
  int entered = 0;
  QList<QStringList> drops;
  void statusBarIconDragEntered(PelorinDropTarget*) override { ++entered; }
  void statusBarIconDragDrop(PelorinDropTarget*, const QStringList& files) override { drops.append(files); }
};

using drop_target_test::urls;

class DropTargetTest : public ::testing::Test {
 protected:
  DropTargetTest() : prefs_(std::make_shared<PAUserPrefs>(dir_.filePath("preferences.plist"))) {
    auto watcher = std::make_unique<platform::FakeDragWatcher>();
    // The target takes ownership of the watcher, so this plain pointer is kept to drive it. It is
    // valid only while that target lives.
    watcher_ = watcher.get();
    target_ = std::make_unique<PelorinDropTarget>(&owner_, prefs_, std::move(watcher));
  }

  // A drag entering the target and, when `drop` is set, dropping there.
  bool dragOnto(const QMimeData& data, bool drop) {
    return drop_target_test::dragOnto(target_.get(), data, drop);
  }

  // Declared first, so the clock is in place before the target is built and is destroyed after it.
  // In the same way dir_ comes before prefs_, whose file lies in it.
  pa_test::AnimationClock clock_;
  QTemporaryDir dir_;
  std::shared_ptr<PAUserPrefs> prefs_;
  RecordingOwner owner_;
  platform::FakeDragWatcher* watcher_ = nullptr;
  std::unique_ptr<PelorinDropTarget> target_;
};

// The target is 64 wide and the margin 8. For the tray at x 1800 the icon's centre is 1811, so the
// left edge is 1811 - 32 = 1779 and the top 24 + 8 = 32. In the corner the centre is 1907, which
// would give 1875, but the target is held to 1920 - 64 - 8 = 1848.
TEST(DropTargetPlacement, sitsBesideTheTrayElseWhereMovedElseTopRightAlwaysInside) {
  const QRect screen(0, 0, 1920, 1080);
  struct Case {
    const char* name;
    // An empty rectangle means that the tray's place is unknown; the stored place, or else the
    // top-right corner, then decides.
    QRect tray;
    // A stored place is also pulled inside the margins: (-300, 5000) becomes (8, 1080 - 64 - 8),
    // which is (8, 1008).
    std::optional<QPoint> stored;
    QRect available;
    QPoint expected;
  } cases[] = {
      // Under or above the icon, centred on it, clear of its panel: the panel reaches as far past
      // the icon as it does before it.
      {"tray at the top right", QRect(1800, 0, 24, 24), std::nullopt, screen, QPoint(1779, 32)},
      {"icon inside a taller top panel", QRect(1800, 4, 24, 24), std::nullopt, screen, QPoint(1779, 40)},
      {"top panel outside the available area", QRect(1800, 0, 24, 24), std::nullopt, QRect(0, 24, 1920, 1056),
       QPoint(1779, 32)},
      {"tray in the middle of a bottom panel", QRect(900, 1056, 24, 24), QPoint(5, 5), screen,
       QPoint(879, 984)},
      {"tray in a left panel", QRect(0, 500, 24, 24), std::nullopt, screen, QPoint(32, 479)},
      {"tray in a right panel", QRect(1896, 500, 24, 24), std::nullopt, screen, QPoint(1824, 479)},
      {"tray in the top-right corner", QRect(1896, 0, 24, 24), std::nullopt, screen, QPoint(1848, 32)},
      {"tray wins over a stored place", QRect(1000, 0, 24, 24), QPoint(500, 500), screen, QPoint(979, 32)},
      {"stored place", QRect(), QPoint(500, 400), screen, QPoint(500, 400)},
      {"stored place off the screen", QRect(), QPoint(-300, 5000), screen, QPoint(8, 1008)},
      {"top-right corner", QRect(), std::nullopt, screen, QPoint(1848, 8)},
      {"second screen", QRect(), std::nullopt, QRect(1920, 30, 1280, 1000), QPoint(3128, 38)},
  };
  for (const Case& c : cases) {
    const QPoint origin = PelorinDropTarget::placement(c.tray, c.stored, c.available);
    EXPECT_EQ(origin, c.expected) << c.name;
    EXPECT_FALSE(QRect(origin, QSize(PelorinDropTarget::kSize, PelorinDropTarget::kSize)).intersects(c.tray))
        << c.name << ": the target covers the tray icon";
  }
}

TEST(DropTargetFiles, takesLocalFilesOnlyAsCleanAbsolutePaths) {
  // The ".." is resolved, and characters with a meaning in URLs come back as they were in the file
  // name.
  EXPECT_EQ(
      PelorinDropTarget::localFiles(
          urls({QUrl::fromLocalFile("/tmp/a/../b.txt"), QUrl::fromLocalFile("/home/x/dir with %#?")}).get()),
      QStringList({"/tmp/b.txt", "/home/x/dir with %#?"}));
  // One remote address empties the whole list; the local file beside it is not taken alone.
  EXPECT_TRUE(PelorinDropTarget::localFiles(
                  urls({QUrl::fromLocalFile("/tmp/a"), QUrl("https://example.org/x")}).get())
                  .isEmpty());
  QMimeData text;
  text.setText("/tmp/a");
  // Plain text is not taken for a file, even when it reads like a path.
  EXPECT_TRUE(PelorinDropTarget::localFiles(&text).isEmpty());
  EXPECT_TRUE(PelorinDropTarget::localFiles(nullptr).isEmpty());
}

TEST_F(DropTargetTest, aFileDragEnteringReportsAndADropHandsOverTheFiles) {
  auto files = urls({QUrl::fromLocalFile("/tmp/one"), QUrl::fromLocalFile("/tmp/two")});
  ASSERT_TRUE(dragOnto(*files, true));
  // The enter event is what reports; the drop that follows does not count as a second entry.
  EXPECT_EQ(owner_.entered, 1);
  ASSERT_EQ(owner_.drops.size(), 1);
  EXPECT_EQ(owner_.drops[0], QStringList({"/tmp/one", "/tmp/two"}));
}

TEST_F(DropTargetTest, otherDragsAreRefusedAndReportNothing) {
  QMimeData text;
  text.setText("hello");
  EXPECT_FALSE(dragOnto(text, true));
  EXPECT_FALSE(dragOnto(*urls({QUrl("https://example.org/file.zip")}), true));
  EXPECT_EQ(owner_.entered, 0);
  EXPECT_TRUE(owner_.drops.isEmpty());
}

TEST_F(DropTargetTest, showsForTheDragAndHidesASecondAfterIt) {
  EXPECT_FALSE(target_->isVisible());
  watcher_->setDragging(true);
  EXPECT_TRUE(target_->isVisible());
  watcher_->setDragging(false);
  // The delay runs from the end of the drag: still up at 900 ms, gone at 1000 ms.
  clock_.advance(std::chrono::milliseconds(900));
  EXPECT_TRUE(target_->isVisible());
  clock_.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(target_->isVisible());
}

TEST_F(DropTargetTest, aNewDragWithinTheSecondKeepsItUp) {
  watcher_->setDragging(true);
  watcher_->setDragging(false);
  clock_.advance(std::chrono::milliseconds(500));
  watcher_->setDragging(true);
  // The first drag's hide would have come at 1000 ms. This moves the clock from 500 to 2500 ms,
  // well past it, so the new drag must have cancelled it.
  clock_.advance(std::chrono::milliseconds(2000));
  EXPECT_TRUE(target_->isVisible());
}

TEST_F(DropTargetTest, pinnedItStaysAndTheChoicesAreStored) {
  target_->setPinned(true);
  EXPECT_TRUE(target_->isVisible());
  watcher_->setDragging(true);
  watcher_->setDragging(false);
  clock_.advance(std::chrono::milliseconds(5000));
  EXPECT_TRUE(target_->isVisible());
  EXPECT_TRUE(prefs_->prefsForKey(PAPrefKeys::drop_target_pinned).toBool());

  target_->setPinned(false);
  // With the pin off and no drag under way, nothing holds the target up beyond the usual delay.
  clock_.advance(PelorinDropTarget::kHideDelay);
  EXPECT_FALSE(target_->isVisible());
  target_->setShowWhileDragging(false);
  watcher_->setDragging(true);
  EXPECT_FALSE(target_->isVisible());
  EXPECT_FALSE(prefs_->prefsForKey(PAPrefKeys::drop_target_while_dragging).toBool());
}

TEST_F(DropTargetTest, withoutDragWatchingOnlyThePinShowsIt) {
  // Replacing the target destroys the old one together with its watcher, so watcher_ must not be
  // used in the rest of this test. The false makes the new watcher report that it cannot watch.
  target_ = std::make_unique<PelorinDropTarget>(&owner_, prefs_,
                                                std::make_unique<platform::FakeDragWatcher>(false));
  EXPECT_FALSE(target_->canShowWhileDragging());
  EXPECT_FALSE(target_->isVisible());
  target_->setPinned(true);
  EXPECT_TRUE(target_->isVisible());
}

TEST_F(DropTargetTest, theLabelShowsAtTheFirstAppearanceOnly) {
  watcher_->setDragging(true);
  EXPECT_TRUE(target_->labelShowing());
  // The drag is still on, so the label goes by its own time and not with the target.
  clock_.advance(PelorinDropTarget::kLabelDuration);
  EXPECT_FALSE(target_->labelShowing());
  watcher_->setDragging(false);
  // The target has to be hidden first, so that the next drag is a true second appearance.
  clock_.advance(PelorinDropTarget::kHideDelay);
  watcher_->setDragging(true);
  EXPECT_TRUE(target_->isVisible());
  EXPECT_FALSE(target_->labelShowing());
}

TEST_F(DropTargetTest, paintsTheStatusItemsLookAndHangsTheOverlayBelowItsMiddle) {
  PelorinStatusIconLook fire;
  fire.mode = PelorinStatusIconLook::Mode::Fire;
  // The lambda holds its own copy of the look, so the expected image below is drawn from the same
  // values.
  target_->setLookSource([fire] { return fire; });
  EXPECT_EQ(target_->image(),
            PelorinStatusIconRenderer::renderUncached(fire, PelorinStatusIconRenderer::kMaxSize));
  target_->setTrayGeometry(QRect(400, 0, 24, 24));
  target_->setPinned(true);
  // Under the icon: its bottom, the margin, then the target.
  EXPECT_EQ(target_->midpoint(), QPointF(411, 24 + PelorinDropTarget::kMargin + PelorinDropTarget::kSize));
}

}  // namespace
