/*
 * Checks three panel widgets: a counter, a header with two tabs and a usage bar. The tests paint
 * each widget into an image and compare single pixels with expected colours, or send it mouse
 * events and count what its delegate hears. Pixel positions are given in points, so the same
 * position serves at a device pixel ratio of 1 or 2. The header tests share a fixture that holds a
 * clock scope, and they advance that clock by hand to look at the sliding line at chosen moments.
 */
#include "PanelPixels.h"
#include "PanelTestSupport.h"

#include "PelorinPanel/PelorinMainCounterView.h"
#include "PelorinPanel/PelorinMainTransactionLinkView.h"
#include "PelorinPanel/PelorinUsageBar.h"

#include <gtest/gtest.h>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

using Form = PelorinMainTransactionLinkView::TitleForm;
const QColor kTeal(0, 195, 192);
const QColor kGrey(139, 139, 131);

// Counts the calls by tab, so a test can tell which half of the header took a press.
struct HeaderClicks : PelorinMainTransactionLinkProtocol {
  int user = 0;
  int link = 0;
  void gotUserClick(PelorinMainTransactionLinkView*) override { ++user; }
  void gotLinkClick(PelorinMainTransactionLinkView*) override { ++link; }
};

struct BarEvents : PelorinUsageBarProtocol {
  int entered = 0, exited = 0, clicked = 0;
  void mouseEnteredUsageBar(PelorinUsageBar*) override { ++entered; }
  void mouseExitedUsageBar(PelorinUsageBar*) override { ++exited; }
  void clickedUsageBar(PelorinUsageBar*) override { ++clicked; }
};

struct CounterCase {
  uint64_t count;
  bool visible;
  const char* text;
};

class CounterTexts : public ::testing::TestWithParam<CounterCase> {};

// A child widget is visible only while its parent is, so the parent is shown before the count is
// set. Otherwise isVisible() would be false for every case.
TEST_P(CounterTexts, showTheCountOrPlusAndHideAtZero) {
  QWidget parent;
  PelorinMainCounterView counter(&parent);
  parent.show();
  counter.setCount(GetParam().count);
  EXPECT_EQ(counter.isVisible(), GetParam().visible);
  EXPECT_EQ(counter.text(), QString::fromLatin1(GetParam().text));
}

// 9 is the last count written as a digit, and 10 already turns into a plus. The text for 0 is
// empty because no earlier count was set on that counter.
INSTANTIATE_TEST_SUITE_P(Counts, CounterTexts,
                         ::testing::Values(CounterCase{0, false, ""}, CounterCase{3, true, "3"},
                                           CounterCase{9, true, "9"}, CounterCase{10, true, "+"}));

// Zero changes the visibility alone: after 4 and then 0 the counter is hidden, while count() and
// text() still answer with 4.
TEST(PelorinMainCounterView, zeroHidesButKeepsTheLastCount) {
  QWidget parent;
  PelorinMainCounterView counter(&parent);
  parent.show();
  counter.setCount(4);
  counter.setCount(0);
  EXPECT_FALSE(counter.isVisible());
  EXPECT_EQ(counter.count(), 4u);
  EXPECT_EQ(counter.text(), QStringLiteral("4"));
}

TEST(PelorinMainCounterView, anEightSitsOnePointLeftOfWhereASevenWouldAndTextIsCentredLow) {
  const QSizeF view(18, 18), text(7, 12);
  // Centring a 7 × 12 text in an 18 × 18 view gives x = 5.5, taken as 5, and y = 3. The expected
  // points then add 2 to y for each count, and 1 to x for 7 and 12 but not for 8.
  EXPECT_EQ(PelorinMainCounterView::textOrigin(view, text, 7), QPointF(5 + 1, 3 + 2));
  EXPECT_EQ(PelorinMainCounterView::textOrigin(view, text, 8), QPointF(5, 3 + 2));
  EXPECT_EQ(PelorinMainCounterView::textOrigin(view, text, 12), QPointF(5 + 1, 3 + 2));
}

TEST(PelorinMainCounterView, fillsItsOvalTealWhenHighlightedElseGrey) {
  PelorinMainCounterView counter;
  counter.resize(18, 18);
  counter.setHighlighted(true);
  counter.setCount(8);
  // The point (9, 1) lies in the middle just under the top edge of the oval, so it meets the fill
  // and not the digit further down.
  EXPECT_TRUE(panel_test::near(panel_test::pixel(panel_test::render(counter), 9, 1), kTeal));
  // Outside the oval, in the corner, nothing is drawn.
  EXPECT_EQ(panel_test::pixel(panel_test::render(counter), 0, 0), QColor(255, 0, 255));
  counter.setHighlighted(false);
  EXPECT_TRUE(panel_test::near(panel_test::pixel(panel_test::render(counter, 2.0), 9, 1), kGrey));
}

// A move of the pointer over the header, delivered at once.
void moveTo(QWidget& widget, QPoint at) {
  // No button is held, so this is a hover and not a drag. The global position is worked out from
  // the local one so that the two agree.
  QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &move);
}

// A header of 320 × 40 points that starts on the people tab, with its middle at x = 160. The clock
// scope and the click counter are declared before the header, so they exist when it is built and
// outlive it when members are destroyed in reverse order.
class TabHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    header.resize(320, 40);
    header.setDelegate(&clicks);
    header.setupViewForPeopleView(true);
    header.show();
  }
  panel_test::ClockScope time;
  HeaderClicks clicks;
  PelorinMainTransactionLinkView header;
};

// In a width of 320 the left half is x = 0 to 159 and the right half 160 to 319, so the two
// presses lie on either side of the boundary, one point apart.
TEST_F(TabHeader, pressLeftOfTheMiddleIsPeopleAndTheMiddleItselfIsLinks) {
  QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(159, 10));
  EXPECT_EQ(clicks.user, 1);
  QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(160, 10));
  EXPECT_EQ(clicks.link, 1);
  EXPECT_FALSE(header.hover());
}

// The people tab is current, so x = 250 is over the other tab and sets the hover, while x = 20 is
// over the current tab and clears it.
TEST_F(TabHeader, hoverMarksTheOtherTabAndLeavingRestoresTheModeForms) {
  moveTo(header, QPoint(250, 10));
  EXPECT_TRUE(header.hover());
  EXPECT_EQ(header.linkTitleForm(), Form::Hover);
  EXPECT_EQ(header.transactionTitleForm(), Form::Current);
  moveTo(header, QPoint(20, 10));
  EXPECT_FALSE(header.hover());
  EXPECT_EQ(header.linkTitleForm(), Form::Normal);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&header, &leave);
  EXPECT_EQ(header.transactionTitleForm(), Form::Current);
  EXPECT_EQ(header.linkTitleForm(), Form::Normal);
}

TEST_F(TabHeader, theBottomLineIsTealUnderTheCurrentTabAndSlidesOnTheClock) {
  // The two-point line lies at the bottom: rows 38 and 39 of a 40-point header.
  QImage image = panel_test::render(header);
  // x = 80 and x = 240 are the middles of the left and right halves, far from the place where the
  // teal and grey parts of the line meet.
  EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 80, 39), kTeal));
  EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 80, 38), kTeal));
  EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 240, 39), QColor(230, 230, 230)));
  EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 80, 36), Qt::white));
  // Rounded top corners: the very corner is not painted.
  EXPECT_EQ(panel_test::pixel(image, 0, 0), QColor(255, 0, 255));

  header.setMode(1);
  // The title forms and the counters' highlight change at once with the mode. Only the line takes
  // time to follow.
  EXPECT_EQ(header.linkTitleForm(), Form::Current);
  EXPECT_TRUE(header.link_counter()->highlighted());
  EXPECT_FALSE(header.transaction_counter()->highlighted());
  panel_test::advance(*time.clock, std::chrono::milliseconds(100));
  // 100 ms gives about half the way, so the slide takes about 200 ms. At 250 ms in all it is past
  // its end, and the value must stay at exactly 1. The next picture is taken only then, with the
  // line at rest.
  EXPECT_NEAR(header.animate_mode(), 0.5, 0.05);
  panel_test::advance(*time.clock, std::chrono::milliseconds(150));
  EXPECT_DOUBLE_EQ(header.animate_mode(), 1.0);
  image = panel_test::render(header);
  EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 240, 39), kTeal));
  EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 80, 39), QColor(230, 230, 230)));

  // Hover darkens the grey half.
  moveTo(header, QPoint(20, 10));
  // The link tab is current now, so x = 20 is over the other tab and sets the hover that the same
  // point cleared while the people tab was current.
  EXPECT_TRUE(header.hover());
  image = panel_test::render(header, 2.0);
  EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 80, 39), QColor(213, 213, 213)));
  // y = 38.5 has a pixel row of its own only in a picture at ratio 2, and it still belongs to the
  // line, which begins at 38.
  EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 240, 38.5), kTeal));
}

TEST(PelorinUsageBar, fillIsRoundedDownAndStaysInsideTheTrackForAnyValue) {
  // Half of 101 is 50.5, which must come out as 50.
  EXPECT_DOUBLE_EQ(PelorinUsageBar::fillWidth(0.5, 101), 50);
  EXPECT_DOUBLE_EQ(PelorinUsageBar::fillWidth(1.0, 101), 101);
  // A quota of 0 gives NaN or infinity, usage beyond the quota more than 1.
  EXPECT_DOUBLE_EQ(PelorinUsageBar::fillWidth(std::numeric_limits<double>::quiet_NaN(), 101), 0);
  // NaN compares false with everything, so limiting a value between two bounds does not settle it.
  // It must give an empty bar, while infinity gives a full one.
  EXPECT_DOUBLE_EQ(PelorinUsageBar::fillWidth(std::numeric_limits<double>::infinity(), 101), 101);
  EXPECT_DOUBLE_EQ(PelorinUsageBar::fillWidth(2.5, 101), 101);
  EXPECT_DOUBLE_EQ(PelorinUsageBar::fillWidth(-0.5, 101), 0);
}

TEST(PelorinUsageBar, drawsAWhiteFillOverTheTrackAtTheConvertedPlace) {
  for (double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    PelorinUsageBar bar;
    bar.resize(200, 10);
    bar.setDoubleValue(0.5);
    const QColor background(40, 40, 40);
    const QImage image = panel_test::render(bar, ratio, background);
    // Track from y = 2 to 8 (inset floor((10 - 6) / 2)); the shadow one point lower at y = 8.
    EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 50, 5), Qt::white));
    // x = 98 is just short of the middle of the 200-point bar, where the fill for 0.5 ends.
    EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 98, 5), Qt::white));
    // The translucent track right of the fill: white at 0.6 over the background.
    const QColor track = panel_test::pixel(image, 150, 5);
    // 169 comes from 0.6 × 255 + 0.4 × 40. The tolerance of 10 leaves room for rounding in the
    // blending.
    EXPECT_TRUE(panel_test::near(track, QColor(169, 169, 169), 10)) << track.name().toStdString();
    EXPECT_TRUE(panel_test::near(panel_test::pixel(image, 150, 8), QColor(28, 28, 28), 10));
    // y = 0.5 is above the track, so the background must be untouched there.
    EXPECT_EQ(panel_test::pixel(image, 50, 0.5), background);
  }
}

TEST(PelorinUsageBar, aSingleClickOpensAndADoubleClickAddsNothing) {
  BarEvents events;
  PelorinUsageBar bar;
  bar.resize(200, 10);
  bar.setDelegate(&events);
  bar.show();
  QTest::mouseClick(&bar, Qt::LeftButton);
  EXPECT_EQ(events.clicked, 1);
  QTest::mouseDClick(&bar, Qt::LeftButton);
  EXPECT_EQ(events.clicked, 1);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(&bar, &enter);
  EXPECT_EQ(events.entered, 1);
  bar.hide();
  // The event is sent straight to the hidden bar, so the bar itself has to ignore it. The count
  // stays at 1.
  QCoreApplication::sendEvent(&bar, &enter);
  EXPECT_EQ(events.entered, 1);
}

}  // namespace
