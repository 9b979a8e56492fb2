// The token field: its value, what reaches the delegate and when, tokenising, the clipboard and
// the drawing of a token.

#include <PelorinSend/PelorinTokenAttachmentCell.h>
#include <PelorinSend/PelorinTokenField.h>

#include "SendTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Command = PelorinTokenFieldDelegate::EditCommand;

// Accepts texts with an "@" as tokens, like the recipient field does with addresses, and records
// every call.
class RecordingDelegate : public PelorinTokenFieldDelegate {
 public:
  // Records the offer, then accepts only texts with an "@"; the returned list decides what becomes
  // a token. std::get throws on a row model, so offers in these tests have to be plain strings.
  QList<PelorinTokenObject> tokenFieldShouldAddObjects(PelorinTokenField* field,
                                                       const QList<PelorinTokenObject>& objects,
                                                       qsizetype index) override {
    // The field's value is copied at the moment of the call, so a test can later check whether the
    // offered text was still part of it.
    offers.append({objects, index, field->value()});
    QList<PelorinTokenObject> kept;
    for (const auto& object : objects)
      if (std::get<QString>(object).contains('@')) kept.append(object);
    return kept;
  }
  // A row model is shown by its full name, a plain string as itself. The field argument stays
  // unused, which the attachment cell method below relies on.
  QString tokenFieldDisplayStringForRepresentedObject(PelorinTokenField*,
                                                      const PelorinTokenObject& object) override {
    if (const auto* row = std::get_if<PelorinSearchRowModel>(&object)) return row->fullname();
    return std::get<QString>(object);
  }
  // Uses the same "@" rule as the filter above, so a refused text such as "plain" is also styled
  // as plain text. A row model counts as a token whatever its name contains.
  PelorinTokenStyle tokenFieldStyleForRepresentedObject(PelorinTokenField*,
                                                        const PelorinTokenObject& object) override {
    const auto* text = std::get_if<QString>(&object);
    return text && !text->contains('@') ? PelorinTokenStyle::plainText : PelorinTokenStyle::token;
  }
  bool tokenFieldHasMenuForRepresentedObject(PelorinTokenField*, const PelorinTokenObject&) override {
    return false;
  }
  // Hands over the clipboard text as one string with its line breaks; the paste test expects the
  // field to split it afterwards.
  QStringList tokenFieldReadFromPasteboard(PelorinTokenField*, const QMimeData* pasteboard) override {
    return {pasteboard->text()};
  }
  // Declines and leaves the mime data untouched, so the text that the copy test finds on the
  // clipboard comes from the field itself.
  bool tokenFieldWriteRepresentedObjects(PelorinTokenField*, const QList<PelorinTokenObject>&,
                                         QMimeData*) override {
    return false;
  }
  // Passes a null field on, which works because the display string method ignores it. With a null
  // image the tokens drawn in the field tests carry no avatar.
  PelorinTokenAttachmentCell tokenFieldAttachmentCellForRepresentedObject(
      PelorinTokenField*, const PelorinTokenObject& object) override {
    return PelorinTokenAttachmentCell(tokenFieldDisplayStringForRepresentedObject(nullptr, object), QImage());
  }
  void tokenFieldWillBecomeFirstResponder(PelorinTokenField*) override { ++focus_calls; }
  // The command is recorded before the answer is given, so unhandled commands show up in the list
  // too.
  bool tokenFieldDoCommand(PelorinTokenField*, EditCommand command) override {
    commands.append(command);
    return handled.contains(command);
  }
  void tokenFieldTextDidChange(PelorinTokenField*) override { ++changes; }

  // One call of tokenFieldShouldAddObjects; value_then is the field's value as it was during that
  // call.
  struct Offer {
    QList<PelorinTokenObject> objects;
    qsizetype index;
    QList<PelorinTokenObject> value_then;
  };
  QList<Offer> offers;
  QList<Command> commands;
  // Empty unless a test fills it, so by default the field carries on with its own treatment of a
  // key.
  QList<Command> handled;
  int changes = 0;
  int focus_calls = 0;
};

class TokenFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drawing tests depend on the field's width of 265 pixels: their pixel positions are
    // counted from its edges and their addresses are chosen to exceed it.
    window.resize(300, 40);
    // The window is the parent of both widgets and deletes them, hence the raw pointers.
    field = new PelorinTokenField(&window);
    field->setGeometry(0, 0, 265, 26);
    // A second widget that takes focus, so that the field can lose it and an unhandled Tab would
    // have somewhere to go.
    other = new QLineEdit(&window);
    other->setGeometry(0, 30, 100, 10);
    field->setTokenDelegate(&delegate);
    window.show();
    // Offscreen, the focus follows only an active window.
    QApplication::setActiveWindow(&window);
  }
  // Outlives the window, whose closing takes the focus from the field.
  RecordingDelegate delegate;
  QWidget window;
  PelorinTokenField* field = nullptr;
  QLineEdit* other = nullptr;
};

TEST_F(TokenFieldTest, valueRoundTripsAndSetValueTellsNobody) {
  // One of each kind: a row model, an address as text and text that is no address. In the expected
  // texts the brackets mark the row model.
  const QList<PelorinTokenObject> value{PelorinSearchRowModel::rowModelWithEmail("ann@example.org"),
                                        QStringLiteral("bo@example.org"), QStringLiteral("typed")};
  field->setValue(value);
  EXPECT_EQ(send_test::tokenTexts(field->value()),
            (QStringList{"[ann@example.org]", "bo@example.org", "typed"}));
  EXPECT_EQ(field->objectCount(), 3);
  EXPECT_EQ(delegate.changes, 0) << "a value set by the program is no user edit";
  // Two tokens take one position each and "typed" takes five, so the caret stands at 7, the end of
  // the value.
  EXPECT_EQ(field->selectedLocation(), 2 + 5) << "the caret counts a token as one position";
  field->setValue({});
  EXPECT_TRUE(field->value().isEmpty());
  EXPECT_EQ(delegate.changes, 0);
}

TEST_F(TokenFieldTest, typingTellsTheDelegateAndBackspaceRemovesAWholeToken) {
  field->setFocus();
  field->setValue({PelorinSearchRowModel::rowModelWithEmail("ann@example.org")});
  // setValue left the caret at the end, so the letters land behind the token. Two keys give two
  // change calls.
  QTest::keyClicks(field, "bo");
  EXPECT_EQ(delegate.changes, 2);
  EXPECT_EQ(send_test::tokenTexts(field->value()), (QStringList{"[ann@example.org]", "bo"}));
  // The first two presses take "o" and "b", the third the whole token.
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_TRUE(field->value().isEmpty()) << "unhandled, the editor's backspace takes the token character";
  EXPECT_EQ(delegate.commands.count(Command::deleteBackward), 3);
}

TEST_F(TokenFieldTest, keysReachTheDelegateFirstAndTabStaysWhenHandled) {
  field->setFocus();
  // These six commands match the six keys sent below, in the same order, so the field does nothing
  // of its own with them.
  delegate.handled = {Command::insertTab, Command::insertBacktab, Command::insertNewline,
                      Command::moveUp,    Command::moveDown,      Command::cancelOperation};
  for (auto key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return, Qt::Key_Up, Qt::Key_Down, Qt::Key_Escape})
    QTest::keyClick(field, key);
  EXPECT_EQ(delegate.commands,
            (QList<Command>{Command::insertTab, Command::insertBacktab, Command::insertNewline,
                            Command::moveUp, Command::moveDown, Command::cancelOperation}));
  EXPECT_TRUE(field->hasFocus()) << "a handled Tab does not move the focus";
  // A handled Return must leave no line break or other text behind.
  EXPECT_TRUE(field->value().isEmpty());
}

TEST_F(TokenFieldTest, returnAndFocusLossTokeniseThePendingTextWithTheTextStillInTheValue) {
  field->setFocus();
  QTest::keyClicks(field, "cy@example.org");
  // Nothing is listed in handled, so Return falls through to the field, which then offers the
  // pending text.
  QTest::keyClick(field, Qt::Key_Return);
  // Asserted, not just expected, because the next lines index the list.
  ASSERT_EQ(delegate.offers.size(), 1);
  EXPECT_EQ(send_test::tokenTexts(delegate.offers[0].objects), QStringList{"cy@example.org"});
  EXPECT_EQ(delegate.offers[0].index, 0);
  EXPECT_EQ(send_test::tokenTexts(delegate.offers[0].value_then), QStringList{"cy@example.org"})
      << "the offered text is part of the value it is offered with";
  ASSERT_EQ(field->objectCount(), 1);
  // The 14 typed characters have become one token, so the caret moves from 14 to 1.
  EXPECT_EQ(field->selectedLocation(), 1);

  // Typing the address has already counted as changes, so the check at the end compares with the
  // count reached here.
  const int changes = delegate.changes;
  QTest::keyClicks(field, "plain");
  other->setFocus();
  // One offer came from Return, the second from the focus change.
  EXPECT_EQ(delegate.offers.size(), 2) << "losing the focus offers the text too";
  EXPECT_EQ(send_test::tokenTexts(field->value()), (QStringList{"cy@example.org", "plain"}))
      << "refused text stays as it is";
  EXPECT_GT(delegate.changes, changes);
}

TEST_F(TokenFieldTest, focusIsAnnouncedBeforeTheFieldTakesIt) {
  other->setFocus();
  // Reset after the focus is elsewhere, so that calls from showing the window do not count.
  delegate.focus_calls = 0;
  field->setFocus();
  EXPECT_EQ(delegate.focus_calls, 1);
}

TEST_F(TokenFieldTest, pasteGoesThroughTheDelegateLineByLineAndCopyWritesDisplayStrings) {
  field->setFocus();
  // Mixes "\n" and "\r\n" and ends with a line break. Three lines are to be offered, with no stray
  // "\r" and no empty fourth.
  QApplication::clipboard()->setText("dee@example.org\nnot an address\r\neve@example.org\n");
  field->paste();
  // The delegate drops the middle line because it has no "@".
  EXPECT_EQ(send_test::tokenTexts(field->value()), (QStringList{"dee@example.org", "eve@example.org"}));
  ASSERT_FALSE(delegate.offers.isEmpty());
  EXPECT_EQ(send_test::tokenTexts(delegate.offers.last().objects),
            (QStringList{"dee@example.org", "not an address", "eve@example.org"}));

  // The clipboard takes ownership of the mime data, so the test does not delete it.
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
  // The text alone would pass the delegate's filter; that the count stays at 2 shows that the file
  // URL rules out the paste.
  files->setText("file@example.org");
  QApplication::clipboard()->setMimeData(files);
  field->paste();
  EXPECT_EQ(field->objectCount(), 2) << "files are no recipients";

  // The text brings its own leading space, since copying puts no separator between a token and
  // what follows.
  field->setValue({PelorinSearchRowModel::rowModelWithEmail("ann@example.org"), QStringLiteral(" and more")});
  field->selectAll();
  field->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "ann@example.org and more");
}

TEST_F(TokenFieldTest, anInputMethodCommitIsAnEdit) {
  field->setFocus();
  // The commit arrives without a key press, so the change call has to come from the edit itself.
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("\xe5\xbc\xa0"));
  QApplication::sendEvent(field, &commit);
  EXPECT_EQ(send_test::tokenTexts(field->value()), QStringList{QString::fromUtf8("\xe5\xbc\xa0")});
  EXPECT_EQ(delegate.changes, 1);
}

TEST_F(TokenFieldTest, aTokenLongerThanTheFieldShowsItsStartAndEndsInside) {
  const QString address = QStringLiteral("a.very.long.recipient.address.for.one.token@subdomain.example.org");
  // Guards the premise: were the cell to fit into the field, the checks below would prove nothing.
  ASSERT_GT(PelorinTokenAttachmentCell(address, QImage()).cellSize().width(), field->width());
  field->setValue({address});
  field->setFocus();
  // A caret behind the token would normally pull the view to the token's end, which is the case
  // under test.
  field->moveCaretToEnd();
  // Delivers events already posted, so layout and scrolling that wait for the event loop are done
  // before the checks.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(field->horizontalScrollBar()->value(), 0) << "the field scrolled past the token's start";
  const QImage image = field->grab().toImage();
  const QColor pill(78, 185, 179);
  // The token's row: where the pill colour shows a little right of its left end.
  int row = -1;
  // Walks down the column at x = 10 and stops at the first pill pixel; row stays -1 if there is
  // none.
  for (int y = 0; y < image.height() && row < 0; ++y)
    if (image.pixelColor(10, y) == pill) row = y;
  ASSERT_GE(row, 0) << "no token at the field's left edge";
  row += 6;  // clear of the pill's rounded corners
  EXPECT_NE(image.pixelColor(2, row), pill) << "the pill's left end is in view";
  // In a field 265 wide this is x = 253 and the next check x = 263, so the pill's right end has to
  // lie between them.
  EXPECT_EQ(image.pixelColor(image.width() - 12, row), pill) << "the pill reaches the field's right part";
  EXPECT_NE(image.pixelColor(image.width() - 2, row), pill) << "and ends inside the field";
}

// A long token after a name typed before it: elided inside the field, not cut at its edge.
TEST_F(TokenFieldTest, aLongTokenAfterAnotherEndsInsideTheField) {
  const QString address = QStringLiteral("a.very.long.recipient.address.for.one.token@subdomain.example.org");
  // "Ann" has no "@", so the delegate styles it as plain text and only the address is drawn as a
  // pill.
  field->setValue({QStringLiteral("Ann"), address});
  other->setFocus();
  QCoreApplication::sendPostedEvents();
  const QImage image = field->grab().toImage();
  const QColor pill(78, 185, 179);
  // The token's row: where the pill colour shows in the middle of the field.
  int row = -1;
  // The middle column, x = 132, lies clear of the short text at the left, where no pill is drawn.
  for (int y = 0; y < image.height() && row < 0; ++y)
    if (image.pixelColor(image.width() / 2, y) == pill) row = y;
  ASSERT_GE(row, 0) << "no token in the middle of the field";
  row += 6;  // clear of the pill's rounded corners
  EXPECT_EQ(image.pixelColor(image.width() - 12, row), pill) << "the pill reaches the field's right part";
  EXPECT_NE(image.pixelColor(image.width() - 2, row), pill) << "and ends inside the field";
}

TEST_F(TokenFieldTest, tokensWiderThanTheFieldShowFromTheFirstOnceTheFieldIsLeft) {
  const QString first = QStringLiteral("grace.hopper@example.org");
  // Together the three are wider than the field, so showing the caret at the end has to scroll the
  // first one out.
  field->setValue(
      {first, QStringLiteral("alan.turing@example.org"), QStringLiteral("ed.dijkstra@example.org")});
  field->setFocus();
  field->moveCaretToEnd();
  QCoreApplication::sendPostedEvents();
  // Without this the 0 expected below would also hold for a field that had never scrolled.
  ASSERT_GT(field->horizontalScrollBar()->value(), 0) << "while editing, the caret's end is in view";
  other->setFocus();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(field->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(send_test::tokenTexts(field->value()).size(), 3);
}

// Draws one token into an image of its own. The image is sized in device pixels but painted in
// logical units, so 24 logical rows become 48 pixels at a ratio of 2.
QImage drawToken(bool selected, double dpr, QImage avatar) {
  PelorinTokenAttachmentCell cell("Ann", avatar);
  const QSizeF size = cell.cellSize();
  QImage image(int(size.width() * dpr), int(size.height() * dpr), QImage::Format_ARGB32);
  // Set before the painter starts, so that it scales the logical frame to the pixels.
  image.setDevicePixelRatio(dpr);
  // Pixels the cell does not paint keep alpha 0, which the check left of the pill relies on.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  cell.drawTokenWithFrame(&painter, QRectF(QPointF(0, 0), size), selected, dpr);
  return image;
}

TEST(TokenAttachmentCell, sizePillColoursAndTheAvatarAtItsLeftEnd) {
  PelorinTokenAttachmentCell cell("Ann", QImage());
  PelorinTokenAttachmentCell longer("Annabel Longername", QImage());
  EXPECT_EQ(cell.cellSize().height(), 24);
  EXPECT_GT(longer.cellSize().width(), cell.cellSize().width());
  EXPECT_EQ(PelorinTokenAttachmentCell::cellBaselineOffset(), -7);

  QImage green(10, 10, QImage::Format_ARGB32);
  // A solid picture in a colour far from both pill colours can be recognised by a single pixel.
  green.fill(Qt::green);
  // Positions are given in logical units and multiplied by the ratio: the picture's x = 14 is read
  // at pixel 14, then at pixel 28.
  for (double dpr : {1.0, 2.0}) {
    const QImage plain = drawToken(false, dpr, green);
    const QImage selected = drawToken(true, dpr, green);
    // Right of the title and below it, inside the pill.
    const int right = plain.width() - int(8 * dpr);
    const int below = int(20 * dpr);
    const int middle = int(12 * dpr);
    EXPECT_EQ(plain.pixelColor(right, below), QColor(78, 185, 179)) << dpr;
    EXPECT_EQ(selected.pixelColor(right, below), QColor(45, 209, 205)) << dpr;
    EXPECT_EQ(plain.pixelColor(int(14 * dpr), middle), QColor(Qt::green)) << "the picture, at " << dpr;
    EXPECT_EQ(plain.pixelColor(int(2 * dpr), middle).alpha(), 0) << "left of the pill, at " << dpr;
  }
  // The picture keeps inside the token: nothing of it below the token's 24 rows or left of its pill.
  PelorinTokenAttachmentCell cell_with_picture("Ann", green);
  // Six rows taller than the token, so a picture drawn too low leaves pixels to find and is not
  // cut off by the image's edge.
  QImage image(int(cell_with_picture.cellSize().width()), 30, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  cell_with_picture.drawTokenWithFrame(&painter, QRectF(QPointF(0, 0), cell_with_picture.cellSize()), false,
                                       1);
  // Ends the painting before the pixels are read.
  painter.end();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (y >= 24 || x < 5) {
        const QColor pixel = image.pixelColor(x, y);
        // Tells the picture's green from the pill's: for pure green blue is 0, below half of 255,
        // while the pill's 179 is well above half of 185. Untouched pixels fail the first
        // condition.
        ASSERT_FALSE(pixel.green() > 60 && pixel.blue() < pixel.green() / 2)
            << "the picture at " << x << "," << y;
      }
}

}  // namespace
