/*
 * Tests PAWindowController, which fades a window in and out around one page at a time and is
 * closed, opening, open or closing. The pages, the owner and the metrics sink all write into one
 * journal, so a test checks not just which hooks ran but also their order across objects. Fades
 * move only with the fixture's clock, and take() empties the journal between steps, so each
 * comparison covers the latest step alone.
 */
#include "AnimationClock.h"

#include "PelorinApp/PAPanelViews.h"
#include "PelorinApp/PAViewController.h"
#include "PelorinApp/PAWindowController.h"
#include "PelorinApp/PelorinMetricsManager.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A page that records its hooks into a shared journal.
struct JournalPage : PAViewController {
  JournalPage(std::string name, std::vector<std::string>& journal, PAPageKind kind = PAPageKind::Other)
      : name(std::move(name)), journal(journal), kind(kind) {
    auto* main = new PAMainView;
    // The position checks rest on this width: centred under an anchor at x = 500, the window's
    // left edge is at 500 - 320 / 2 = 340.
    main->resize(320, 200);
    setMain_view(main);
  }
  bool closeOnFocusLost() override {
    // The question is recorded whatever the answer, so a test can tell a refused close from a
    // question that was never put.
    journal.push_back(name + ".closeOnFocusLost");
    return close_on_focus_lost;
  }
  void viewActive() override { journal.push_back(name + ".viewActive"); }
  void aboutToChangeView() override { journal.push_back(name + ".aboutToChangeView"); }
  PAPageKind pageKind() const override { return kind; }

  std::string name;
  std::vector<std::string>& journal;
  PAPageKind kind;
  bool close_on_focus_lost = true;
};

struct RecordingOwner : PAWindowControllerProtocol {
  explicit RecordingOwner(std::vector<std::string>& journal) : journal(journal) {}
  void windowControllerWantsCloseWindow(PAWindowController*) override {
    // Records the wish without closing anything, so the window stays open and the test can go on
    // with the same page.
    journal.push_back("owner.wantsClose");
  }
  void windowController(PAWindowController*, PAViewController* current) override {
    // A null page makes the cast give null and is written as "nil"; a page of another class would
    // be written the same way.
    auto* page = dynamic_cast<JournalPage*>(current);
    journal.push_back("owner.current=" + (page ? page->name : std::string("nil")));
  }
  std::vector<std::string>& journal;
};

class WindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is static and captures this fixture, so TearDown has to replace it before the
    // fixture is destroyed.
    PelorinMetricsManager::setSink([this](const QString& event, const QString& method, const QVariantMap&) {
      journal.push_back(("metric " + event + "/" + method).toStdString());
    });
  }
  void TearDown() override { PelorinMetricsManager::setSink({}); }

  void advance(std::chrono::milliseconds by) { clock.advance(by); }
  // Opens the page and lets the fade finish. The first test finds the window fully open after 120
  // ms, so 200 ms leaves room.
  void open(PAViewController* page) {
    controller.openWithViewController(page, PAPanelAnchor(QPointF(500, 40)));
    advance(200ms);
  }
  std::vector<std::string> take() { return std::exchange(journal, {}); }

  // Where each state is: (window_is_open, animating).
  std::pair<bool, bool> state() const { return {controller.windowIsOpen(), controller.animating()}; }

  pa_test::AnimationClock clock;
  // Declared ahead of the owner and the pages, which hold references to it and are therefore
  // destroyed before it.
  std::vector<std::string> journal;
  RecordingOwner owner{journal};
  PAWindowController controller{&owner};
  // The pages come after the controller, so they are destroyed first, even one that is still
  // shown. The controller has to cope with that, as aPageDeletedWhileShownLeavesThePanelEmpty
  // checks.
  JournalPage first{"first", journal};
  JournalPage second{"second", journal};
};

using State = std::pair<bool, bool>;
// windowIsOpen() already answers true while fading in and already false while fading out, so
// together with animating() it tells all four states apart.
const State kClosed{false, false}, kOpening{true, true}, kOpen{true, false}, kClosing{false, true};

TEST_F(WindowControllerTest, openFadesInThenTellsTheOwnerThenThePage) {
  controller.openWithViewController(&first, PAPanelAnchor(QPointF(500, 40)));
  EXPECT_EQ(state(), kOpening);
  EXPECT_EQ(controller.current_controller(), &first);
  EXPECT_TRUE(controller.window()->isVisible());
  advance(50ms);
  EXPECT_GT(controller.window()->windowOpacity(), 0.0);
  EXPECT_LT(controller.window()->windowOpacity(), 1.0);
  // Halfway through the fade neither the owner nor the page has been told; both hear of it once
  // the window is fully open.
  EXPECT_TRUE(journal.empty());
  advance(70ms);
  EXPECT_EQ(state(), kOpen);
  EXPECT_EQ(controller.window()->windowOpacity(), 1.0);
  EXPECT_EQ(take(), (std::vector<std::string>{"owner.current=first", "first.viewActive"}));
  // The window hangs from the anchor, centred, with the page's size.
  EXPECT_EQ(controller.window()->frameGeometry().topLeft(), QPoint(340, 40));
  EXPECT_EQ(controller.window()->size(), first.size());
}

// Every request in every state: what happens, and the state after it.
TEST_F(WindowControllerTest, requestsThatDoNotFitTheStateAreDropped) {
  // Opening: open, change and close are dropped.
  controller.openWithViewController(&first, PAPanelAnchor(QPointF(500, 40)));
  controller.openWithViewController(&second, PAPanelAnchor(QPointF(10, 10)));
  controller.changeToViewController(&second);
  controller.closeWindowWithAnimation(true);
  EXPECT_EQ(state(), kOpening);
  EXPECT_EQ(controller.current_controller(), &first);
  advance(200ms);
  EXPECT_EQ(take(), (std::vector<std::string>{"owner.current=first", "first.viewActive"}));

  // Open: a second open and a null change are dropped; a change is immediate.
  controller.openWithViewController(&second, PAPanelAnchor(QPointF(10, 10)));
  controller.changeToViewController(nullptr);
  EXPECT_EQ(state(), kOpen);
  EXPECT_TRUE(journal.empty());
  controller.changeToViewController(&second);
  EXPECT_EQ(state(), kOpen);
  // The leaving page hears first, then the owner, then the new page, all within the call: the
  // clock was not advanced.
  EXPECT_EQ(take(), (std::vector<std::string>{"first.aboutToChangeView", "owner.current=second",
                                              "second.viewActive"}));
  EXPECT_EQ(controller.window()->contentView()->page(), &second);
  // The replaced page is released and not deleted. `first` is a member of the fixture and is
  // opened again further down.
  EXPECT_EQ(first.parentWidget(), nullptr);

  // Closing: open, change and close are dropped until the fade ends.
  controller.closeWindowWithAnimation(true);
  EXPECT_EQ(state(), kClosing);
  // The page is told when the fade starts, the owner only when it has ended.
  EXPECT_EQ(take(), (std::vector<std::string>{"second.aboutToChangeView"}));
  controller.openWithViewController(&first, PAPanelAnchor(QPointF(500, 40)));
  controller.changeToViewController(&first);
  controller.closeWindowWithAnimation(true);
  EXPECT_EQ(state(), kClosing);
  advance(200ms);
  EXPECT_EQ(state(), kClosed);
  EXPECT_EQ(take(), (std::vector<std::string>{"owner.current=nil"}));
  EXPECT_EQ(controller.current_controller(), nullptr);
  EXPECT_EQ(controller.window()->contentView()->page(), nullptr);
  EXPECT_FALSE(controller.window()->isVisible());

  // Closed: change and close are dropped, a null open too; the window is reused.
  controller.changeToViewController(&first);
  controller.closeWindowWithAnimation(true);
  controller.openWithViewController(nullptr, PAPanelAnchor(QPointF(1, 1)));
  EXPECT_EQ(state(), kClosed);
  EXPECT_TRUE(journal.empty());
  open(&first);
  EXPECT_EQ(state(), kOpen);
  EXPECT_EQ(take(), (std::vector<std::string>{"owner.current=first", "first.viewActive"}));
}

TEST_F(WindowControllerTest, closingAtOnceOnlyHidesTheWindow) {
  open(&first);
  take();
  // Without the animation neither the page nor the owner hears of it, and the page stays current.
  // A caller that needs the closing hooks has to use the animated close.
  controller.closeWindowWithAnimation(false);
  EXPECT_FALSE(controller.window()->isVisible());
  EXPECT_EQ(state(), kOpen);
  EXPECT_EQ(controller.current_controller(), &first);
  EXPECT_TRUE(journal.empty());
}

// Without a tray: the window opens where the user left it (its frame's top left, as a window
// manager places it), and tells its owner, which keeps the place for the next run.
TEST_F(WindowControllerTest, theFramedWindowOpensAgainWhereItWasLeftAndInTheNextRun) {
  int changes = 0;
  QObject::connect(&controller, &PAWindowController::framedPositionChanged, [&] { ++changes; });
  controller.setFramed(true);
  open(&first);
  const QPoint left(130, 90);
  controller.window()->move(left);  // the user moves it
  // The place is checked after the close: the window's new position has been kept by then and the
  // signal has come once.
  controller.closeWindow();
  advance(200ms);
  ASSERT_EQ(controller.framedPosition(), std::optional<QPoint>(left));
  EXPECT_EQ(changes, 1);
  open(&first);
  EXPECT_EQ(controller.window()->frameGeometry().topLeft(), left);
  controller.closeWindow();
  advance(200ms);
  EXPECT_EQ(changes, 1) << "closed where it was: nothing new to keep";

  // The next run, told where it was.
  PAWindowController later(&owner);
  later.setFramed(true);
  // Passed on before opening, as the owner would do with the place it kept from the last run.
  later.setFramedPosition(controller.framedPosition());
  // The anchor names no point here, so the kept place alone decides where the framed window
  // appears.
  later.openWithViewController(&second, PAPanelAnchor());
  advance(200ms);
  EXPECT_EQ(later.window()->frameGeometry().topLeft(), left);
  later.closeWindowWithAnimation(false);
}

TEST_F(WindowControllerTest, escapeAsksToCloseWithTheComposersMetricOnly) {
  // Its kind is what makes the difference: Escape on `first`, of kind Other, leaves only the
  // owner's entry, while on this page the metric comes before it.
  JournalPage composer{"composer", journal, PAPageKind::Send};
  open(&first);
  take();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(controller.window(), &escape);
  EXPECT_EQ(take(), (std::vector<std::string>{"owner.wantsClose"}));

  controller.changeToViewController(&composer);
  take();
  QApplication::sendEvent(controller.window(), &escape);
  EXPECT_EQ(take(), (std::vector<std::string>{"metric cancel/send view", "owner.wantsClose"}));
}

TEST_F(WindowControllerTest, focusLossClosesOnlyWhenThePageAllowsAndNoFadeRuns) {
  open(&first);
  take();
  // Called directly, so the rule is tested without a real change of focus;
  // anotherWindowTakingTheFocusReportsFocusLoss covers the way there.
  controller.windowDidResignKey();
  EXPECT_EQ(take(), (std::vector<std::string>{"first.closeOnFocusLost", "owner.wantsClose"}));

  first.close_on_focus_lost = false;
  controller.windowDidResignKey();
  EXPECT_EQ(take(), (std::vector<std::string>{"first.closeOnFocusLost"}));

  // During the close fade the page is asked, the owner never.
  first.close_on_focus_lost = true;
  controller.closeWindow();
  take();
  controller.windowDidResignKey();
  EXPECT_EQ(take(), (std::vector<std::string>{"first.closeOnFocusLost"}));
  advance(200ms);
  take();
  // Closed: nobody to ask.
  controller.windowDidResignKey();
  EXPECT_TRUE(journal.empty());
}

TEST_F(WindowControllerTest, anotherWindowTakingTheFocusReportsFocusLoss) {
  open(&first);
  take();
  QWidget other;
  other.show();
  controller.window()->activateWindow();
  // Activation takes effect through posted events, so they have to run before isActiveWindow() is
  // checked.
  test_wait::runPostedEvents();
  ASSERT_TRUE(controller.window()->isActiveWindow());
  // Drops whatever showing `other` and activating the panel wrote, so that only the loss of focus
  // is compared.
  take();
  other.activateWindow();
  test_wait::runPostedEvents();
  EXPECT_EQ(take(), (std::vector<std::string>{"first.closeOnFocusLost", "owner.wantsClose"}));
}

TEST_F(WindowControllerTest, theWindowFollowsThePagesContentHeight) {
  open(&first);
  first.setContent_height(100);
  test_wait::runPostedEvents();
  // The page has no header or footer, so the window is exactly as high as the content. A height
  // set directly needs no clock, only the posted events.
  EXPECT_EQ(controller.window()->height(), 100);
  first.animateContent_height(300);
  advance(200ms);
  EXPECT_EQ(controller.window()->height(), 300);
  // Still hanging from the same anchor.
  EXPECT_EQ(controller.window()->frameGeometry().topLeft(), QPoint(340, 40));
}

TEST_F(WindowControllerTest, aPageDeletedWhileShownLeavesThePanelEmpty) {
  // Allocated on the heap because the test itself deletes it while it is shown.
  auto* page = new JournalPage("doomed", journal);
  open(page);
  delete page;
  // The controller must notice the deletion and not keep a dangling pointer, since the close that
  // follows would otherwise call a hook on the dead page.
  EXPECT_EQ(controller.current_controller(), nullptr);
  controller.closeWindow();
  advance(200ms);
  EXPECT_EQ(state(), kClosed);
}

}  // namespace
