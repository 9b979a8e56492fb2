/*
 * Checks the conversation page from its pure rules up to the whole page on a seeded model. The
 * early tests need no page: they call the side and look rules, the progress bar and the file row
 * directly. The later ones share a fixture that seeds transfers, opens a page with recording
 * services and then changes the model. An open page learns of such a change from a posted
 * notification, so a test first seeds the new state and then posts the id. Animations run on a
 * test clock, which is why checks on slides, bar runs and delayed callbacks come after an advance.
 */
#include "PanelModel.h"
#include "PanelPixels.h"
#include "PanelTestSupport.h"

#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PelorinConversationViewProtocol.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinPanel/PelorinConversationBubbleView.h"
#include "PelorinPanel/PelorinConversationCellView.h"
#include "PelorinPanel/PelorinConversationElement.h"
#include "PelorinPanel/PelorinConversationFileCellView.h"
#include "PelorinPanel/PelorinConversationProgressBar.h"
#include "PelorinPanel/PelorinConversationViewController.h"
#include "PelorinPanel/PelorinPanelTextView.h"

#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinTime.h>

#include <platform/NotificationCenter.h>
#include <platform/desktop/RecordingWorkspace.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <limits>

namespace {

using panel_test::SeededModel;
using test_wait::runPostedEvents;
using Look = PelorinBubbleLook;

// The notification carries just the id, under the key "id", and no sender object. The state it
// announces has to be in the model before the post, because the listener has nothing else to go
// by.
void postWithId(const char* name, uint32_t id) {
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), nullptr,
                                                     QVariantMap{{QStringLiteral("id"), id}});
}

// ---- Pure rules ----------------------------------------------------------------------------------

TEST(ConversationElement, sidesFollowSenderAndDevice) {
  // sender, recipient, self, sent from this device -> on the left
  EXPECT_TRUE(PelorinConversationElement::onLeft(7, 1, 1, false));  // received
  EXPECT_FALSE(PelorinConversationElement::onLeft(1, 7, 1, true));  // sent
  EXPECT_FALSE(PelorinConversationElement::onLeft(1, 1, 1, true));  // own devices, from here
  EXPECT_TRUE(PelorinConversationElement::onLeft(1, 1, 1, false));  // own devices, from another
  // With self 0, neither sender 7 nor recipient 1 matches, and the transfer falls on the left like
  // a received one.
  EXPECT_TRUE(PelorinConversationElement::onLeft(7, 1, 0, false));  // nobody signed in
}

// One row of the status table: the facts that go in and the look that must come out. A row has a
// single text, so it can pin either the tooltip or the information text, not both.
struct LookCase {
  const char* name;
  PelorinBubbleFacts facts;
  Look::Buttons buttons;
  Look::Bar bar;
  Look::Time time;
  Look::Info info;
  const char* text;  // information text or fixed tooltip
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LookCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class BubbleLook : public ::testing::TestWithParam<LookCase> {};

// Runs once for each row of the table below and compares the parts of the look separately, so a
// failure tells which part is off.
TEST_P(BubbleLook, followsTheStatusTable) {
  const LookCase& c = GetParam();
  const Look look = Look::forFacts(c.facts);
  EXPECT_EQ(look.buttons, c.buttons);
  EXPECT_EQ(look.bar, c.bar);
  EXPECT_EQ(look.time, c.time);
  EXPECT_EQ(look.info, c.info);
  // The button form decides what the row's text is compared with. For "finishedElsewhere" the
  // buttons are Fixed, so "Finished" is checked as the tooltip even though the row also expects an
  // information text.
  if (look.buttons == Look::Buttons::Fixed) {
    EXPECT_EQ(look.fixed_tooltip, QString::fromUtf8(c.text));
  } else {
    EXPECT_EQ(look.info_text, QString::fromUtf8(c.text));
  }
  // A look counts as unknown when the status leaves both buttons and information unchanged, except
  // for 6 and 14, where that is a known outcome. In the table, 13 and 11 must come out as unknown,
  // while 14 ("uploadedForMe") must not.
  EXPECT_EQ(look.unknown, c.buttons == Look::Buttons::Unchanged && c.info == Look::Info::Unchanged &&
                              c.facts.status != 6 && c.facts.status != 14);
}

// Shortens the table rows: flags left out are false. The values are passed on by position, so the
// parameter order must match the field order of PelorinBubbleFacts; the flags are all bools and a
// swap would still compile. For example, facts(2, false, true, false, true) is status 2 with from
// and sender_self set.
PelorinBubbleFacts facts(int status, bool receivable = false, bool from = false, bool to = false,
                         bool sender_self = false, bool recipient_self = false) {
  return {status, receivable, from, to, sender_self, recipient_self};
}

using B = Look::Buttons;
using Bar = Look::Bar;
using T = Look::Time;
using I = Look::Info;

// The lambda at the end turns the row name into the test name, so "paused" runs as
// Table/BubbleLook.followsTheStatusTable/paused. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(
    Table, BubbleLook,
    ::testing::Values(
        LookCase{"new", facts(0), B::Running, Bar::Indeterminate, T::RelativeDate, I::DataTransferred, ""},
        LookCase{"connecting", facts(4), B::Running, Bar::Indeterminate, T::RelativeDate, I::DataTransferred,
                 ""},
        LookCase{"otherDevice", facts(1), B::Cancel, Bar::Hidden, T::RelativeDate, I::Text,
                 "Transfer on another device..."},
        LookCase{"receivable", facts(2, true), B::AcceptDecline, Bar::Unchanged, T::RelativeDate, I::Size,
                 ""},
        LookCase{"acceptElsewhere", facts(2, false, false, false, false, true), B::Cancel, Bar::Hidden,
                 T::RelativeDate, I::Text, "Accept on another device."},
        LookCase{"waitingForPeer", facts(2, false, true, false, true), B::Cancel, Bar::Hidden,
                 T::RelativeDate, I::Text, "Waiting for user to accept..."},
        LookCase{"waitingData", facts(3), B::Running, Bar::Determinate, T::RelativeDate, I::Text,
                 "Waiting for user to be online..."},
        LookCase{"transferring", facts(5), B::Running, Bar::Determinate, T::Remaining, I::DataTransferred,
                 ""},
        LookCase{"uploadedByMe", facts(6, false, true, false, true), B::Cancel, Bar::Hidden, T::RelativeDate,
                 I::Text, "Uploaded. Waiting to be downloaded..."},
        LookCase{"uploadedForMe", facts(14), B::Unchanged, Bar::Unchanged, T::RelativeDate, I::Unchanged, ""},
        LookCase{"finishedHere", facts(7, false, false, true), B::Fixed, Bar::Hidden, T::RelativeDate,
                 I::Hidden, "Finished"},
        LookCase{"finishedElsewhere", facts(7), B::Fixed, Bar::Hidden, T::RelativeDate, I::Text, "Finished"},
        LookCase{"failed", facts(8), B::Fixed, Bar::Hidden, T::RelativeDate, I::Hidden, "Failed"},
        LookCase{"canceled", facts(9), B::Fixed, Bar::Hidden, T::RelativeDate, I::Hidden, "Canceled"},
        LookCase{"rejected", facts(10), B::Fixed, Bar::Hidden, T::RelativeDate, I::Hidden, "Canceled"},
        LookCase{"paused", facts(12), B::Paused, Bar::Determinate, T::Empty, I::Text, "Transfer paused"},
        LookCase{"paymentRequired", facts(13), B::Unchanged, Bar::Unchanged, T::RelativeDate, I::Unchanged,
                 ""},
        LookCase{"deleted", facts(11), B::Unchanged, Bar::Unchanged, T::RelativeDate, I::Unchanged, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the information text the table cannot hold for this case, since its one text is used up
// by the tooltip.
TEST(BubbleLook, finishedElsewhereSaysSo) {
  EXPECT_EQ(Look::forFacts(facts(7)).info_text, QStringLiteral("Finished on another device."));
}

// ---- Progress line and balls ---------------------------------------------------------------------

TEST(ProgressBar, drawsTheShareAsATwoPointLineFiveAboveTheBottom) {
  // Declared before the bar so that the bar is destroyed first, while the test clock is still in
  // place.
  panel_test::ClockScope time;
  PelorinConversationProgressBar bar;
  bar.resize(200, 12);
  QImage image = panel_test::render(bar);
  // A fresh bar has no share yet, so none of the sampled points on the line's row may show the
  // line colour.
  for (int x = 0; x < 200; x += 20) EXPECT_NE(panel_test::pixel(image, x, 5), QColor(0, 214, 242));
  bar.setDoubleValue(1);
  // The same points are checked at both pixel ratios: the line must keep its place and its
  // thickness of two points when the image is rendered at double density.
  for (const double ratio : {1.0, 2.0}) {
    image = panel_test::render(bar, ratio);
    // 12 high: the line covers y 5 and 6 from the top (5 to 7 above the bottom).
    EXPECT_EQ(panel_test::pixel(image, 199, 6), QColor(0, 214, 242));
    EXPECT_EQ(panel_test::pixel(image, 0, 5), QColor(0, 214, 242));
    EXPECT_NE(panel_test::pixel(image, 100, 4), QColor(0, 214, 242));
    EXPECT_NE(panel_test::pixel(image, 100, 7), QColor(0, 214, 242));
  }
  // Half of 200 is 100, so the line ends there: 99 is still coloured and 101 no longer is. Column
  // 100 itself, right at the edge, is not tested.
  bar.setDoubleValue(0.5);
  image = panel_test::render(bar);
  EXPECT_EQ(panel_test::pixel(image, 99, 6), QColor(0, 214, 242));
  EXPECT_NE(panel_test::pixel(image, 101, 6), QColor(0, 214, 242));
  // Values outside 0 to 1 and NaN are ignored rather than clamped. Clamping would have left 0
  // after the -0.1, but the bar still reports 0.5.
  bar.setDoubleValue(1.5);
  bar.setDoubleValue(-0.1);
  bar.setDoubleValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(bar.doubleValue(), 0.5);
}

TEST(ProgressBar, ballsCrossTheBarThenPauseAndASwitchCancelsThePendingRestart) {
  // Positions are shares of the bar width: a quarter of the way through the run, ball 0 is already
  // in the middle.
  EXPECT_DOUBLE_EQ(PelorinConversationBallAnimation::func(0.25, 0), 0.5);
  // The four balls are offset from one another, yet at time 0 each is still before the left end
  // and at time 1 each is past the right end. No ball appears or vanishes in plain view when a run
  // starts or stops.
  for (int ball = 0; ball < 4; ++ball) {
    EXPECT_LT(PelorinConversationBallAnimation::func(0, ball), 0);
    EXPECT_GT(PelorinConversationBallAnimation::func(1, ball), 1);
  }
  panel_test::ClockScope time;
  auto bar = std::make_unique<PelorinConversationProgressBar>();
  bar->resize(200, 12);
  bar->setIndeterminate(true);
  // Asking twice must not start a second animation: the child count below stays at 1.
  bar->setIndeterminate(true);
  EXPECT_EQ(bar->findChildren<PelorinConversationBallAnimation*>().size(), 1);
  ASSERT_NE(bar->ball_view(), nullptr);
  EXPECT_DOUBLE_EQ(bar->ball_view()->pos_multiplier(), 0);
  // A run takes about 3 s, so 750 ms is a quarter of it. The tolerance of 0.02 allows for roughly
  // 60 ms of frame rounding.
  panel_test::advance(*time.clock, std::chrono::milliseconds(750));
  EXPECT_NEAR(bar->ball_view()->pos_multiplier(), 0.25, 0.02);
  // 750 + 2300 is 3050 ms, just past the end of the run: the balls have stopped and the restart is
  // still waiting.
  panel_test::advance(*time.clock, std::chrono::milliseconds(2300));
  EXPECT_FALSE(bar->animating());
  // In the pause, the transfer starts moving: the balls go at once and the restart with them.
  bar->setIndeterminate(false);
  EXPECT_EQ(bar->ball_view(), nullptr);
  EXPECT_EQ(bar->findChildren<PelorinConversationBallAnimation*>().size(), 0);
  // Finding no ball view could just mean that the restart is not due yet. The count of pending
  // timers settles it: at 0 the restart has really been cancelled.
  panel_test::advance(*time.clock, std::chrono::milliseconds(4000));
  EXPECT_EQ(bar->ball_view(), nullptr);
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
  // A bar destroyed while its restart waits leaves nothing behind.
  bar->setIndeterminate(true);
  // 3100 ms again lands in the pause after the run, so the bar is destroyed while its restart
  // timer is pending.
  panel_test::advance(*time.clock, std::chrono::milliseconds(3100));
  bar.reset();
  panel_test::advance(*time.clock, std::chrono::milliseconds(4000));
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
}

// ---- File rows -----------------------------------------------------------------------------------

TEST(FileRow, hoverShowsOnlyOnClickableRows) {
  // Both kinds of row get the same enter event; what differs is whether the row reacts to it.
  panel_test::ClockScope time;
  for (const bool clickable : {false, true}) {
    PelorinConversationFileCellView row(QRect(0, 0, 240, 35), true);
    row.setClickable(clickable);
    // Qt shows a tooltip as rich text when it looks like markup, so a file name containing tags
    // has to be escaped to appear as it is written.
    row.setFileName(QStringLiteral("<b>report</b>.pdf"));
    EXPECT_EQ(row.toolTip(), QStringLiteral("&lt;b&gt;report&lt;/b&gt;.pdf"));
    // The name starts at 45 and is 195 wide, so it ends exactly at the row width of 240. The icon
    // covers 22 to 38, which leaves 7 points between the two.
    EXPECT_EQ(row.nameFrame(), QRect(45, 11, 195, 15));
    EXPECT_EQ(row.iconFrame(), QRect(22, 10, 16, 16));
    // The event is sent by hand because no real pointer moves over the widget in a test.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&row, &enter);
    const QImage image = panel_test::render(row);
    // The point at y 30 lies below the name and the icon, which both end at 26, so it samples the
    // bare background: white on a hovered clickable row, the plain grey otherwise.
    EXPECT_EQ(panel_test::pixel(image, 120, 30), clickable ? QColor(255, 255, 255) : QColor(248, 248, 248));
    EXPECT_EQ(row.nameColour(), clickable ? QColor(102, 174, 211) : QColor(193, 193, 193));
    EXPECT_EQ(panel_test::pixel(image, 0, 20), QColor(220, 220, 220));
  }
  // Passing false mirrors the row: the icon now spans 220 to 236, four points from the right edge.
  PelorinConversationFileCellView right(QRect(0, 0, 240, 35), false);
  EXPECT_EQ(right.iconFrame(), QRect(220, 10, 16, 16));
}

// ---- Bubble cells and the page -------------------------------------------------------------------

struct PageDelegate : PelorinConversationViewProtocol {
  // Filled in step with the heights: heights[i] is the page's content height at the moment
  // calls[i] arrived. That lets a test prove that the page had already shrunk to 0 when it called.
  // A page without a content height is recorded as -1.
  std::vector<std::string> calls;
  std::vector<double> heights;
  void conversationView(PAViewController* page, std::shared_ptr<PelorinUser>) override {
    calls.emplace_back("transfer");
    heights.push_back(page->content_height().value_or(-1));
  }
  void conversationViewWantsBack(PAViewController* page) override {
    calls.emplace_back("back");
    heights.push_back(page->content_height().value_or(-1));
  }
};

// Seeds one person, user 10, and gives the page services that record what it asks for. No user is
// signed in, so waiting transfers are not receivable and nothing counts as received on this
// device; several expectations below depend on that.
class Conversation : public ::testing::Test {
 protected:
  // The services must be complete before a test calls open(), which hands them to the page.
  void SetUp() override {
    // The sink is shared by the whole process and this lambda captures the fixture, so the
    // previous sink is kept and put back in TearDown. Otherwise a later test would report into a
    // destroyed fixture.
    previous_sink_ = PelorinMetricsManager::setSink(
        [this](const QString& event, const QString&, const QVariantMap&) { metrics.push_back(event); });
    services.workspace = &workspace;
    services.download_folder = [this] { return downloads.path(); };
    services.ensure_download_destination = [] { return true; };
    // The manager's own actions need a signed-in user; these record and change the status as the
    // manager would.
    const auto act = [this](const char* name, PelorinTransactionStatus status) {
      // Writes down the action as name and id, for example "pause 1", and then moves the transfer
      // to the status the action leads to, so that the next click sees the new state.
      return [this, name, status](const std::shared_ptr<PelorinPeerTransaction>& t) {
        actions.push_back(std::string(name) + " " + std::to_string(t->id_()));
        t->setStatus(status);
      };
    };
    // Unlike the others, this leaves the status alone and fails by size: from 1000000 up it
    // returns false. The default size of 1000 is accepted, so a test that wants the failure has to
    // pass a large one.
    services.accept = [this](const std::shared_ptr<PelorinPeerTransaction>& t) {
      actions.push_back("accept " + std::to_string(t->id_()));
      return t->size() < 1000000;
    };
    services.reject = act("reject", PelorinTransactionStatusRejected);
    services.pause = act("pause", PelorinTransactionStatusPaused);
    services.resume = act("resume", PelorinTransactionStatusConnecting);
    services.cancel = act("cancel", PelorinTransactionStatusCanceled);
    ann = model.user(10, QStringLiteral("Ann"), true);
  }
  // Must run before the fixture's members go away, because the installed sink still writes to the
  // metrics list.
  void TearDown() override { PelorinMetricsManager::setSink(previous_sink_); }

  // Puts a transfer to user 1 into the model, by default from Ann with a single file. Calling it
  // again with the same id gives that transfer its new status. It sends no notification, so an
  // open page stays as it is until the test posts one or activates the page again.
  std::shared_ptr<PelorinPeerTransaction> send(uint32_t id, PelorinTransactionStatus status, double mtime,
                                               QStringList files = {QStringLiteral("a.txt")},
                                               QString message = {}, int64_t size = 1000,
                                               uint32_t sender = 10) {
    PelorinPeerTransaction::Init init;
    init.id_ = id;
    init.meta_id = QStringLiteral("m%1").arg(id);
    init.status = status;
    init.sender = sender;
    init.recipient = 1;
    init.files = std::move(files);
    init.mtime = mtime;
    init.message = std::move(message);
    init.size = size;
    return model.transfer(init);
  }

  // Brings a page to its settled state, by default for Ann. The delegate and the services belong
  // to the fixture, so the page must not outlive the test.
  std::unique_ptr<PelorinConversationViewController> open(std::shared_ptr<PelorinUser> user = nullptr) {
    auto page = std::make_unique<PelorinConversationViewController>(&delegate, user ? user : ann, services);
    page->show();
    // Lets the opening animation finish before the first activation. That activation ends the
    // page's initial phase without rebuilding the list; a later one does rebuild it.
    panel_test::advance(*time.clock, std::chrono::milliseconds(200));
    page->viewActive();
    return page;
  }

  // Flattens the rows to transfer ids with 0 for a spacer, so one comparison checks order and
  // spacers together. Transfers in these tests therefore start at id 1.
  std::vector<uint32_t> ids(const PelorinConversationViewController& page) {
    std::vector<uint32_t> out;
    for (const auto& element : page.elements())
      out.push_back(element->spacer() ? 0 : element->transaction()->id_());
    return out;
  }

  // Kept as the first member: it is set up before the model and the services, and destroyed after
  // them.
  panel_test::ClockScope time;
  SeededModel model;
  PageDelegate delegate;
  platform::RecordingWorkspace workspace;
  // A real directory, removed with the fixture; the reveal test needs actual files and links in
  // it.
  QTemporaryDir downloads;
  PelorinConversationServices services;
  std::vector<QString> metrics;
  std::vector<std::string> actions;
  std::shared_ptr<PelorinUser> ann;

 private:
  // The sink that was installed before SetUp, held for TearDown.
  PelorinMetricsManager::Sink previous_sink_;
};

TEST_F(Conversation, heightsFollowMessageFilesAndInformation) {
  // A bubble without information text or message is 86 high. The waiting one below shows an
  // information line and needs 10 more.
  auto plain = PelorinConversationElement::initWithTransaction(send(1, PelorinTransactionStatusFailed, 1), 0);
  EXPECT_DOUBLE_EQ(PelorinConversationCellView::heightOfCellForElement(*plain), 86.0);
  auto waiting =
      PelorinConversationElement::initWithTransaction(send(2, PelorinTransactionStatusWaitingAccept, 1), 0);
  EXPECT_DOUBLE_EQ(PelorinConversationCellView::heightOfCellForElement(*waiting), 96.0);
  auto files = PelorinConversationElement::initWithTransaction(
      send(3, PelorinTransactionStatusFailed, 1,
           {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
      0);
  // Three files at the 35 points of a file row add 105 to the 86, but just because the list is
  // unfolded here; a folded bubble shows a count instead.
  files->setShowing_files(true);
  EXPECT_DOUBLE_EQ(PelorinConversationCellView::heightOfCellForElement(*files), 86.0 + 105.0);
  EXPECT_DOUBLE_EQ(PelorinConversationCellView::heightOfMessage(QString()), 0.0);
  // An element without a transfer is a spacer, 10 high. The page puts one at each end of the list.
  EXPECT_DOUBLE_EQ(PelorinConversationCellView::heightOfCellForElement(
                       *PelorinConversationElement::initWithTransaction(nullptr, 0)),
                   10.0);
}

TEST_F(Conversation, aLongMessageIsLaidOutInsideItsRow) {
  const QString text = QStringLiteral(
      "A note that runs over several lines, long enough to wrap at two hundred "
      "points more than once so the last line tells whether the row is tall enough.");
  send(1, PelorinTransactionStatusFailed, 1, {QStringLiteral("a.txt")}, text);
  auto page = open();
  // Row 0 is the spacer, so the first transfer sits in row 1.
  auto* cell = page->cellForRow(1);
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(cell->message()->isVisible());
  const double message = PelorinConversationCellView::heightOfMessage(text);
  // Makes sure that the text really wraps over several lines; with a short message the checks
  // below would prove little.
  EXPECT_GT(message, 3 * 12.0);
  EXPECT_DOUBLE_EQ(page->table_view()->rowRect(1).height(), 86.0 + message);
  // The whole message lies inside the bubble, and the bubble inside the row.
  const QRect in_row = QRect(cell->message()->mapTo(cell, QPoint(0, 0)), cell->message()->size());
  EXPECT_LE(in_row.bottom(), cell->bubble_view()->geometry().bottom());
  EXPECT_LE(cell->time_indicator()->geometry().bottom(), cell->height());
  // Painted on white so that dark pixels are text. The loop keeps the lowest row with a red value
  // below 150, and that row must lie in the lower half: the text then really fills the height
  // measured for it instead of stopping early.
  const QImage image = panel_test::render(*cell->message(), 1.0, Qt::white);
  int last_ink = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y).red() < 150) last_ink = y;
    }
  }
  EXPECT_GT(last_ink, image.height() / 2);
  EXPECT_LT(last_ink, image.height());
}

TEST_F(Conversation, modelListsDoneTransfersFirstThenThoseUnderWayEachOldestFirst) {
  // Transfer 6 comes from Bob and must not show up on Ann's page, although it is as finished as
  // transfer 1.
  model.user(11, QStringLiteral("Bob"));
  send(1, PelorinTransactionStatusFinished, 100);
  send(2, PelorinTransactionStatusWaitingAccept, 200);
  send(3, PelorinTransactionStatusCanceled, 300);
  send(4, PelorinTransactionStatusTransferring, 50);
  send(5, PelorinTransactionStatusRejected, 400);
  send(6, PelorinTransactionStatusFinished, 500, {QStringLiteral("x")}, {}, 1000, 11);
  auto page = open();
  // Done transfers come first by time: 1 (100), 3 (300), 5 (400). Those under way follow: 4 (50),
  // then 2 (200). Transfer 4 is the oldest of them all, which shows that the state outranks the
  // time.
  EXPECT_EQ(ids(*page), (std::vector<uint32_t>{0, 1, 3, 5, 4, 2, 0}));
  // Both ends hold the same spacer object, so code that looks up an element by identity cannot
  // tell the first row from the last.
  EXPECT_EQ(page->elements().front(), page->elements().back());
  EXPECT_TRUE(page->elements()[4]->important());
  EXPECT_FALSE(page->elements()[1]->important());
  // Transfer 2 is under way too but still waits to be accepted, so it has no progress to follow.
  // The transferring one alone keeps the timer running.
  EXPECT_EQ(page->rows_with_progress(), std::vector<uint64_t>{4});
  EXPECT_TRUE(page->progressTimerRunning());
  // Five transfers fill the panel without measuring.
  EXPECT_DOUBLE_EQ(page->tableHeight(), 290.0);
  // The page grows to its height over time; after 200 ms it has arrived at the height the table
  // asked for.
  panel_test::advance(*time.clock, std::chrono::milliseconds(200));
  EXPECT_DOUBLE_EQ(*page->content_height(), 290.0);
}

TEST_F(Conversation, tableHeightIsTheSumBelowFourRowsAndTwentyWhenEmpty) {
  auto empty = open();
  // Without transfers just the two spacers remain, and twice 10 gives the height of 20.
  EXPECT_EQ(ids(*empty), (std::vector<uint32_t>{0, 0}));
  EXPECT_DOUBLE_EQ(empty->tableHeight(), 20.0);
  EXPECT_DOUBLE_EQ(*empty->content_height(), 20.0);
  send(1, PelorinTransactionStatusFailed, 100);
  send(2, PelorinTransactionStatusWaitingAccept, 200);
  auto two = open();
  EXPECT_DOUBLE_EQ(two->tableHeight(), 10 + 86 + 96 + 10);
  // With four transfers the sum would be 10 + 3 * 86 + 96 + 10 = 374, but the page stops at 290
  // and the rest is reached by scrolling.
  send(3, PelorinTransactionStatusFailed, 300);
  send(4, PelorinTransactionStatusFailed, 400);
  EXPECT_DOUBLE_EQ(open()->tableHeight(), 290.0);
}

TEST_F(Conversation, newTransfersOfThisPersonGoToTheBottomOnceAndOthersAreIgnored) {
  model.user(11, QStringLiteral("Bob"));
  send(1, PelorinTransactionStatusWaitingAccept, 100);
  auto page = open();
  // Seeded after the page opened, so the page can know it only through the notification. The
  // second post of the same id must not add a second row.
  send(2, PelorinTransactionStatusFinished, 200);
  postWithId(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 2);
  postWithId(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 2);
  // Two posts the page must ignore: transfer 3 belongs to Bob, and 99 is an id the model does not
  // hold.
  send(3, PelorinTransactionStatusWaitingAccept, 300, {QStringLiteral("x")}, {}, 1000, 11);
  postWithId(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 3);
  postWithId(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 99);
  // New rows slide in, so the list is compared after the slides have ended.
  panel_test::finishSlides(*time.clock);
  // Even a done transfer goes to the bottom; the model opened with it already listed skips it.
  EXPECT_EQ(ids(*page), (std::vector<uint32_t>{0, 1, 2, 0}));
  // A fresh page sorts again: transfer 2 is done and now stands before 1, whereas the first page
  // had appended it.
  auto reopened = open();
  postWithId(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 2);
  EXPECT_EQ(ids(*reopened), (std::vector<uint32_t>{0, 2, 1, 0}));
}

TEST_F(Conversation, aStatusChangeRedrawsTheBubbleAndAFinishRunsTheBarFirst) {
  auto transfer = send(1, PelorinTransactionStatusWaitingAccept, 100);
  auto page = open();
  auto* cell = page->cellForRow(1);
  ASSERT_NE(cell, nullptr);
  // Nobody is signed in here: a waiting transfer is not receivable, so it shows the cancel form.
  EXPECT_FALSE(cell->top_button()->isVisible());
  EXPECT_TRUE(cell->transaction_status_button()->isVisible());
  EXPECT_TRUE(cell->transaction_status_button()->isEnabled());
  EXPECT_EQ(cell->transaction_status_button()->toolTip(), QStringLiteral("Cancel"));
  EXPECT_EQ(cell->information()->text(), QStringLiteral("Waiting for user to accept..."));

  // The new status goes into the model first and the post follows; the cell fetched earlier is
  // redrawn in place, so the test can keep its pointer.
  send(1, PelorinTransactionStatusTransferring, 100);
  postWithId(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 1);
  EXPECT_TRUE(cell->top_button()->isVisible());
  EXPECT_EQ(cell->top_button()->toolTip(), QStringLiteral("Pause"));
  EXPECT_EQ(cell->bottom_button()->toolTip(), QStringLiteral("Cancel"));
  EXPECT_EQ(page->rows_with_progress(), std::vector<uint64_t>{1});
  EXPECT_TRUE(page->progressTimerRunning());

  send(1, PelorinTransactionStatusFinished, 100);
  postWithId(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 1);
  // The bar runs to the end for 1.5 s before the finished icon shows.
  EXPECT_FALSE(cell->transaction_status_button()->isVisible());
  // Half of the 1.5 s run. The bounds are wide on purpose: the bar has to be moving and not yet
  // full, whatever the easing.
  panel_test::advance(*time.clock, std::chrono::milliseconds(750));
  EXPECT_GT(cell->progress()->doubleValue(), 0.2);
  EXPECT_LT(cell->progress()->doubleValue(), 1.0);
  // 750 + 800 is 1550 ms, just past the end of the run, when the redraw puts in the final look and
  // the progress timer is no longer needed.
  panel_test::advance(*time.clock, std::chrono::milliseconds(800));
  EXPECT_TRUE(cell->transaction_status_button()->isVisible());
  EXPECT_FALSE(cell->transaction_status_button()->isEnabled());
  EXPECT_EQ(cell->transaction_status_button()->toolTip(), QStringLiteral("Finished"));
  EXPECT_FALSE(page->progressTimerRunning());
  EXPECT_FALSE(cell->progress()->isVisible());
}

TEST_F(Conversation, anUploadThatEndsBelowFullStillRedrawsAfterTheRun) {
  send(1, PelorinTransactionStatusTransferring, 100);
  auto page = open();
  auto* cell = page->cellForRow(1);
  ASSERT_NE(cell, nullptr);
  // An upload that ends in the cloud goes through the same bar run as a finish, though its share
  // need not reach 1. The redraw has to hang on the end of the run and not on a full bar.
  send(1, PelorinTransactionStatusCloudBuffered, 100);
  postWithId(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 1);
  // 1600 ms is past the 1.5 s run.
  panel_test::advance(*time.clock, std::chrono::milliseconds(1600));
  // The redraw at the end of the run puts the date back in place of the remaining time.
  EXPECT_EQ(cell->time_indicator()->text(), PelorinTime::relativeDateOf(100, false));
}

TEST_F(Conversation, buttonsActOnTheirRowsTransferWithTheirMetrics) {
  auto running = send(1, PelorinTransactionStatusTransferring, 100);
  auto buffered = send(2, PelorinTransactionStatusCloudBuffered, 200);
  auto done = send(3, PelorinTransactionStatusFinished, 50);
  auto page = open();
  // Rows: spacer, done (3), running (1), buffered (2), spacer.
  ASSERT_EQ(ids(*page), (std::vector<uint32_t>{0, 3, 1, 2, 0}));
  auto* cell = page->cellForRow(2);
  ASSERT_NE(cell, nullptr);
  // The handlers are called directly with the control that was clicked, and the page works out the
  // row from it. The same button pauses and then resumes, because the action is chosen by the
  // transfer's status at the time of the click.
  page->conversationCellViewTopButtonClicked(cell->top_button());
  EXPECT_EQ(running->status(), PelorinTransactionStatusPaused);
  page->conversationCellViewTopButtonClicked(cell->top_button());
  EXPECT_EQ(running->status(), PelorinTransactionStatusConnecting);
  EXPECT_TRUE(metrics.empty());
  // Row 1 holds the finished transfer. A cancel there changes nothing and reports nothing, even if
  // its button is somehow clicked.
  page->conversationCellViewWantsCancel(page->cellForRow(1)->transaction_status_button());
  EXPECT_EQ(done->status(), PelorinTransactionStatusFinished);
  EXPECT_TRUE(metrics.empty());
  // For the buffered transfer the bottom button means cancel, and unlike pause and resume a cancel
  // is reported as a metric.
  page->conversationCellViewBottomButtonClicked(page->cellForRow(3)->bottom_button());
  EXPECT_EQ(buffered->status(), PelorinTransactionStatusCanceled);
  EXPECT_EQ(metrics, std::vector<QString>{QStringLiteral("cancel")});
  EXPECT_EQ(actions, (std::vector<std::string>{"pause 1", "resume 1", "cancel 2"}));
  // A button that belongs to no row (its row is gone) does nothing.
  PAHoverButton stray;
  page->conversationCellViewWantsCancel(&stray);
  // The table itself is a sender that lies in no row, so the lookup must come back empty here as
  // well.
  page->conversationCellViewTopButtonClicked(page->table_view());
  EXPECT_EQ(metrics.size(), 1u);
}

TEST_F(Conversation, rejectAndAFailedAcceptReportTheirMetricsAndTheAlertOutlivesThePage) {
  auto small = send(1, PelorinTransactionStatusWaitingAccept, 100);
  // Half of the int64 maximum is far above the limit of the accept service, so accepting this
  // transfer fails.
  auto huge = send(2, PelorinTransactionStatusWaitingAccept, 200, {QStringLiteral("big.iso")}, {},
                   std::numeric_limits<int64_t>::max() / 2);
  auto page = open();
  // While a transfer waits to be accepted, the bottom button rejects it and the top button accepts
  // it.
  page->conversationCellViewBottomButtonClicked(page->cellForRow(1)->bottom_button());
  EXPECT_EQ(small->status(), PelorinTransactionStatusRejected);
  EXPECT_EQ(metrics, std::vector<QString>{QStringLiteral("reject")});
  page->conversationCellViewTopButtonClicked(page->cellForRow(2)->top_button());
  // The failed accept leaves the transfer waiting, so it can be tried again. The "accept" metric
  // is reported all the same, since it counts the click and not the outcome.
  EXPECT_EQ(huge->status(), PelorinTransactionStatusWaitingAccept);
  EXPECT_EQ(actions, (std::vector<std::string>{"reject 1", "accept 2"}));
  EXPECT_EQ(metrics, (std::vector<QString>{QStringLiteral("reject"), QStringLiteral("accept")}));
  // A QPointer turns null when its object is destroyed. That is how the test sees that the alert
  // survives the page and is gone once it has been closed.
  QPointer<QMessageBox> alert = page->alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->text(), QStringLiteral("Unable to accept"));
  EXPECT_EQ(alert->informativeText(),
            QStringLiteral("Unable to accept the transaction. Please check you have sufficient free space"));
  page.reset();
  ASSERT_NE(alert, nullptr);
  alert->close();
  // A deferred delete normally waits for the event loop, which does not run here, so those events
  // are delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(alert, nullptr);
}

TEST_F(Conversation, theFileListUnfoldsUnderTheBubbleAndTheWheelScrollsTheConversation) {
  // Four older transfers push the one with three files into row 5. Together the rows are higher
  // than the 290 of the page, so there is something to scroll.
  for (uint32_t id = 1; id <= 4; ++id) send(id, PelorinTransactionStatusFailed, id * 10.0);
  send(5, PelorinTransactionStatusFailed, 100,
       {QStringLiteral("one.txt"), QStringLiteral("two.png"), QStringLiteral("three.mp3")});
  auto page = open();
  const int row = 5;
  // Row 5 starts below the visible part; it is brought into view before its cell is fetched and
  // clicked.
  page->table_view()->scrollRowToVisible(row);
  auto* cell = page->cellForRow(row);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->file_name()->text(), QStringLiteral("3 files"));
  EXPECT_TRUE(cell->bubble_view()->clickable());
  // Remembered so that folding the list again can be checked against the exact height from before.
  const double folded = page->table_view()->rowRect(row).height();
  QTest::mouseClick(cell->bubble_view(), Qt::LeftButton);
  EXPECT_TRUE(page->elements()[row]->showing_files());
  EXPECT_TRUE(cell->bubble_view()->showing_list());
  EXPECT_DOUBLE_EQ(page->table_view()->rowRect(row).height(), folded + 105);
  ASSERT_NE(cell->fileRow(2), nullptr);
  EXPECT_EQ(cell->fileRow(2)->file_name(), QStringLiteral("three.mp3"));
  EXPECT_TRUE(cell->table_container()->isVisible());
  // Not finished here: a click on a file row reveals nothing.
  QTest::mouseClick(cell->fileRow(0), Qt::LeftButton);
  EXPECT_TRUE(workspace.revealed().isEmpty());

  // Going to the top first makes the scroll position the same on each run. It must end above 0,
  // because the wheel turn below scrolls up and would have no room at the top.
  page->table_view()->verticalScrollBar()->setValue(0);
  page->table_view()->scrollRowToVisible(row);
  const int before = page->table_view()->verticalScrollBar()->value();
  ASSERT_GT(before, 0);
  // A turn over the file list (it reaches the list from the file row under the pointer).
  const QPointF over = cell->table_container()->mapToGlobal(QPointF(10, 40));
  // An angle of 120 is one notch of a common mouse wheel, turned away from the user, so the
  // conversation moves towards its start and the scroll value drops.
  QWheelEvent wheel(QPointF(10, 40), over, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(cell->table_container(), &wheel);
  EXPECT_TRUE(wheel.isAccepted());
  EXPECT_LT(page->table_view()->verticalScrollBar()->value(), before);

  // Fetched again instead of reusing the pointer from before the scrolling, as the row may have
  // left the visible part in the meantime.
  cell = page->cellForRow(row);
  ASSERT_NE(cell, nullptr);
  QTest::mouseClick(cell->bubble_view(), Qt::LeftButton);
  EXPECT_FALSE(page->elements()[row]->showing_files());
  EXPECT_DOUBLE_EQ(page->table_view()->rowRect(row).height(), folded);
}

TEST_F(Conversation, revealShowsOnlyAFileOfTheDownloadFolderAndNeverOpensIt) {
  send(1, PelorinTransactionStatusFinished, 100, {QStringLiteral("photo.png")});
  auto page = open();
  auto* cell = page->cellForRow(1);
  ASSERT_NE(cell, nullptr);
  // The file has to exist, since a missing one is refused. The temporary QFile closes it again at
  // the end of the statement.
  QFile(QDir(downloads.path()).filePath(QStringLiteral("photo.png"))).open(QIODevice::WriteOnly);
  QTemporaryDir outside;
  QFile(QDir(outside.path()).filePath(QStringLiteral("secret"))).open(QIODevice::WriteOnly);
  // The link sits inside the download folder but leads to a file outside it, so comparing the path
  // text alone would let it through.
  QFile::link(QDir(outside.path()).filePath(QStringLiteral("secret")),
              QDir(downloads.path()).filePath(QStringLiteral("escape")));
  // Covers the ways a name can miss the folder's own files: empty, the dot entries, a path with
  // separators, the link leading out, a file that does not exist, and a real name followed by a
  // null character, which a C string interface would cut back to "photo.png".
  for (const QString& name :
       {QStringLiteral(""), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../secret"),
        QStringLiteral("sub/photo.png"), QStringLiteral("escape"), QStringLiteral("missing.png"),
        QStringLiteral("photo.png") + QChar(0)}) {
    EXPECT_FALSE(cell->showFileInFinder(name)) << name.toStdString();
  }
  EXPECT_TRUE(workspace.revealed().isEmpty());
  // A plain name of an existing file is the one case that succeeds, and the workspace gets its
  // full path in the download folder.
  EXPECT_TRUE(cell->showFileInFinder(QStringLiteral("photo.png")));
  ASSERT_EQ(workspace.revealed().size(), 1);
  EXPECT_EQ(workspace.revealed()[0], QDir(downloads.path()).filePath(QStringLiteral("photo.png")));
  EXPECT_TRUE(workspace.opened().isEmpty());
  // Nobody is signed in, so the file was not received on this device: the bubble does not react.
  EXPECT_FALSE(cell->bubble_view()->clickable());
}

TEST_F(Conversation, theHeaderShowsTheNameAndStateAndOnlyASingleClickGoesBack) {
  auto page = open();
  EXPECT_EQ(page->person_view()->fullname()->text(), QStringLiteral("Ann"));
  EXPECT_FALSE(page->person_view()->online_status()->isHidden());
  EXPECT_EQ(page->person_view()->online_status()->toolTip(), QStringLiteral("Online"));
  // Seeds the same user again as offline; the header changes with the notification, not with the
  // model.
  model.user(10, QStringLiteral("Ann"), false);
  postWithId(PELORIN_USER_STATUS_NOTIFICATION, 10);
  EXPECT_EQ(page->person_view()->online_status()->toolTip(), QStringLiteral("Offline"));
  const QImage image = panel_test::render(*page->person_view());
  // The last row of the header is a grey dividing line; two rows further up the background is
  // white again.
  EXPECT_EQ(panel_test::pixel(image, 160, PelorinConversationPersonView::kHeight - 1), QColor(230, 230, 230));
  EXPECT_EQ(panel_test::pixel(image, 160, PelorinConversationPersonView::kHeight - 3), QColor(255, 255, 255));
  // The top corners are rounded off.
  EXPECT_NE(panel_test::pixel(image, 0, 0), QColor(255, 255, 255));

  QTest::mouseClick(page->person_view(), Qt::LeftButton, {}, QPoint(100, 10));
  // The second click of a double click is no click of its own.
  QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(100, 10),
                     page->person_view()->mapToGlobal(QPointF(100, 10)), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
  QApplication::sendEvent(page->person_view(), &second);
  // Going back first shrinks the panel and then calls the delegate, so both the clock and the
  // posted events have to run before the call can be seen.
  panel_test::advance(*time.clock, std::chrono::milliseconds(200));
  runPostedEvents();
  ASSERT_EQ(delegate.calls, std::vector<std::string>{"back"});
  // The page had already shrunk to 0 when it asked to go back.
  EXPECT_DOUBLE_EQ(delegate.heights[0], 0.0);

  PelorinUser::Init init;
  init.id_ = 12;
  // Sixty wide letters are certain to exceed the width limit of 250, yet the suffix must still end
  // the text: the name is shortened, not the "(deleted)".
  init.fullname = QString(60, QLatin1Char('W'));
  init.deleted = true;
  PelorinUserManager::sharedInstance()->updateUser(PelorinUser::create(init));
  auto gone = open(PelorinUserManager::sharedInstance()->userWithId(12));
  EXPECT_TRUE(gone->person_view()->fullname()->text().endsWith(QStringLiteral(" (deleted)")));
  EXPECT_TRUE(gone->person_view()->online_status()->isHidden());
  EXPECT_DOUBLE_EQ(gone->person_view()->fullname_width(), 250.0);
  EXPECT_FALSE(gone->transfer_button()->isEnabled());
  EXPECT_EQ(gone->transfer_button()->toolTip(), QStringLiteral("User no longer on Pelorin"));
}

TEST_F(Conversation, sendShrinksThePanelThenAsksForTheComposerAndReports) {
  auto page = open();
  QTest::mouseClick(page->transfer_button(), Qt::LeftButton);
  // The click alone does not call the delegate yet; the composer is asked for after the panel has
  // shrunk, which the height of 0 below confirms.
  EXPECT_TRUE(delegate.calls.empty());
  panel_test::advance(*time.clock, std::chrono::milliseconds(200));
  runPostedEvents();
  ASSERT_EQ(delegate.calls, std::vector<std::string>{"transfer"});
  EXPECT_DOUBLE_EQ(delegate.heights[0], 0.0);
  EXPECT_EQ(metrics, std::vector<QString>{QStringLiteral("send")});
}

TEST_F(Conversation, onlyALaterActivationRebuildsAndAfterLeavingNothingChanges) {
  send(1, PelorinTransactionStatusTransferring, 100);
  // Built by hand instead of through open(), so that the state between show and the first
  // activation can be checked.
  auto page = std::make_unique<PelorinConversationViewController>(&delegate, ann, services);
  page->show();
  EXPECT_TRUE(page->initing());
  // Added after the page built its list. The first activation keeps that list, so 2 is still
  // missing; the second one rebuilds it and puts the failed transfer before the running one.
  send(2, PelorinTransactionStatusFailed, 200);
  page->viewActive();
  EXPECT_FALSE(page->initing());
  EXPECT_EQ(ids(*page), (std::vector<uint32_t>{0, 1, 0}));
  page->viewActive();
  EXPECT_EQ(ids(*page), (std::vector<uint32_t>{0, 2, 1, 0}));

  // From here on the page is leaving: its timer stops, and neither a new transfer nor a status
  // change may alter the rows.
  page->aboutToChangeView();
  EXPECT_FALSE(page->progressTimerRunning());
  send(3, PelorinTransactionStatusWaitingAccept, 300);
  postWithId(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 3);
  send(1, PelorinTransactionStatusFinished, 100);
  postWithId(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, 1);
  EXPECT_EQ(ids(*page), (std::vector<uint32_t>{0, 2, 1, 0}));
  // Longer than the 1.5 s bar run, so a run wrongly started by the finish above would have had its
  // time, and no timer may be left pending.
  panel_test::advance(*time.clock, std::chrono::milliseconds(2000));
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
  // Destroyed with a ball run and a slide under way: nothing is left behind.
  send(4, PelorinTransactionStatusConnecting, 400);
  auto other = open();
  postWithId(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, 4);
  panel_test::advance(*time.clock, std::chrono::milliseconds(50));
  other.reset();
  panel_test::advance(*time.clock, std::chrono::milliseconds(4000));
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
}

}  // namespace
