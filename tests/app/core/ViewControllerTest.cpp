/*
 * Tests PAViewController, a page that stacks a header, a main view and a footer and whose content
 * height can be fixed, cleared or animated. Positions settle when the layout is activated, so the
 * tests call lay() before reading them. Animations follow the test's clock and move only when a
 * test advances it.
 */
#include "PelorinApp/PAPanelViews.h"
#include "PelorinApp/PAViewController.h"

#include "AnimationClock.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPointer>
#include <QVBoxLayout>

namespace {

using namespace std::chrono_literals;

// A page of the usual shape: a 40 px header, a main view and a 30 px footer, 320 px wide.
struct TestPage : PAViewController {
  TestPage() {
    auto* header = new PAHeaderView;
    header->resize(320, 40);
    // The main view's own content asks for 200 px.
    auto* main = new PAMainView;
    auto* content = new QWidget;
    content->setFixedSize(320, 200);
    (new QVBoxLayout(main))->setContentsMargins(0, 0, 0, 0);
    main->layout()->addWidget(content);
    auto* footer = new PAFooterView;
    footer->resize(320, 30);
    // The page takes over the views, which are created without a parent, and deletes a view that
    // is replaced later.
    setHeader_view(header);
    setMain_view(main);
    setFooter_view(footer);
  }

  // Sizes the page to its layout and places the areas.
  void lay() { layout()->activate(); }
};

class ViewControllerTest : public ::testing::Test {
 protected:
  pa_test::AnimationClock clock;
};

TEST_F(ViewControllerTest, baseHooksDoNothingAndAnswerNo) {
  PAViewController page;
  EXPECT_FALSE(page.closeOnFocusLost());
  page.viewActive();
  page.aboutToChangeView();
  EXPECT_EQ(page.pageKind(), PAPageKind::Other);
  EXPECT_EQ(page.conversationUser(), nullptr);
}

TEST_F(ViewControllerTest, contentHeightSetsTheMainViewAndThePageFollows) {
  TestPage page;
  page.setContent_height(120);
  page.lay();
  EXPECT_EQ(page.main_view()->height(), 120);
  EXPECT_EQ(page.height(), 40 + 120 + 30);
  EXPECT_EQ(page.main_view()->y(), 40);

  // Without a set height the main view goes back to the 200 px its content asks for and does not
  // keep the 120.
  page.clearContent_height();
  EXPECT_FALSE(page.content_height().has_value());
  page.lay();
  EXPECT_EQ(page.main_view()->height(), 200);
}

TEST_F(ViewControllerTest, contentHeightAnimatesOnTheClockAndRunsItsCompletionOnce) {
  TestPage page;
  page.setContent_height(100);
  int done = 0;
  page.animateContent_height(0, [&] { ++done; });
  EXPECT_TRUE(page.isAnimatingContent_height());

  // 75 ms falls inside the animation and 175 ms in all lies past its end, so first a height
  // between 0 and 100 is seen, then exactly the target.
  clock.advance(75ms);
  ASSERT_TRUE(page.content_height().has_value());
  EXPECT_GT(*page.content_height(), 0);
  EXPECT_LT(*page.content_height(), 100);
  EXPECT_EQ(done, 0);

  clock.advance(100ms);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(page.content_height(), 0.0);
  EXPECT_FALSE(page.isAnimatingContent_height());
  clock.advance(1s);
  EXPECT_EQ(done, 1);
  // No animation runs, so nothing ticks while idle.
  EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(ViewControllerTest, aNewerHeightStopsAnAnimationWithoutItsCompletion) {
  TestPage page;
  page.setContent_height(100);
  int first = 0;
  page.animateContent_height(300, [&] { ++first; });
  clock.advance(50ms);
  // Setting a height also cancels the animation, whose next tick would otherwise overwrite the 80
  // and go on towards 300.
  page.setContent_height(80);
  clock.advance(1s);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(page.content_height(), 80.0);

  int second = 0;
  page.animateContent_height(10, [&] { ++second; });
  // Replaces the animation to 10 before it ends. Had both completions run, `second` would be 11.
  page.animateContent_height(20, [&] { second += 10; });
  clock.advance(1s);
  EXPECT_EQ(second, 10);
  EXPECT_EQ(page.content_height(), 20.0);
}

TEST_F(ViewControllerTest, mainViewPaintsWhite) {
  TestPage page;
  page.setContent_height(50);
  page.lay();
  QImage image(page.size(), QImage::Format_ARGB32);
  // Red tells painted pixels from untouched ones: (10, 65) lies 25 px inside the main view, while
  // (10, 10) belongs to the header, which is not rendered.
  image.fill(Qt::red);
  page.main_view()->render(&image, page.main_view()->pos());
  EXPECT_EQ(image.pixelColor(10, 40 + 25), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
}

TEST_F(ViewControllerTest, replacingAnAreaKeepsTheOrderAndDeletesTheOldView) {
  TestPage page;
  // A QPointer turns null when its object is deleted, so the deletion can be checked without
  // touching the old view.
  QPointer<PAHeaderView> old_header = page.header_view();
  auto* header = new PAHeaderView;
  header->resize(320, 10);
  page.setHeader_view(header);
  EXPECT_TRUE(old_header.isNull());
  page.setContent_height(60);
  page.lay();
  EXPECT_EQ(page.main_view()->y(), 10);
  // The new 10 px header plus 60 px of content.
  EXPECT_EQ(page.footer_view()->y(), 70);

  page.setHeader_view(nullptr);
  page.lay();
  EXPECT_EQ(page.main_view()->y(), 0);
}

}  // namespace
