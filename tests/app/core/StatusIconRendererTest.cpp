// The status item's renderer: the look decided from the state, and the pixels of every mode,
// frame and badge at the sizes a tray asks for.

#include "PelorinApp/PelorinStatusIconRenderer.h"

#include "TrayPixels.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace {

using Look = PelorinStatusIconLook;
using Mode = Look::Mode;
using Style = Look::Style;
using namespace tray_test;

// One row of the decision table: the arguments for lookFor, then the look expected from them. Rows
// are filled by position, so reordering the three bools would silently change what each row tests.
// The text in what also becomes the test's name, so it must stay unique once its punctuation is
// replaced.
struct LookCase {
  const char* what;
  bool open, connected, transferring;
  uint64_t number;
  Mode mode;
  const char* counter;
  Style style;
};

class LookTable : public ::testing::TestWithParam<LookCase> {};

// Passes frame 7 for every row, so a look that isn't animated has to drop it to 0 while an
// animated one keeps it.
TEST_P(LookTable, decidesModeCounterAndStyle) {
  const LookCase& c = GetParam();
  const Look look = Look::lookFor(c.open, c.connected, c.transferring, c.number, 7);
  EXPECT_EQ(look.mode, c.mode);
  EXPECT_EQ(look.counter, QString::fromUtf8(c.counter));
  EXPECT_EQ(look.style, c.style);
  EXPECT_EQ(look.frame, look.animated() ? 7 : 0);
}

// The rows pin down which input wins: open beats a lost connection, that beats a running transfer,
// and the transfer picks between the still and the turning modes. The count survives in each mode:
// open, connected, transferring with 5 gives Clicked, "5" and White. The rows for 98 and 99 sit on
// either side of the switch from digits to "+".
INSTANTIATE_TEST_SUITE_P(
    StatusIconRenderer, LookTable,
    ::testing::Values(
        LookCase{"offline", false, false, false, 0, Mode::Inactive, "", Style::Grey},
        LookCase{"offline with a count keeps it, in grey", false, false, false, 3, Mode::Inactive, "3",
                 Style::Grey},
        LookCase{"offline while a transfer runs", false, false, true, 0, Mode::Inactive, "", Style::Grey},
        LookCase{"online and idle", false, true, false, 0, Mode::Active, "", Style::Black},
        LookCase{"unread transfers", false, true, false, 1, Mode::Fire, "1", Style::Red},
        LookCase{"98 is still a number", false, true, false, 98, Mode::Fire, "98", Style::Red},
        LookCase{"99 and above read +", false, true, false, 99, Mode::Fire, "+", Style::Red},
        LookCase{"a transfer runs", false, true, true, 0, Mode::AnimatedBlack, "", Style::Black},
        LookCase{"a transfer runs beside unread ones", false, true, true, 5, Mode::AnimatedRed, "5",
                 Style::Red},
        LookCase{"the panel open beats everything", true, true, true, 5, Mode::Clicked, "5", Style::White},
        LookCase{"the panel open while offline", true, false, false, 0, Mode::Clicked, "", Style::White}),
    [](const auto& info) {
      std::string name = info.param.what;
      // GoogleTest accepts only letters, digits and underscores in these names, so "99 and above
      // read +" becomes "99_and_above_read__". The cast is needed because isalnum is undefined for
      // negative char values.
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The parameter is the side of the square icon in pixels.
class RendererSizes : public ::testing::TestWithParam<int> {};

TEST_P(RendererSizes, stillModesDrawTheirColours) {
  const int size = GetParam();
  struct {
    Mode mode;
    QColor mark;
  } const cases[] = {
      {Mode::Active, kBlack}, {Mode::Fire, kRed}, {Mode::Inactive, kGrey}, {Mode::Clicked, kWhite}};
  // The mode is set directly rather than through lookFor, so the drawing is tested apart from the
  // decision.
  for (const auto& c : cases) {
    Look look;
    look.mode = c.mode;
    const QImage image = PelorinStatusIconRenderer::renderUncached(look, size);
    ASSERT_EQ(image.size(), QSize(size, size));
    EXPECT_LT(distance(arrowHead(image), c.mark), 12)
        << PelorinStatusIconRenderer::imageName(look).toStdString() << " at " << size
        << " px: " << arrowHead(image).name(QColor::HexArgb).toStdString();
    // Without a counter the lower right corner stays clear, except in the open look's square.
    const QColor corner = image.pixelColor(size - 1, size - 1);
    // The open look fills its square, so a point at the middle of the left edge must have the fill
    // colour. The coordinates are the same for every size and so aren't pixels: in a 16 px image,
    // 16 would already lie outside.
    if (c.mode == Mode::Clicked) {
      EXPECT_LT(distance(at(image, 0.5, 16), kOpenFill), 12);
    } else {
      EXPECT_EQ(corner.alpha(), 0);
    }
  }
}

TEST_P(RendererSizes, badgeTakesTheStyleColourWithAContrastingRim) {
  const int size = GetParam();
  // The counters drawn are "1", "42", "+", "7", "7" and "+", which covers one and two digits, the
  // plus sign, and the red, grey and white styles.
  struct {
    bool open, connected, transferring;
    uint64_t number;
  } const states[] = {{false, true, false, 1},  {false, true, false, 42}, {false, true, false, 120},
                      {false, false, false, 7}, {true, true, false, 7},   {false, true, true, 99}};
  for (const auto& s : states) {
    const Look look = Look::lookFor(s.open, s.connected, s.transferring, s.number, 0);
    const QImage image = PelorinStatusIconRenderer::renderUncached(look, size);
    const QRect badge = PelorinStatusIconRenderer::badgeRect(look.counter, size);
    ASSERT_FALSE(badge.isEmpty());
    ASSERT_TRUE(QRect(0, 0, size, size).contains(badge)) << size;
    // QRect's bottomRight is inclusive, so a badge flush with the corner of a 22 px icon ends at
    // (21, 21).
    EXPECT_EQ(badge.bottomRight(), QPoint(size - 1, size - 1));
    const QColor fill = PelorinStatusIconRenderer::styleColour(look.style);
    // White is the one style whose badge needs black as its contrast; the others use white.
    const QColor contrast = look.style == Style::White ? kBlack : kWhite;
    EXPECT_GT(share(image, badge, fill), 0.15) << look.counter.toStdString() << " at " << size;
    EXPECT_GT(share(image, badge, contrast), 0.05) << look.counter.toStdString() << " at " << size;
    // The mark above the badge is untouched.
    Look bare = look;
    // Only the counter is cleared. The mode stays, so both images draw the mark in the same colour
    // and can be compared exactly.
    bare.counter.clear();
    EXPECT_EQ(arrowHead(image), arrowHead(PelorinStatusIconRenderer::renderUncached(bare, size)));
  }
}

// Sampled at the sizes where the ring's stroke is several pixels wide.
class FrameSizes : public ::testing::TestWithParam<int> {};

TEST_P(FrameSizes, everyFrameTurnsTheArcTwentyDegrees) {
  const int size = GetParam();
  for (auto [mode, colour] : {std::pair{Mode::AnimatedBlack, kBlack}, std::pair{Mode::AnimatedRed, kRed}}) {
    for (int frame = 0; frame < Look::kFrames; ++frame) {
      Look look;
      look.mode = mode;
      look.frame = frame;
      const QImage image = PelorinStatusIconRenderer::renderUncached(look, size);
      // Angles run clockwise from the top, since y grows downwards: 0 degrees is the point (16, 4)
      // and 90 degrees is (28, 16).
      auto ring = [&](double degrees) {
        const double a = degrees * std::numbers::pi / 180;
        return at(image, 16 + 12 * std::sin(a), 16 - 12 * std::cos(a));
      };
      // Frame 3, for example, covers 60 to 160 degrees, so its middle is 110. The opposite point,
      // 290, lies outside the arc and must not have the solid colour.
      const double middle = frame * 20.0 + 50;  // the arc covers 100 degrees from frame × 20
      EXPECT_LT(distance(ring(middle), colour), 12) << frame;
      EXPECT_GT(distance(ring(middle + 180), colour), 60) << frame;
      EXPECT_LT(distance(arrowHead(image), colour), 12) << frame;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StatusIconRenderer, RendererSizes, ::testing::Values(16, 22, 24, 32, 44, 48));
INSTANTIATE_TEST_SUITE_P(StatusIconRenderer, FrameSizes, ::testing::Values(32, 44, 48));

// The order of the calls matters: the look with the badge is rendered first, so a badge painted
// into the kept image would show up when the same mode is then asked for without a counter.
TEST(StatusIconRenderer, cachedImagesEqualFreshOnesAndKeepNoBadge) {
  PelorinStatusIconRenderer renderer;
  const Look with_badge = Look::lookFor(false, true, false, 4, 0);
  const Look without = Look::lookFor(false, true, false, 0, 0);
  for (int size : PelorinStatusIconRenderer::iconSizes()) {
    EXPECT_EQ(renderer.render(with_badge, size), PelorinStatusIconRenderer::renderUncached(with_badge, size));
    // The badge was drawn over a copy: the kept image has none.
    const Look fire_bare = [&] {
      Look l = with_badge;
      l.counter.clear();
      return l;
    }();
    EXPECT_EQ(renderer.render(fire_bare, size), PelorinStatusIconRenderer::renderUncached(fire_bare, size));
    EXPECT_EQ(renderer.render(without, size), PelorinStatusIconRenderer::renderUncached(without, size));
  }
}

// Drawn on a thread of their own while the caller goes on: what icon() and render() then give is
// what a renderer without preparation gives, badges drawn on top included, whether the prepared
// look is the one asked for or not, and a second preparation started before the first is used.
TEST(StatusIconRenderer, preparedLooksEqualFreshOnes) {
  const Look offline = Look::lookFor(false, false, false, 0, 0);
  const Look counted = Look::lookFor(false, true, false, 3, 0);
  // QImage's comparison also takes the format into account, so the pixmap's image is converted
  // before it is compared.
  auto pixels = [](const QIcon& icon, int size) {
    return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  // Both looks are prepared in the same order each time, so one pass asks for the look prepared
  // last and the other for the one prepared before it. A new renderer per pass keeps the first
  // pass's images out of the second.
  for (const Look& asked : {offline, counted}) {
    PelorinStatusIconRenderer renderer;
    renderer.prepare(counted);
    renderer.prepare(offline);
    const QIcon icon = renderer.icon(asked);
    for (int size : PelorinStatusIconRenderer::iconSizes(1.0)) {
      EXPECT_EQ(pixels(icon, size), PelorinStatusIconRenderer::renderUncached(asked, size)) << size;
    }
    // Prepares a look whose icon has already been handed out; rendering it must still give the
    // same pixels.
    renderer.prepare(asked);
    EXPECT_EQ(renderer.render(asked, 22), PelorinStatusIconRenderer::renderUncached(asked, 22));
  }
}

TEST(StatusIconRenderer, iconHoldsThePanelSizesOfTheScreensScaleAndSizesOutsideTheRangeAreClamped) {
  PelorinStatusIconRenderer renderer;
  // The sizes expected below hold only at a ratio of 1; at 2 the icon would hold 32, 44 and 48.
  ASSERT_EQ(qGuiApp->devicePixelRatio(), 1.0);
  const QIcon icon = renderer.icon(Look::lookFor(false, true, false, 2, 0));
  QList<int> sizes;
  for (const QSize& s : icon.availableSizes()) sizes.append(s.width());
  EXPECT_EQ(sizes, QList<int>({16, 22, 24}));
  // The sizes are 16, 22 and 24 times the ratio, rounded: 1.25 turns 22 into 27.5 and then 28. At
  // 3 all of them exceed the limit of 48 and collapse into one entry, and a ratio below 1 gives
  // the same sizes as 1.
  const std::vector<std::pair<double, std::vector<int>>> by_ratio{{1, {16, 22, 24}},   {2, {32, 44, 48}},
                                                                  {1.5, {24, 33, 36}}, {1.25, {20, 28, 30}},
                                                                  {3, {48}},           {0.5, {16, 22, 24}}};
  for (const auto& [ratio, expected] : by_ratio)
    EXPECT_EQ(PelorinStatusIconRenderer::iconSizes(ratio), expected) << ratio;
  EXPECT_EQ(PelorinStatusIconRenderer::renderUncached(Look(), 8).size(), QSize(16, 16));
  EXPECT_EQ(PelorinStatusIconRenderer::renderUncached(Look(), 128).size(), QSize(48, 48));
}

}  // namespace

TEST(StatusIconRenderer, keptIconsFollowEveryPartOfTheLook) {
  PelorinStatusIconRenderer renderer;
  auto image = [&](const Look& look) {
    return renderer.icon(look).pixmap(22).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  // More looks than are kept, twice round: each answer is the look's own image.
  for (int round = 0; round < 2; ++round) {
    // The counts 4 and 5 differ in nothing but the badge's text, and 0 changes the mode as well,
    // so an icon kept under too few parts of its look would come back for the wrong one.
    for (uint64_t number : {0, 4, 5, 120}) {
      for (int frame = 0; frame < Look::kFrames; ++frame) {
        const Look look = Look::lookFor(false, true, true, number, frame);
        ASSERT_EQ(image(look), PelorinStatusIconRenderer::renderUncached(look, 22)) << number << " " << frame;
      }
      for (bool open : {false, true}) {
        // Connected is the opposite of open here, giving Clicked when open, and otherwise Active
        // for 0 or Fire for the other counts.
        const Look look = Look::lookFor(open, !open, false, number, 0);
        ASSERT_EQ(image(look), PelorinStatusIconRenderer::renderUncached(look, 22)) << number;
      }
    }
  }
}
