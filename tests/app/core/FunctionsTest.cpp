#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAGeometry.h"

#include "platform/desktop/RecordingSystemLog.h"

#include <gtest/gtest.h>
#include <QFontInfo>
#include <QPainter>

namespace {

TEST(Functions, numberInUnits) {
  struct Case {
    double number;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1.0 K"},
      {999949, "999.9 K"},
      {999950, "1000.0 K"},
      {1000000, "1.00 M"},
      {999994999, "999.99 M"},
      {1000000000, "1.000 G"},
      {2.5e12, "2500.000 G"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PAFunctions::numberInUnits(c.number), QString::fromUtf8(c.text)) << c.number;
}

TEST(Functions, initialsTakeTheFirstCharacterOfEveryWord) {
  struct Case {
    const char* name;
    const char* initials;
  };
  const Case cases[] = {
      {"john smith", "JS"},
      {"a b c", "ABC"},
      {"", "U"},
      {"  john", "J"},
      {"  ", ""},  // only blanks: no word, and not the empty name
      {"élodie dupont", "ÉD"},
      {"e\xcc\x81mile", "E\xcc\x81"},  // a base letter with its combining accent stays one unit
      {"\xf0\x9d\x92\x9c lpha", "\xf0\x9d\x92\x9cL"},  // a surrogate pair stays whole
  };
  for (const Case& c : cases)
    EXPECT_EQ(PAFunctions::initialsFor(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
}

TEST(Functions, initialsAvatarDrawsWhiteTextCentredOnItsColour) {
  PAFonts::loadApplicationFonts();
  QImage const avatar = PAFunctions::makeAvatarFor("john smith");
  ASSERT_EQ(avatar.size(), QSize(256, 256));
  EXPECT_EQ(avatar.pixelColor(0, 0), QColor(202, 217, 223));
  EXPECT_EQ(avatar.pixelColor(255, 255), QColor(202, 217, 223));
  // The white strokes lie around the middle, as far right of it as left.
  int left = 256, right = -1, top = 256, bottom = -1;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      if (avatar.pixelColor(x, y) == QColor(255, 255, 255)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, 0) << "no white text";
  EXPECT_NEAR((left + right) / 2.0, 128, 6);
  EXPECT_NEAR((top + bottom) / 2.0, 128, 20);
  EXPECT_GT(right - left, 100);  // two capitals of a 105 px font
}

// The round avatar of diameter 80 with a 2 px ring and a 3 px shadow: the picture in a circle of
// diameter 70 at (5, 5), the ring of diameter 74 at (3, 3), the shadow around it.
TEST(Functions, roundAvatarPlacesPictureRingAndShadow) {
  QImage picture(100, 100, QImage::Format_ARGB32);
  picture.fill(QColor(0, 200, 0));
  QImage const avatar = PAFunctions::makeRoundAvatar(picture, 80, 2, QColor(200, 0, 0), 3);
  ASSERT_EQ(avatar.size(), QSize(80, 80));
  auto at = [&](int x, int y) { return avatar.pixelColor(x, y); };
  EXPECT_EQ(at(40, 40), QColor(0, 200, 0));
  EXPECT_EQ(at(6, 40), QColor(0, 200, 0));  // inside the picture's circle (5 to 75)
  EXPECT_EQ(at(73, 40), QColor(0, 200, 0));
  EXPECT_EQ(at(4, 40), QColor(200, 0, 0));  // the ring (3 to 77), outside the picture
  EXPECT_EQ(at(40, 75), QColor(200, 0, 0));
  EXPECT_GT(at(1, 40).alpha(), 0);  // the shadow beyond the ring, black
  EXPECT_LT(qRed(avatar.pixel(1, 40)), qAlpha(avatar.pixel(1, 40)));
  EXPECT_EQ(qGreen(avatar.pixel(1, 40)), 0);
  EXPECT_LT(at(0, 0).alpha(), 10);  // corners stay clear
  EXPECT_EQ(at(6, 6).alpha(), 0);   // outside the circles and their shadow

  // Without a ring there is neither ring nor shadow.
  QImage const bare = PAFunctions::makeRoundAvatar(picture, 80, 0, QColor(200, 0, 0), 3);
  EXPECT_EQ(bare.pixelColor(4, 40), QColor(0, 200, 0));  // picture circle from 3 to 77
  EXPECT_EQ(bare.pixelColor(1, 40).alpha(), 0);
}

// A large picture drawn small is averaged down: one-pixel black and white stripes come out an even
// grey everywhere inside the circle, as thin strokes (a 256-pixel initials picture's letters drawn
// at 24) keep their weight instead of coming and going with where the samples fall.
TEST(Functions, aLargePictureInASmallRoundAvatarIsAveragedNotSampled) {
  QImage stripes(256, 256, QImage::Format_ARGB32);
  for (int y = 0; y < stripes.height(); ++y)
    for (int x = 0; x < stripes.width(); ++x)
      stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  for (double diameter : {24.0, 25.0, 48.0}) {
    SCOPED_TRACE(diameter);
    QImage const avatar = PAFunctions::makeRoundAvatar(stripes, diameter, 0, Qt::white, 0);
    int const c = static_cast<int>(diameter / 2);
    for (int y = c - 5; y <= c + 5; ++y)
      for (int x = c - 5; x <= c + 5; ++x) ASSERT_NEAR(qGray(avatar.pixel(x, y)), 128, 24) << x << "," << y;
  }
  // A small picture is drawn as it is.
  QImage const small = PAFunctions::fittedImage(stripes.copy(0, 0, 40, 40), QSizeF(24, 24));
  EXPECT_EQ(small.size(), QSize(40, 40));
}

TEST(Functions, roundAvatarWithoutRoomForThePictureIsEmpty) {
  QImage picture(10, 10, QImage::Format_ARGB32);
  picture.fill(Qt::green);
  for (double diameter : {10.0, 9.0, 0.0}) {
    QImage const avatar = PAFunctions::makeRoundAvatar(picture, diameter, 2, Qt::red, 3);
    for (int y = 0; y < avatar.height(); ++y)
      for (int x = 0; x < avatar.width(); ++x) ASSERT_EQ(avatar.pixelColor(x, y).alpha(), 0) << diameter;
  }
}

// The outlines are given with y growing upwards; each point is converted with the one flip
// and read from the filled outline.
TEST(Functions, roundedOutlinesRoundTheNamedCornersAtConvertedPositions) {
  constexpr double kHeight = 80;
  QRectF const cocoa_rect(10, 10, 100, 60);  // corners at x 10 and 110, y 10 (bottom) and 70 (top)
  QRectF const rect = pa_geometry::flip(cocoa_rect, kHeight);
  struct Case {
    const char* name;
    QPainterPath path;
    bool top_left, top_right, bottom_left, bottom_right;  // whether the corner is square
  };
  const Case cases[] = {
      {"top", PAFunctions::roundedTopBezierWithRect(rect, 20), false, false, true, true},
      {"bottom", PAFunctions::roundedBottomBezierWithRect(rect, 20), true, true, false, false},
      {"left", PAFunctions::roundedLeftSideBezierWithRect(rect, 20), false, true, false, true},
  };
  for (const Case& c : cases) {
    QImage image(120, static_cast<int>(kHeight), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillPath(c.path, Qt::black);
    painter.end();
    auto filled = [&](double cocoa_x, double cocoa_y) {
      QPointF const p = pa_geometry::flip(QPointF(cocoa_x, cocoa_y), kHeight);
      return image.pixelColor(static_cast<int>(p.x()), static_cast<int>(p.y())) == QColor(Qt::black);
    };
    // A point 1.5 px inside each corner is filled only when the corner is square.
    EXPECT_EQ(filled(11.5, 68.5), c.top_left) << c.name;
    EXPECT_EQ(filled(108.5, 68.5), c.top_right) << c.name;
    EXPECT_EQ(filled(11.5, 11.5), c.bottom_left) << c.name;
    EXPECT_EQ(filled(108.5, 11.5), c.bottom_right) << c.name;
    EXPECT_TRUE(filled(60, 40)) << c.name;
    EXPECT_FALSE(filled(60, 75)) << c.name;
  }
}

class ImageNamedTest : public ::testing::Test {
 protected:
  void SetUp() override { PAFunctions::setSystemLog(log); }
  void TearDown() override { PAFunctions::setSystemLog(nullptr); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& entry : log->entries()) out.push_back(entry.message);
    return out;
  }
  std::shared_ptr<platform::RecordingSystemLog> log = std::make_shared<platform::RecordingSystemLog>();
};

TEST_F(ImageNamedTest, missingPiecesGiveNoImageAndTheirWarning) {
  EXPECT_TRUE(PAFunctions::imageNamed(QString()).isNull());
  EXPECT_TRUE(PAFunctions::imageNamed("no-such-image").isNull());
  EXPECT_TRUE(PAFunctions::imageNamed("broken-test-image").isNull());
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "WARNING: Retrieve image with nil name",
                            "WARNING: Cannot find path for image no-such-image",
                            "WARNING: Cannnot load image from path :/images/broken-test-image.svg",
                        }));
  for (const auto& entry : log->entries()) EXPECT_EQ(entry.severity, platform::SystemLog::Severity::warning);
}

TEST_F(ImageNamedTest, aProgramImageRendersAtTheAskedSize) {
  QImage const image = PAFunctions::imageNamed("icon-menu-bar-active", QSizeF(22, 22), 2.0);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(44, 44));
  EXPECT_EQ(image.devicePixelRatio(), 2.0);
  bool drawn = false;
  for (int y = 0; y < 44 && !drawn; ++y)
    for (int x = 0; x < 44 && !drawn; ++x) drawn = image.pixelColor(x, y).alpha() > 0;
  EXPECT_TRUE(drawn);
  EXPECT_TRUE(messages().empty());
}

TEST(Fonts, theProgramsFontsLoadUnderTheirFamilies) {
  QStringList const families = PAFonts::loadApplicationFonts();
  EXPECT_TRUE(families.contains("Montserrat")) << families.join(", ").toStdString();
  EXPECT_TRUE(families.contains("Source Sans Pro")) << families.join(", ").toStdString();
  for (const char* family : {PAFonts::kMontserrat, PAFonts::kSourceSansPro}) {
    for (QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
      QFontInfo const info(PAFonts::font(family, 14, weight));
      EXPECT_EQ(info.family(), family);
      EXPECT_EQ(info.weight(), weight) << family;
      EXPECT_EQ(info.pixelSize(), 14);
    }
  }
  // The family may carry its foundry ("Nimbus Sans [urw]").
  EXPECT_TRUE(
      QFontInfo(PAFonts::font(PAFonts::kHelvetica, 12)).family().startsWith(PAFonts::kHelveticaSubstitute))
      << QFontInfo(PAFonts::font(PAFonts::kHelvetica, 12)).family().toStdString();
}

}  // namespace
