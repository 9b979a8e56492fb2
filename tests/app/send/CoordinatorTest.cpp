/*
 * Drives the general send controller with its surroundings replaced: the application side and the
 * framework services write into one ordered log, and the file dialog waits for the test's answer.
 * The tests follow the file list from its sources to a send, a link or a cancel, and then the
 * favourites overlay from its delayed opening to a drop. Drops are handled on the global thread
 * pool, so those tests wait for the pool before reading the log, and run the event loop where an
 * answer returns to the main thread. All delays come from the hand-driven clock.
 */
#include "SendFlowSupport.h"

#include <PelorinApp/PelorinMetricsManager.h>
#include <PelorinSend/PAGeneralSendController.h>
#include <PelorinSend/PAUserSearchViewController.h>
#include <Vorn/PelorinUser.h>

#include <QDragEnterEvent>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using send_test::person;

// A chooser whose answer the test gives.
struct FakeChooser : platform::FileChooser {
  // Holds the callback from open() until the test calls it with an accepted flag and the paths, so
  // what happens before and after the answer can be checked separately.
  Done pending;
  void open(QWidget*, Done done) override { pending = std::move(done); }
};

// The application controller's side, and the framework's calls, in one ordered log.
struct Recorder : PAGeneralSendControllerProtocol {
  // Guards log, since the send and link services may be called from a pool thread while the test
  // reads on the main thread.
  std::mutex mutex;
  QStringList log;
  QList<PAViewController*> pages;
  void add(const QString& line) {
    std::lock_guard lock(mutex);
    log.append(line);
  }
  // Returns a copy made under the lock, so a comparison does not race with a line being added.
  QStringList lines() {
    std::lock_guard lock(mutex);
    return log;
  }
  void sendController(PAGeneralSendControllerInterface*, PAViewController* page) override {
    pages.append(page);
    add("show composer");
  }
  void sendControllerWantsClose(PAGeneralSendControllerInterface*) override { add("close panel"); }
  void sendControllerWantsBack(PAGeneralSendControllerInterface*) override { add("back"); }
  QPointF sendControllerWantsMidpoint(PAGeneralSendControllerInterface*) override { return {400, 40}; }
};

class CoordinatorTest : public ::testing::Test {
 protected:
  CoordinatorTest() {
    send_test::leaveAddressBookUndecided();
    // Fixes the answer about compositing, so the overlay behaves the same on any desktop running
    // the tests.
    PAFavouritesSendViewController::setCompositingOverride(true);
    previous_sink_ =
        PelorinMetricsManager::setSink([](const QString&, const QString&, const QVariantMap&) {});
    // Gives one id per recipient. An id of 0 reports a refusal, any other value an accepted send;
    // refuse_ is read at the time of the call, so a test can set it after the fixture is built.
    services_.send_files = [this](const QStringList& files, const QList<PelorinRecipient>& to,
                                  const QString& note) {
      recorder_.add(QString("send %1 to %2 with '%3'").arg(files.join(",")).arg(to.size()).arg(note));
      return QList<uint32_t>(to.size(), refuse_ ? 0 : 5);
    };
    services_.create_link = [this](const QStringList& files, const QString& note) -> std::optional<uint32_t> {
      recorder_.add(QString("link %1 with '%2'").arg(files.join(","), note));
      return 6;
    };
    services_.drop_refused = [this](const QString& name) { recorder_.add("refused " + name); };
    services_.file_chooser = chooser_;
    services_.make_search = [] { return std::make_unique<PAUserSearchViewController>(); };
    services_.composer_services = [] {
      PelorinSendViewController::Services services;
      services.limits = [] { return PelorinSendLimits{}; };
      services.thumbnails = nullptr;
      return services;
    };
    // The services have to be complete at this point, because they are handed over here.
    coordinator_ = std::make_unique<PAGeneralSendController>(&recorder_, services_);
  }
  // The order matters. The controller goes first, then the pool is drained, because a drop still
  // running calls lambdas that use this fixture and its recorder. Only after that are the global
  // settings restored.
  ~CoordinatorTest() override {
    coordinator_.reset();
    QThreadPool::globalInstance()->waitForDone(5000);
    PelorinMetricsManager::setSink(previous_sink_);
    PAFavouritesSendViewController::setCompositingOverride(std::nullopt);
  }

  // Sends the enter and drop events straight to the widget, with no real drag involved. The events
  // only point at the mime data, so data has to live until both have been delivered.
  void dropOn(QWidget* target, const QStringList& files) {
    auto data = send_test::fileDrag(files);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
  }

  pa_test::AnimationClock clock_;
  Recorder recorder_;
  std::shared_ptr<FakeChooser> chooser_ = std::make_shared<FakeChooser>();
  PAGeneralSendController::Services services_;
  PelorinMetricsManager::Sink previous_sink_;
  // Set to true to make each send come back with ids of 0.
  bool refuse_ = false;
  std::unique_ptr<PAGeneralSendController> coordinator_;
};

// Files come from an opening, a drop on the composer, a second opening and the dialog. "/b", "/a"
// and "/e" are offered twice and kept once, and "/c/../d" is cleaned to "/d" before it is
// compared, which leaves five entries.
TEST_F(CoordinatorTest, filesFromEverySourceAppearOnceInTheOrderFirstSeen) {
  coordinator_->openWithFiles({"/a", "/b"}, nullptr);
  ASSERT_TRUE(coordinator_->send_controller());
  EXPECT_EQ(recorder_.pages, QList<PAViewController*>({coordinator_->send_controller()}));
  coordinator_->sendView(coordinator_->send_controller(), QStringList({"/b", "/c/../d"}));
  coordinator_->openWithFiles({"/a", "/e"}, nullptr);
  coordinator_->sendViewWantsOpenFileDialogBox(coordinator_->send_controller());
  ASSERT_TRUE(chooser_->pending);
  chooser_->pending(true, {"/e", "/f"});
  EXPECT_EQ(*coordinator_->files(), QStringList({"/a", "/b", "/d", "/e", "/f"}));
  // The second opening reused the composer; a new one would have been handed over as another page.
  EXPECT_EQ(recorder_.pages.size(), 1);
  // The composer shows the same list.
  EXPECT_EQ(coordinator_->send_controller()->files_controller()->file_list().size(), 6);
}

TEST_F(CoordinatorTest, aCancelledDialogStillRefreshesTheComposer) {
  coordinator_->openWithFiles({}, nullptr);
  coordinator_->openWithFiles({"/late"}, nullptr);
  EXPECT_EQ(coordinator_->send_controller()->files_controller()->file_list().size(), 2);
  coordinator_->sendViewWantsOpenFileDialogBox(coordinator_->send_controller());
  // Answers the dialog with false, as for a cancel: the list stays as it was and the composer
  // still shows it.
  chooser_->pending(false, {});
  EXPECT_EQ(*coordinator_->files(), QStringList({"/late"}));
  EXPECT_EQ(coordinator_->send_controller()->files_controller()->file_list().size(), 2);
}

TEST_F(CoordinatorTest, aUserGivenToAnOpenComposerOnlyRefreshesTheFiles) {
  coordinator_->openWithFiles({}, person(1, "Ada"));
  EXPECT_EQ(coordinator_->user_search_controller()->recipientList().size(), 1);
  // Ada was entered when the composer was created. Ben arrives while it is open and is not added,
  // so the count stays at 1.
  coordinator_->openWithFiles({"/x"}, person(2, "Ben"));
  EXPECT_EQ(coordinator_->user_search_controller()->recipientList().size(), 1);
}

TEST_F(CoordinatorTest, sendingClosesThePanelBeforeTheFrameworkIsCalled) {
  coordinator_->openWithFiles({"/a"}, person(3, "Cy"));
  PelorinSendViewController* composer = coordinator_->send_controller();
  composer->sendButtonClicked();
  // One log for both sides is what proves the order: the panel is asked to close before the
  // framework gets the files.
  EXPECT_EQ(recorder_.lines(), QStringList({"show composer", "close panel", "send /a to 1 with ''"}));
  // A link the same way.
  coordinator_->openWithNoFileForLink(true);
  // Fetches the composer again, since the first one has finished with its send. The link still
  // carries "/a", so the file list outlives a send, unlike a cancel.
  coordinator_->send_controller()->sendButtonClicked();
  EXPECT_EQ(recorder_.lines().mid(3), QStringList({"show composer", "close panel", "link /a with ''"}));
}

TEST_F(CoordinatorTest, afterCancelTheListIsGoneAndNothingJoinsIt) {
  coordinator_->openWithFiles({"/a", "/b"}, nullptr);
  // With two files, 5 and -1 lie outside the list and are ignored. Index 0 then removes "/a" and
  // leaves "/b".
  coordinator_->sendView(coordinator_->send_controller(), int64_t{5});
  coordinator_->sendView(coordinator_->send_controller(), int64_t{-1});
  coordinator_->sendView(coordinator_->send_controller(), int64_t{0});
  EXPECT_EQ(*coordinator_->files(), QStringList({"/b"}));
  coordinator_->sendViewWantsCancel(coordinator_->send_controller());
  // files() is empty as an optional here, which is not the same as a list without entries. The
  // later opening and removal must not bring a list back.
  EXPECT_FALSE(coordinator_->files());
  coordinator_->openWithFiles({"/c"}, nullptr);
  coordinator_->sendView(coordinator_->send_controller(), int64_t{0});
  EXPECT_FALSE(coordinator_->files());
  // Also shows that the late opening put up no composer, as that would have added a line after
  // "back".
  EXPECT_EQ(recorder_.lines().last(), "back");
}

// The list of people is prepared during the 400 ms delay and used up by the showing: nothing is
// open at 399 ms, and the overlay is up at 400.
TEST_F(CoordinatorTest, aFileDragShowsTheFavouritesAfterTheDelayUnlessAComposerOpens) {
  coordinator_->filesOverStatusBarIcon();
  ASSERT_TRUE(coordinator_->favourites_send_controller());
  EXPECT_TRUE(coordinator_->favourites_send_controller()->peoplePrepared()) << "during the delay";
  clock_.advance(std::chrono::milliseconds(399));
  EXPECT_FALSE(coordinator_->favouritesOpen());
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(coordinator_->favouritesOpen());
  EXPECT_FALSE(coordinator_->favourites_send_controller()->peoplePrepared()) << "taken by the showing";
  // Over the drop target again: the countdown restarts.
  clock_.advance(std::chrono::milliseconds(2500));
  coordinator_->filesOverStatusBarIcon();
  // By now the overlay has been up for 5000 ms, but only 2500 since the restart, so it stays. The
  // next 600 pass the three second limit, and the last 400 let it finish closing.
  clock_.advance(std::chrono::milliseconds(2500));
  EXPECT_TRUE(coordinator_->favourites_send_controller()->open());
  clock_.advance(std::chrono::milliseconds(600));
  clock_.advance(std::chrono::milliseconds(400));
  EXPECT_FALSE(coordinator_->favourites_send_controller()->open());

  auto other = std::make_unique<PAGeneralSendController>(&recorder_, services_);
  other->filesOverStatusBarIcon();
  // Opening a composer within the delay calls off the favourites, so even a full second later
  // nothing has appeared.
  other->openWithFiles({"/a"}, nullptr);
  clock_.advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(other->favouritesOpen());
}

TEST_F(CoordinatorTest, aLinkDropMakesALinkWithoutTheComposerOrItsFiles) {
  coordinator_->openWithFiles({"/composer-file"}, nullptr);
  // Drops the "show composer" line, so the log compared below holds only what the link drop
  // causes.
  recorder_.log.clear();
  coordinator_->showFavourites();
  clock_.advance(std::chrono::milliseconds(400));
  dropOn(coordinator_->favourites_send_controller()->link_view(), {"/tmp/dropped"});
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
  // The link is made from the dropped path alone. The composer's list is neither used nor changed.
  EXPECT_EQ(recorder_.lines(), QStringList({"link /tmp/dropped with ''"}));
  EXPECT_EQ(*coordinator_->files(), QStringList({"/composer-file"}));
  clock_.advance(std::chrono::milliseconds(400));
  QCoreApplication::processEvents();
  EXPECT_FALSE(coordinator_->favourites_send_controller()->open());
}

TEST_F(CoordinatorTest, aDropEveryoneRefusedIsSaid) {
  refuse_ = true;
  coordinator_->showFavourites();
  clock_.advance(std::chrono::milliseconds(400));
  PAFavouritesSendViewController* shown = coordinator_->favourites_send_controller();
  ASSERT_TRUE(shown);
  // The framework has nobody signed in here, so no person is offered; drive the handler through a
  // person view made for the test in the overlay's container.
  PAFavouriteView view(QRect(0, 0, 80, 80), shown->favourites_view(), person(8, "Hal"),
                       shown->favourites_view());
  dropOn(&view, {"/tmp/f"});
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
  // Waiting for the pool covers the send itself. The refusal is reported on the main thread, so
  // the event loop has to run before "refused Hal" can be expected.
  QCoreApplication::processEvents();
  EXPECT_EQ(recorder_.lines(), QStringList({"send /tmp/f to 1 with ''", "refused Hal"}));
}

TEST_F(CoordinatorTest, aDropStillRunningWhenTheCoordinatorGoesIsSafe) {
  coordinator_->showFavourites();
  clock_.advance(std::chrono::milliseconds(400));
  PAFavouritesSendViewController* shown = coordinator_->favourites_send_controller();
  // Created with new and left to its parent, because resetting the controller takes the overlay
  // and its children with it. A view on the stack would then be destroyed twice.
  auto* view = new PAFavouriteView(QRect(0, 0, 80, 80), shown->favourites_view(), person(9, "Ivy"),
                                   shown->favourites_view());
  dropOn(view, {"/tmp/g"});
  // The drop may still be waiting or running on the pool at this moment. The send has to finish
  // all the same, without calling back into the controller that is gone.
  coordinator_.reset();
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(recorder_.lines(), QStringList({"send /tmp/g to 1 with ''"}));
}

}  // namespace
