// The recipient field as the composer and the user drive it, offscreen, over the framework
// signed in on the embedded core and an in-memory address book; time moves on the test's clock.

#include <PelorinSend/PAUserSearchViewController.h>
#include <PelorinSend/PelorinSearchBoxView.h>
#include <PelorinSend/PelorinSearchController.h>

#include "AnimationClock.h"
#include "RecipientTestSupport.h"

#include <platform/NotificationCenter.h>

#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

namespace {

using send_test::AddressBookScope;
using send_test::person;
using namespace std::chrono_literals;

// Keeps what the controller reports, so tests can compare counts before and after a step.
class RecordingComposer : public PAUserSearchViewProtocol {
 public:
  // Heights are appended in the order of the calls, so the last entry is the height the composer
  // would now have.
  void searchView(PAUserSearchViewController*, double height) override { heights.append(height); }
  void searchViewInputsChanged(PAUserSearchViewController*) override { ++inputs; }
  void searchViewWantsLoseFocus(PAUserSearchViewController*) override { ++lose_focus; }
  // The answer steers the controller: true lets it collapse the table, false leaves its height as
  // it is.
  bool searchViewGotEscapePressedShrink(PAUserSearchViewController*) override {
    ++escapes;
    return shrink;
  }
  QList<double> heights;
  int inputs = 0;
  int lose_focus = 0;
  int escapes = 0;
  bool shrink = true;
};

// Gives the rows' names in order, with "*" behind a highlighted one, so a single comparison covers
// content, order and highlight.
QStringList rows(const PAUserSearchViewController& controller) {
  QStringList out;
  for (const auto& row : controller.search_results()) out << row.fullname() + (row.hover() ? "*" : "");
  return out;
}

class UserSearchViewControllerTest : public send_test::RecipientTest {
 protected:
  // The address book and the contacts are in place before the controller is made, so its first
  // lists can hold both.
  void SetUp() override {
    RecipientTest::SetUp();
    std::vector<platform::AddressBookPerson> people;
    // Two addresses for one person give two rows of the same name, which the focus and click tests
    // need.
    people.push_back(person("Zoe", "Zimmer", {"zoe@example.org", "zz@work.example"}));
    // Five rows for "kim" are one more than the table shows at once, and enough to try wrapping at
    // both ends.
    for (int i = 0; i < 5; ++i)
      people.push_back(
          person(QStringLiteral("Kim%1").arg(i), "Kay", {QStringLiteral("k%1@example.org").arg(i)}));
    scope = std::make_unique<AddressBookScope>(PelorinAddressBookConsent::suggestions, people);
    vorn::testing::raise_update_user(core(), send_test::contact(9001, "Andy Contact"));
    vorn::testing::raise_update_user(core(), send_test::contact(9002, "Ben Contact"));
    // Handles the two contact updates raised above before the controller is created.
    poll();
    controller = std::make_unique<PAUserSearchViewController>();
    controller->setDelegate(&composer);
    window.resize(320, 300);
    controller->view()->setParent(&window);
    other = new QLineEdit(&window);
    other->move(0, 280);
    window.show();
    QApplication::setActiveWindow(&window);
    settleFill();
  }
  // Drops the controller while the composer, the window and the core still exist. Left to the
  // destructor it would go after the window and the composer, since it is declared before them.
  void TearDown() override {
    controller.reset();
    RecipientTest::TearDown();
  }
  // Moves the test's clock, so waits such as the debounce cost no real time.
  void advance(std::chrono::milliseconds by) { pa_test::advance(*clock, by); }
  void type(const QString& text) { QTest::keyClicks(controller->search_field(), text); }
  void key(Qt::Key k) { QTest::keyClick(controller->search_field(), k); }
  // Goes by way of the other widget, because setFocus on a widget that already has the focus does
  // nothing. Calling it again therefore counts as a fresh entry into the field.
  void focusField() {
    other->setFocus();
    controller->search_field()->setFocus();
    QCoreApplication::processEvents();
  }
  // A new field over another address book.
  void remake(std::vector<platform::AddressBookPerson> people) {
    // The old controller goes first, so it never sees the people being exchanged.
    controller.reset();
    scope->book->setPeople(std::move(people));
    controller = std::make_unique<PAUserSearchViewController>();
    controller->setDelegate(&composer);
    controller->view()->setParent(&window);
    // A child given to a window that is already visible stays hidden until it is shown; in SetUp
    // the window's own show() covers this.
    controller->view()->show();
    settleFill();
  }
  // Looked up anew on each call, because remake() replaces the view and its table.
  QListView* table() const { return controller->view()->findChild<QListView*>(); }
  // The point is in viewport coordinates, which is why mouse events are sent to the viewport and
  // not to the table.
  QPoint centreOfRow(int row) const { return table()->visualRect(table()->model()->index(row, 0)).center(); }
  // A mouse move over the table's rows, as the window system delivers it.
  void moveMouse(QPoint at) {
    // Only the event is delivered; the pointer itself does not move. Tests that need the pointer
    // over the table use QTest::mouseMove instead.
    QMouseEvent move(QEvent::MouseMove, at, table()->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(table()->viewport(), &move);
  }
  static std::vector<platform::AddressBookPerson> kims(int count) {
    std::vector<platform::AddressBookPerson> people;
    for (int i = 0; i < count; ++i)
      people.push_back(person(QStringLiteral("Kim%1").arg(i, 4, 10, QLatin1Char('0')), "Kay",
                              {QStringLiteral("k%1@example.org").arg(i)}));
    return people;
  }

  std::unique_ptr<PAUserSearchViewController> controller;
  RecordingComposer composer;
  QWidget window;
  QLineEdit* other = nullptr;
};

TEST_F(UserSearchViewControllerTest, focusOffersEveryCandidateAndHeightsFollowTheRows) {
  focusField();
  const QStringList offered = rows(*controller);
  // The own result, two contacts, Zoe's two addresses and the five Kims are behind this lower
  // bound.
  ASSERT_GE(offered.size(), 9) << offered.join(", ").toStdString();
  EXPECT_TRUE(offered.first().endsWith("*")) << "the first row is highlighted";
  EXPECT_TRUE(offered.contains("Zoe Zimmer")) << "one row per usable address";
  EXPECT_EQ(offered.count("Zoe Zimmer"), 2);
  EXPECT_EQ(controller->height(), controller->search_box_view()->height() + 4 * 38)
      << "at most four rows show";
  EXPECT_EQ(composer.heights.last(), controller->height());
  // The own result and the contacts take rows 0 to 2, so the group's last index is 2.
  EXPECT_EQ(controller->last_user(), 2) << "the line closes the user group (own result, two contacts)";
  EXPECT_EQ(controller->last_device(), -1) << "the user's own result is no device";
}

TEST_F(UserSearchViewControllerTest, searchesOnlyAfterTheDebounceAndRestartsItOnEachKey) {
  focusField();
  type("an");
  // The second wait ends 300 ms after the first keys but only 150 ms after the "d". Another 60 ms
  // make it 210, just past the limit.
  advance(150ms);
  type("d");
  advance(150ms);
  EXPECT_FALSE(controller->search_controller()->has_searched()) << "each key restarts the 0.2 s wait";
  advance(60ms);
  EXPECT_TRUE(controller->search_controller()->has_searched());
  EXPECT_EQ(rows(*controller), QStringList{"Andy Contact*"});
  EXPECT_EQ(controller->height(), controller->search_box_view()->height() + 38);

  // Appended to "and", so the search is for "andzzz", which matches nobody.
  type("zzz");
  advance(250ms);
  EXPECT_TRUE(controller->no_results());
  // With no results the area under the box has a height of its own, 153, instead of a multiple of
  // the 38 pixel rows.
  EXPECT_EQ(controller->height(), controller->search_box_view()->height() + 153);
}

TEST_F(UserSearchViewControllerTest, anAddressShowsTheSendToRowAtOnceAndReturnMakesItAToken) {
  focusField();
  // The clock is not moved before the checks, so the row cannot depend on the search's debounce.
  type("new@example.org");
  EXPECT_TRUE(controller->search_email());
  EXPECT_EQ(controller->height(), controller->search_box_view()->height() + 38);
  // Taken after typing, so that only the choice itself can raise the count.
  const int inputs = composer.inputs;
  key(Qt::Key_Return);
  // Runs what is due at the present moment without letting time pass.
  advance(0ms);
  // The brackets show that the choice left a row model in the field and not the typed string.
  EXPECT_EQ(send_test::tokenTexts(controller->recipientList()), QStringList{"[new@example.org]"});
  EXPECT_GT(composer.inputs, inputs);
  EXPECT_EQ(composer.heights.last(), controller->search_box_view()->height())
      << "the table collapses after a choice";
  // The view has to take the reported height itself too, not only announce it.
  EXPECT_EQ(controller->view()->height(), controller->search_box_view()->height());
}

TEST_F(UserSearchViewControllerTest, arrowsWrapAndReturnOrTabChooseTheHighlightedRow) {
  focusField();
  type("kim");
  advance(250ms);
  ASSERT_EQ(controller->search_results().size(), 5);
  key(Qt::Key_Up);
  // Longer than the 0.1 s centring that an arrow key starts, so the next key meets a table at
  // rest.
  advance(150ms);
  EXPECT_EQ(controller->hover_row(), 4) << "up from the first row goes to the last";
  EXPECT_TRUE(controller->search_results()[4].hover());
  EXPECT_FALSE(controller->search_results()[0].hover());
  key(Qt::Key_Down);
  advance(150ms);
  EXPECT_EQ(controller->hover_row(), 0) << "down from the last row goes to the first";
  key(Qt::Key_Down);
  advance(150ms);
  EXPECT_EQ(controller->hover_row(), 1);
  // The highlight is on row 1, so Tab has to choose Kim1. It does two things: it makes the token
  // and tells the composer that the focus wants to move.
  key(Qt::Key_Tab);
  advance(0ms);
  EXPECT_EQ(send_test::tokenTexts(controller->recipientList()), QStringList{"[Kim1 Kay]"});
  EXPECT_EQ(composer.lose_focus, 1);
  EXPECT_TRUE(controller->search_field()->hasFocus()) << "moving the focus is the composer's business";

  // Typed behind the new token; only the text after it is searched for.
  type("kim");
  advance(250ms);
  EXPECT_EQ(controller->search_results().size(), 4) << "a chosen recipient is not offered again";
}

TEST_F(UserSearchViewControllerTest, backspaceAfterATokenRemovesItAndTheLastRemovalBringsBackTheLists) {
  // Added by the program before the field has the focus, so the token does not come from a key or
  // a click.
  controller->addUser(PelorinUserManager::sharedInstance()->userWithId(9001));
  advance(250ms);
  EXPECT_EQ(send_test::tokenTexts(controller->recipientList()), QStringList{"[Andy Contact]"});
  focusField();
  // Backspace works on what stands before the caret, so the caret has to be behind the token.
  controller->search_field()->moveCaretToEnd();
  key(Qt::Key_Backspace);
  EXPECT_TRUE(controller->recipientList().isEmpty());
  // Checked without moving the clock: the lists are back at once and not after a debounce.
  EXPECT_FALSE(controller->search_results().isEmpty()) << "the initial lists again";
}

TEST_F(UserSearchViewControllerTest, tenObjectsAtMost) {
  QList<PelorinTokenObject> nine;
  for (int i = 0; i < 9; ++i)
    nine.append(PelorinSearchRowModel::rowModelWithEmail(QStringLiteral("p%1@example.org").arg(i)));
  // Nine tokens leave room for exactly one more object.
  controller->search_field()->setValue(nine);
  focusField();
  controller->search_field()->moveCaretToEnd();
  // Pending text counts as an object, so nine tokens and "kim" already make ten and Return has no
  // room for the row it would choose.
  type("kim");
  advance(250ms);
  ASSERT_FALSE(controller->search_results().isEmpty());
  key(Qt::Key_Return);
  EXPECT_EQ(controller->recipientList().size(), 10) << "with typed text as the tenth object nothing is added";
  // No brackets: the text is still what was typed and has not been replaced by the highlighted
  // row.
  EXPECT_EQ(send_test::tokenTexts(controller->recipientList()).last(), "kim");

  // Setting the nine again drops the typed "kim" and frees the tenth place.
  controller->search_field()->setValue(nine);
  controller->search_field()->moveCaretToEnd();
  QApplication::clipboard()->setText("tenth@example.org");
  controller->search_field()->paste();
  EXPECT_EQ(controller->recipientList().size(), 10) << "a pasted address becomes the tenth token";
  QApplication::clipboard()->setText("eleventh@example.org");
  controller->search_field()->paste();
  EXPECT_EQ(controller->recipientList().size(), 10) << "no eleventh";
}

TEST_F(UserSearchViewControllerTest, pastingPlainTextAddsNothingAndTypedTextIsNoRecipient) {
  focusField();
  QApplication::clipboard()->setText("just words");
  // Refused text from a paste is discarded, whereas refused typed text stays in the field, as the
  // second half shows.
  controller->search_field()->paste();
  EXPECT_TRUE(controller->recipientList().isEmpty());
  type("words");
  other->setFocus();
  // The list includes pending text as a plain string, so its size alone does not tell how many
  // recipients were chosen.
  EXPECT_EQ(send_test::tokenTexts(controller->recipientList()), QStringList{"words"})
      << "it stays plain text";
}

TEST_F(UserSearchViewControllerTest, escapeAsksTheComposer) {
  focusField();
  type("kim");
  advance(250ms);
  const double open = controller->height();
  // The first Escape is answered with false, the second with true, from the same open table.
  composer.shrink = false;
  key(Qt::Key_Escape);
  EXPECT_EQ(composer.escapes, 1);
  EXPECT_EQ(controller->height(), open) << "the composer handled it";
  composer.shrink = true;
  key(Qt::Key_Escape);
  // An accepted Escape closes the table at once and also empties the results, so no old rows are
  // left behind it.
  EXPECT_EQ(controller->height(), controller->search_box_view()->height());
  EXPECT_TRUE(controller->search_results().isEmpty());
}

TEST_F(UserSearchViewControllerTest, linkModeHidesTheFieldAndReportsTheBoxAlone) {
  focusField();
  // The focus has already opened the table, so the reported height must leave out rows that were
  // showing until now.
  controller->setLink_mode(true);
  EXPECT_TRUE(controller->search_box_view()->link_mode());
  EXPECT_FALSE(controller->search_field()->isVisible());
  EXPECT_EQ(composer.heights.last(), controller->search_box_view()->height());
  // A search's waiting time passes in link mode too, and leaving the mode must still bring the
  // field back.
  type("kim");
  advance(250ms);
  controller->setLink_mode(false);
  EXPECT_TRUE(controller->search_field()->isVisible());
}

TEST_F(UserSearchViewControllerTest, aCentringThatEndsAfterTheRowsChangedTouchesNothing) {
  focusField();
  type("kim");
  advance(250ms);
  key(Qt::Key_Down);  // starts a 0.1 s centring
  type("a");          // new rows before it ends
  advance(250ms);
  advance(150ms);
  // "kima" matches nobody, so none of the five earlier rows, including the one the arrow key went
  // to, exists any more.
  ASSERT_EQ(controller->search_results().size(), 0);
  EXPECT_TRUE(controller->no_results());
}

TEST_F(UserSearchViewControllerTest, clickingARowChoosesIt) {
  focusField();
  type("zoe");
  advance(250ms);
  // The two rows differ only in their address and stand in the order of the person's addresses.
  ASSERT_EQ(rows(*controller), (QStringList{"Zoe Zimmer*", "Zoe Zimmer"}));
  auto* table = controller->view()->findChild<QListView*>();
  ASSERT_TRUE(table);
  const QRect second = table->visualRect(table->model()->index(1, 0));
  // A row other than the highlighted one, so the choice has to come from the click's position and
  // not from the highlight.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
  const QList<PelorinTokenObject> value = controller->recipientList();
  ASSERT_EQ(value.size(), 1);
  const auto& row = std::get<PelorinSearchRowModel>(value[0]);
  EXPECT_EQ(std::get<QString>(row.destination()), "zz@work.example") << "the second address of the person";
}

TEST_F(UserSearchViewControllerTest, rowsAreMadeForWhatIsDrawnAndTheRestWhenScrolledTo) {
  // Only the Kims match "kim", so row i is the person with number i.
  remake(kims(500));
  focusField();
  type("kim");
  advance(250ms);
  // A reference to the controller's own list: later checks read its current state, not a copy.
  const auto& results = controller->search_results();
  ASSERT_EQ(results.size(), 500);
  QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
  // Painting is what asks for the visible rows, so the count is read only after the window has
  // been rendered.
  window.render(&frame);
  EXPECT_LE(results.madeCount(), 10) << "only the visible rows and the highlighted one";
  EXPECT_EQ(results.resultOf(499).fullname(), "Kim0499 Kay") << "the rest is counted, in order";

  table()->scrollToBottom();
  window.render(&frame);
  // Scrolling to the end adds about one more screenful; the rows skipped on the way are not made.
  EXPECT_LE(results.madeCount(), 20);
  // Two pixels above the lower edge lies the last row once the table is at its end.
  const QModelIndex last = table()->indexAt(QPoint(1, table()->viewport()->height() - 2));
  ASSERT_EQ(last.row(), 499);
  EXPECT_EQ(last.data().toString(), "Kim0499 Kay");
  EXPECT_EQ(std::get<QString>(results.at(499).destination()), "k499@example.org");

  // Choosing a row far down gives the row's own recipient.
  QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, centreOfRow(499));
  ASSERT_EQ(controller->recipientList().size(), 1);
  EXPECT_EQ(std::get<QString>(std::get<PelorinSearchRowModel>(controller->recipientList()[0]).destination()),
            "k499@example.org");
}

TEST_F(UserSearchViewControllerTest, manyRowsComeOverSeveralTurnsAndEndAsOneReloadWould) {
  // Enough results to need several portions: 256 + 4,096 + 4,096 = 8,448, and the remaining 1,555
  // of 10,003 come in a fourth.
  remake(kims(10000));
  advance(10ms);  // the model's install, a slice a millisecond
  focusField();
  // Hides the helper of the same name for this test and follows the controller's list as it grows.
  const auto& rows = controller->search_results();
  EXPECT_EQ(rows.size(), 256) << "the first turn makes the rows of 256 results";
  EXPECT_EQ(table()->model()->rowCount(), 256);
  // The height has its four-row limit from the first portion on, so later portions do not change
  // it.
  EXPECT_EQ(controller->height(), controller->search_box_view()->height() + 4 * 38);
  advance(1ms);
  EXPECT_EQ(rows.size(), 256 + 4096) << "each later turn those of 4,096";
  advance(1ms);
  EXPECT_EQ(rows.size(), 256 + 2 * 4096);
  advance(1ms);
  ASSERT_EQ(rows.size(), 3 + 10000) << "the user's own result, two contacts, every address";
  EXPECT_EQ(table()->model()->rowCount(), 3 + 10000);
  // The three rows in front shift the addresses: person 9999 is at index 10,002, the last one.
  EXPECT_EQ(rows.resultOf(3 + 9999).fullname(), "Kim9999 Kay");
  // Rows added later must neither bring a second highlight nor move the first.
  EXPECT_EQ(rows.hoveredRows(), std::vector<qsizetype>{0}) << "the first row stays the highlighted one";
  EXPECT_EQ(table()->verticalScrollBar()->value(), 0);
  EXPECT_EQ(controller->last_user(), 2);
  EXPECT_EQ(controller->height(), controller->search_box_view()->height() + 4 * 38);

  // Typing while rows are still coming: the search's rows replace them and no more follow.
  focusField();
  ASSERT_EQ(rows.size(), 256);
  // The padded names Kim0000 to Kim0009 match, ten in all.
  type("kim000");
  advance(250ms);
  EXPECT_EQ(rows.size(), 10);
  EXPECT_EQ(table()->model()->rowCount(), 10);
  // Time enough for several more portions; any still waiting from the replaced list would raise
  // the count.
  advance(10ms);
  EXPECT_EQ(rows.size(), 10);
}

TEST_F(UserSearchViewControllerTest, anAvatarNoticeReloadsOnlyTheRowOfThatUser) {
  focusField();
  type("contact");
  advance(250ms);
  ASSERT_EQ(rows(*controller), (QStringList{"Andy Contact*", "Ben Contact"}));
  // Collects the row numbers the model reports as changed.
  QList<int> reloaded;
  QObject::connect(table()->model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     // A range is taken apart into its rows, so a reload of the whole table would
                     // show as 0 and 1.
                     for (int r = from.row(); r <= to.row(); ++r) reloaded << r;
                   });
  // The notice names the user only by the id in its data; the controller has to find the row.
  auto post = [](uint32_t id) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION),
                                                       nullptr, {{QStringLiteral("id"), id}});
  };
  // 9002 is Ben, in row 1. The result is checked without moving the clock, so the notice takes
  // effect within the call.
  post(9002);
  EXPECT_EQ(reloaded, QList<int>{1});
  post(4242);  // nobody in the rows
  EXPECT_EQ(reloaded, QList<int>{1});
}

TEST_F(UserSearchViewControllerTest, theMouseIsIgnoredAfterTypingUntilItReallyMoves) {
  // Kim0000 to Kim0005 match both "kim" and "kim0", so the typed "0" renews the list without
  // changing its length.
  remake(kims(6));
  focusField();
  type("kim");
  advance(250ms);
  moveMouse(centreOfRow(2));
  EXPECT_EQ(controller->hover_row(), 2) << "the mouse highlights the row under it";

  type("0");  // the rows change under a pointer that stays where it was
  advance(250ms);
  ASSERT_EQ(controller->search_results().size(), 6);
  // New results put the highlight back on the first row, although the mouse had chosen row 2.
  EXPECT_EQ(controller->hover_row(), 0);
  moveMouse(centreOfRow(2));  // the same place: what Qt sends when rows move under the pointer
  EXPECT_EQ(controller->hover_row(), 0) << "a pointer that did not move changes nothing";
  EXPECT_TRUE(controller->search_results()[0].hover());
  EXPECT_FALSE(controller->search_results()[2].hover());

  moveMouse(centreOfRow(1));
  EXPECT_EQ(controller->hover_row(), 1) << "a real move counts again";
  EXPECT_FALSE(controller->search_results()[0].hover()) << "the keyboard's highlight gives way to the mouse";
}

TEST_F(UserSearchViewControllerTest, scrollingHighlightsTheRowThatComesUnderThePointer) {
  remake(kims(8));
  focusField();
  type("kim");
  advance(250ms);
  // Taken before scrolling; the pointer stays at this point while the rows move beneath it.
  const QPoint at = centreOfRow(1);
  // Moves the pointer as well, which the underMouse() check two lines on needs; moveMouse() would
  // only send the event.
  QTest::mouseMove(table()->viewport(), at);
  QCoreApplication::processEvents();
  ASSERT_TRUE(table()->underMouse());
  ASSERT_EQ(controller->hover_row(), 1);

  // Rows are 38 pixels high, so 76 pixels bring row 1 + 2 = 3 to the point where row 1 was. No
  // mouse event is sent; the scroll alone has to move the highlight.
  table()->verticalScrollBar()->setValue(2 * 38);  // two rows up: row 3 is under the pointer now
  EXPECT_EQ(controller->hover_row(), 3);
  EXPECT_EQ(rows(*controller).filter("*").size(), 1) << "one row highlighted";
  EXPECT_TRUE(controller->search_results()[3].hover());

  // The eight names match "kim0" as well, so there are still rows under the point where the
  // pointer rests.
  type("0");  // typing hides the pointer: a scroll then highlights nothing new
  advance(250ms);
  ASSERT_GE(controller->search_results().size(), 1);
  table()->verticalScrollBar()->setValue(0);
  EXPECT_EQ(controller->hover_row(), 0);
}

}  // namespace
