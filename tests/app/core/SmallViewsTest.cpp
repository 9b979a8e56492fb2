/*
 * Drives small widgets and a notification-fed store of feature flags directly, and checks what
 * they report, where they sit and what they paint. Painting is checked by rendering a widget into
 * a transparent image and reading single pixels, and hovering by sending enter and leave events
 * instead of moving a pointer. Fades, slides and timeouts are stepped on an animation clock that
 * is created before the widget it drives. The tooltip tests share one window with an anchor view
 * and compare places in global coordinates, so posted events have to run after the window moves
 * and before a place is read.
 */
#include "AnimationClock.h"

#include "PelorinApp/PAAlert.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PATwoTabSwitch.h"
#include "PelorinApp/PelorinFeatureManager.h"
#include "PelorinApp/PelorinLineView.h"
#include "PelorinApp/PelorinSizedTextField.h"
#include "PelorinApp/PelorinTooltipViewController.h"

#include "platform/NotificationCenter.h"

#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinNotifications.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QEnterEvent>
#include <QMessageBox>
#include <QScreen>

namespace {

using namespace std::chrono_literals;

QImage solid(QColor colour) {
  QImage image(10, 10, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// Only the widget's own painting and its children are drawn, without the window background, over a
// transparent fill. A pixel with alpha 0 therefore means that nothing was painted there.
QImage grab(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// sendEvent() delivers before it returns, so the hovered look can be checked right after the call
// without turning the loop.
void enter(QWidget& widget) {
  QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(&widget, &event);
}

// A look takes its title when it first shows: the normal one takes "Open" at show(), the hover one
// "Administer" at the first enter. "Later" is set after both have shown and so reaches neither.
TEST(HoverButton, eachLookKeepsTheTitleItWasFirstShownWith) {
  PAHoverButton button;
  button.setText("Open");
  button.resize(80, 20);
  button.show();
  EXPECT_EQ(button.normal_attr_str(), QString("Open"));
  EXPECT_FALSE(button.hover_attr_str().has_value());

  button.setText("Administer");
  enter(button);
  EXPECT_TRUE(button.hovered());
  EXPECT_EQ(button.hover_attr_str(), QString("Administer"));
  button.setText("Later");
  leave(button);
  enter(button);
  EXPECT_EQ(button.hover_attr_str(), QString("Administer"));
  EXPECT_EQ(button.normal_attr_str(), QString("Open"));
}

TEST(HoverButton, paintsTheImageOfItsLookAndFades) {
  PAHoverButton button;
  button.setNormal_image(solid(Qt::red));
  button.setHover_image(solid(Qt::blue));
  button.resize(10, 10);
  button.show();
  EXPECT_EQ(grab(button).pixelColor(5, 5), QColor(Qt::red));
  enter(button);
  EXPECT_EQ(grab(button).pixelColor(5, 5), QColor(Qt::blue));
  leave(button);
  // With the pointer gone the normal red image would show. At alpha 0 it leaves the transparent
  // fill of grab() untouched.
  button.setAlpha(0.0);
  QColor const faded = grab(button).pixelColor(5, 5);
  EXPECT_EQ(faded.alpha(), 0) << faded.name(QColor::HexArgb).toStdString();
}

TEST(HoverButton, cursorAndDefaultTitleStyles) {
  PAHoverButton button;
  EXPECT_TRUE(button.hand_cursor());
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  button.setHand_cursor(false);
  EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(button.normal_attrs().colour, QColor(103, 181, 214));
  EXPECT_EQ(button.hover_attrs().colour, QColor(11, 117, 162));
  EXPECT_EQ(button.normal_attrs().font->pixelSize(), 11);
}

TEST(SizedTextField, wrappingTextIsAsTallAsItNeedsAtItsWidth) {
  PelorinSizedTextField field;
  field.setWordWrap(true);
  // The height of 10 must not limit the hint: it keeps the width of 100 and takes the height the
  // wrapped text needs there, more than two lines for these twelve words.
  field.resize(100, 10);
  field.setText("one two three four five six seven eight nine ten eleven twelve");
  QSize const hint = field.sizeHint();
  EXPECT_EQ(hint.width(), 100);
  EXPECT_GT(hint.height(), 2 * field.fontMetrics().height());
  EXPECT_EQ(hint.height(), field.heightForWidth(100));
}

// Qt would otherwise be free to read such a string as rich text. As plain text the tags appear as
// characters, and text() returns them unchanged.
TEST(SizedTextField, showsMarkupAsPlainText) {
  PelorinSizedTextField field("<img src=\"/etc/passwd\"><b>Ann</b>");
  EXPECT_EQ(field.textFormat(), Qt::PlainText);
  EXPECT_EQ(field.text(), "<img src=\"/etc/passwd\"><b>Ann</b>");
}

TEST(LineView, fillsItselfWithLightGrey) {
  PelorinLineView line;
  line.resize(50, 1);
  EXPECT_EQ(grab(line).pixelColor(25, 0), QColor(224, 224, 224));
}

// A window with a 40 by 20 anchor view inside it. It is shown, activated and given its posted
// events first, so that global positions and the active window have settled before a bubble is
// placed.
class TooltipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.setGeometry(100, 100, 300, 200);
    anchor = new QWidget(&window);
    anchor->setGeometry(50, 60, 40, 20);
    window.show();
    window.activateWindow();
    test_wait::runPostedEvents();
  }

  // Declared before the tooltip, so it is in place when the tooltip is built and is destroyed
  // after it.
  pa_test::AnimationClock clock;
  QWidget window;
  QWidget* anchor = nullptr;
  PelorinTooltipViewController tooltip;
};

// Either a missing view or an empty message is enough to make the call do nothing. The popover
// widget exists all the same and can be asked whether it is visible.
TEST_F(TooltipTest, nothingShowsWithoutAViewOrAMessage) {
  tooltip.showPopoverForView(nullptr, 2, "Hello", true, 0);
  tooltip.showPopoverForView(anchor, 2, "", true, 0);
  EXPECT_FALSE(tooltip.showing());
  EXPECT_FALSE(tooltip.popover()->isVisible());
}

TEST_F(TooltipTest, arrowEdgesPlaceTheBubbleBesideTheView) {
  QRect const view(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  struct Case {
    int direction;
    const char* where;
  };
  for (const Case& c : {Case{0, "left"}, Case{1, "above"}, Case{2, "right"}, Case{3, "below"}}) {
    tooltip.showPopoverForView(anchor, c.direction, "Usage: 3 of 5", true, 0);
    // QRect edges are inclusive, so rectangles that touch differ by one. A 40 wide view starting
    // at x 150 ends at 189: a bubble on its left ends at 149, one on its right starts at 190.
    QRect const bubble = tooltip.popover()->frameGeometry();
    switch (c.direction) {
      case 0:
        EXPECT_EQ(bubble.right(), view.left() - 1) << c.where;
        break;
      case 1:
        EXPECT_EQ(bubble.bottom(), view.top() - 1) << c.where;
        break;
      case 2:
        EXPECT_EQ(bubble.left(), view.right() + 1) << c.where;
        break;
      default:
        EXPECT_EQ(bubble.top(), view.bottom() + 1) << c.where;
    }
    tooltip.close();
  }
}

// The last argument is the time to stay in seconds. With 0 the bubble stands until close(), here
// past a minute; with 5 it still shows after 4.9 s and is gone by 5.1 s.
TEST_F(TooltipTest, staysUntilClosedOrForItsTime) {
  tooltip.showPopoverForView(anchor, 2, "Copied!", true, 0);
  clock.advance(60s);
  EXPECT_TRUE(tooltip.showing());
  tooltip.close();
  EXPECT_FALSE(tooltip.showing());

  tooltip.showPopoverForView(anchor, 2, "Copied!", true, 5);
  clock.advance(4900ms);
  EXPECT_TRUE(tooltip.showing());
  clock.advance(200ms);
  EXPECT_FALSE(tooltip.showing());
  EXPECT_FALSE(tooltip.popover()->isVisible());
}

TEST_F(TooltipTest, fadesInAndOutAndLeavesTheFocusWithTheViewsWindow) {
  tooltip.showPopoverForView(anchor, 3, "<b>Ann</b> is offline", false, 0);
  EXPECT_EQ(tooltip.message()->text(), "<b>Ann</b> is offline");
  EXPECT_EQ(tooltip.message()->textFormat(), Qt::PlainText);
  // Passing false above asks for the fade: at 100 ms the opacity is between its ends, and by 300
  // ms it has reached 1.
  clock.advance(100ms);
  EXPECT_GT(tooltip.popover()->windowOpacity(), 0.0);
  EXPECT_LT(tooltip.popover()->windowOpacity(), 1.0);
  clock.advance(200ms);
  EXPECT_EQ(tooltip.popover()->windowOpacity(), 1.0);
  EXPECT_TRUE(window.isActiveWindow());
  EXPECT_EQ(tooltip.focus_window(), &window);

  tooltip.close();
  // showing() turns false as soon as close() is called, while the fade out still has to run. The
  // widget's own visibility is therefore checked only after 300 ms.
  EXPECT_FALSE(tooltip.showing());
  clock.advance(300ms);
  EXPECT_FALSE(tooltip.popover()->isVisible());
}

TEST_F(TooltipTest, theBubbleIsDarkWithItsArrowTowardsTheView) {
  tooltip.showPopoverForView(anchor, 2, "Hi", true, 0);
  QWidget* bubble = tooltip.popover();
  QImage const image = grab(*bubble);
  // Arrow on the left edge: its tip at the middle of the left side, the bubble beyond it.
  QColor const body = image.pixelColor(bubble->width() - 3, 2);
  // The body is black at 80 percent, sampled near the top right, away from the arrow. The
  // tolerance leaves room for rounding to 8-bit alpha.
  EXPECT_NEAR(body.alphaF(), 0.8, 0.01);
  EXPECT_EQ(body.red(), 0);
  // Column 2 lies in the strip the arrow sticks out into: at mid-height the arrow covers it, at
  // the top nothing does.
  EXPECT_GT(image.pixelColor(2, bubble->height() / 2).alpha(), 0);
  EXPECT_EQ(image.pixelColor(2, 0).alpha(), 0);
}

// The delete confirmation of a link row near the screen's right edge, asked right of its button:
// there is no room there, so it shows left of the button, its arrow on its right edge pointing at
// the button's middle, and wholly on the screen.
TEST_F(TooltipTest, aBubbleWithNoRoomOnItsSideGoesToTheOtherSideOfTheViewOnTheScreen) {
  QRect const screen = window.screen()->availableGeometry();
  // right() is the last column inside the screen, hence the + 1 that puts the window flush with
  // the edge. For a screen ending at 1919 and a window 300 wide, x is 1620.
  window.move(screen.right() + 1 - window.width(), screen.top() + 100);
  // At x 270 in the 300 wide window the 40 wide anchor reaches 10 past the window's right edge,
  // which is also the screen's, so no bubble fits on its right.
  anchor->move(window.width() - 30, 60);
  test_wait::runPostedEvents();
  QRect const view(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  // The constant names the bubble's edge that carries the arrow, so an arrow on the left asks for
  // a bubble on the right of the view.
  tooltip.showPopoverForView(anchor, PelorinTooltipViewController::kArrowLeft, "Click again to delete", true,
                             0);
  QWidget* bubble = tooltip.popover();
  EXPECT_TRUE(screen.contains(bubble->frameGeometry()))
      << "the bubble passes the screen's edge at x " << bubble->frameGeometry().right();
  EXPECT_EQ(bubble->frameGeometry().right(), view.left() - 1);
  QImage const image = grab(*bubble);
  // The view's middle counted from the bubble's top. The arrow has to point there, which need not
  // be the bubble's own middle.
  int const middle = view.center().y() - bubble->y();
  EXPECT_GT(image.pixelColor(bubble->width() - 2, middle).alpha(), 0) << "no arrow at the button's middle";
  EXPECT_EQ(image.pixelColor(bubble->width() - 1, 0).alpha(), 0);
  EXPECT_GT(image.pixelColor(1, middle).alpha(), 0) << "the bubble's body is not on its left";

  // Under the screen's top edge, a bubble asked above the view goes below it.
  window.move(screen.left() + 200, screen.top());
  // The view now starts at the top of a window that sits at the top of the screen. The bubble
  // pointer stays good: the second call places the same popover widget again.
  anchor->move(50, 0);
  test_wait::runPostedEvents();
  QRect const top_view(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  tooltip.showPopoverForView(anchor, PelorinTooltipViewController::kArrowBottom, "Usage: 3 of 5", true, 0);
  EXPECT_TRUE(screen.contains(bubble->frameGeometry()));
  EXPECT_EQ(bubble->frameGeometry().top(), top_view.bottom() + 1);
}

// A switch of either style, its tab changes called directly.
class TestSwitch : public PATwoTabSwitch {
 public:
  // The curve is the third value of the style, after the two titles, and is the one thing in which
  // the switches of these tests differ.
  explicit TestSwitch(QEasingCurve curve) : PATwoTabSwitch({"LEFT", "RIGHT", curve}, nullptr) {
    resize(320, 40);
  }
  using PATwoTabSwitch::showTab;
  using PATwoTabSwitch::slideToTab;

 protected:
  // A press does nothing here, so the tab changes only through the showTab() and slideToTab()
  // calls of the tests.
  void tabPressed(int) override {}
};

struct SlideCase {
  const char* name;
  QEasingCurve::Type curve;
  // The expected animate_mode() 50 ms into the slide, a quarter of its 200 ms. The linear curve
  // gives 0.25; InOutCubic is 4t³ in its first half, so 4 × 0.25³ = 0.0625.
  double at_a_quarter;
};

class TwoTabSwitchSlide : public ::testing::TestWithParam<SlideCase> {
 protected:
  pa_test::AnimationClock clock;
};

TEST_P(TwoTabSwitchSlide, followsItsStylesCurveToTheOtherTab) {
  TestSwitch view{QEasingCurve(GetParam().curve)};
  view.showTab(0);
  view.slideToTab(1);
  // The title of the tab slid to takes its current form as the slide starts, before the clock has
  // moved.
  EXPECT_EQ(view.rightForm(), PATwoTabSwitch::TitleForm::Current);
  clock.advance(50ms);
  EXPECT_NEAR(view.animate_mode(), GetParam().at_a_quarter, 0.03);
  // This makes 250 ms in all, past the end of the slide, where the value must be exactly 1 and not
  // merely close to it.
  clock.advance(200ms);
  EXPECT_DOUBLE_EQ(view.animate_mode(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Curves, TwoTabSwitchSlide,
                         ::testing::Values(SlideCase{"even", QEasingCurve::Linear, 0.25},
                                           SlideCase{"easedInAndOut", QEasingCurve::InOutCubic, 0.0625}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TwoTabSwitch, showingATabDuringASlideEndsTheSlideThere) {
  pa_test::AnimationClock clock;
  TestSwitch view{QEasingCurve(QEasingCurve::Linear)};
  view.showTab(0);
  view.slideToTab(1);
  clock.advance(50ms);
  // Comes a quarter of the way into the slide. The 300 ms afterwards would carry a slide still
  // running to 1.0, so a value of 0.0 shows that it was stopped and not just overwritten once.
  view.showTab(0);
  clock.advance(300ms);
  EXPECT_DOUBLE_EQ(view.animate_mode(), 0.0);
  EXPECT_EQ(view.leftForm(), PATwoTabSwitch::TitleForm::Current);
  EXPECT_EQ(view.rightForm(), PATwoTabSwitch::TitleForm::Normal);
}

// A short alert, shown as the program shows them: wide enough for its whole title beside the
// title bar's icon and buttons, also when its texts change before it is shown again.
TEST(AlertTitle, aShortAlertIsWideEnoughForItsTitleInTheTitleBar) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Unable to accept"),
                  QStringLiteral("Unable to accept"), QMessageBox::NoButton);
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  // Called once, before the informative text is set, so the width has to be worked out for texts
  // that change later and for each showing.
  pa_prepareAlert(&box);
  box.setInformativeText(QStringLiteral("Please check you have sufficient free space"));
  QFont bold = box.font();
  bold.setBold(true);
  const int title = QFontMetrics(bold).horizontalAdvance(box.windowTitle());
  // The second round shows the box with the shorter text "Unable" set while it was hidden. The
  // window title is unchanged, so the same width is still needed.
  for (int showing = 0; showing < 2; ++showing) {
    SCOPED_TRACE(showing);
    box.show();
    EXPECT_GE(box.width(), title + 120);
    box.hide();
    box.setText(QStringLiteral("Unable"));
  }
}

TEST(FeatureManager, flagsFollowConnectionsAndSurviveDisconnections) {
  PelorinFeatureManager::Features served{{"links", "1"}};
  // The function reads served by reference, so assigning to served below changes what the next
  // fetch returns, not what the manager already holds.
  PelorinFeatureManager manager([&] { return std::optional(served); });
  EXPECT_FALSE(manager.features().has_value());
  EXPECT_TRUE(manager.valueForFeature("links").isNull());

  auto post = [](bool connected) {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE),
        std::const_pointer_cast<PelorinConnectionStatus>(
            PelorinConnectionStatus::connectionStatus(connected, false, {})));
  };
  // Flags are fetched on a connected report only. The first disconnection leaves them absent, and
  // the later one keeps "1" although "0" is already being served; the next connection brings "0"
  // in.
  post(false);
  EXPECT_FALSE(manager.features().has_value());
  post(true);
  EXPECT_EQ(manager.valueForFeature("links"), "1");
  served = {{"links", "0"}};
  post(false);
  EXPECT_EQ(manager.valueForFeature("links"), "1");
  post(true);
  EXPECT_EQ(manager.valueForFeature("links"), "0");
}

}  // namespace
