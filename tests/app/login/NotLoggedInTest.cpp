/*
 * Tests the page that shows a spinner and a message while a login is under way, with its problem
 * link and quit bar. The page tests create the services scope first, then the delegate, then the
 * page, so that the page is destroyed while both still exist. Results are read from the page's
 * widgets, the recording workspace and clipboard, and the delegate's count; centring and the bar's
 * overlays are judged from rendered pixels.
 */
#include "LoginTestSupport.h"

#include "PelorinLogin/PANotLoggedInViewController.h"
#include "PelorinLogin/PelorinLoginViews.h"

#include "PelorinApp/PAHoverButton.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QTest>

namespace {

// Counts instead of setting a flag, so a quit reported twice for one click would show.
class RecordingNotLoggedInDelegate : public PANotLoggedInViewProtocol {
 public:
  void notLoggedInViewWantsQuit(PAViewController*) override { ++quits; }
  int quits = 0;
};

TEST(NotLoggedInPage, modesChangeTheMessageWhileTheSpinnerKeepsTurning) {
  login_test::LoginServicesScope services;
  RecordingNotLoggedInDelegate delegate;
  PANotLoggedInViewController page(PANotLoggedInViewModeLoggingIn, &delegate);
  EXPECT_EQ(page.not_logged_message()->text(), QStringLiteral("Logging in..."));
  EXPECT_TRUE(page.spinner()->isAnimating());
  page.setMode(PANotLoggedInViewModeTrying);
  EXPECT_EQ(page.not_logged_message()->text(), QStringLiteral("Trying to login..."));
  EXPECT_TRUE(page.spinner()->isAnimating());
  EXPECT_TRUE(page.closeOnFocusLost());
  EXPECT_EQ(page.pageKind(), PAPageKind::NotLoggedIn);
  EXPECT_EQ(page.problem_button()->text(), QStringLiteral("Problem?"));
  EXPECT_EQ(page.problem_button()->toolTip(), QStringLiteral("Click to tell us!"));
  EXPECT_EQ(page.content_height(), PANotLoggedInViewController::kContentHeight);
}

TEST(NotLoggedInPage, theMessageStandsCentredOverTheSpinnerInEitherMode) {
  login_test::LoginServicesScope services;
  RecordingNotLoggedInDelegate delegate;
  PANotLoggedInViewController page(PANotLoggedInViewModeTrying, &delegate);
  // The first pass sets the mode the page already has and the second changes it, so centring is
  // also checked after the text has been replaced.
  for (PANotLoggedInViewMode mode : {PANotLoggedInViewModeTrying, PANotLoggedInViewModeLoggingIn}) {
    SCOPED_TRACE(static_cast<int>(mode));
    page.setMode(mode);
    QLabel* message = page.not_logged_message();
    // The parent is grabbed because the label's geometry is in the parent's coordinates and can
    // then index the image directly.
    const QImage image = message->parentWidget()->grab().toImage();
    // Starting values that cross over: if no dark pixel is found, right stays -1, below left, and
    // the assertion after the loops stops the test.
    int left = image.width();
    int right = -1;
    for (int y = message->geometry().top(); y <= message->geometry().bottom(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        // Only pixels darker than middle grey count as text, which leaves out the background and
        // the faint edges of smoothed letters.
        if (qGray(image.pixel(x, y)) >= 128) continue;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    ASSERT_GE(right, left) << "no text drawn";
    const QRect spinner = page.spinner()->geometry();
    // The + 1 takes in the full width of the last column: text in columns 100 to 219 has its
    // middle at 160, as does a spinner at x 150 that is 20 wide. Two pixels of difference are
    // allowed.
    EXPECT_NEAR((left + right + 1) / 2.0, spinner.x() + spinner.width() / 2.0, 2.0);
  }
}

TEST(NotLoggedInPage, quitReachesTheOwnerOnceInEitherMode) {
  login_test::LoginServicesScope services;
  RecordingNotLoggedInDelegate delegate;
  PANotLoggedInViewController page(PANotLoggedInViewModeTrying, &delegate);
  page.show();
  EXPECT_TRUE(page.bottom_button()->isEnabled());
  EXPECT_EQ(page.bottom_button()->text(), QStringLiteral("QUIT"));
  QTest::mouseClick(page.bottom_button(), Qt::LeftButton);
  EXPECT_EQ(delegate.quits, 1);
  page.setMode(PANotLoggedInViewModeLoggingIn);
  EXPECT_TRUE(page.bottom_button()->isEnabled());
}

TEST(NotLoggedInPage, theProblemLinkWritesToSupportOrCopiesTheAddressWithoutAMailProgram) {
  login_test::LoginServicesScope services;
  // This address is set outside the services scope, whose destructor does not reset it, so the
  // test clears it at its end.
  ASSERT_TRUE(PelorinLoginSites::setSupportMail(QStringLiteral("help@pelorin.example")));
  RecordingNotLoggedInDelegate delegate;
  PANotLoggedInViewController page(PANotLoggedInViewModeLoggingIn, &delegate);
  page.onProblemClick();
  ASSERT_EQ(services.workspace.mailed().size(), 1);
  EXPECT_EQ(services.workspace.mailed().first().toEncoded(),
            QByteArray("mailto:help@pelorin.example?Subject=Login%20Connection%20Problem"));
  EXPECT_TRUE(services.clipboard.copied().isEmpty());

  // From here the workspace answers that mail could not be opened, so the same click has to copy
  // the address and show it in the tooltip.
  services.workspace.setMailAnswer(false);
  page.onProblemClick();
  EXPECT_EQ(services.clipboard.copied(), QStringList{QStringLiteral("help@pelorin.example")});
  EXPECT_TRUE(page.problem_button()->toolTip().contains(QStringLiteral("help@pelorin.example")));
  EXPECT_EQ(delegate.quits, 0);
  EXPECT_FALSE(PelorinLoginSites::setSupportMail(QStringLiteral("not an address")));
  PelorinLoginSites::setSupportMail(QString());
}

TEST(NotLoggedInPage, quitBarLightensUnderThePointerDarkensWhilePressedAndNotWhenDisabled) {
  PelorinNotLoggedInButtonCell bar;
  bar.resize(320, 40);
  bar.setText(QStringLiteral("QUIT"));
  // A point of the bar away from its title and its rounded corners.
  auto pixel = [&] {
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bar.render(&image);
    return image.pixelColor(8, 20);
  };
  const QColor plain = pixel();
  // Sent straight to the bar, so the test needs neither a shown window nor a real pointer.
  QEnterEvent enter(QPointF(8, 20), QPointF(8, 20), QPointF(8, 20));
  QCoreApplication::sendEvent(&bar, &enter);
  ASSERT_TRUE(bar.hovered());
  const QColor hovered = pixel();
  // The bar is still hovered here, so a darker result also shows that pressing takes precedence
  // over hovering.
  bar.setDown(true);
  const QColor pressed = pixel();
  EXPECT_GT(hovered.green(), plain.green()) << "no light overlay under the pointer";
  EXPECT_LT(pressed.green(), plain.green()) << "no dark overlay while pressed";
  // No leave event was sent, so the plain colour has to come from the bar being disabled, not from
  // the pointer having gone.
  bar.setEnabled(false);
  EXPECT_EQ(pixel(), plain) << "a disabled bar shows an overlay";
}

}  // namespace
