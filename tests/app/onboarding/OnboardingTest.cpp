/*
 * Drives the tutorial window through its pages and checks what is on screen, which clip plays and
 * when the owner hears of a close. The fixture hands the window a factory for recording players
 * and a workspace that records opened addresses, and time moves for it only when a test advances
 * the shared animation clock. A test therefore acts, advances the clock by part or all of an
 * animation, and then reads widget positions, opacity and player state. The remaining tests need
 * no fixture: they grab single widgets as images and measure their pixels, decode the bundled
 * clips frame by frame, or let the real player run in real time.
 */
#include "PelorinOnboarding/PWOnboardingViews.h"
#include "PelorinOnboarding/PelorinOnboardingWindowController.h"

#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PAServiceWebHost.h"

#include "AnimationClock.h"

#include <platform/desktop/RecordingWorkspace.h>

#include <cmath>
#include <vector>

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMovie>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <test_wait/WaitUntil.h>

using namespace std::chrono_literals;

namespace {

// A player that records what the page asks of it.
class FakePlayer : public PWVideoPlayer {
 public:
  // Adds itself to the fixture's list and takes itself out on destruction, so the list holds just
  // the living players and must outlive them.
  explicit FakePlayer(std::vector<FakePlayer*>* all) : all_(all) { all_->push_back(this); }
  ~FakePlayer() override { std::erase(*all_, this); }
  void setSource(const QString& path) override { source = path; }
  void play() override { playing_ = true; }
  void pause() override { playing_ = false; }
  void seekToStart() override { frame = 0; }
  bool playing() const override { return playing_; }
  int currentFrameNumber() const override { return frame; }
  QImage currentFrame() const override { return {}; }
  QString source;
  // Nothing here moves the frame on by itself. Tests set it by hand, so a later 0 proves that
  // seekToStart() was called and an unchanged number proves that it was not.
  int frame = 0;

 private:
  bool playing_ = false;
  std::vector<FakePlayer*>* all_;
};

// Stands in for the code that owns the tutorial. It holds a strong reference and lets go of it
// within the close notice, so the window has to survive its own callback without the owner's help.
class Owner : public PelorinOnboardingWindowProtocol {
 public:
  void onboardingWindowDidClose(PelorinOnboardingWindowInterface* window) override {
    ++closes;
    closed = window;
    tutorial.reset();  // the owner drops it inside the notice
  }
  std::shared_ptr<PelorinOnboardingWindowController> tutorial;
  PelorinOnboardingWindowInterface* closed = nullptr;
  int closes = 0;
};

class OnboardingTest : public ::testing::Test {
 protected:
  OnboardingTest() {
    services.workspace = workspace;
    // The factory captures the fixture and passes the address of its list, so players made through
    // it must be gone before the fixture is.
    services.player_factory = [this] { return std::unique_ptr<PWVideoPlayer>(new FakePlayer(&players)); };
    owner.tutorial = PelorinOnboardingWindowController::create(services);
    owner.tutorial->setDelegate(&owner);
    window = owner.tutorial.get();
  }
  ~OnboardingTest() override {
    // Drops the owner's reference first, then runs the clock on, so that notices and animations
    // still pending finish while the owner and the player list exist.
    owner.tutorial.reset();
    clock.advance(600ms);
  }

  // The static_cast holds because the fixture's factory makes nothing but FakePlayer. A page
  // without a video gives null, so callers that dereference the result must pass a video page.
  static FakePlayer* playerOf(PWOnboardingAbstractViewController* page) {
    auto* video_page = dynamic_cast<PWOnboardingVideoAbstractViewController*>(page);
    return video_page ? static_cast<FakePlayer*>(video_page->video_view()->player()) : nullptr;
  }
  // A page without an opacity effect counts as fully opaque, so a check for 1.0 passes whether the
  // effect was removed after the slide or left at its end value.
  static double opacity(QWidget* page) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
  }

  // Member order matters: members are destroyed from last to first, so the owner goes before the
  // services, the player list and, last, the clock.
  pa_test::AnimationClock clock;
  std::vector<FakePlayer*> players;
  std::shared_ptr<platform::RecordingWorkspace> workspace = std::make_shared<platform::RecordingWorkspace>();
  PelorinOnboardingServices services;
  Owner owner;
  // A plain pointer that owns nothing. It is valid while owner.tutorial or a pending close notice
  // keeps the window alive, so tests must not use it after the notice has arrived.
  PelorinOnboardingWindowController* window = nullptr;
};

TEST_F(OnboardingTest, opensOnPageOneWithoutBackAndFadesInAMomentLater) {
  window->showWindow();
  EXPECT_EQ(window->current_onboarding(), window->onboarding_1());
  EXPECT_EQ(window->progress_view()->progress_count(), 1u);
  EXPECT_TRUE(window->back_button()->isHidden());
  EXPECT_FALSE(window->next_button()->isHidden());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Pelorin"));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  // The window is already shown but still transparent; the fade needs the clock, and 120 ms are
  // enough to finish it.
  EXPECT_DOUBLE_EQ(window->windowOpacity(), 0.0);
  EXPECT_EQ(window->next_button()->background_color(), QColor(242, 94, 90));
  EXPECT_EQ(window->back_button()->background_color(), QColor(216, 216, 216));
  clock.advance(120ms);
  EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
}

TEST_F(OnboardingTest, nextSlidesTheNewPageInFromTheRightAndPlaysItsClipWhenItHasArrived) {
  window->showWindow();
  auto* first = window->onboarding_1();
  window->nextClicked();
  auto* second = window->onboarding_2();
  const int width = window->onboarding_view()->width();
  EXPECT_EQ(window->current_onboarding(), second);
  EXPECT_EQ(window->progress_view()->progress_count(), 2u);
  EXPECT_FALSE(window->back_button()->isHidden());
  // The clip must wait for the end of the slide: the player is still paused here and plays once
  // 250 + 300 = 550 ms have passed.
  EXPECT_FALSE(playerOf(second)->playing());
  clock.advance(250ms);
  EXPECT_GT(second->x(), 0);
  EXPECT_LT(second->x(), width);
  EXPECT_LT(first->x(), 0);
  EXPECT_GT(opacity(second), 0.0);
  EXPECT_LT(opacity(second), 1.0);
  clock.advance(300ms);
  EXPECT_EQ(second->geometry(), window->onboarding_view()->rect());
  EXPECT_DOUBLE_EQ(opacity(second), 1.0);
  EXPECT_TRUE(first->isHidden());
  EXPECT_TRUE(playerOf(second)->playing());
  EXPECT_EQ(playerOf(second)->source, QStringLiteral(":/clips/send-email.gif"));

  // Back comes in from the left, and the page left behind pauses at its start.
  playerOf(second)->frame = 12;
  window->backClicked();
  clock.advance(250ms);
  // Halfway through, page 1 is still left of its place and page 2 is already right of it, the
  // mirror image of Next. The page that leaves is paused and rewound during the slide, not after
  // it.
  EXPECT_LT(first->x(), 0);
  EXPECT_GT(second->x(), 0);
  EXPECT_FALSE(playerOf(second)->playing());
  EXPECT_EQ(playerOf(second)->frame, 0);
  clock.advance(300ms);
  EXPECT_EQ(window->current_onboarding(), first);
}

// Where the window draws the black dot of the page on screen: the mean x of the dark pixels on
// the dot row's middle line, in window coordinates.
double blackDotX(QWidget* window, const PWOnboardingProgressView* dots) {
  // Pixel positions in the image equal widget coordinates only at a device pixel ratio of 1.
  const QImage image = window->grab().toImage();
  const int y = dots->mapTo(window, QPoint(0, dots->height() / 2)).y();
  double sum = 0;
  int count = 0;
  for (int x = 0; x < image.width(); ++x) {
    // The limit of 60 keeps the grey dots (204) out. The scan covers the whole window width, so
    // anything else this dark on the line would shift the mean. Dark pixels at x 48 to 52 give 50.
    if (qGray(image.pixel(x, y)) < 60) {
      sum += x;
      ++count;
    }
  }
  // With no dark pixel there is no mean; -1 lies outside the window and makes the distance checks
  // fail.
  return count ? sum / count : -1;
}

TEST_F(OnboardingTest, theDotRowStandsStillFromPageToPageWhileBackComesAndGoes) {
  window->showWindow();
  // Qt posts layout requests as events. Delivering them now settles the geometry before it is
  // read, here and after each page change.
  QCoreApplication::sendPostedEvents();
  const QRect row = window->progress_view()->geometry();
  std::vector<double> dots;
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(window->progress_view()->geometry(), row);
    dots.push_back(blackDotX(window, window->progress_view()));
    window->nextClicked();
    clock.advance(600ms);
    QCoreApplication::sendPostedEvents();
  }
  // The black dot moves one step a page, the same step each time: a sixth of the row's width.
  const double step = std::floor(row.width() / 6.0);
  // For a row 200 wide the step is floor(33.3) = 33. The dot of page 1 stands one step from the
  // row's left edge, not on it.
  EXPECT_NEAR(dots[1] - dots[0], step, 0.5);
  EXPECT_NEAR(dots[2] - dots[1], step, 0.5);
  EXPECT_NEAR(dots[0], row.x() + step, 1.0);
}

TEST_F(OnboardingTest, showingThePageOnScreenAgainDoesNothing) {
  window->showWindow();
  window->nextClicked();
  clock.advance(600ms);
  auto* second = window->onboarding_2();
  // Frame 9 is a marker: had the page been left and entered again, its player would have been
  // rewound to 0.
  playerOf(second)->frame = 9;
  window->showOnboardingController(second, true, false);
  EXPECT_FALSE(window->isSliding());
  EXPECT_TRUE(playerOf(second)->playing());
  EXPECT_EQ(playerOf(second)->frame, 9);
}

TEST_F(OnboardingTest, twoQuickNextsLeaveOnlyThePageOnScreenPlaying) {
  window->showWindow();
  window->nextClicked();
  clock.advance(100ms);
  // This comes 100 ms into the first slide, before page 2 has arrived. If that slide's ending
  // still took effect, it would start page 2's clip behind page 3.
  window->nextClicked();
  clock.advance(600ms);
  EXPECT_EQ(window->current_onboarding(), window->onboarding_3());
  EXPECT_FALSE(playerOf(window->onboarding_2())->playing());
  EXPECT_EQ(playerOf(window->onboarding_2())->frame, 0);
  EXPECT_TRUE(playerOf(window->onboarding_3())->playing());
  EXPECT_TRUE(window->onboarding_2()->isHidden());
  EXPECT_TRUE(window->onboarding_1()->isHidden());
}

TEST_F(OnboardingTest, nextOnTheLastPageClosesAndTellsTheOwnerAMomentLater) {
  std::weak_ptr<PelorinOnboardingWindowController> alive = owner.tutorial;
  window->showWindow();
  // Four steps lead from page 1 to page 5; the fifth Next, below, is the one that closes.
  for (int i = 0; i < 4; ++i) {
    window->nextClicked();
    clock.advance(600ms);
  }
  EXPECT_EQ(window->current_onboarding(), window->onboarding_5());
  EXPECT_TRUE(playerOf(window->onboarding_5())->playing());
  window->nextClicked();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(playerOf(window->onboarding_5())->playing());
  owner.tutorial.reset();  // the owner's reference goes; the pending notice keeps the window
  EXPECT_FALSE(alive.expired());
  // The notice is due later than 100 ms and no later than 250 ms after the close. Once it is
  // delivered nothing refers to the window any more, so the weak pointer expires.
  clock.advance(100ms);
  EXPECT_EQ(owner.closes, 0);
  clock.advance(150ms);
  EXPECT_EQ(owner.closes, 1);
  EXPECT_TRUE(alive.expired());
}

TEST_F(OnboardingTest, theTitleBarCloseTellsTheOwnerToo) {
  window->showWindow();
  // The qualified name picks Qt's own close(), which sends the window a close event as the title
  // bar button does. Here the owner still holds its reference and drops it inside the notice.
  window->QWidget::close();
  clock.advance(250ms);
  EXPECT_EQ(owner.closes, 1);
}

TEST_F(OnboardingTest, aClipThatEndsStartsAgainFromItsFirstFrame) {
  window->showWindow();
  window->nextClicked();
  clock.advance(600ms);
  auto* player = playerOf(window->onboarding_2());
  player->frame = 44;
  player->pause();
  // The fake never reports an end by itself, so the test plays the end of the clip: last frame,
  // paused, then the callback. The callback must have been set before it can be called.
  ASSERT_TRUE(player->on_ended);
  player->on_ended();
  EXPECT_EQ(player->frame, 0);
  EXPECT_TRUE(player->playing());
  // Pages not on screen stay paused at their start.
  EXPECT_FALSE(playerOf(window->onboarding_3())->playing());
}

TEST_F(OnboardingTest, thePagesTextsAndBoldRuns) {
  auto* page = window->onboarding_2();
  EXPECT_EQ(page->top_label()->text(), QStringLiteral("Send to an email address"));
  // Bold runs turn the label into rich text, so the ampersand has to be escaped there; plainText()
  // gives back the bare sentence without the tags and escapes.
  const QString top = page->top_info()->text();
  EXPECT_TRUE(top.contains(QStringLiteral("drag &amp; drop"))) << top.toStdString();
  EXPECT_EQ(top.count(QStringLiteral("font-weight:700")), 1);
  EXPECT_TRUE(top.contains(QStringLiteral(">email address</span>")));
  EXPECT_EQ(
      PWOnboardingVideoAbstractViewController::plainText(page->top_info()),
      QString::fromUtf8("Simply drag & drop your files and folders, enter the recipient’s email address and "
                        "click ‘Send’."));
  EXPECT_TRUE(
      window->onboarding_4()->top_info()->text().contains(QString::fromUtf8(">click the ‘Accept’ button<")));
  // No bold run in the bottom text of page 4: shown as it is.
  EXPECT_EQ(window->onboarding_4()->bottom_info()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(window->onboarding_5()->bottom_info()->font().italic());

  QLabel field;
  // The string has "a" twice so that the result shows which one is made bold: the first alone, as
  // the text still ends in " b a". A string that isn't found leaves the label untouched.
  field.setText(QStringLiteral("a b a"));
  PWOnboardingVideoAbstractViewController::boldLabel(&field, QStringLiteral("missing"));
  EXPECT_EQ(field.text(), QStringLiteral("a b a"));
  PWOnboardingVideoAbstractViewController::boldLabel(&field, QStringLiteral("a"));
  EXPECT_EQ(field.text().count(QStringLiteral("font-weight:700")), 1);
  EXPECT_TRUE(field.text().endsWith(QStringLiteral(" b a")));
}

TEST_F(OnboardingTest, twoTutorialsAtOnceEachHaveTheirPages) {
  // Both windows use the same services, so their players share one list. This one is local and is
  // destroyed before the fixture's list.
  auto other = PelorinOnboardingWindowController::create(services);
  EXPECT_NE(other->onboarding_3(), window->onboarding_3());
  EXPECT_EQ(other->onboarding_3()->top_label()->text(), window->onboarding_3()->top_label()->text());
  EXPECT_EQ(playerOf(other->onboarding_3())->source, QStringLiteral(":/clips/send-contact.gif"));
  EXPECT_NE(playerOf(other->onboarding_3()), playerOf(window->onboarding_3()));
}

TEST_F(OnboardingTest, thePlatformButtonsOpenTheDownloadPageAndLeaveTheTutorialOpen) {
  ASSERT_TRUE(PAServiceWebHost::setHost(QUrl(QStringLiteral("https://site.test"))));
  window->showWindow();
  window->onboarding_5()->android_button()->click();
  ASSERT_EQ(workspace->opened().size(), 1);
  EXPECT_EQ(
      workspace->opened().first().toString(),
      QStringLiteral("https://site.test/download?utm_source=app&utm_medium=mac&utm_campaign=installer"));
  EXPECT_TRUE(window->isVisible());
  // The host was set through a static call and outlasts the fixture, so it is given an empty
  // address before other tests run.
  PAServiceWebHost::setHost(QUrl());
}

TEST(OnboardingViewsTest, theDotOfThePageIsBlackAndTheOthersGreySpacedByASixthOfTheWidth) {
  PWOnboardingProgressView dots;
  dots.resize(300, 20);
  dots.setProgress_count(3);
  const QImage image = dots.grab().toImage();
  for (unsigned i = 1; i <= 5; ++i) {
    // Dots are counted from 1, and the centres lie at i * 300 / 6: 50, 100, 150, 200 and 250.
    const QPoint centre = PWOnboardingProgressView::dotCentre(i, dots.size());
    EXPECT_EQ(centre.x(), static_cast<int>(i * 50));
    EXPECT_EQ(image.pixelColor(centre), i == 3 ? QColor(Qt::black) : QColor(204, 204, 204)) << i;
  }
}

TEST(OnboardingViewsTest, theButtonIsAPillVeiledWhilePressed) {
  PWOnboardingButton button(QStringLiteral("Next"));
  button.resize(110, 32);
  button.setBackground_color(QColor(242, 94, 90));
  const QImage normal = button.grab().toImage();
  // Point (55, 2) is in the middle of the top edge, above the title, so it shows the bare
  // background colour.
  EXPECT_EQ(normal.pixelColor(55, 2), QColor(242, 94, 90));
  EXPECT_NE(normal.pixelColor(0, 0), QColor(242, 94, 90)) << "rounded corner";
  button.setDown(true);
  const QImage pressed = button.grab().toImage();
  EXPECT_LT(pressed.pixelColor(55, 2).red(), 242);
  // Across, the title is centred: (110 - 30) / 2 = 40. Down, exact centring would give (32 - 14) /
  // 2 = 9; the title sits one pixel higher, at 8.
  EXPECT_EQ(PWOnboardingButton::titleRect(QSize(30, 14), QSize(110, 32)), QRect(40, 8, 30, 14));
}

// The light grey of the page frame's edges in a clip, and the clip's white.
bool frameGrey(QRgb pixel) {
  // Accepts 231 to 243 in each channel. This doesn't overlap with white, which starts at 250;
  // values from 244 to 249 count as drawn but not as frame.
  return std::abs(qRed(pixel) - 237) <= 6 && std::abs(qGreen(pixel) - 237) <= 6 &&
         std::abs(qBlue(pixel) - 237) <= 6;
}
bool white(QRgb pixel) { return qRed(pixel) >= 250 && qGreen(pixel) >= 250 && qBlue(pixel) >= 250; }

// A clip's last frame, once its pointer has come to rest: the page in the middle of the clip's
// width, and the pointer's tip on the page (its arrow may hang over the page's edge, as far as
// the arrow is long and wide).
TEST(OnboardingClipsTest, theLastFrameShowsThePageInTheMiddleWithThePointerOnIt) {
  constexpr QSize kArrow(14, 21);
  for (const char* name : {"send-email", "send-contact", "accept", "send-device"}) {
    SCOPED_TRACE(name);
    QMovie movie(QStringLiteral(":/clips/%1.gif").arg(QLatin1String(name)));
    // Frame by frame: after the first, each holds only what changed.
    ASSERT_TRUE(movie.jumpToFrame(0));
    while (movie.currentFrameNumber() < movie.frameCount() - 1) ASSERT_TRUE(movie.jumpToNextFrame());
    const QImage frame = movie.currentImage().convertToFormat(QImage::Format_RGB32);
    // The page's frame: the rows and columns that its grey edges run along; and everything drawn.
    QRect page;
    QRect drawn;
    std::vector<int> grey_in_column(static_cast<size_t>(frame.width()), 0);
    for (int y = 0; y < frame.height(); ++y) {
      int grey_in_row = 0;
      for (int x = 0; x < frame.width(); ++x) {
        const QRgb pixel = frame.pixel(x, y);
        // Uniting with an empty QRect gives the other rectangle, so drawn grows from nothing into
        // the box around all pixels that aren't white.
        if (!white(pixel)) drawn |= QRect(x, y, 1, 1);
        if (frameGrey(pixel)) {
          ++grey_in_row;
          ++grey_in_column[static_cast<size_t>(x)];
        }
      }
      // A row belongs to the frame when at least a third of its pixels are grey: 100 in a clip 300
      // wide. Only top and bottom are found here; x is just a placeholder of 0.
      if (grey_in_row >= frame.width() / 3) page |= QRect(0, y, 1, 1);
    }
    for (int x = 0; x < frame.width(); ++x) {
      // Needs the page height from the rows, hence the second pass. In a page 120 high, a column
      // needs 60 grey pixels.
      if (grey_in_column[static_cast<size_t>(x)] >= page.height() / 2) page |= QRect(x, page.top(), 1, 1);
    }
    // The placeholder 0 is still the left edge, since a union never moves an edge inwards. The
    // left edge is therefore taken from the leftmost drawn pixel, while the right edge comes from
    // the columns.
    page = QRect(QPoint(page.left() == 0 ? drawn.left() : page.left(), page.top()),
                 QPoint(page.right(), page.bottom()));
    ASSERT_GT(page.width(), frame.width() / 3);
    // QRect::right() is the last column inside, hence the extra 1: a page from 100 to 299 in 400
    // leaves 100 on the left and 400 - 1 - 299 = 100 on the right.
    EXPECT_LE(std::abs(page.left() - (frame.width() - 1 - page.right())), 2)
        << "the page from x " << page.left() << " to " << page.right() << " in " << frame.width();
    // Only the right and bottom edges are widened, because the arrow extends right and down from
    // its tip. With the page ending at x 299, drawing may reach 313.
    EXPECT_TRUE(page.adjusted(0, 0, kArrow.width(), kArrow.height()).contains(drawn))
        << "drawn (" << drawn.left() << ", " << drawn.top() << ") to (" << drawn.right() << ", "
        << drawn.bottom() << "), the page (" << page.left() << ", " << page.top() << ") to (" << page.right()
        << ", " << page.bottom() << ")";
  }
}

TEST(OnboardingClipsTest, theClipsAreLoopingGifsThatPlay) {
  for (const char* name : {"send-email", "send-contact", "accept", "send-device"}) {
    QMovie movie(QStringLiteral(":/clips/%1.gif").arg(QLatin1String(name)));
    ASSERT_TRUE(movie.isValid()) << name;
    EXPECT_GT(movie.frameCount(), 10) << name;
    // QMovie reports -1 for a clip that repeats without end.
    EXPECT_EQ(movie.loopCount(), -1) << name << " loops for ever";
  }
  PWVideoPlayerView view;
  view.resize(400, 250);
  view.setUrl(QStringLiteral(":/clips/accept.gif"));
  view.play();
  // This view uses no fixture clock, so the clip runs in real time; the wait ends as soon as frame
  // 3 is reached.
  ASSERT_TRUE(test_wait::waitUntil([&] { return view.player()->currentFrameNumber() >= 3; },
                                   std::chrono::seconds(5), "the clip moves on"));
  EXPECT_FALSE(view.grab().toImage().isNull());
  view.pause();
  view.restart();
  EXPECT_EQ(view.player()->currentFrameNumber(), 0);

  PWVideoPlayerView missing;
  missing.setUrl(QStringLiteral(":/clips/none.gif"));
  missing.play();
  EXPECT_FALSE(missing.player()->playing());
  // Painting without a loaded clip has to get by with no frame; the result isn't looked at, only
  // that the call returns.
  missing.grab();
}

}  // namespace
