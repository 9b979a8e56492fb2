/*
 * Exercises the file list of the send window at two levels. The size count, its text line and the
 * fanned icon placement are static functions called directly with plain values. The rest runs on a
 * shown widget built by the fixture, where a test hands over paths, clicks or sends events, and
 * then reads the widget's state and what a recording composer was told. Size counts and thumbnails
 * finish after the call that starts them, so those tests wait with a time limit before they
 * compare.
 */
#include "SendFlowSupport.h"

#include <PelorinSend/PelorinSendFileView.h>
#include <PelorinSend/PelorinSendFilesViewController.h>
#include <Vorn/PelorinNumber.h>

#include <QDropEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

// The fileList overloads are told apart by the type of the second argument alone: int64_t is the
// index of a removed file, double a wanted height, QStringList the dropped paths. Changing one of
// these types at a call can pick another overload or make the call ambiguous.
struct RecordingFilesComposer : PelorinSendFilesViewProtocol {
  QList<int64_t> removed;
  QList<double> heights;
  int add_clicks = 0;
  QList<QStringList> dropped;
  void fileList(PelorinSendFilesViewController*, int64_t index) override { removed.append(index); }
  void fileList(PelorinSendFilesViewController*, double height) override { heights.append(height); }
  void fileListGotAddFilesClicked(PelorinSendFilesViewController*) override { ++add_clicks; }
  void fileList(PelorinSendFilesViewController*, const QStringList& files) override { dropped.append(files); }
};

// Counts the thumbnails asked for; answers with a small picture.
struct CountingThumbnails : platform::ThumbnailProvider {
  // Atomic so that the test can poll the count while thumbnail() runs on another thread.
  std::atomic<int> asked{0};
  QImage thumbnail(const QString&, const QSize&) override {
    ++asked;
    // One solid colour lets a test recognise the picture from a single pixel, whatever scaling was
    // applied.
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
  }
};

// The sizes are chosen so that a wrong total tells which entry slipped in. The tree holds 10 + 20
// + 5 = 35 visible bytes; 435 would mean the hidden file was counted, 1035 the link to single.bin,
// and 55 the linked folder walked a second time.
TEST(FileSizeCount, countsFilesAndVisibleFilesBelowFoldersWithoutFollowingLinks) {
  QTemporaryDir dir;
  const QDir root(dir.path());
  const QString file = send_test::writeFile(root, "single.bin", 1000);
  send_test::writeFile(root, "tree/a.bin", 10);
  send_test::writeFile(root, "tree/deep/b.bin", 20);
  send_test::writeFile(root, "tree/.hidden", 400);
  send_test::writeFile(root, "tree/.cache/c.bin", 800);
  // The characters %, # and ? have a meaning in URLs, so this name is lost if a path passes
  // through a URL without being encoded.
  send_test::writeFile(root, "tree/name with %#?.bin", 5);
  QFile::link(file, root.filePath("tree/link.bin"));
  QFile::link(root.filePath("tree/deep"), root.filePath("tree/loop"));
  const auto never = [] { return false; };
  EXPECT_EQ(PelorinSendFilesViewController::countSize({file}, never), 1000u);
  EXPECT_EQ(PelorinSendFilesViewController::countSize({root.filePath("tree")}, never), 35u);
  // A path that does not exist adds nothing and does not spoil the rest: 1000 + 35 + 0.
  EXPECT_EQ(
      PelorinSendFilesViewController::countSize({file, root.filePath("tree"), root.filePath("gone")}, never),
      1035u);
  EXPECT_EQ(PelorinSendFilesViewController::countSize({}, never), 0u);
}

// A cancelled count gives nullopt and not the part summed so far, which keeps it apart from the
// valid total 0 of an empty list.
TEST(FileSizeCount, aCancelledCountGivesNothing) {
  QTemporaryDir dir;
  for (int i = 0; i < 50; ++i) send_test::writeFile(QDir(dir.path()), QStringLiteral("t/%1").arg(i), 1);
  int asked = 0;
  // Answers true from the eleventh call on, so the count has to ask repeatedly while it walks the
  // 50 files; asking once at the start would let it finish.
  const auto cancel_soon = [&asked] { return ++asked > 10; };
  EXPECT_EQ(PelorinSendFilesViewController::countSize({dir.filePath("t")}, cancel_soon), std::nullopt);
}

// The expected size part comes from pelorin_fileSize itself, so only the wording and the singular
// for one file are fixed here.
TEST(FileSizeCount, theLineNamesOneFileOrTheNumberOfFiles) {
  EXPECT_EQ(PelorinSendFilesViewController::sizeText(1, 1500), "1 file (" + pelorin_fileSize(1500) + ")");
  EXPECT_EQ(PelorinSendFilesViewController::sizeText(2, 0), "2 files (" + pelorin_fileSize(0) + ")");
}

class FileListTest : public ::testing::Test {
 protected:
  FileListTest() {
    // The width and height are those the fan test passes to iconPlacement, and 197 is also the
    // height reported for an empty list. The widget must be shown because isVisible() is false for
    // children of a hidden parent.
    list_.resize(317, 197);
    list_.show();
  }
  // Writes f0.txt to f(n-1).txt with 100 bytes each, so n files total n * 100. A second call gives
  // the same paths again for the names it shares with the first.
  QStringList files(int n) {
    QStringList paths;
    for (int i = 0; i < n; ++i)
      paths.append(send_test::writeFile(QDir(dir_.path()), QStringLiteral("f%1.txt").arg(i), 100));
    return paths;
  }

  QTemporaryDir dir_;
  RecordingFilesComposer composer_;
  std::shared_ptr<CountingThumbnails> thumbnails_ = std::make_shared<CountingThumbnails>();
  // Declared last because it takes the composer and the thumbnails in its constructor, and so that
  // it is destroyed before them.
  PelorinSendFilesViewController list_{&composer_, thumbnails_};
};

// The figures fit three items to a row with the placeholder counted: 2 files make 3 items in one
// row, 3 files make 4 items in two. Seven files make 8 items but stay at two rows, so the height
// stops at 221. A second row adds 88.
TEST_F(FileListTest, rowsAndHeightsFollowTheNumberOfFiles) {
  struct Case {
    int files, rows;
    double height;
  } cases[] = {{0, 0, 197}, {1, 1, 133}, {2, 1, 133}, {3, 2, 221}, {7, 2, 221}};
  for (const Case& c : cases) {
    list_.updateWithFiles(files(c.files));
    EXPECT_EQ(list_.files_view()->rows(), c.rows) << c.files;
    // last() needs a non-empty list, so even the first update, with no files, has to report a
    // height.
    EXPECT_EQ(composer_.heights.last(), c.height) << c.files;
    EXPECT_EQ(list_.collection_view()->isVisible(), c.files > 0);
    EXPECT_EQ(list_.info()->isVisible(), c.files > 0);
    EXPECT_EQ(list_.file_list().size(), c.files + 1);
    EXPECT_TRUE(list_.file_list().last()->add_files_placeholder());
    // An empty list starts no count.
    if (c.files == 0) {
      EXPECT_FALSE(list_.calculating());
    }
  }
}

// The counts are 2 * 100 = 200 and 3 * 100 = 300, so the value alone tells which count has
// delivered.
TEST_F(FileListTest, theCountShowsTheTotalAndKeepsTheOldOneUntilANewCountEnds) {
  list_.updateWithFiles(files(2));
  EXPECT_EQ(list_.info()->text(), "Calculating size...");
  ASSERT_TRUE(waitUntil([&] { return list_.file_size() == 200; }, 5s, "the count of two files ends"));
  EXPECT_EQ(list_.info()->text(), PelorinSendFilesViewController::sizeText(2, 200));
  list_.updateWithFiles(files(3));
  // Stops the count of 300 bytes before this test lets any event run, so its result must not
  // replace the 200.
  list_.stopCalculatingFileSize();
  EXPECT_EQ(list_.file_size(), 200u);
  ASSERT_TRUE(waitUntil([&] { return !list_.calculating(); }, 5s, "the stopped count ends"));
  // The stopped count may have left an event behind as it ended. Running posted events gives a
  // late result its chance to arrive before the size is checked again.
  test_wait::runPostedEvents();
  EXPECT_EQ(list_.file_size(), 200u);
  list_.updateWithFiles(files(3));
  ASSERT_TRUE(waitUntil([&] { return list_.file_size() == 300; }, 5s, "the count of three files ends"));
}

// The index is the place in the list at the time of removal. The second file goes first, so the
// other is still at 0, and a path not in the list tells the composer nothing.
TEST_F(FileListTest, removingAFileTellsItsIndexAndTheLastReturnsToTheDropZone) {
  const QStringList paths = files(2);
  list_.updateWithFiles(paths);
  list_.removeFileClicked(paths[1]);
  list_.removeFileClicked(dir_.filePath("not listed"));
  EXPECT_EQ(composer_.removed, QList<int64_t>({1}));
  list_.removeFileClicked(paths[0]);
  EXPECT_EQ(composer_.removed, QList<int64_t>({1, 0}));
  EXPECT_EQ(list_.files_view()->rows(), 0);
  EXPECT_FALSE(list_.info()->isVisible());
  EXPECT_EQ(composer_.heights.last(), 197);
}

TEST_F(FileListTest, eachFileAsksForOneThumbnailAndShowsIt) {
  list_.updateWithFiles(files(3));
  ASSERT_TRUE(waitUntil([&] { return thumbnails_->asked == 3; }, 5s, "each file asks for its thumbnail"));
  // A second wait is needed because the provider raises its counter before it returns the picture,
  // so three requests do not mean that a preview is set.
  ASSERT_TRUE(waitUntil([&] { return !list_.file_list()[0]->preview().isNull(); }, 5s,
                        "the first file shows its thumbnail"));
  // repaint() paints at once, and the count checked afterwards shows that painting asks for no
  // further thumbnail.
  list_.repaint();
  EXPECT_EQ(list_.file_list()[0]->icon().pixel(0, 0), QColor(Qt::red).rgba());
  EXPECT_EQ(thumbnails_->asked, 3);
}

// One file gives two items, the file at 0 and the placeholder at 1. The placeholder's icon is the
// button that adds files, while a file's icon button is disabled.
TEST_F(FileListTest, itemsOfferRemovalAndThePlaceholderAsksForFiles) {
  list_.updateWithFiles(files(1));
  const QList<PelorinSendFileView*> items = list_.itemViews();
  ASSERT_EQ(items.size(), 2);
  EXPECT_FALSE(items[0]->icon_button()->isEnabled());
  EXPECT_EQ(items[0]->removeOpacity(), 0.0);
  EXPECT_TRUE(items[1]->icon_button()->isEnabled());
  EXPECT_TRUE(items[1]->remove_button()->isHidden());
  items[1]->icon_button()->click();
  EXPECT_EQ(composer_.add_clicks, 1);
  // click() does nothing on a disabled button, so the remove button has to be enabled even while
  // removeOpacity() is 0.
  items[0]->remove_button()->click();
  EXPECT_EQ(composer_.removed, QList<int64_t>({0}));
}

TEST_F(FileListTest, dropsOfLocalFilesAreTakenAndOthersChangeNothing) {
  // The paths need not exist for the drop to be taken. The second one reaches the composer
  // cleaned, /tmp/y/../z as /tmp/z.
  auto local = send_test::fileDrag({"/tmp/x", "/tmp/y/../z"});
  QDragEnterEvent accepted(QPoint(50, 50), Qt::CopyAction, local.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list_.files_view(), &accepted);
  ASSERT_TRUE(accepted.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, local.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list_.files_view(), &drop);
  ASSERT_EQ(composer_.dropped.size(), 1);
  EXPECT_EQ(composer_.dropped[0], QStringList({"/tmp/x", "/tmp/z"}));

  QMimeData remote;
  remote.setUrls({QUrl("https://example.org/a")});
  QDragEnterEvent remote_enter(QPoint(50, 50), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list_.files_view(), &remote_enter);
  // The drop is sent whatever became of the enter event, so the drop handler itself has to turn
  // away URLs that are not local files.
  QDropEvent refused(QPointF(50, 50), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list_.files_view(), &refused);
  QMimeData text;
  text.setText("words");
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list_.files_view(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_EQ(composer_.dropped.size(), 1);
}

// Only a press is sent, with no release, so the empty zone has to react to the press.
TEST_F(FileListTest, aClickOnTheEmptyZoneAsksForFiles) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), QPointF(100, 100), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list_.files_view(), &press);
  EXPECT_EQ(composer_.add_clicks, 1);
}

// The arguments are the icon's index, its size, the hover from 0 to 1, and the width and height of
// the view. Index 3 mirrors index 0 at full hover, 35 against -35.
TEST(FileFan, iconsSpreadAndTurnWithTheHover) {
  const QSizeF icon(45, 54);
  const auto rest = PelorinSendFilesView::iconPlacement(0, icon, 0, 317, 197);
  const auto spread = PelorinSendFilesView::iconPlacement(0, icon, 1, 317, 197);
  // The first icon leans 20° (counter-clockwise with the origin bottom left) and 35° at full hover,
  // moving outwards to the left.
  EXPECT_DOUBLE_EQ(rest.rotation, -20);
  EXPECT_DOUBLE_EQ(spread.rotation, -35);
  EXPECT_LT(spread.origin.x(), rest.origin.x());
  const auto last = PelorinSendFilesView::iconPlacement(3, icon, 1, 317, 197);
  EXPECT_DOUBLE_EQ(last.rotation, 35);
  EXPECT_GT(last.origin.x(), spread.origin.x());
}

}  // namespace
