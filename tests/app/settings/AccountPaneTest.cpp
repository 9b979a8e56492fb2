/*
 * Drives the account pane of the settings as a user would, by key presses, clicks, file choices
 * and drops, with a fake session in place of the service. The fixture signs in a user, builds the
 * pane on that session and shows it. A save reaches the session as a recorded call and stays
 * pending until the test plays the reply with answer(code), so the state during a request and the
 * state after it can be checked apart. In these tests 1 stands for success and negative codes for
 * refusals. Dropped files are decoded on another thread, so those tests must wait for dropFinished
 * before they look at the picture.
 */
#include "PelorinSettings/PelorinSettingsAccountView.h"

#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PAServiceWebHost.h"

#include "SettingsFakes.h"

#include <platform/MainThread.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

using settings_test::FakeSession;

namespace {

// Stands in for the settings window: it hands the pane a plain widget as its window and only
// counts the requests to close, so a test can tell a close from none without losing the pane.
class RecordingAccountDelegate : public PelorinSettingsAccountProtocol {
 public:
  QWidget* getWindow(PelorinSettingsAccountView*) override { return &window; }
  void closeSettingsWindow(PelorinSettingsAccountView*) override { ++closes; }
  QWidget window;
  int closes = 0;
};

// Members are destroyed in reverse order of declaration, so the pane goes first, while the
// delegate it was given by raw pointer, the session and the temporary folder still exist. Keep the
// pane declared last.
class AccountPaneTest : public ::testing::Test {
 protected:
  AccountPaneTest() {
    // The user has to be in place before the pane is built, because the tests expect its fields to
    // be filled without a call to loadData.
    session->me = settings_test::makeUser(7, QStringLiteral("Ann Smith"), QStringLiteral("ann"));
    pane = std::make_unique<PelorinSettingsAccountView>(&delegate, settings_test::servicesFor(session));
    pane->resize(480, 380);
    // isVisible() is true only when all ancestors are shown too, so without this every visibility
    // check on a button or message would read false.
    pane->show();
  }

  // Selecting everything first makes the typed keys replace the old text. Real key events are sent
  // instead of setText, so the field reacts as it does to a user's edit.
  void typeName(const QString& text) {
    pane->name()->selectAll();
    QTest::keyClicks(pane->name(), text);
  }
  void typeHandle(const QString& text) {
    pane->handle()->selectAll();
    QTest::keyClicks(pane->handle(), text);
  }

  // A drop of `data` on the avatar view, as the desktop delivers it; whether it was taken.
  bool drop(QMimeData& data) {
    auto* view = pane->avatar();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    // A desktop delivers the drop only if the enter was accepted. The events are sent by hand
    // here, so that rule has to be kept by hand: a refused enter ends the drop with false.
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &dropped);
    return dropped.isAccepted();
  }

  // The decode's own thread may be slow on a loaded machine: the bound only catches a decode that
  // never ends.
  bool waitForDecode() {
    // The spy sees only signals emitted after it is made. Call this straight after drop(), before
    // anything else turns the event loop, or the signal may already have passed and the wait runs
    // to its bound.
    QSignalSpy finished(pane->avatar(), &PelorinSettingsAvatarView::dropFinished);
    return finished.wait(60000);
  }

  // Writes a plain red image into the test's temporary folder and returns its full path. The
  // format is given explicitly, so it doesn't depend on the name's extension.
  QString writeImage(const QString& name, const QSize& size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, format));
    return path;
  }

  // A JPEG of exactly `bytes` bytes (padding after its end marker, which readers ignore).
  QString jpegOfSize(const QString& name, qint64 bytes) {
    const QString path = writeImage(name, QSize(300, 200), "JPG");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::Append));
    // Padding can only make a file longer, so the encoded picture must not exceed the size asked
    // for already.
    EXPECT_LE(file.size(), bytes);
    // The rest is filled with zero bytes. The file is closed when it goes out of scope on return,
    // so the caller finds all the bytes on disk.
    file.write(QByteArray(bytes - file.size(), '\0'));
    return path;
  }

  QTemporaryDir dir;
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  RecordingAccountDelegate delegate;
  std::unique_ptr<PelorinSettingsAccountView> pane;
};

TEST_F(AccountPaneTest, loadDataShowsTheSignedInUser) {
  EXPECT_EQ(pane->name()->text(), QStringLiteral("Ann Smith"));
  EXPECT_EQ(pane->handle()->text(), QStringLiteral("ann"));
  EXPECT_EQ(pane->email()->text(), QStringLiteral("ann@example.org"));
  EXPECT_TRUE(pane->email()->isReadOnly());
  EXPECT_EQ(pane->start_email(), QStringLiteral("ann@example.org"));
  // 2 * 1024 * 1024 bytes.
  EXPECT_EQ(pane->avatar_size_limit(), 2097152u);
  EXPECT_EQ(pane->startSize(), QSizeF(480.0, 380.0));
}

// QFontInfo tells which font is really used after matching, not the one asked for. Comparing
// resolved families on both sides therefore catches a silent fallback.
TEST_F(AccountPaneTest, theWebProfileLinkIsInThePanesFaceNotAFallbackSerif) {
  const std::optional<QFont> link = pane->web_profile_link()->normal_attrs().font;
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(QFontInfo(*link).family(), QFontInfo(pane->font()).family());
  EXPECT_EQ(link->pixelSize(), 13);
}

TEST_F(AccountPaneTest, noSignedInUserDrawsNoAvatar) {
  session->me.reset();
  pane->loadData();
  EXPECT_TRUE(pane->avatar()->image().isNull());
  EXPECT_TRUE(pane->avatar()->round_image().isNull());
  // Drawn all the same, as an empty place: one colour throughout.
  const QImage drawn = pane->avatar()->grab().toImage();
  // A null image has no pixels, so the count below would stay 0 and pass without having looked at
  // anything.
  ASSERT_FALSE(drawn.isNull());
  int others = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) others += drawn.pixel(x, y) != drawn.pixel(0, 0) ? 1 : 0;
  EXPECT_EQ(others, 0) << "something was drawn in the avatar's place";
}

// Names may have 3 to 50 characters and handles 3 to 30. Each limit is tried on both sides, so a
// comparison that is off by one shows up.
TEST_F(AccountPaneTest, theSaveButtonsFollowTheLengthRules) {
  struct Case {
    int length;
    bool offered;
  };
  for (const Case& c : {Case{2, false}, Case{3, true}, Case{50, true}, Case{51, false}}) {
    typeName(QString(c.length, QLatin1Char('n')));
    EXPECT_EQ(pane->save_fullname()->isVisible(), c.offered) << "name of " << c.length;
  }
  // Nine characters are within the limits, so the button can be hidden only because the text
  // equals the loaded name.
  typeName(QStringLiteral("Ann Smith"));
  EXPECT_FALSE(pane->save_fullname()->isVisible()) << "unchanged name";
  for (const Case& c : {Case{2, false}, Case{3, true}, Case{30, true}, Case{31, false}}) {
    typeHandle(QString(c.length, QLatin1Char('h')));
    EXPECT_EQ(pane->save_handle()->isVisible(), c.offered) << "handle of " << c.length;
  }
}

// The methods are called directly, not through their buttons, so each has to check the connection
// itself. The new password has five characters, enough to pass the length check, which leaves
// being offline as the reason nothing is sent.
TEST_F(AccountPaneTest, everyChangeIsIgnoredWhileOffline) {
  session->connected = false;
  typeName(QStringLiteral("Ann Jones"));
  pane->saveFullname();
  typeHandle(QStringLiteral("annj"));
  pane->saveHandle();
  pane->saveAvatar();
  pane->changeAvatar();
  pane->changePassword();
  pane->old_password_field()->setText(QStringLiteral("old"));
  pane->change_password_field()->setText(QStringLiteral("newer"));
  pane->confirmChangePassword();
  EXPECT_TRUE(session->calls.isEmpty()) << session->calls.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(pane->avatar_dialog(), nullptr);
  EXPECT_FALSE(pane->change_password_panel()->isVisible());
}

TEST_F(AccountPaneTest, aSavedNameBecomesTheStartNameAndARefusedOneIsTakenBack) {
  typeName(QStringLiteral("Ann Jones"));
  pane->save_fullname()->click();
  EXPECT_EQ(session->calls, QStringList{QStringLiteral("fullname Ann Jones")});
  // Until the answer comes the field is locked and the spinner shows, so the name can't change
  // under a pending save.
  EXPECT_FALSE(pane->name()->isEnabled());
  EXPECT_TRUE(pane->fullname_progress()->isVisible());
  session->answer(1);
  EXPECT_TRUE(pane->name()->isEnabled());
  EXPECT_FALSE(pane->fullname_progress()->isVisible());
  EXPECT_EQ(pane->start_name(), QStringLiteral("Ann Jones"));
  EXPECT_EQ(pane->fullname_check_image(), QStringLiteral("settings-icon-check"));

  typeName(QStringLiteral("Ann Brown"));
  EXPECT_EQ(pane->fullname_check_image(), QString()) << "a new edit hides the mark";
  pane->save_fullname()->click();
  session->answer(-3);
  // The field goes back to the last name the session accepted, not to "Ann Smith", which was
  // loaded first. This shows that a successful save really moves the start name.
  EXPECT_EQ(pane->name()->text(), QStringLiteral("Ann Jones"));
  EXPECT_EQ(pane->fullname_check_image(), QStringLiteral("icon-error"));
}

TEST_F(AccountPaneTest, theFieldsKeepTheirPlaceWhileANameOrHandleIsSaved) {
  // Save, then the spinner, then the mark take turns beside the field; none of them moves it.
  const auto geometries = [&] {
    // Layout changes are posted, not applied at once. Without delivering them here the old
    // geometry would be read and the comparisons would pass even if a field were about to move.
    QCoreApplication::sendPostedEvents();
    return QList<QRect>{pane->name()->geometry(), pane->handle()->geometry(), pane->email()->geometry()};
  };
  const QList<QRect> start = geometries();
  EXPECT_EQ(start[0].width(), start[2].width());
  typeName(QStringLiteral("Ann Jones"));
  ASSERT_TRUE(pane->save_fullname()->isVisible());
  EXPECT_EQ(geometries(), start) << "the save button shown";
  pane->save_fullname()->click();
  ASSERT_TRUE(pane->fullname_progress()->isVisible());
  EXPECT_EQ(geometries(), start) << "the spinner turning";
  session->answer(1);
  ASSERT_EQ(pane->fullname_check_image(), QStringLiteral("settings-icon-check"));
  EXPECT_EQ(geometries(), start) << "the mark shown";
  typeHandle(QStringLiteral("taken"));
  pane->save_handle()->click();
  session->answer(-10005);
  ASSERT_TRUE(pane->handle_error()->isVisible());
  // Only the name and handle fields are compared here; the email field may move once the error
  // message shows.
  EXPECT_EQ(geometries().mid(0, 2), start.mid(0, 2)) << "a taken handle";
}

TEST_F(AccountPaneTest, theWebProfileLinkIsDisabledAndGreyWithoutTheWebSite) {
  // The host is shared by the whole process, so this test depends on no earlier test having left
  // one set.
  ASSERT_TRUE(PAServiceWebHost::host().isEmpty());
  pane->loadData();
  const auto linkColour = [&] {
    const QImage image = pane->web_profile_link()->grab().toImage();
    // The most saturated pixel of the title.
    QColor best(Qt::white);
    // Anti-aliased text blends into the background, so a single pixel says little. The search
    // starts at white, whose saturation is 0, and keeps the strongest colour: a grey title stays
    // near 0, while a blue one comes close to the maximum of 255.
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y).hsvSaturation() > best.hsvSaturation()) best = image.pixelColor(x, y);
    return best;
  };
  EXPECT_FALSE(pane->web_profile_link()->isEnabled());
  EXPECT_LT(linkColour().hsvSaturation(), 40) << "drawn grey, not as a live link";
  QTest::mouseClick(pane->web_profile_link(), Qt::LeftButton);
  EXPECT_EQ(delegate.closes, 0) << "the settings window stays open";

  ASSERT_TRUE(PAServiceWebHost::setHost(QUrl(QStringLiteral("https://site.test"))));
  // Setting the host alone isn't relied on to refresh the link; the pane is loaded again to pick
  // it up.
  pane->loadData();
  EXPECT_TRUE(pane->web_profile_link()->isEnabled());
  EXPECT_GT(linkColour().hsvSaturation(), 200) << "the link's blue";
  QTest::mouseClick(pane->web_profile_link(), Qt::LeftButton);
  EXPECT_EQ(delegate.closes, 1);
  // Clears the shared host again, so that later tests start without a web site.
  PAServiceWebHost::setHost(QUrl());
}

TEST_F(AccountPaneTest, aTakenHandleShowsItsMessageUntilTheNextEdit) {
  typeHandle(QStringLiteral("taken"));
  pane->save_handle()->click();
  session->answer(-10005);
  EXPECT_EQ(pane->handle_check_image(), QStringLiteral("icon-error"));
  EXPECT_TRUE(pane->handle_error()->isVisible());
  EXPECT_EQ(pane->handle_error()->text(), QStringLiteral("Handle already taken..."));
  // Unlike a refused name, a taken handle stays in the field so that it can be corrected, while
  // the start handle remains the accepted one.
  EXPECT_EQ(pane->handle()->text(), QStringLiteral("taken"));
  EXPECT_EQ(pane->start_handle(), QStringLiteral("ann"));

  QTest::keyClick(pane->handle(), Qt::Key_X);
  EXPECT_FALSE(pane->handle_error()->isVisible());
  EXPECT_EQ(pane->handle_check_image(), QString());
}

// Two characters are stopped in the sheet and never reach the session; three are sent. The code
// -10101 gives the message about a wrong password, and -1 the general one.
TEST_F(AccountPaneTest, thePasswordSheetChecksTheLengthAndStaysOpenOnAWrongPassword) {
  pane->changePassword();
  EXPECT_TRUE(pane->change_password_panel()->isVisible());
  EXPECT_EQ(pane->change_password_field()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(pane->old_password_field()->echoMode(), QLineEdit::Password);

  pane->old_password_field()->setText(QStringLiteral("secret"));
  pane->change_password_field()->setText(QStringLiteral("ab"));
  pane->confirm_change_password()->click();
  EXPECT_TRUE(session->calls.isEmpty());
  EXPECT_EQ(pane->password_error()->text(), QStringLiteral("Enter a longer password"));

  pane->change_password_field()->setText(QStringLiteral("abc"));
  pane->confirm_change_password()->click();
  EXPECT_EQ(session->passwords, (QStringList{QStringLiteral("secret"), QStringLiteral("abc")}));
  // The button is locked while the request is pending, so the change can't be sent twice, and
  // comes back after a refusal for another try.
  EXPECT_FALSE(pane->confirm_change_password()->isEnabled());
  session->answer(-10101);
  EXPECT_TRUE(pane->change_password_panel()->isVisible());
  EXPECT_EQ(pane->password_error()->text(), QStringLiteral("Incorrect password"));
  EXPECT_TRUE(pane->confirm_change_password()->isEnabled());
  EXPECT_TRUE(session->keychain_updates.isEmpty());

  pane->confirm_change_password()->click();
  session->answer(-1);
  EXPECT_EQ(pane->password_error()->text(), QStringLiteral("Unknown error"));
}

TEST_F(AccountPaneTest, aChangedPasswordClosesTheSheetAndTheWindowAndUpdatesTheKeychain) {
  pane->changePassword();
  pane->old_password_field()->setText(QStringLiteral("secret"));
  pane->change_password_field()->setText(QStringLiteral("better one"));
  pane->confirm_change_password()->click();
  session->answer(1);
  EXPECT_FALSE(pane->change_password_panel()->isVisible());
  EXPECT_EQ(delegate.closes, 1);
  // The keychain is updated once, with the new password first and the email second, and only after
  // the service has accepted the change; the test above checks that a refusal leaves it alone.
  ASSERT_EQ(session->keychain_updates.size(), 1);
  EXPECT_EQ(session->keychain_updates.first().first, QStringLiteral("better one"));
  EXPECT_EQ(session->keychain_updates.first().second, QStringLiteral("ann@example.org"));
  // The sheet is only hidden, so the passwords have to be cleared or they would still be there
  // when it opens next.
  EXPECT_TRUE(pane->old_password_field()->text().isEmpty());
  EXPECT_TRUE(pane->change_password_field()->text().isEmpty());
}

// The limit is inclusive: 2097153 bytes are refused and the old picture stays, while 2097152 bytes
// are taken. Both files hold the same valid 300 by 200 picture, so size alone decides; the
// accepted one is cut to 200 by 200.
TEST_F(AccountPaneTest, aChosenFileIsTakenUpToTwoMegabytes) {
  const QImage before = pane->avatar()->image();
  pane->avatarFileChosen(jpegOfSize(QStringLiteral("big.jpg"), 2097153));
  EXPECT_TRUE(pane->avatar_error()->isVisible());
  EXPECT_EQ(pane->avatar_error()->text(), QStringLiteral("Please choose an image smaller than 2 MB"));
  EXPECT_FALSE(pane->save_avatar()->isVisible());
  EXPECT_EQ(pane->avatar()->image(), before);

  pane->avatarFileChosen(jpegOfSize(QStringLiteral("exact.jpg"), 2097152));
  EXPECT_FALSE(pane->avatar_error()->isVisible());
  EXPECT_TRUE(pane->save_avatar()->isVisible());
  EXPECT_EQ(pane->avatar()->image().size(), QSize(200, 200));
}

TEST_F(AccountPaneTest, aChosenFileThatIsNoImageIsNeverOfferedForUpload) {
  const QString path = dir.filePath(QStringLiteral("broken.png"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture");
  // Closing writes out the buffered bytes, so the pane reads the bad content and not an empty
  // file.
  file.close();
  pane->avatarFileChosen(path);
  EXPECT_TRUE(pane->avatar_error()->isVisible());
  EXPECT_FALSE(pane->save_avatar()->isVisible());
}

// For 300 by 200 the crop starts at (300 - 200) / 2 = 50 and keeps columns 50 to 249. Green at
// column 50 must become column 0, and column 199 comes from 249, which is blue. A red first column
// would mean the crop began one too early.
TEST_F(AccountPaneTest, imagesAreCutToTheirCentredSquare) {
  QImage wide(300, 200, QImage::Format_RGB32);
  wide.fill(Qt::blue);
  for (int y = 0; y < 200; ++y) {
    wide.setPixelColor(49, y, Qt::red);    // just outside the crop
    wide.setPixelColor(50, y, Qt::green);  // its first column
  }
  const QImage cropped = PelorinSettingsAvatarView::squareCrop(wide);
  EXPECT_EQ(cropped.size(), QSize(200, 200));
  EXPECT_EQ(cropped.pixelColor(0, 100), QColor(Qt::green));
  EXPECT_EQ(cropped.pixelColor(199, 100), QColor(Qt::blue));

  QImage square(120, 120, QImage::Format_RGB32);
  square.fill(Qt::yellow);
  pane->avatar()->setImage(square);
  EXPECT_EQ(pane->avatar()->image(), square);
}

TEST_F(AccountPaneTest, dropsOfImageFilesAndImageDataAreTakenAndOthersRefused) {
  QMimeData file_drop;
  file_drop.setUrls({QUrl::fromLocalFile(writeImage(QStringLiteral("a.png"), QSize(64, 64), "PNG"))});
  EXPECT_TRUE(drop(file_drop));
  // The drop is accepted before the file is decoded, so the picture and the save button can be
  // checked only after this wait.
  ASSERT_TRUE(waitForDecode()) << "the dropped file was never decoded";
  EXPECT_EQ(pane->avatar()->image().size(), QSize(64, 64));
  EXPECT_TRUE(pane->save_avatar()->isVisible());
  EXPECT_FALSE(pane->avatar()->hover());

  QImage blue(40, 30, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  QByteArray tiff;
  QBuffer buffer(&tiff);
  buffer.open(QIODevice::WriteOnly);
  // Writing TIFF needs an image plugin of Qt; where it is absent the test stops here and not at a
  // misleading refusal of the drop.
  ASSERT_TRUE(blue.save(&buffer, "TIFF"));
  QMimeData tiff_drop;
  tiff_drop.setData(QStringLiteral("image/tiff"), tiff);
  EXPECT_TRUE(drop(tiff_drop));
  // No wait here: image data carried in the drop itself is expected to be in place when drop()
  // returns. 40 by 30 is cut to 30 by 30.
  EXPECT_EQ(pane->avatar()->image().size(), QSize(30, 30));

  QMimeData text_drop;
  text_drop.setText(QStringLiteral("hello"));
  EXPECT_FALSE(drop(text_drop));
  QMimeData other_file;
  other_file.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("notes.txt")))});
  EXPECT_FALSE(drop(other_file));
}

TEST_F(AccountPaneTest, theDashedHoverStateComesWithAnAcceptableDragAndGoes) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(writeImage(QStringLiteral("h.png"), QSize(8, 8), "PNG"))});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(pane->avatar(), &enter);
  EXPECT_TRUE(pane->avatar()->hover());
  // The picture has to be taken before the leave event, which ends the hover state and with it the
  // outline.
  const QImage hovered = pane->avatar()->grab().toImage();
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(pane->avatar(), &leave);
  EXPECT_FALSE(pane->avatar()->hover());
  // The dashed outline runs along the inset rectangle: its left edge at x = 1..2.
  bool outline = false;
  // The outline is dashed, so a single row might fall into a gap. The scan goes down the left edge
  // until it meets one pixel that is dark enough and has nearly equal red and blue, that is, a
  // neutral grey.
  for (int y = 20; y < 60 && !outline; ++y) {
    const QColor c = hovered.pixelColor(static_cast<int>(pane->avatar()->draw_rect().left()), y);
    outline = c.red() < 200 && qAbs(c.red() - c.blue()) < 10;
  }
  EXPECT_TRUE(outline);
}

TEST_F(AccountPaneTest, aDropWhileTheAvatarUploadsIsRefused) {
  pane->avatarFileChosen(writeImage(QStringLiteral("up.png"), QSize(50, 50), "PNG"));
  pane->save_avatar()->click();
  EXPECT_EQ(session->calls, QStringList{QStringLiteral("avatar")});
  EXPECT_EQ(session->uploaded_avatar.size(), QSize(50, 50));
  EXPECT_TRUE(pane->avatar()->uploading());
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(writeImage(QStringLiteral("later.png"), QSize(20, 20), "PNG"))});
  // An upload is pending until answer(1), and a picture taken now would differ from the one being
  // sent. The same data is accepted once the answer is in.
  EXPECT_FALSE(drop(data));
  session->answer(1);
  EXPECT_FALSE(pane->avatar()->uploading());
  EXPECT_TRUE(pane->change_avatar()->isVisible());
  EXPECT_TRUE(drop(data));
  // The accepted drop has started a decode; waiting lets it end before the fixture is torn down.
  EXPECT_TRUE(waitForDecode());
}

TEST_F(AccountPaneTest, aLargeDroppedPhotoIsDecodedOffTheMainThread) {
  const QString path = writeImage(QStringLiteral("photo.png"), QSize(2000, 1500), "PNG");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  EXPECT_TRUE(drop(data));
  // Checked before the event loop runs again: if the drop had decoded the file itself, the 1500 by
  // 1500 square would already be here.
  EXPECT_TRUE(pane->avatar()->image().size() != QSize(1500, 1500)) << "decoded inside the drop";
  ASSERT_TRUE(waitForDecode());
  EXPECT_EQ(pane->avatar()->image().size(), QSize(1500, 1500));
}

// An empty result means no address was built, so the token goes nowhere. That is wanted without a
// site, and also for plain http, which would carry the token unencrypted.
TEST(WebProfileUrlTest, onlyAnHttpsSiteGetsTheToken) {
  EXPECT_TRUE(pelorin_webProfileUrl(QUrl(), QStringLiteral("t"), QStringLiteral("e")).isEmpty());
  EXPECT_TRUE(pelorin_webProfileUrl(QUrl(QStringLiteral("http://site.test")), QStringLiteral("t"),
                                    QStringLiteral("e"))
                  .isEmpty());
}

}  // namespace
