/*
 * Checks the panel's links list from the bottom up: first the functions and small views that need
 * no list, then the list controller with its rows. The fixture seeds links in a model, builds a
 * list over recording services, and sends it connection changes through the notification centre
 * and link changes through direct calls. Results are read back from the list, its rows, the
 * workspace, the clipboard, the delegate's records and the metrics sink. Slides, fades and timers
 * run on the test clock, so a test has to advance it, or finish the slides, before it looks at a
 * settled state.
 */
#include "PanelModel.h"
#include "PanelPixels.h"
#include "PanelTestSupport.h"

#include "PelorinPanel/PelorinConversationFileCellView.h"
#include "PelorinPanel/PelorinLinkCellView.h"
#include "PelorinPanel/PelorinLinkServices.h"
#include "PelorinPanel/PelorinLinkSmallViews.h"
#include "PelorinPanel/PelorinLinkViewController.h"

#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PAServiceWebHost.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinApp/PelorinSizedTextField.h"
#include "PelorinApp/PelorinTooltipViewController.h"

#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateResult.h>

#include <platform/NotificationCenter.h>
#include <platform/desktop/MemoryClipboard.h>
#include <platform/desktop/RecordingWorkspace.h>

#include <gtest/gtest.h>
#include <QIcon>
#include <QParallelAnimationGroup>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <thread>

namespace {

using panel_test::SeededModel;

// ---- Pure rules ----------------------------------------------------------------------------------

struct UrlCase {
  const char* name;
  const char* link;
  const char* host;
  const char* expected;  // empty: nothing opens
};

class AdministerUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(AdministerUrl, opensOnlyWebLinksAndGivesTheTokenOnlyToTheServiceHost) {
  const auto& c = GetParam();
  // The framework hands both values already percent-encoded.
  const auto url =
      pelorin_administerLinkUrl(QString::fromUtf8(c.link), QStringLiteral("t0k%2Ben"),
                                QStringLiteral("a%2Bb%40x.org"), QUrl(QString::fromUtf8(c.host)));
  // An empty expected string means that no URL may come back at all. The early return keeps such a
  // case away from the ASSERT below, which needs a value.
  if (!*c.expected) {
    EXPECT_FALSE(url.has_value());
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected));
}

// The token and email are added only when scheme, host and port all match the service host. Host
// case does not count: WEB.example matches and comes out in lower case. Plain http or port 8443
// leaves the link as it was. A link that already has a query, such as "?x=1", gets
// "&login_token=..." instead of a second question mark. With no service host set, a web link still
// opens, but without a token.
INSTANTIATE_TEST_SUITE_P(
    Rules, AdministerUrl,
    ::testing::Values(UrlCase{"serviceHost", "https://web.example/l/abc", "https://web.example",
                              "https://web.example/l/abc?login_token=t0k%2Ben&email=a%2Bb%40x.org"},
                      UrlCase{"existingQuery", "https://web.example/l/abc?x=1", "https://web.example",
                              "https://web.example/l/abc?x=1&login_token=t0k%2Ben&email=a%2Bb%40x.org"},
                      UrlCase{"hostCase", "https://WEB.example/l", "https://web.example",
                              "https://web.example/l?login_token=t0k%2Ben&email=a%2Bb%40x.org"},
                      UrlCase{"customDomainGetsNoToken", "https://links.other.org/abc", "https://web.example",
                              "https://links.other.org/abc"},
                      UrlCase{"plainHttpGetsNoToken", "http://web.example/l/abc", "https://web.example",
                              "http://web.example/l/abc"},
                      UrlCase{"otherPortGetsNoToken", "https://web.example:8443/l", "https://web.example",
                              "https://web.example:8443/l"},
                      UrlCase{"noServiceHost", "https://web.example/l/abc", "", "https://web.example/l/abc"},
                      UrlCase{"localFileNeverOpens", "file:///home/u/.local/share/pelorin/service/blobs/1",
                              "https://web.example", ""},
                      UrlCase{"otherSchemeNeverOpens", "javascript:alert(1)", "https://web.example", ""},
                      UrlCase{"noHost", "https:///l", "https://web.example", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The link matches the host and the email is encoded, so the token alone decides the result here.
// Pasted into a query, "a&admin=1" would end login_token after "a" and add a parameter of its own,
// so the whole URL is refused rather than opened without the token.
TEST(AdministerUrl, refusesATokenThatIsNotEncodedText) {
  EXPECT_FALSE(pelorin_administerLinkUrl(QStringLiteral("https://web.example/l"), QStringLiteral("a&admin=1"),
                                         QStringLiteral("e%40x"), QUrl(QStringLiteral("https://web.example")))
                   .has_value());
}

struct IconCase {
  const char* file;
  const char* icon;
};

class LinkIcons : public ::testing::TestWithParam<IconCase> {};

TEST_P(LinkIcons, followTheTypeOfTheLastExtension) {
  EXPECT_EQ(PelorinLinkIconManager::iconNameForFilename(QString::fromUtf8(GetParam().file)),
            QString::fromUtf8(GetParam().icon));
}

// Only the text after the last dot counts, whatever its case: "backup.tar.gz" is looked up as gz
// and gives archive, and "photo.PNG" gives picture. A name without an extension, or an empty one,
// gives folder, while an extension of unknown type gives file. A gif has an icon apart from the
// other pictures.
INSTANTIATE_TEST_SUITE_P(
    Files, LinkIcons,
    ::testing::Values(IconCase{"funny.gif", "cat"}, IconCase{"photo.PNG", "picture"},
                      IconCase{"a.psd", "photoshop"}, IconCase{"logo.ai", "illustrator"},
                      IconCase{"report.pdf", "document"}, IconCase{"notes.txt", "document"},
                      IconCase{"letter.docx", "document"}, IconCase{"deck.pptx", "powerpoint"},
                      IconCase{"sheet.xlsx", "powerpoint"}, IconCase{"clip.mp4", "video"},
                      IconCase{"song.mp3", "music"}, IconCase{"backup.tar.gz", "archive"},
                      IconCase{"bundle.zip", "archive"}, IconCase{"Makefile", "folder"},
                      IconCase{"", "folder"}, IconCase{"odd.zzzunknown", "file"},
                      IconCase{"disk.bin", "file"}));

// The bubble's icon: a folder's picture only for a folder, a file's of any type never one.
TEST(BubbleIcon, onlyAFolderIsDrawnAsAFolder) {
  constexpr int kSize = 20;
  const QImage drawn_folder = PAFunctions::imageNamed(QStringLiteral("folder"), QSizeF(kSize, kSize));
  const QImage theme_folder = QIcon::fromTheme(QStringLiteral("folder")).pixmap(kSize, kSize).toImage();
  // A folder can be drawn with the application's own picture or with the desktop theme's, so
  // either one counts as a folder. The theme may have no such icon; the null check keeps that
  // missing picture from being compared with anything.
  const auto isFolder = [&](const QImage& image) {
    return image == drawn_folder || (!theme_folder.isNull() && image == theme_folder);
  };
  EXPECT_TRUE(isFolder(pelorin_workspaceIcon(QStringLiteral("photos"), true, kSize)));
  // "README" is the telling case: by name alone the icon lookup answers folder for a file without
  // an extension, so the false passed below has to override that.
  for (const char* name : {"disk.bin", "README", "a.zzzunknown", "notes.txt", "clip.mp4"}) {
    const QImage icon = pelorin_workspaceIcon(QString::fromLatin1(name), false, kSize);
    EXPECT_FALSE(icon.isNull()) << name;
    EXPECT_FALSE(isFolder(icon)) << name;
  }
}

TEST(PelorinLinkIconManager, extensionIsWhatFollowsTheLastDot) {
  // "a.b.c" gives "c", not "b.c". The two empty results are compared by content, so a null and an
  // empty string both pass.
  EXPECT_EQ(PelorinLinkIconManager::extensionForFile(QStringLiteral("a.b.c")), QStringLiteral("c"));
  EXPECT_EQ(PelorinLinkIconManager::extensionForFile(QStringLiteral("none")), QString());
  EXPECT_EQ(PelorinLinkIconManager::extensionForFile(QString()), QString());
}

TEST(PelorinLinkClickCountView, aCircleUpToNineAPillAboveAndShortTexts) {
  PelorinLinkClickCountView view;
  view.resize(100, 20);
  view.setCount(9);
  // The shape sits against the right edge: in a view 100 wide, a circle of 20 starts at 80. From
  // 10 on it grows to the left, and its right edge stays at 100.
  EXPECT_EQ(view.shapeRect(), QRectF(80, 0, 20, 20));
  view.setCount(10);
  EXPECT_GT(view.shapeRect().width(), 20);
  EXPECT_DOUBLE_EQ(view.shapeRect().right(), 100);
  // Thousands are shown with one decimal and millions with two: 1500 becomes 1.5 K, and 2,500,000
  // becomes 2.50 M.
  view.setCount(1500);
  EXPECT_EQ(view.text(), QStringLiteral("1.5 K"));
  view.setCount(2'500'000);
  EXPECT_EQ(view.text(), QStringLiteral("2.50 M"));
  const QImage image = panel_test::render(view, 2.0);
  EXPECT_TRUE(
      panel_test::near(panel_test::pixel(image, view.shapeRect().x() + 3, 10), QColor(204, 204, 204)));
  // The point at x 2 lies far left of the shape. Magenta there is what the rendered image shows
  // where the view paints nothing, so the view has no background of its own.
  EXPECT_EQ(panel_test::pixel(image, 2, 10), QColor(255, 0, 255));
}

TEST(PelorinLinkProgressIndicator, neverMovesBackwardsAndDrawsTwoPointsAboveTheBottom) {
  PelorinLinkProgressIndicator bar;
  bar.resize(200, 6);
  bar.setDoubleValue(0.5);
  // A lower value is ignored, so a late or smaller progress report cannot make the bar jump back:
  // 0.4 after 0.5 leaves 0.5.
  bar.setDoubleValue(0.4);
  EXPECT_DOUBLE_EQ(bar.doubleValue(), 0.5);
  const QImage image = panel_test::render(bar);
  // Half of 200 points is filled, so x 50 is inside the bar and x 150 outside. In a height of 6
  // the fill covers rows 2 and 3 and leaves row 4 untouched.
  EXPECT_EQ(panel_test::pixel(image, 50, 2), QColor(0, 214, 241));
  EXPECT_EQ(panel_test::pixel(image, 50, 3), QColor(0, 214, 241));
  EXPECT_EQ(panel_test::pixel(image, 50, 4), QColor(255, 0, 255));
  EXPECT_EQ(panel_test::pixel(image, 150, 2), QColor(255, 0, 255));
}

// ---- Rows and the list ---------------------------------------------------------------------------

struct ListDelegate : PelorinLinkViewProtocol {
  // Ids in the order the copies were made, so a test sees both which links were copied and how
  // often.
  std::vector<uint32_t> copied;
  // Each height the list asks its panel for, in order. Tests read the last entry, the height the
  // list has settled on.
  std::vector<double> heights;
  void copyLinkToPasteBoard(std::shared_ptr<PelorinLinkTransaction> link) override {
    copied.push_back(link->id_());
  }
  void linksViewResizeToHeight(double height) override { heights.push_back(height); }
};

// Gives every list test a clock, a seeded model and recording services. The services hold plain
// pointers to the fixture's workspace and clipboard, so a list built on them must be destroyed
// before the fixture is; the lists are locals of the test bodies, which sees to that.
class LinksList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is shared by the whole process and this one captures the fixture, so the former
    // sink is kept and put back in TearDown. Otherwise a later metric would reach a fixture that
    // is gone.
    previous_sink_ = PelorinMetricsManager::setSink(
        [this](const QString& event, const QString&, const QVariantMap&) { metrics.push_back(event); });
    services.workspace = &workspace;
    services.clipboard = &clipboard;
    // The completion is stored instead of being run. A test then decides when the token arrives,
    // with which result, on which thread and how many times.
    services.web_login_token = [this](PelorinLinkServices::TokenCompletion completion) {
      pending_token = std::move(completion);
    };
    setConnected(true);
  }
  void TearDown() override { PelorinMetricsManager::setSink(previous_sink_); }

  // Posts the status the same way for a list that is already built and for one made later. The
  // cast is there because connectionStatus hands out a pointer to const, while the notification
  // takes its object as non-const.
  void setConnected(bool connected) {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE),
        std::const_pointer_cast<PelorinConnectionStatus>(
            PelorinConnectionStatus::connectionStatus(connected, false, {})));
  }
  std::unique_ptr<PelorinLinkViewController> make() {
    auto list = std::make_unique<PelorinLinkViewController>(&delegate, services);
    list->resize(320, 288);
    list->show();
    // Posted again only if the new list has no status yet, so that a test starts from a connected
    // list without an extra connection change, which would reload the rows.
    if (!list->me_status()) setConnected(true);
    return list;
  }
  // Gives null when row i holds something other than a link cell, such as the placeholder. The
  // table owns the widget, so fetch it again after a deletion or a reload instead of keeping the
  // pointer.
  static PelorinLinkCellView* row(PelorinLinkViewController& list, int i) {
    return qobject_cast<PelorinLinkCellView*>(list.table_view()->rowWidget(i));
  }
  // Builds a link outside the model, with nothing but an id and a status. The list therefore has
  // to find the row by id; comparing pointers would never match.
  static std::shared_ptr<PelorinLinkTransaction> gone(uint32_t id, PelorinTransactionStatus status) {
    PelorinLinkTransaction::Init init;
    init.id_ = id;
    init.status = status;
    return PelorinLinkTransaction::create(init);
  }

  // Declared first, so the clock is set up before the other members and is destroyed after them.
  panel_test::ClockScope time;
  SeededModel model;
  platform::RecordingWorkspace workspace;
  platform::MemoryClipboard clipboard;
  PelorinLinkServices services;
  PelorinLinkServices::TokenCompletion pending_token;
  ListDelegate delegate;
  std::vector<QString> metrics;

 private:
  PelorinMetricsManager::Sink previous_sink_;
};

TEST_F(LinksList, heightsFollowTheNumberOfLinks) {
  auto list = make();
  // An empty list still has one row, the placeholder, so the number of rows and the number of
  // links differ here. The placeholder gives a height of 278.
  EXPECT_EQ(list->table_view()->numberOfRows(), 1);
  EXPECT_DOUBLE_EQ(list->height(), 278.0);
  for (uint32_t id = 1; id <= 6; ++id) list->linkAdded(model.link(id, PelorinTransactionStatusFinished, id));
  panel_test::finishSlides(*time.clock);
  EXPECT_EQ(list->list().size(), 6);
  EXPECT_EQ(list->list()[0]->id_(), 6u);
  // The height stops growing at 288, which is four rows of 72. Six links would need 432, so the
  // rest is reached by scrolling.
  EXPECT_DOUBLE_EQ(list->height(), 288.0);
}

TEST_F(LinksList, anAnnouncedLinkAlreadyListedIsNotAddedTwice) {
  auto link = model.link(1, PelorinTransactionStatusFinished, 1);
  auto list = make();  // the rebuild already lists the stored link
  list->linkAdded(link);
  // A null link is accepted and changes nothing, whether it is announced or updated.
  list->linkAdded(nullptr);
  list->linkUpdated(nullptr);
  EXPECT_EQ(list->list().size(), 1);
  EXPECT_EQ(list->table_view()->numberOfRows(), 1);
}

TEST_F(LinksList, aLinkThatEndsLeavesAndTheLastBringsThePlaceholderBack) {
  model.link(1, PelorinTransactionStatusFinished, 1);
  auto list = make();
  list->linkUpdated(gone(42, PelorinTransactionStatusCanceled));  // not listed: nothing but the recount
  EXPECT_EQ(list->list().size(), 1);
  // Not every status ends a link: PaymentRequired keeps the row, while Deleted takes it out and
  // brings the placeholder back with its height of 278.
  list->linkUpdated(gone(1, PelorinTransactionStatusPaymentRequired));
  EXPECT_EQ(list->list().size(), 1);
  list->linkUpdated(gone(1, PelorinTransactionStatusDeleted));
  panel_test::finishSlides(*time.clock);
  EXPECT_TRUE(list->list().empty());
  EXPECT_EQ(list->table_view()->numberOfRows(), 1);
  EXPECT_DOUBLE_EQ(delegate.heights.back(), 278.0);
}

TEST_F(LinksList, uploadsTickOnlyWhileConnectedAndTheTimerStopsWhenTheListEmpties) {
  // The third argument sets the order, larger values first, so link 1 is in row 0 and link 2 in
  // row 1. rows_with_progress holds row numbers, not ids.
  model.link(1, PelorinTransactionStatusTransferring, 2);
  model.link(2, PelorinTransactionStatusTransferring, 1);
  auto list = make();
  EXPECT_EQ(list->rows_with_progress(), (std::vector<uint64_t>{0, 1}));
  EXPECT_TRUE(list->progressTimerRunning());
  EXPECT_EQ(list->links_running(), 2u);
  setConnected(false);
  EXPECT_FALSE(list->progressTimerRunning());
  EXPECT_EQ(row(*list, 0)->information(), QStringLiteral("No connection. Upload paused."));
  // Two seconds pass without a tick. A timer still running would have replaced the paused text
  // with a progress text.
  time.clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(row(*list, 0)->information(), QStringLiteral("No connection. Upload paused."));
  setConnected(true);
  EXPECT_TRUE(list->progressTimerRunning());
  EXPECT_TRUE(row(*list, 0)->information().startsWith(QStringLiteral("Uploading... (")));
  // Cancelling one upload keeps the other one's timer.
  QTest::mouseClick(row(*list, 0)->cancel(), Qt::LeftButton);
  panel_test::finishSlides(*time.clock);
  EXPECT_EQ(list->list().size(), 1);
  EXPECT_TRUE(list->progressTimerRunning());
  // With row 0 gone, link 2 moves up from row 1 to row 0. The stored row numbers have to move with
  // it, or the next tick would address a row that does not exist.
  EXPECT_EQ(list->rows_with_progress(), std::vector<uint64_t>{0});
  list->linkUpdated(gone(2, PelorinTransactionStatusFailed));
  panel_test::finishSlides(*time.clock);
  EXPECT_FALSE(list->progressTimerRunning());
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
}

TEST_F(LinksList, deleteTakesTwoClicksWithTheBubbleBetweenAndLeavingTheRowStartsAgain) {
  model.link(1, PelorinTransactionStatusFinished, 2);
  model.link(2, PelorinTransactionStatusFinished, 1);
  auto list = make();
  PelorinLinkCellView* first = row(*list, 0);
  // A duration of 0 puts the buttons in place at once, so the click can follow without moving the
  // clock.
  first->setButtonsHidden(false, 0, true);
  QTest::mouseClick(first->delete_link(), Qt::LeftButton);
  EXPECT_EQ(first->delete_clicks(), 1u);
  ASSERT_NE(list->tooltip_controller(), nullptr);
  EXPECT_TRUE(list->tooltip_controller()->showing());
  EXPECT_EQ(list->list().size(), 2);
  // 300 ms is enough for the fade of the other two buttons to end; the delete button stays for the
  // second click.
  panel_test::advance(*time.clock, std::chrono::milliseconds(300));
  EXPECT_DOUBLE_EQ(first->link()->alpha(), 0.0);
  EXPECT_DOUBLE_EQ(first->clipboard()->alpha(), 0.0);
  // Leaving the row resets the count, the images and the faded buttons.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(first, &leave);
  EXPECT_EQ(first->delete_clicks(), 0u);
  EXPECT_DOUBLE_EQ(first->link()->alpha(), 1.0);
  EXPECT_FALSE(list->tooltip_controller()->showing());
  first->setButtonsHidden(false, 0, true);
  QTest::mouseClick(first->delete_link(), Qt::LeftButton);
  // The bubble closes by itself after 5 s.
  panel_test::advance(*time.clock, std::chrono::milliseconds(5100));
  EXPECT_FALSE(list->tooltip_controller()->showing());
  // The bubble closing by itself does not reset the count, unlike leaving the row. This is
  // therefore the second click, and it deletes the link.
  QTest::mouseClick(first->delete_link(), Qt::LeftButton);
  panel_test::finishSlides(*time.clock);
  ASSERT_EQ(list->list().size(), 1);
  EXPECT_EQ(list->list()[0]->id_(), 2u);
  // Only the click that deletes sends the metric. The first clicks, including the one given up by
  // leaving the row, send none.
  EXPECT_EQ(metrics, std::vector<QString>{QStringLiteral("delete link")});
  EXPECT_DOUBLE_EQ(delegate.heights.back(), 72.0);
}

// Links deleted one after another as the user does it: two clicks on a row while the rows of the
// deletion before still slide, the pointer moving over the rows, the manager's own report of each
// deletion, the list reloaded by a connection change mid-slide. No row is touched once gone (run
// under a memory checker, the rows' destructors show it).
TEST_F(LinksList, deletingLinksWhileRowsSlideTouchesNoRowThatIsGone) {
  for (uint32_t id = 1; id <= 6; ++id) model.link(id, PelorinTransactionStatusFinished, id);
  auto list = make();
  for (int round = 0; round < 6 && !list->list().isEmpty(); ++round) {
    SCOPED_TRACE(round);
    PelorinLinkCellView* cell = row(*list, 0);
    ASSERT_NE(cell, nullptr);
    // The id is read before the clicks, because after the second one the link has left the list
    // and row 0 stands for another link.
    const uint32_t id = list->list()[0]->id_();
    cell->setButtonsHidden(false, 0, true);
    QTest::mouseMove(cell->delete_link());
    QTest::mouseClick(cell->delete_link(), Qt::LeftButton);
    QTest::mouseClick(cell->delete_link(), Qt::LeftButton);
    // The wait grows from 40 ms in round 0 to 190 ms in round 5, so the pointer move and the
    // reports below land at a different point of the slide each time.
    panel_test::advance(*time.clock, std::chrono::milliseconds(40 + 30 * round));
    QTest::mouseMove(list->table_view()->viewport(), QPoint(160, 36));
    list->table_view()->recheckHover();
    // The clicks have already taken the link out, so both reports name an id that is no longer
    // listed. They must neither remove another row nor send the metric again; the six metrics at
    // the end confirm one per deletion.
    list->linkRemoved(id);
    list->linkUpdated(gone(id, PelorinTransactionStatusDeleted));
    if (round == 2) setConnected(true);
    // deleteLater only posts an event. Sending those events here destroys the removed rows while
    // the slide is still running, so a step that still pointed to one would show up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    panel_test::advance(*time.clock, std::chrono::milliseconds(60));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  panel_test::finishSlides(*time.clock);
  EXPECT_TRUE(list->list().isEmpty());
  EXPECT_EQ(list->table_view()->numberOfRows(), 1) << "the placeholder row";
  EXPECT_EQ(metrics.size(), 6u);
}

// A row whose hover changes while its own buttons slide or fade, from inside that animation's
// step (the pointer leaving or entering as the buttons move, or a bubble showing over the row):
// the animation that runs must not be destroyed under its own step.
TEST_F(LinksList, aRowsButtonsChangingFromInsideTheirOwnAnimationKeepTheRowAlive) {
  model.link(1, PelorinTransactionStatusFinished, 2);
  auto list = make();
  PelorinLinkCellView* cell = row(*list, 0);
  ASSERT_NE(cell, nullptr);
  // Looked up anew on each call, since the row creates and drops animation groups as its buttons
  // change.
  const auto groups = [&] { return cell->findChildren<QParallelAnimationGroup*>(); };
  // Runs the given action once, from inside a step of the group's last animation. The ASSERTs
  // leave only this lambda, not the test.
  const auto stepOnce = [](QParallelAnimationGroup* group, std::function<void()> then) {
    ASSERT_NE(group, nullptr);
    ASSERT_GT(group->animationCount(), 0);
    auto* step = qobject_cast<QVariantAnimation*>(group->animationAt(group->animationCount() - 1));
    ASSERT_NE(step, nullptr);
    auto done = std::make_shared<bool>(false);
    // valueChanged fires on each step, so a shared flag limits the action to the first. The flag
    // is set before the action runs, so a step caused by the action itself cannot start it again.
    QObject::connect(step, &QVariantAnimation::valueChanged, step, [done, then] {
      if (std::exchange(*done, true)) return;
      then();
    });
  };

  // The buttons slide in; halfway, the pointer leaves.
  cell->setButtonsHidden(false, 0.3);
  ASSERT_EQ(groups().size(), 1);
  stepOnce(groups().first(), [cell] { cell->setButtonsHidden(true, 0.3); });
  // The first advance makes the step that turns the slide around, and the second gives the 0.3 s
  // slide back time to finish. An offset of 0 means the buttons are fully hidden.
  panel_test::advance(*time.clock, std::chrono::milliseconds(100));
  panel_test::advance(*time.clock, std::chrono::milliseconds(400));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_DOUBLE_EQ(cell->buttons_offset(), 0.0);

  // The first click on delete fades the other buttons; as they fade, the pointer leaves.
  cell->setButtonsHidden(false, 0, true);
  QTest::mouseClick(cell->delete_link(), Qt::LeftButton);
  QParallelAnimationGroup* fade = nullptr;
  // Groups that have stopped may still be children of the row, so the fade is picked by its
  // running state and not by position.
  for (QParallelAnimationGroup* group : groups())
    if (group->state() == QAbstractAnimation::Running) fade = group;
  stepOnce(fade, [cell] { cell->setButtonsHidden(true, 0.3); });
  panel_test::advance(*time.clock, std::chrono::milliseconds(100));
  panel_test::advance(*time.clock, std::chrono::milliseconds(400));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(cell->delete_clicks(), 0u);
  EXPECT_DOUBLE_EQ(cell->link()->alpha(), 1.0);
}

TEST_F(LinksList, copyPutsTheLinkOnTheClipboardAndTellsThePanel) {
  model.link(1, PelorinTransactionStatusFinished, 1, QStringLiteral("a.txt"),
             QStringLiteral("file:///tmp/service/blobs/1"));
  auto list = make();
  QTest::mouseClick(row(*list, 0)->clipboard(), Qt::LeftButton);
  EXPECT_EQ(clipboard.text(), QStringLiteral("file:///tmp/service/blobs/1"));
  EXPECT_EQ(delegate.copied, std::vector<uint32_t>{1});
  EXPECT_EQ(metrics, std::vector<QString>{QStringLiteral("copy link")});
  // A local link is never opened, and the bubble beside the button says why.
  row(*list, 0)->setButtonsHidden(false, 0, true);
  QTest::mouseClick(row(*list, 0)->link(), Qt::LeftButton);
  // The link is a file URL, which can never open, so the click has to be turned down before a
  // token is requested.
  EXPECT_FALSE(pending_token) << "no token is asked for a link that cannot open";
  // An opening would arrive as a posted event. Running those first makes the empty workspace below
  // mean that nothing was queued.
  test_wait::runPostedEvents();
  EXPECT_TRUE(workspace.opened().isEmpty());
  ASSERT_NE(list->tooltip_controller(), nullptr) << "the button said nothing";
  EXPECT_TRUE(list->tooltip_controller()->showing());
  EXPECT_TRUE(list->tooltip_controller()->message()->text().contains(QLatin1String("no web page to open")))
      << list->tooltip_controller()->message()->text().toStdString();
}

TEST_F(LinksList, administerOpensOnTheMainThreadOnlyAfterASuccessfulToken) {
  // The host is shared by the whole process, so it is set here and cleared again at the end of the
  // test.
  ASSERT_TRUE(PAServiceWebHost::setHost(QUrl(QStringLiteral("https://web.example"))));
  model.link(1, PelorinTransactionStatusFinished, 1);
  auto list = make();
  auto* cell = row(*list, 0);
  QTest::mouseClick(cell->link(), Qt::LeftButton);
  ASSERT_TRUE(pending_token);
  // Each of the three calls lacks one thing: a successful result, the token, or the email. None of
  // them may open a page, even though the other two values are good.
  pending_token(PelorinStateResult(-101), QStringLiteral("tok"), QStringLiteral("a%40b"));
  pending_token(PelorinStateResult(1), QString(), QStringLiteral("a%40b"));
  pending_token(PelorinStateResult(1), QStringLiteral("tok"), QString());
  test_wait::runPostedEvents();
  EXPECT_TRUE(workspace.opened().isEmpty());
  // The framework runs the completion on its queue's thread.
  std::thread queue(
      [&] { pending_token(PelorinStateResult(1), QStringLiteral("tok"), QStringLiteral("a%40b")); });
  // After the join the completion has run to its end on the other thread, yet nothing is open. It
  // only posts the opening, which happens when this thread runs its events.
  queue.join();
  EXPECT_TRUE(workspace.opened().isEmpty());
  test_wait::runPostedEvents();
  ASSERT_EQ(workspace.opened().size(), 1);
  EXPECT_EQ(workspace.opened()[0].toString(QUrl::FullyEncoded),
            QStringLiteral("https://web.example/l/abc?login_token=tok&email=a%40b"));
  EXPECT_EQ(metrics, std::vector<QString>{QStringLiteral("open link")});
  PAServiceWebHost::setHost(QUrl());
}

TEST_F(LinksList, buttonsSlideInOverTheCounterAndScrollingHidesThem) {
  // Eight rows of 72 make 576 in a view 288 high, so there is something to scroll.
  for (uint32_t id = 1; id <= 8; ++id) model.link(id, PelorinTransactionStatusFinished, id);
  auto list = make();
  PelorinLinkCellView* first = row(*list, 0);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(first, &enter);
  EXPECT_TRUE(first->hover());
  EXPECT_FALSE(first->click_count()->isVisible());
  // At 100 ms the buttons are strictly between hidden and shown, and at 250 ms they have reached
  // the full width.
  panel_test::advance(*time.clock, std::chrono::milliseconds(100));
  EXPECT_GT(first->buttons_offset(), 0);
  EXPECT_LT(first->buttons_offset(), PelorinLinkCellView::kBackdropWidth);
  panel_test::advance(*time.clock, std::chrono::milliseconds(150));
  EXPECT_DOUBLE_EQ(first->buttons_offset(), PelorinLinkCellView::kBackdropWidth);
  list->table_view()->verticalScrollBar()->setValue(10);
  EXPECT_TRUE(list->scrolling());
  // Scrolling hides the buttons at once, without a slide: the clock has not moved since the
  // scroll, and the offset is already 0.
  EXPECT_FALSE(first->hover());
  EXPECT_DOUBLE_EQ(first->buttons_offset(), 0);
  // While the list scrolls, rows pass under a resting pointer, so an enter event must not show
  // their buttons. 250 ms after the last scroll step the list counts as still again.
  QCoreApplication::sendEvent(row(*list, 1), &enter);
  EXPECT_FALSE(row(*list, 1)->hover());
  panel_test::advance(*time.clock, std::chrono::milliseconds(250));
  EXPECT_FALSE(list->scrolling());
  // A second hide on a hidden row still runs.
  first->hideControls();
  EXPECT_FALSE(first->hover());
}

TEST_F(LinksList, aScrollCutShortByAListChangeStillLetsTheRowsShowTheirButtons) {
  for (uint32_t id = 1; id <= 8; ++id) model.link(id, PelorinTransactionStatusFinished, id);
  for (const bool changing : {true, false}) {
    SCOPED_TRACE(changing);
    auto list = make();
    list->table_view()->verticalScrollBar()->setValue(10);
    ASSERT_TRUE(list->scrolling());
    // The tab switch scrolls the list it brings in, then marks it changing and settled at once.
    list->setChanging(changing);
    if (changing) list->setChanging(false);
    // A list change that stopped the scroll timer without clearing the scrolling state would leave
    // scrolling() true for good, and each later hover would be refused. Both orders of setChanging
    // have to come out of it.
    panel_test::advance(*time.clock, std::chrono::milliseconds(250));
    EXPECT_FALSE(list->scrolling());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(row(*list, 1), &enter);
    EXPECT_TRUE(row(*list, 1)->hover());
  }
}

TEST_F(LinksList, aRowTellsSizeAndDateOrItsUploadState) {
  model.link(1, PelorinTransactionStatusFinished, 1);
  model.link(2, PelorinTransactionStatusOnOtherDevice, 2);
  auto list = make();
  // Link 2 has the larger order value and is in row 0. An upload on another device shows no
  // progress, but it can still be cancelled from here.
  EXPECT_EQ(row(*list, 0)->information(), QStringLiteral("Uploading elsewhere"));
  EXPECT_FALSE(row(*list, 0)->cancel()->isHidden());
  EXPECT_TRUE(row(*list, 1)->information().contains(QStringLiteral(" \u2013 ")));
  EXPECT_TRUE(row(*list, 1)->cancel()->isHidden());
  EXPECT_TRUE(row(*list, 1)->progress_indicator()->isHidden());
  const QImage image = panel_test::render(*row(*list, 1), 2.0);
  // The row ends in two lines, grey at 70 and white at 71, below a body of (248, 248, 248).
  EXPECT_EQ(panel_test::pixel(image, 200, 70), QColor(230, 230, 230));
  EXPECT_EQ(panel_test::pixel(image, 200, 71), QColor(255, 255, 255));
  EXPECT_EQ(panel_test::pixel(image, 200, 5), QColor(248, 248, 248));
}

TEST_F(LinksList, afterChangingNothingTicksAndDestroyingMidAnimationIsSafe) {
  model.link(1, PelorinTransactionStatusTransferring, 1);
  auto list = make();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(row(*list, 0), &enter);
  list->table_view()->verticalScrollBar()->setValue(0);
  // Hovering has started a slide and the upload keeps a timer. Marking the list as changing has to
  // stop both, so that no timer is pending.
  list->setChanging(true);
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
  list->linkAdded(model.link(2, PelorinTransactionStatusFinished, 2));
  panel_test::advance(*time.clock, std::chrono::milliseconds(50));
  // The list goes away 50 ms after a link was added. Finishing the slides afterwards would run
  // anything that still pointed to it, and no timer may be left on the clock.
  list.reset();
  panel_test::finishSlides(*time.clock);
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
}

}  // namespace
