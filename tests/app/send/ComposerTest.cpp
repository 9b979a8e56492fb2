/*
 * Exercises the send composer at two levels: the static rules that decide whether the button is
 * usable and what a send would contain, then the live widget. The widget tests share a fixture
 * whose make() shows a composer and moves a hand-driven clock past its file loading delay, so
 * files have to be placed in the coordinator before make() is called. Clicks and reported heights
 * go in through the composer, and results come out as strings logged by a recording coordinator,
 * the limit window callbacks and the metrics sink. Animations move only when a test advances the
 * clock, which lets a test look at the state halfway through.
 */
#include "SendFlowSupport.h"

#include <PelorinApp/PelorinMetricsManager.h>
#include <PelorinSend/PAUserSearchViewController.h>
#include <PelorinSend/PelorinSearchBoxView.h>
#include <PelorinSend/PelorinSendButtonCell.h>
#include <PelorinSend/PelorinSendViewController.h>
#include <Vorn/PelorinUser.h>

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using send_test::person;

// Wraps a user as a chosen search result. A plain QString in the same list stands for text that
// was typed and not chosen.
PelorinTokenObject row(const std::shared_ptr<PelorinUser>& user) {
  return PelorinSearchRowModel::rowModelWithUser(user);
}
// Gives an address in its chosen form. The duplicate case below pairs it with the same address as
// a bare QString, so both token forms have to reduce to one recipient.
PelorinTokenObject emailRow(const QString& address) {
  return PelorinSearchRowModel::rowModelWithEmail(address);
}

// Files are required in both modes: the first case has link set and a valid recipient and still
// fails. In send mode one unusable token spoils the whole list, so Ada together with the typed
// name "Ben" is refused although Ada alone passes.
TEST(ComposerCheck, theButtonNeedsFilesAndInSendModeRecipientsThatAreResultsOrAddresses) {
  const auto ada = person(1, "Ada");
  struct Case {
    const char* name;
    bool files, link;
    QList<PelorinTokenObject> recipients;
    bool good;
  } cases[] = {
      {"no files", false, true, {row(ada)}, false},
      {"link without recipients", true, true, {}, true},
      {"send without recipients", true, false, {}, false},
      {"a result", true, false, {row(ada)}, true},
      {"a typed address", true, false, {QString("ben@example.org")}, true},
      {"a typed name", true, false, {row(ada), QString("Ben")}, false},
      {"a typed phone number", true, false, {QString("+1 555 0100")}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PelorinSendViewController::inputsGood(c.files, c.link, c.recipients), c.good) << c.name;
}

// A plan first has to pass the limits and then carries each recipient once. Ada given twice under
// id 1 yields Send with a count of 1.
TEST(ComposerPlan, limitsAndDuplicatesDecideWhatIsSent) {
  const auto ada = person(1, "Ada");
  // Comes from a second call with the same id, so the first case holds two rows for person 1 and
  // not one row repeated.
  const auto ada_again = person(1, "Ada");
  // Stands in for the account's own addresses. Only recipients that match it are measured against
  // the budget.
  const auto own = [](const QString& address) { return address == "me@example.org"; };
  using Outcome = PelorinSendPlan::Outcome;
  struct Case {
    const char* name;
    QList<PelorinTokenObject> recipients;
    // nullopt means no quota at all, while 0 means a quota that is used up. An own address
    // therefore goes out with nullopt, is stopped at 0, and with 1 left goes out together with
    // Ada.
    std::optional<uint64_t> budget;
    // A size limit of 0 switches the check off, so 1'000'000 passes. Otherwise the size must stay
    // below the limit: 99 against 100 is sent, 100 against 100 is refused.
    uint64_t size_limit, size;
    Outcome outcome;
    // Number of recipients left in the plan. A refused plan is empty, even where one of the
    // recipients, such as Ada beside the own address, would have been fine alone.
    int count;
  } cases[] = {
      {"same person twice", {row(ada), row(ada_again)}, std::nullopt, 0, 10, Outcome::Send, 1},
      {"same address typed and chosen",
       {emailRow("b@example.org"), QString("b@example.org")},
       std::nullopt,
       0,
       0,
       Outcome::Send,
       1},
      {"own address, budget spent",
       {row(ada), emailRow("me@example.org")},
       0,
       0,
       0,
       Outcome::SendToSelfLimit,
       0},
      {"own address typed, budget spent", {QString("me@example.org")}, 0, 0, 0, Outcome::SendToSelfLimit, 0},
      {"own address, budget left", {QString("me@example.org"), row(ada)}, 1, 0, 0, Outcome::Send, 2},
      {"own address, no quota", {emailRow("me@example.org")}, std::nullopt, 0, 0, Outcome::Send, 1},
      {"size equal to the limit", {row(ada)}, std::nullopt, 100, 100, Outcome::TransferSizeLimit, 0},
      {"size under the limit", {row(ada)}, std::nullopt, 100, 99, Outcome::Send, 1},
      {"no limit", {row(ada)}, std::nullopt, 0, 1'000'000, Outcome::Send, 1},
  };
  for (const Case& c : cases) {
    // The braces fill the limits by position: budget, size limit, own-address test. Reordering
    // those fields would break this call.
    const PelorinSendPlan plan =
        PelorinSendViewController::planSend(c.recipients, {c.budget, c.size_limit, own}, c.size);
    EXPECT_EQ(plan.outcome, c.outcome) << c.name;
    EXPECT_EQ(plan.recipients.size(), c.count) << c.name;
  }
}

// Plays the composer's owner. The sendView overloads differ only in their arguments, so each logs
// its own word, and comparing the whole list checks order and number of calls at once.
struct RecordingSendCoordinator : PelorinSendViewProtocol {
  QStringList files;
  QStringList calls;
  QList<PelorinRecipient> sent_to;
  QString message;
  // Answered without a log entry. Tests can then expect calls to be empty even though the composer
  // has already asked for its files.
  QStringList sendViewWantsFileList(PelorinSendViewController*) override { return files; }
  void sendView(PelorinSendViewController*, int64_t index) override {
    calls.append(QString("remove %1").arg(index));
  }
  void sendViewWantsOpenFileDialogBox(PelorinSendViewController*) override { calls.append("dialog"); }
  void sendView(PelorinSendViewController*, const QStringList& dropped) override {
    calls.append("dropped " + dropped.join(","));
  }
  // The overload with recipients is the send, the one without is the link. Only this one sets
  // sent_to.
  QList<uint32_t> sendView(PelorinSendViewController*, const QStringList& with,
                           const QList<PelorinRecipient>& to, const QString& note) override {
    calls.append("send " + with.join(","));
    sent_to = to;
    message = note;
    // Parentheses select the size-and-value constructor: two recipients give {7, 7}, one id for
    // each. Braces would be read as a list of elements.
    return QList<uint32_t>(to.size(), 7);
  }
  std::optional<uint32_t> sendView(PelorinSendViewController*, const QStringList& with,
                                   const QString& note) override {
    calls.append("link " + with.join(","));
    message = note;
    return 9;
  }
  void sendViewWantsCancel(PelorinSendViewController*) override { calls.append("cancel"); }
  void sendViewWantsClose(PelorinSendViewController*) override { calls.append("close"); }
};

class ComposerTest : public ::testing::Test {
 protected:
  ComposerTest() {
    send_test::leaveAddressBookUndecided();
    // The sink captures this, so the previous one has to be put back before the fixture's members
    // go away. The destructor does that.
    previous_sink_ =
        PelorinMetricsManager::setSink([this](const QString& event, const QString& method,
                                              const QVariantMap&) { metrics_.append(event + "/" + method); });
  }
  ~ComposerTest() override { PelorinMetricsManager::setSink(previous_sink_); }

  // Builds a composer wired to the fixture's records. The test owns the result, so it is destroyed
  // at the end of the test body, while the coordinator and the clock still exist.
  std::unique_ptr<PelorinSendViewController> make(bool for_link) {
    PelorinSendViewController::Services services;
    // Reads limits_ at the moment the composer asks, so a test sets a limit by assigning to the
    // member.
    services.limits = [this] { return limits_; };
    services.showSendToSelfLimit = [this] { windows_.append("send to self"); };
    services.showTransferSizeLimit = [this] { windows_.append("size"); };
    services.thumbnails = nullptr;
    auto composer = std::make_unique<PelorinSendViewController>(
        &coordinator_, std::make_unique<PAUserSearchViewController>(), for_link, services);
    composer->show();
    // File loading waits for this delay after the composer is shown. Without the advance the
    // button would be checked before the coordinator's files had arrived.
    clock_.advance(PelorinSendViewController::kLoadFilesDelay);
    return composer;
  }

  // Declared first, so it is built before the other members and destroyed after them.
  pa_test::AnimationClock clock_;
  RecordingSendCoordinator coordinator_;
  PelorinSendLimits limits_;
  QStringList windows_;
  QStringList metrics_;
  PelorinMetricsManager::Sink previous_sink_;
};

TEST_F(ComposerTest, linkModeWithFilesAndNoRecipientMakesALinkWithTheNote) {
  coordinator_.files = {"/tmp/a"};
  auto composer = make(true);
  EXPECT_EQ(composer->user_link_view()->mode(), 1);
  EXPECT_EQ(composer->send_button()->text(), "GET A LINK");
  EXPECT_EQ(composer->send_button()->toolTip(), "Get a link");
  EXPECT_TRUE(composer->send_button()->isEnabled());
  // The note typed here has to come back as the link's message further down, which checks the path
  // from the note field to the coordinator.
  composer->note_controller()->note_field()->insert("for you");
  composer->send_button()->click();
  EXPECT_EQ(coordinator_.calls, QStringList({"link /tmp/a"}));
  EXPECT_EQ(coordinator_.message, "for you");
  EXPECT_EQ(metrics_, QStringList({"create link/send view"}));
}

TEST_F(ComposerTest, theSendButtonKeepsAMarginFromTheRightEdgeAndTheBar) {
  coordinator_.files = {"/tmp/a"};
  auto composer = make(false);
  // Lets pending layout events run, so the geometry read below is the settled one.
  QCoreApplication::processEvents();
  const QWidget* button = composer->send_button();
  // Both rectangles are mapped into the composer's coordinates. Comparing the button's own
  // position with the bar's would mix two parents.
  const QRect in_page(button->mapTo(composer.get(), QPoint(0, 0)), button->size());
  const QRect bar(button->parentWidget()->mapTo(composer.get(), QPoint(0, 0)),
                  button->parentWidget()->size());
  // QRect::right() is the last column inside the rectangle, hence the 1. In a composer 400 wide, a
  // button whose right() is 391 leaves exactly 8 free columns.
  EXPECT_GE(composer->width() - 1 - in_page.right(), 8) << "right margin";
  EXPECT_GT(in_page.top(), bar.top());
  EXPECT_LT(in_page.bottom(), bar.bottom());
}

TEST_F(ComposerTest, sendModeWaitsForARecipientThenSendsToEachOnce) {
  coordinator_.files = {"/tmp/a", "/tmp/b"};
  auto composer = make(false);
  EXPECT_EQ(composer->send_button()->text(), "SEND");
  EXPECT_EQ(composer->send_button()->toolTip(), "Send to someone");
  EXPECT_FALSE(composer->send_button()->isEnabled());
  // Adding a person is enough to enable the button; no click or clock step is needed in between.
  composer->search_controller()->addUser(person(4, "Dee"));
  EXPECT_TRUE(composer->send_button()->isEnabled());
  // The button fits its title: the text width rounded up to whole pixels, plus 40. A title of 41.2
  // gives 42 + 40 = 82.
  EXPECT_EQ(composer->send_button()->width(),
            static_cast<int>(std::ceil(composer->send_button()->titleWidth())) + 40);
  composer->send_button()->click();
  EXPECT_EQ(coordinator_.calls, QStringList({"send /tmp/a,/tmp/b"}));
  ASSERT_EQ(coordinator_.sent_to.size(), 1);
  // std::get throws if the recipient holds another alternative, so this also checks that a chosen
  // person travels as a user and not as an address.
  EXPECT_EQ(std::get<std::shared_ptr<PelorinUser>>(coordinator_.sent_to[0])->id_(), 4u);
  EXPECT_EQ(coordinator_.message, "");
  EXPECT_EQ(metrics_, QStringList({"create transaction/send view"}));
}

TEST_F(ComposerTest, aSpentBudgetShowsTheLimitWindowAndSendsNothing) {
  coordinator_.files = {"/tmp/a"};
  limits_.self_budget = 0;
  limits_.is_own_email = [](const QString& address) { return address == "me@example.org"; };
  auto composer = make(false);
  composer->search_controller()->search_field()->setValue({QString("me@example.org")});
  // Calls the handler directly. The typed address is an own one and the budget is 0, so the plan
  // ends in the self-send limit: its window callback runs and the coordinator hears nothing.
  composer->sendButtonClicked();
  EXPECT_EQ(windows_, QStringList({"send to self"}));
  EXPECT_TRUE(coordinator_.calls.isEmpty());
}

TEST_F(ComposerTest, switchingModesChangesTitleTooltipAndCheck) {
  coordinator_.files = {"/tmp/a"};
  auto composer = make(false);
  composer->gotLinkClick(composer->user_link_view());
  // Tooltips set by a switch are worded differently from the initial ones: "Get a Link" here
  // against "Get a link" at the start, and "Send" against "Send to someone". The comparisons are
  // exact, so both pairs matter.
  EXPECT_EQ(composer->send_button()->toolTip(), "Get a Link");
  // Title, tooltip and button state change at once. Only the slide of the mode switch needs the
  // clock, and it has reached its end value of 1.0 after 220 ms.
  EXPECT_TRUE(composer->send_button()->isEnabled());
  EXPECT_TRUE(composer->search_controller()->link_mode());
  clock_.advance(std::chrono::milliseconds(220));
  EXPECT_EQ(composer->user_link_view()->animate_mode(), 1.0);
  composer->gotUserClick(composer->user_link_view());
  EXPECT_EQ(composer->send_button()->toolTip(), "Send");
  EXPECT_EQ(composer->send_button()->text(), "SEND");
  // Back in send mode the missing recipient counts again, so the button that link mode had enabled
  // is disabled.
  EXPECT_FALSE(composer->send_button()->isEnabled());
}

TEST_F(ComposerTest, cancelShrinksTheAreasThenGoesBack) {
  auto composer = make(false);
  // The height of the search box alone. Reporting exactly this height tells the composer that no
  // results are open; anything above it means they are.
  const double collapsed = composer->search_controller()->search_box_view()->height();
  composer->searchView(composer->search_controller(), collapsed);
  clock_.advance(std::chrono::milliseconds(170));
  composer->cancelButtonClicked();
  EXPECT_EQ(metrics_, QStringList({"cancel/send view"}));
  // As soon as cancel starts there is no content height to report, and the coordinator is not told
  // until the shrink has finished. Calling it earlier would fail the empty check on the next line.
  EXPECT_FALSE(composer->content_height());
  EXPECT_TRUE(coordinator_.calls.isEmpty());
  clock_.advance(std::chrono::milliseconds(170));
  EXPECT_EQ(composer->files_height(), 50);
  EXPECT_EQ(composer->note_height(), 20);
  EXPECT_EQ(coordinator_.calls, QStringList({"cancel"}));
}

// With results 120 high open, cancel animates the search area back to its collapsed height instead
// of shrinking the file and note areas. The content height therefore stays available and the files
// keep 197, where the test before ends at 50.
TEST_F(ComposerTest, cancelWithResultsOpenCollapsesThemAndGoesBack) {
  auto composer = make(false);
  const double collapsed = composer->search_controller()->search_box_view()->height();
  composer->searchView(composer->search_controller(), collapsed + 120);
  clock_.advance(std::chrono::milliseconds(170));
  composer->cancelButtonClicked();
  clock_.advance(std::chrono::milliseconds(170));
  EXPECT_EQ(composer->search_height(), collapsed);
  EXPECT_TRUE(composer->content_height());
  EXPECT_EQ(composer->files_height(), 197);
  EXPECT_EQ(coordinator_.calls, QStringList({"cancel"}));
}

TEST_F(ComposerTest, escapeCollapsesOpenResultsFirstThenCloses) {
  auto composer = make(false);
  const double collapsed = composer->search_controller()->search_box_view()->height();
  composer->searchView(composer->search_controller(), collapsed + 100);
  clock_.advance(std::chrono::milliseconds(170));
  EXPECT_EQ(composer->search_height(), collapsed + 100);
  EXPECT_FALSE(composer->note_view()->isVisible());
  // True means that escape was used up by closing the results. The composer does not change its
  // own search height here, so the test plays the search's part and reports the collapsed height
  // next.
  EXPECT_TRUE(composer->searchViewGotEscapePressedShrink(composer->search_controller()));
  composer->searchView(composer->search_controller(), collapsed);
  clock_.advance(std::chrono::milliseconds(170));
  EXPECT_TRUE(composer->note_view()->isVisible());
  // False means nothing was open to collapse, and this press starts the closing. It is counted
  // under the same metric as the cancel button.
  EXPECT_FALSE(composer->searchViewGotEscapePressedShrink(composer->search_controller()));
  EXPECT_EQ(metrics_, QStringList({"cancel/send view"}));
  EXPECT_TRUE(coordinator_.calls.isEmpty());
  // The close request is deferred beyond the key handler: calls is still empty above, and the
  // request shows up only after the clock and the event loop have been given a turn.
  clock_.advance(std::chrono::milliseconds(0));
  QCoreApplication::processEvents();
  EXPECT_EQ(coordinator_.calls, QStringList({"close"}));
}

TEST_F(ComposerTest, theContentHeightFollowsTheFileList) {
  auto composer = make(false);
  composer->fileList(composer->files_controller(), 221.0);
  clock_.advance(std::chrono::milliseconds(170));
  EXPECT_EQ(composer->files_view()->height(), 221);
  // A hidden note takes no room, so it enters the sum only while it is visible.
  const double note = composer->note_view()->isVisible() ? composer->note_height() : 0;
  EXPECT_EQ(*composer->content_height(), PelorinSendUserLinkView::kHeight + composer->search_height() + note +
                                             221 + PelorinSendViewController::kButtonsHeight);
}

// A file list height that arrives 50 ms into the shrink must not lose the step back. The files end
// at the newly reported 133 instead of 50, the note still reaches 20, and cancel is logged once,
// not once per animation.
TEST_F(ComposerTest, aHeightReportDuringCancelStillEndsInGoingBack) {
  auto composer = make(false);
  const double collapsed = composer->search_controller()->search_box_view()->height();
  composer->searchView(composer->search_controller(), collapsed);
  clock_.advance(std::chrono::milliseconds(170));
  composer->cancelButtonClicked();
  clock_.advance(std::chrono::milliseconds(50));
  composer->fileList(composer->files_controller(), 133.0);
  clock_.advance(std::chrono::milliseconds(170));
  EXPECT_EQ(coordinator_.calls, QStringList({"cancel"}));
  EXPECT_EQ(composer->note_height(), 20);
  EXPECT_EQ(composer->files_height(), 133);
}

TEST_F(ComposerTest, fileEventsReachTheCoordinator) {
  auto composer = make(false);
  composer->fileList(composer->files_controller(), QStringList({"/tmp/x"}));
  composer->fileListGotAddFilesClicked(composer->files_controller());
  // The explicit int64_t picks the overload that takes an index. fileList is also called with a
  // double height, and a plain int could convert to either.
  composer->fileList(composer->files_controller(), int64_t{2});
  // Files dropped on the note take the same route as files dropped on the list, so they produce
  // the same "dropped" entry.
  composer->noteView(composer->note_controller(), {"/tmp/y"});
  EXPECT_EQ(coordinator_.calls, QStringList({"dropped /tmp/x", "dialog", "remove 2", "dropped /tmp/y"}));
}

}  // namespace
