/*
 * Checks the custom-painted widgets of the sign-in form in two ways: layout rules are called as
 * static functions with plain numbers, and painting is checked by rendering a widget into an image
 * and reading single pixels. The sampled points depend on the size given to resize() in the same
 * test, so changing a size means choosing new points.
 */
#include "PelorinLogin/PelorinLoginViews.h"

#include <Vorn/PelorinColor.h>

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QTest>

namespace {

// Without DrawWindowBackground, whatever the widget does not paint itself stays transparent. The
// rounded corner check relies on that.
QImage render(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(LoginView, bandIsWhiteAndTheNotchPointsUpUnderTheActiveTab) {
  PelorinLoginView view;
  view.resize(320, 450);
  const QColor grey = PelorinColor::colorWithGray(248);
  // Selector 7 matches neither tab's number and is expected to place the notch where selector 1
  // does.
  struct Case {
    uint64_t selector;
    double tip_x;
  };
  // c = 160: the tip lies at c - 7.5 - 30 for the register tab and c - 7.5 + 50 for the login tab.
  for (const Case& c : {Case{0, 122.5}, Case{1, 202.5}, Case{7, 202.5}}) {
    view.setSelector(c.selector);
    EXPECT_DOUBLE_EQ(PelorinLoginView::notchTipX(320, c.selector), c.tip_x);
    const QImage image = render(view);
    // The cast drops the half point: 122.5 samples column 122 and 202.5 samples column 202.
    const int tip = static_cast<int>(c.tip_x);
    EXPECT_EQ(image.pixelColor(20, 100), QColor(Qt::white)) << "band";
    EXPECT_EQ(image.pixelColor(20, 300), grey) << "below the band";
    // Inside the notch, 3 points under its tip (Qt's y grows downwards: the tip is at y 160).
    EXPECT_EQ(image.pixelColor(tip, 166), grey) << "notch of selector " << c.selector;
    // Beside the notch at the same height the band is still white.
    EXPECT_EQ(image.pixelColor(tip + 30, 164), QColor(Qt::white));
  }
}

TEST(LoginView, settingTheSameSelectorAsksForNoRepaint) {
  PelorinLoginView view;
  view.setSelector(1);
  view.setSelector(1);
  // The first call changes the selector and counts; the repeat must not.
  EXPECT_EQ(view.repaint_requests(), 1);
  view.setSelector(0);
  EXPECT_EQ(view.repaint_requests(), 2);
  EXPECT_DOUBLE_EQ(PelorinLoginView::notchTipX(320, 1) - PelorinLoginView::notchTipX(320, 0), 80);
}

TEST(LoginButton, titleAloneIsCentredAndAnImageSitsSevenPointsLeftOfIt) {
  // An empty image size means no image: x = (280 - 100) / 2 = 90 and y = (38 - 16) / 2 = 11.
  const QRectF alone = PelorinLoginButton::titleRect({280, 38}, {100, 16}, {});
  EXPECT_EQ(alone, QRectF(90, 11, 100, 16));
  const QRectF with_image = PelorinLoginButton::titleRect({280, 38}, {100, 16}, {20, 12});
  // Title and image together are centred: (280 - 100 + 20 + 7) / 2 = 103.5, floored.
  EXPECT_EQ(with_image, QRectF(103, 11, 100, 16));
  // The image ends 7 points before the title, x = 103 - 7 - 20 = 76, and is centred on the same
  // middle line, y = (38 - 12) / 2 = 13.
  const QRectF image = PelorinLoginButton::imageRect(with_image, {20, 12});
  EXPECT_EQ(image, QRectF(76, 13, 20, 12));
}

TEST(LoginButton, overlayFollowsPressAndHoverOnlyWhenEnabled) {
  // The arguments are enabled, pressed and hovered. Pressing wins over hovering, and an invalid
  // colour means no overlay.
  EXPECT_EQ(PelorinLoginButton::overlayColor(true, true, true), PelorinColor::colorWithGray(0, 0.1));
  EXPECT_EQ(PelorinLoginButton::overlayColor(true, false, true), PelorinColor::colorWithGray(255, 0.1));
  EXPECT_FALSE(PelorinLoginButton::overlayColor(true, false, false).isValid());
  EXPECT_FALSE(PelorinLoginButton::overlayColor(false, true, true).isValid());
  EXPECT_FALSE(PelorinLoginButton::overlayColor(false, false, true).isValid());

  PelorinLoginButton button;
  button.resize(280, 38);
  button.setColor(QColor(255, 70, 75));
  button.setText(QStringLiteral("LOGIN"));
  const QImage image = render(button);
  EXPECT_EQ(image.pixelColor(10, 19), QColor(255, 70, 75)) << "filled with its colour";
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corner";
}

TEST(CentredTextField, textIsInsetNineAcrossAndCentredDown) {
  // A field as high as the font's line gets -3: the text frame grows 3 points above and below.
  EXPECT_EQ(PACentredTextFieldCell::verticalInset(20, 15, 5), -3);
  // Half the spare height less the 3 points of growth: (35 - 20) / 2 - 3 = 4.5 is expected as 4,
  // and for height 36 it is exactly 5.
  EXPECT_EQ(PACentredTextFieldCell::verticalInset(35, 15, 5), 4);
  EXPECT_EQ(PACentredTextFieldCell::verticalInset(36, 15, 5), 5);

  PACentredTextFieldCell field;
  field.resize(280, 35);
  // Qt holds back the resize event of a hidden widget until it is shown, so the margins are read
  // after this.
  field.show();
  const QFontMetrics metrics(field.font());
  const QMargins margins = field.textMargins();
  EXPECT_EQ(margins.left(), 9);
  EXPECT_EQ(margins.right(), 9);
  // Computed from the font actually in use, so the check does not depend on which fonts are
  // installed.
  EXPECT_EQ(margins.top(), PACentredTextFieldCell::verticalInset(35, metrics.ascent(), metrics.descent()));
  EXPECT_EQ(margins.top(), margins.bottom());

  PACentredSecureCell secure;
  EXPECT_EQ(secure.echoMode(), QLineEdit::Password);
  secure.resize(280, 35);
  const QImage image = render(secure);
  // The field is empty, so its middle shows plain background.
  EXPECT_EQ(image.pixelColor(140, 17), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(140, 0), QColor(205, 205, 205)) << "frame";
}

}  // namespace
