/*
 * Checks a people list, its rows, and the avatar and count badge drawn in them, against seeded
 * transfers and a clock that the tests move by hand. The widget tests set a value, render to an
 * image and sample pixels, or read back what the row would show. The list tests seed the model
 * first, build the controller, then feed it added or updated transfers and let the slides finish
 * before reading the table. The last case compares a summary made in one pass with the answers
 * asked for person by person.
 */
#include "PanelModel.h"
#include "PanelPixels.h"
#include "PanelTestSupport.h"

#include "PelorinPanel/PelorinAvatarBadgeView.h"
#include "PelorinPanel/PelorinAvatarView.h"
#include "PelorinPanel/PelorinTransactionCellView.h"
#include "PelorinPanel/PelorinTransactionViewController.h"

#include <Vorn/PelorinNotifications.h>

#include <platform/NotificationCenter.h>

#include <gtest/gtest.h>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

using panel_test::SeededModel;
// Stands for "no progress to draw". NaN is unequal even to itself, so results are tested with
// std::isnan and not with an equality check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const QColor kRing(65, 165, 236);

// not_done includes the running transfers, so the pending number is the difference: 3 not done
// with 1 running reads "2 pending and 1 running".
struct InformationCase {
  QStringList files;
  uint64_t not_done;
  uint64_t running;
  const char* expected;
};

class PeopleRowInformation : public ::testing::TestWithParam<InformationCase> {};

TEST_P(PeopleRowInformation, tellsTheFileOrTheCounts) {
  const auto& c = GetParam();
  EXPECT_EQ(PelorinTransactionCellView::informationFor(c.files, c.not_done, c.running),
            QString::fromUtf8(c.expected));
}

// With one transfer or none left to do, the files are described: one file by its name, several by
// their number. With 3 to do, the counts take over, and a part that would be zero is left out: 3
// of 3 running mentions no pending ones, 0 of 3 running mentions no running ones.
INSTANTIATE_TEST_SUITE_P(Cases, PeopleRowInformation,
                         ::testing::Values(InformationCase{{"report.pdf"}, 1, 0, "report.pdf"},
                                           InformationCase{{"a", "b", "c"}, 0, 0, "3 files"},
                                           InformationCase{{"a"}, 3, 1, "2 pending and 1 running"},
                                           InformationCase{{"a"}, 3, 3, "3 running transfers"},
                                           InformationCase{{"a"}, 3, 0, "3 pending transfers"}));

TEST(PelorinAvatarBadgeView, drawsNothingForZeroAndPlusAboveNine) {
  PelorinAvatarBadgeView badge;
  badge.resize(20, 20);
  badge.setCount(0);
  // Magenta is the backdrop of the rendered image, so finding it here means the badge painted
  // nothing over that point.
  EXPECT_EQ(panel_test::pixel(panel_test::render(badge), 10, 2), QColor(255, 0, 255));
  badge.setCount(7);
  EXPECT_EQ(badge.text(), QStringLiteral("7"));
  EXPECT_TRUE(panel_test::near(panel_test::pixel(panel_test::render(badge), 10, 1), QColor(0, 174, 242)));
  badge.setCount(12);
  // Two digits are replaced by a plus sign; the count of 12 itself is not shown.
  EXPECT_EQ(badge.text(), QStringLiteral("+"));
}

// The colour of the ring at an angle (degrees, counter-clockwise from three o'clock).
QColor ringAt(const QImage& image, QPointF centre, double radius, double degrees) {
  // std::cos and std::sin take radians.
  const double radians = degrees * M_PI / 180;
  // The sine is subtracted because y grows downwards in an image while the angles grow
  // counter-clockwise. With centre (30, 30) and radius 25, 90 degrees gives (30, 5), the top of
  // the ring.
  return panel_test::pixel(image, centre.x() + radius * std::cos(radians),
                           centre.y() - radius * std::sin(radians));
}

TEST(PelorinAvatarView, aHalfRingRunsClockwiseFromTwentySevenDegreesAndLeavesTheBadgeOpen) {
  // Both pixel ratios use the same sample points, so the ring has to lie at the same logical place
  // on a normal and on a high-density screen.
  for (double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    PelorinAvatarView view;
    view.resize(60, 60);
    QImage avatar(48, 48, QImage::Format_ARGB32_Premultiplied);
    // A transparent picture leaves the white backdrop visible, so a coloured sample can only come
    // from the ring.
    avatar.fill(Qt::transparent);
    view.setAvatar(avatar);
    view.setProgress(0.5);
    const QImage image = panel_test::render(view, ratio, Qt::white);
    // Centre (30, 30) after the flip; radius floor(48 / 2) + 1.
    const QPointF centre(30, 30);
    // The sample radius has to follow the ring's own: 48 / 2 = 24, plus 1 is 25. A change to the
    // avatar size or the ring's offset moves the ring away from these points.
    const double radius = 25;
    // Going clockwise from 27, this point is 27 degrees along and the next one 147, both inside
    // the 160 degrees that are drawn. The tolerance of 40 leaves room for smoothed edges that
    // blend with the white.
    EXPECT_TRUE(panel_test::near(ringAt(image, centre, radius, 0), kRing, 40));
    EXPECT_TRUE(panel_test::near(ringAt(image, centre, radius, -120), kRing, 40));
    // 160 degrees clockwise from 27 ends at -133.
    EXPECT_EQ(ringAt(image, centre, radius, -150), QColor(Qt::white));
    // Half the progress covers 160 degrees, so a full ring covers 320 and would end at 27 - 320 =
    // -293, which is 67. The 40 degrees from 27 to 67 stay open for the badge, and 47 is their
    // middle. The next sample, 90, lies 297 degrees along: part of a full ring, but not of a half
    // one.
    EXPECT_EQ(ringAt(image, centre, radius, 47), QColor(Qt::white));
    EXPECT_EQ(ringAt(image, centre, radius, 90), QColor(Qt::white));
  }
}

// Both "below 0" and "above 1" are false for NaN, so a guard that rejects on those passes it
// through, while one that accepts only "between 0 and 1" would drop it. NaN has to get through,
// since it is how a ring is taken away.
TEST(PelorinAvatarView, ignoresValuesOutsideZeroToOneButKeepsNaN) {
  PelorinAvatarView view;
  view.setProgress(0.3);
  view.setProgress(1.2);
  // An outside value is dropped and not clamped: clamping 1.2 would have given 1.0 here.
  EXPECT_DOUBLE_EQ(view.progress(), 0.3);
  view.setProgress(-0.1);
  EXPECT_DOUBLE_EQ(view.progress(), 0.3);
  view.setProgress(kNaN);
  EXPECT_TRUE(std::isnan(view.progress()));
}

// Members are destroyed in reverse order, so the clock outlives the model. Rows are locals of the
// test body and go before both.
class PeopleRow : public ::testing::Test {
 protected:
  panel_test::ClockScope time;
  SeededModel model;
};

TEST_F(PeopleRow, aRiseAnimatesOverASecondAndAFallIsSetAtOnce) {
  model.user(7, QStringLiteral("Ann"));
  PelorinTransactionCellView row;
  // The progress passed at setup is shown at once, without an animation from zero.
  row.setupCellWithTransaction(model.transfer(1, 7, PelorinTransactionStatusTransferring, 100), 1, 1, 0, 0.2);
  EXPECT_DOUBLE_EQ(row.avatar_view()->progress(), 0.2);
  row.setProgress(0.6);
  panel_test::advance(*time.clock, std::chrono::milliseconds(500));
  // Halfway through the second the ring is halfway between the values: 0.2 + (0.6 - 0.2) / 2 =
  // 0.4.
  EXPECT_NEAR(row.avatar_view()->progress(), 0.4, 0.03);
  // 500 + 600 = 1100 ms is past the end of the second, so the value must have landed exactly on
  // its target.
  panel_test::advance(*time.clock, std::chrono::milliseconds(600));
  EXPECT_DOUBLE_EQ(row.avatar_view()->progress(), 0.6);
  row.setProgress(0.1);
  EXPECT_DOUBLE_EQ(row.avatar_view()->progress(), 0.1);
  // After a NaN (no ring) a rise is set at once: nothing compares greater than NaN.
  row.setProgress(kNaN);
  row.setProgress(0.5);
  EXPECT_DOUBLE_EQ(row.avatar_view()->progress(), 0.5);
}

// image and tooltip are compared only when hidden is false; the hidden cases leave them empty.
struct IndicatorCase {
  PelorinTransactionStatus status;
  bool hidden;
  const char* image;
  const char* tooltip;
};

// PeopleRow already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PeopleRowIndicator : public PeopleRow, public ::testing::WithParamInterface<IndicatorCase> {};

TEST_P(PeopleRowIndicator, followsTheStatusAndHoverRestoresIt) {
  const auto& c = GetParam();
  model.user(7, QStringLiteral("Ann"));
  PelorinTransactionCellView row;
  row.resize(320, 72);
  row.setupCellWithTransaction(model.transfer(1, 7, c.status, 100), 0, 1, 0, kNaN);
  EXPECT_EQ(row.indicatorHidden(), c.hidden);
  if (!c.hidden) {
    EXPECT_EQ(row.indicatorImage(), QString::fromLatin1(c.image));
    EXPECT_EQ(row.indicatorTooltip(), QString::fromLatin1(c.tooltip));
  }
  // Kept so that the text can be compared after the hover; the table of cases holds no value for
  // it.
  const QString time_text = row.indicatorText();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // sendEvent delivers before it returns, so the checks below already see the hovered state
  // without an event loop or a real pointer.
  QCoreApplication::sendEvent(&row, &enter);
  // Hovering shows the indicator for each status, also for those that hide it otherwise.
  EXPECT_FALSE(row.indicatorHidden());
  EXPECT_EQ(row.indicatorImage(), QStringLiteral("main-icon-expand"));
  EXPECT_EQ(row.indicatorText(), QStringLiteral("Open"));
  EXPECT_EQ(row.indicatorTooltip(), QStringLiteral("Click to expand"));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&row, &leave);
  // Leaving must bring back the hidden state as well as the text, or waiting and finished rows
  // would keep an indicator after the first hover.
  EXPECT_EQ(row.indicatorHidden(), c.hidden);
  EXPECT_EQ(row.indicatorText(), time_text);
  if (!c.hidden) {
    EXPECT_EQ(row.indicatorImage(), QString::fromLatin1(c.image));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, PeopleRowIndicator,
    ::testing::Values(
        IndicatorCase{PelorinTransactionStatusWaitingAccept, true, "", ""},
        IndicatorCase{PelorinTransactionStatusTransferring, false, "main-icon-download", "Downloading"},
        IndicatorCase{PelorinTransactionStatusPaused, false, "main-icon-download", "Downloading"},
        IndicatorCase{PelorinTransactionStatusCloudBuffered, false, "main-icon-bufferised", "Uploaded"},
        IndicatorCase{PelorinTransactionStatusFailed, false, "main-icon-error", "Failed"},
        IndicatorCase{PelorinTransactionStatusFinished, true, "", ""}));

TEST_F(PeopleRow, drawsItsBackgroundByUnreadAndTwoLinesAtTheBottom) {
  model.user(7, QStringLiteral("<b>Ann</b>"));
  PelorinTransactionCellView row;
  row.resize(320, 72);
  // The fourth argument is the unread count: 1 gives the white background here, and 0 gives the
  // light grey one further down.
  row.setupCellWithTransaction(model.transfer(1, 7, PelorinTransactionStatusFinished, 100), 0, 0, 1, kNaN);
  // Peer text stays plain text.
  EXPECT_EQ(row.fullname(), QStringLiteral("<b>Ann</b>"));
  for (double ratio : {1.0, 2.0}) {
    QImage image = panel_test::render(row, ratio);
    EXPECT_EQ(panel_test::pixel(image, 300, 5), QColor(255, 255, 255));
    // The row is 72 high, so 70 and 71 are its last two lines: a grey one, then a white one below
    // it.
    EXPECT_EQ(panel_test::pixel(image, 300, 70), QColor(230, 230, 230));
    EXPECT_EQ(panel_test::pixel(image, 300, 71), QColor(255, 255, 255));
  }
  // The same row is set up a second time, so the background has to follow the new count and not
  // stay as it was.
  row.setupCellWithTransaction(model.transfer(1, 7, PelorinTransactionStatusFinished, 100), 0, 0, 0, kNaN);
  EXPECT_EQ(panel_test::pixel(panel_test::render(row), 300, 5), QColor(248, 248, 248));
}

// ---- The list ------------------------------------------------------------------------------------

struct PanelDelegate : PelorinTransactionViewProtocol {
  // Holds each requested height in order, so back() is the latest request.
  std::vector<double> heights;
  std::vector<uint32_t> clicked;
  void transactionsViewResizeToHeight(double height) override { heights.push_back(height); }
  void userGotClicked(std::shared_ptr<PelorinUser> user) override {
    // A click reported without a user is recorded as 0 and not lost, so a check for an empty list
    // also catches that call.
    clicked.push_back(user ? user->id_() : 0);
  }
};

class PeopleList : public ::testing::Test {
 protected:
  // Seed the model before calling this: the tests expect the rows to be there as soon as the list
  // is made. The height of 288 fits four rows of 72.
  std::unique_ptr<PelorinTransactionViewController> make() {
    auto list = std::make_unique<PelorinTransactionViewController>(&delegate);
    list->resize(320, 288);
    list->show();
    return list;
  }
  // The row must exist; the callers check the size of the list first or have seeded enough people.
  uint32_t personOfRow(PelorinTransactionViewController& list, int row) {
    return list.list()[row]->other_user_id();
  }
  panel_test::ClockScope time;
  SeededModel model;
  PanelDelegate delegate;
};

TEST_F(PeopleList, emptyShowsOnePlaceholderRowAndIgnoresClicks) {
  auto list = make();
  EXPECT_EQ(list->table_view()->numberOfRows(), 1);
  // The placeholder row is one point taller than the height the list asks for, 279 against 278,
  // and that point must not bring up the scroller.
  EXPECT_DOUBLE_EQ(list->table_view()->rowRect(0).height(), 279.0);
  EXPECT_DOUBLE_EQ(list->height(), 278.0);
  list->resize(320, static_cast<int>(list->height()));
  EXPECT_FALSE(list->table_view()->scrollerShown()) << "the placeholder's extra point does not scroll";
  QTest::mouseClick(list->table_view()->rowWidget(0), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_TRUE(delegate.clicked.empty());
  EXPECT_FALSE(list->changing());
}

TEST_F(PeopleList, listsTheNewestTransferPerPersonNotDoneFirstAndCapsTheHeight) {
  for (uint32_t person = 10; person < 15; ++person) model.user(person, QStringLiteral("P%1").arg(person));
  model.transfer(1, 10, PelorinTransactionStatusFinished, 500);
  model.transfer(2, 11, PelorinTransactionStatusWaitingAccept, 100);
  model.transfer(3, 12, PelorinTransactionStatusFinished, 400);
  model.transfer(4, 13, PelorinTransactionStatusTransferring, 50);
  model.transfer(5, 14, PelorinTransactionStatusFinished, 300);
  model.transfer(6, 10, PelorinTransactionStatusFinished, 200);
  auto list = make();
  ASSERT_EQ(list->list().size(), 5);
  // Transfers not yet done come first, newest first: 11 (time 100), 13 (50). The finished ones
  // follow in the same way: 10 (500), 12 (400), 14 (300).
  const std::vector<uint32_t> expected = {11, 13, 10, 12, 14};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(personOfRow(*list, i), expected[static_cast<size_t>(i)]);
  // Person 10 has transfers 1 (time 500) and 6 (time 200). The later time wins, not the higher
  // identifier.
  EXPECT_EQ(list->list()[2]->id_(), 1u);
  // Five rows would need 5 * 72 = 360; the height stops at four rows.
  EXPECT_DOUBLE_EQ(list->height(), 288.0);
  EXPECT_TRUE(list->table_view()->scrollerShown()) << "five rows overflow four";
  // Rows out of sight have no widget; the fifth is the one below the view.
  EXPECT_NE(list->table_view()->rowWidget(4), nullptr);
}

TEST_F(PeopleList, aNewTransferMovesItsPersonToTheTopAndANewPersonSlidesIn) {
  for (uint32_t person = 10; person < 13; ++person) model.user(person, QStringLiteral("P%1").arg(person));
  model.transfer(1, 10, PelorinTransactionStatusFinished, 300);
  model.transfer(2, 11, PelorinTransactionStatusFinished, 200);
  model.transfer(3, 12, PelorinTransactionStatusFinished, 100);
  auto list = make();
  // Person 12 was last with time 100. The new transfer moves the existing row up, so the number of
  // rows stays at 3.
  list->transactionAdded(model.transfer(4, 12, PelorinTransactionStatusWaitingAccept, 400));
  panel_test::finishSlides(*time.clock);
  ASSERT_EQ(list->list().size(), 3);
  EXPECT_EQ(personOfRow(*list, 0), 12u);
  EXPECT_EQ(personOfRow(*list, 1), 10u);
  EXPECT_EQ(list->table_view()->numberOfRows(), 3);
  auto* top = qobject_cast<PelorinTransactionCellView*>(list->table_view()->rowWidget(0));
  ASSERT_NE(top, nullptr);
  // Person 12 now has two transfers, but the finished one is not counted in the badge.
  EXPECT_EQ(top->badge()->count(), 1u);
  // The same transfer again (the manager stored it before announcing it) changes nothing.
  list->transactionAdded(list->list()[0]);
  EXPECT_EQ(list->list().size(), 3);
  model.user(13, QStringLiteral("New"));
  list->transactionAdded(model.transfer(5, 13, PelorinTransactionStatusWaitingAccept, 500));
  panel_test::finishSlides(*time.clock);
  EXPECT_EQ(personOfRow(*list, 0), 13u);
  EXPECT_EQ(list->list().size(), 4);
  // Four people need 4 * 72 = 288, which just reaches the cap.
  EXPECT_EQ(delegate.heights.back(), 288.0);
  list->transactionAdded(nullptr);
  EXPECT_EQ(list->list().size(), 4);
}

TEST_F(PeopleList, theFirstTransferReplacesThePlaceholder) {
  auto list = make();
  model.user(10, QStringLiteral("Ann"));
  list->transactionAdded(model.transfer(1, 10, PelorinTransactionStatusWaitingAccept, 100));
  panel_test::finishSlides(*time.clock);
  EXPECT_EQ(list->table_view()->numberOfRows(), 1);
  // The placeholder also counts as one row, so the number of rows can't tell the two apart. The
  // cast can: it gives null for a widget of another class.
  EXPECT_NE(qobject_cast<PelorinTransactionCellView*>(list->table_view()->rowWidget(0)), nullptr);
  EXPECT_DOUBLE_EQ(delegate.heights.back(), 72.0);
}

TEST_F(PeopleList, progressRowsFollowAnInsertAndTheTimerLivesOnlyWhileSomethingTransfers) {
  for (uint32_t person = 10; person < 13; ++person) model.user(person, QStringLiteral("P%1").arg(person));
  model.transfer(1, 10, PelorinTransactionStatusTransferring, 300);
  model.transfer(2, 11, PelorinTransactionStatusFinished, 200);
  auto list = make();
  EXPECT_EQ(list->rows_with_progress(), std::vector<uint64_t>{0});
  EXPECT_TRUE(list->progressTimerRunning());
  // One timer serves the whole list, and nothing else is waiting on the clock once the list is
  // built.
  EXPECT_EQ(time.clock->pendingTimers(), 1u);
  // A new person at the top pushes the transferring one to row 1: the rows are found again.
  model.user(12, QStringLiteral("P12"));
  list->transactionAdded(model.transfer(3, 12, PelorinTransactionStatusWaitingAccept, 400));
  panel_test::finishSlides(*time.clock);
  EXPECT_EQ(list->rows_with_progress(), std::vector<uint64_t>{1});
  // The transfer ends: no timer any more.
  list->transactionUpdated(model.transfer(1, 10, PelorinTransactionStatusFinished, 300));
  panel_test::finishSlides(*time.clock);
  EXPECT_TRUE(list->rows_with_progress().empty());
  EXPECT_FALSE(list->progressTimerRunning());
  // Checked after the slides have ended, as a running slide could hold a timer of its own.
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
}

TEST_F(PeopleList, aStatusChangeKeepsTheRowInPlaceFoundByIdentifierAndAnOlderTransferDoesNotReplaceIt) {
  model.user(10, QStringLiteral("Ann"));
  model.user(11, QStringLiteral("Bob"));
  model.transfer(1, 10, PelorinTransactionStatusWaitingAccept, 300);
  model.transfer(2, 11, PelorinTransactionStatusWaitingAccept, 200);
  model.transfer(3, 11, PelorinTransactionStatusFinished, 100);
  auto list = make();
  // An older transfer with Bob changes: the row keeps the newest one.
  list->transactionUpdated(model.transfer(3, 11, PelorinTransactionStatusDeleted, 100));
  EXPECT_EQ(list->list()[1]->id_(), 2u);
  // The user manager was dropped (a new sign-in): lookups of people give nothing, so people can
  // only be told apart by their identifiers.
  PelorinUserManager::clearModel();
  list->transactionUpdated(model.transfer(2, 11, PelorinTransactionStatusTransferring, 200));
  // Ann's row stays first although Bob's transfer has just started: a change of status does not
  // sort the list again.
  EXPECT_EQ(list->list()[0]->id_(), 1u);
  EXPECT_EQ(list->list()[1]->id_(), 2u);
  EXPECT_EQ(list->list()[1]->status(), PelorinTransactionStatusTransferring);
  list->transactionUpdated(nullptr);
}

TEST_F(PeopleList, aClickCollapsesToThePersonAndAsksForTheConversation) {
  for (uint32_t person = 10; person < 13; ++person) model.user(person, QStringLiteral("P%1").arg(person));
  model.transfer(1, 10, PelorinTransactionStatusTransferring, 300);
  model.transfer(2, 11, PelorinTransactionStatusFinished, 200);
  model.transfer(3, 12, PelorinTransactionStatusFinished, 100);
  auto list = make();
  QTest::mouseClick(list->table_view()->rowWidget(1), Qt::LeftButton, {}, QPoint(100, 30));
  EXPECT_TRUE(list->changing());
  // Person 10 is still transferring, but the timer stops as soon as the list begins to collapse.
  EXPECT_FALSE(list->progressTimerRunning());
  // The list shrinks to the clicked person at once, before any slide has run; the table's rows are
  // checked only after the slides.
  ASSERT_EQ(list->list().size(), 1);
  EXPECT_EQ(personOfRow(*list, 0), 11u);
  // Comparing the whole vector also proves that the click was reported just once.
  EXPECT_EQ(delegate.clicked, std::vector<uint32_t>{11});
  panel_test::finishSlides(*time.clock);
  EXPECT_EQ(list->table_view()->numberOfRows(), 1);
}

TEST_F(PeopleList, whileChangingNothingChangesAndNoTimerIsLeft) {
  model.user(10, QStringLiteral("Ann"));
  model.transfer(1, 10, PelorinTransactionStatusTransferring, 300);
  auto list = make();
  ASSERT_TRUE(list->progressTimerRunning());
  // Stops the progress timer even though a transfer is still running.
  list->setChanging(true);
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
  model.user(11, QStringLiteral("Bob"));
  list->transactionAdded(model.transfer(2, 11, PelorinTransactionStatusWaitingAccept, 400));
  list->transactionUpdated(model.transfer(1, 10, PelorinTransactionStatusFinished, 300));
  // Announces a new avatar for the person on show, a third way in besides added and updated
  // transfers; it must start no timer either.
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION),
                                                     nullptr, {{QStringLiteral("id"), 10u}});
  EXPECT_EQ(list->list().size(), 1);
  EXPECT_EQ(list->list()[0]->status(), PelorinTransactionStatusFinished);  // the shared record itself moved
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
  panel_test::finishSlides(*time.clock);
  // Destroyed mid-slide is safe too.
  list->setChanging(false);
  list->transactionAdded(model.transfer(2, 11, PelorinTransactionStatusWaitingAccept, 400));
  // 50 ms is meant to stop the clock while the new row is still sliding in.
  panel_test::advance(*time.clock, std::chrono::milliseconds(50));
  list.reset();
  // Moves the clock on after the list is gone, so a callback left behind would fire now and not go
  // unnoticed.
  panel_test::finishSlides(*time.clock);
  EXPECT_EQ(time.clock->pendingTimers(), 0u);
}

TEST_F(PeopleList, leavingMarksReadOnlyTheSingleUnreadOrSingleRunningTransfer) {
  model.user(10, QStringLiteral("One unread"));
  model.user(11, QStringLiteral("Two unread"));
  model.transfer(1, 10, PelorinTransactionStatusFinished, 300, {"a"}, true);
  model.transfer(2, 11, PelorinTransactionStatusFinished, 200, {"a"}, true);
  model.transfer(3, 11, PelorinTransactionStatusFinished, 100, {"a"}, true);
  auto list = make();
  // Counts rows, not transfers: three transfers are unread, but they belong to two people.
  EXPECT_EQ(list->unread_rows(), 2u);
  list->markTransactionsRead();
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  // Person 10 has exactly one unread transfer, so it is marked. Person 11 has two, and neither is
  // touched.
  EXPECT_FALSE(manager->transactionWithId(1)->unread());
  EXPECT_TRUE(manager->transactionWithId(2)->unread());
  EXPECT_TRUE(manager->transactionWithId(3)->unread());
}

TEST(PelorinPeopleCounts, theOnePassSummaryAgreesWithThePerPersonAnswers) {
  SeededModel model;
  // The fixed seed gives the same transfers on each run, so a mismatch can be repeated.
  QRandomGenerator random(17);
  for (uint32_t person = 10; person < 40; ++person) model.user(person, QStringLiteral("P%1").arg(person));
  // 600 transfers spread over 30 people give about 20 each, enough to mix statuses and unread
  // marks for one person.
  for (uint32_t id = 1; id <= 600; ++id) {
    const auto status = static_cast<PelorinTransactionStatus>(random.bounded(15));
    model.transfer(id, 10 + random.bounded(30), status, random.bounded(10000), {"f"}, random.bounded(2) == 1);
  }
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  const auto summary = manager->summaryPerUser();
  for (uint32_t person = 10; person < 40; ++person) {
    const auto user = PelorinUserManager::sharedInstance()->userWithId(person);
    const auto counts = summary.value(person);
    EXPECT_EQ(counts.incomplete, manager->incompleteTransactionsWithUser(*user)) << person;
    EXPECT_EQ(counts.unread, manager->unreadTransactionsWithUser(*user)) << person;
    EXPECT_EQ(counts.transferring, manager->transferringTransactionsWithUser(*user)) << person;
    const double progress = manager->progressWithUser(*user);
    // Two NaN values count as agreement, which plain equality would deny. Other values must match
    // exactly, so both ways of counting have to arrive at the same double.
    EXPECT_TRUE(std::isnan(progress) ? std::isnan(counts.progress) : counts.progress == progress) << person;
  }
}

}  // namespace
