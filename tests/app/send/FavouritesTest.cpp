/*
 * Tests the favourites overlay from the inside out: which people are offered, where the arc and
 * the window are placed, and then the overlay itself reacting to drags. The first two are plain
 * functions checked against worked numbers. In the overlay tests a drop travels from an event sent
 * to a view, through the overlay, to a handler running on the global thread pool. Requests to
 * close go to a coordinator that answers by hiding the overlay. Timeouts and animations run on a
 * hand-driven clock, so each test states exactly how much time has passed.
 */
#include "SendFlowSupport.h"

#include <PelorinApp/PelorinMetricsManager.h>
#include <PelorinSend/PAFavouritesGeometry.h>
#include <PelorinSend/PAFavouritesSendViewController.h>
#include <Vorn/PelorinUser.h>

#include <QDragEnterEvent>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

namespace {

using namespace PAFavouritesGeometry;

// The two flags mark accounts that must not be offered as favourites; both default to an ordinary
// user.
std::shared_ptr<PelorinUser> user(uint32_t id, const QString& name, bool deleted = false,
                                  bool ghost = false) {
  PelorinUser::Init init;
  init.id_ = id;
  init.fullname = name;
  init.deleted = deleted;
  init.ghost = ghost;
  return PelorinUser::create(init);
}

QStringList names(const QList<std::shared_ptr<PelorinUser>>& users) {
  QStringList result;
  for (const auto& u : users) result.append(u->fullname());
  return result;
}

TEST(FavouritePeople, favouritesFirstToppedUpFromRecentContactsAtMostFiveByName) {
  // The two flagged users are passed over, and the next five in this order are taken: zoe, bob,
  // Carl, Al and Eve. Fay comes sixth and is left out. Sorting follows the choice and ignores
  // case, otherwise "bob" would land behind "Eve".
  const QList<std::shared_ptr<PelorinUser>> recent = {
      user(10, "zoe Quinn"), user(11, "Deleted One", true), user(12, "Ghost Two", false, true),
      user(13, "bob Stone"), user(14, "Carl Mint"),         user(15, "Al Brook"),
      user(16, "Eve Late"),  user(17, "Fay Later")};
  EXPECT_EQ(names(PAFavouritesSendViewController::favouritePeople({}, recent)),
            QStringList({"Al Brook", "bob Stone", "Carl Mint", "Eve Late", "zoe Quinn"}));
  // A favourite that is also a recent contact is shown once.
  EXPECT_EQ(names(PAFavouritesSendViewController::favouritePeople({user(14, "Carl Mint")}, recent)),
            QStringList({"Al Brook", "bob Stone", "Carl Mint", "Eve Late", "zoe Quinn"}));
  QList<std::shared_ptr<PelorinUser>> seven;
  // Ids follow the growing list, 1 to 7, so no two of these favourites can be taken for the same
  // person.
  for (const char* name : {"A1", "A2", "A3", "A4", "A5", "A6", "A7"})
    seven.append(user(seven.size() + 1, name));
  // The favourites alone fill the five places: the last two are cut off and no recent contact gets
  // in.
  EXPECT_EQ(names(PAFavouritesSendViewController::favouritePeople(seven, recent)),
            QStringList({"A1", "A2", "A3", "A4", "A5"}));
}

TEST(FavouritesArc, onePersonInTheMiddleTwoAtHalfTheAngleFiveAcrossTheWholeArc) {
  // The largest angle, about 55.44 degrees. It belongs to a circle of radius 212.5 on which the
  // outermost people stand 175 to each side of the middle, and 175 / 212.5 equals 350 / 425.
  const double theta = std::asin(350.0 / 425.0);
  EXPECT_DOUBLE_EQ(favouriteAngle(0, 1), 0);
  // Two people do not take the ends of the arc but stand at half the angle: 55.44 / 2 = 27.72
  // degrees to each side.
  EXPECT_NEAR(favouriteAngle(0, 2) * 180 / M_PI, -27.72, 0.01);
  EXPECT_NEAR(favouriteAngle(1, 2) * 180 / M_PI, 27.72, 0.01);
  EXPECT_DOUBLE_EQ(favouriteAngle(0, 5), -theta);
  EXPECT_DOUBLE_EQ(favouriteAngle(4, 5), theta);

  // With five people the x offsets from the area's left edge are 5, 81.2, 180, 278.8, 355 and the
  // bottom edges lie 72, 4.4, -20, 4.4, 72 above the area's top-relative line: in the view's
  // coordinates the middle one hangs lowest.
  const QRectF area = favouritesArea();
  // The second value, worked out: 180 - 212.5 * sin(27.72) = 81.2 across, and -20 + 212.5 * (1 -
  // cos(27.72)) = 4.4 for the bottom edge. The fourth mirrors it.
  const double xs[] = {5, 81.2, 180, 278.8, 355};
  const double ys[] = {72, 4.4, -20, 4.4, 72};
  for (int i = 0; i < 5; ++i) {
    const QRectF frame = favouritePosition(i, 5);
    EXPECT_NEAR(frame.x() - area.x(), xs[i], 0.1) << i;
    // Bottom-left y = offset − A.y; Qt's top = H − y − 80.
    EXPECT_NEAR(frame.y(), kViewSize.height() - (ys[i] - area.y()) - 80, 0.1) << i;
    EXPECT_EQ(frame.size(), QSizeF(80, 80));
  }
  // The link's centre stands 105 above the middle person's.
  EXPECT_NEAR(favouritePosition(2, 5).center().y() - linkPosition().center().y(), 105, 0.01);
  EXPECT_NEAR(favouritePosition(2, 5).center().x(), linkPosition().center().x(), 0.01);
  // Everything lies inside the view, the start frames just above it.
  const QRectF view{QPointF(0, 0), QSizeF(kViewSize)};
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(view.contains(favouritePosition(i, 5))) << i;
  EXPECT_TRUE(view.contains(linkPosition()));
  // QRectF::bottom() is top plus height, so 0 means that the frame ends exactly on the view's
  // upper edge with nothing of it visible yet.
  EXPECT_EQ(startFrame(kFavouriteSize).bottom(), 0);
}

// Across, the window starts 235 left of the anchor and is then kept on the screen: 960 gives 725,
// 30 would be negative and becomes 0, and 1880 would give 1645 and is pulled back to 1460. Down,
// it starts at the anchor if its 300 fit. From 900 it would reach 1200 on a screen of 1080, so it
// stands above at 900 - 64 - 300 = 536 and is marked as mirrored.
TEST(FavouritesWindow, hangsBelowTheAnchorWhereItFitsElseStandsAboveMirroredAlwaysOnScreen) {
  const QRect screen(0, 0, 1920, 1080);
  struct Case {
    const char* name;
    QPointF anchor;
    Placement expected;
  } cases[] = {
      {"top panel, middle", QPointF(960, 72), {QPoint(725, 72), false}},
      {"top right corner", QPointF(1880, 72), {QPoint(1460, 72), false}},
      {"top left corner", QPointF(30, 72), {QPoint(0, 72), false}},
      {"bottom panel", QPointF(960, 1072), {QPoint(725, 708), true}},
      {"bottom right", QPointF(1880, 1072), {QPoint(1460, 708), true}},
      {"left edge, middle height", QPointF(40, 500), {QPoint(0, 500), false}},
      {"right edge, low", QPointF(1900, 900), {QPoint(1460, 536), true}},
  };
  for (const Case& c : cases) EXPECT_EQ(windowPlacement(c.anchor, 64, screen), c.expected) << c.name;
  // Mirroring turns a frame upside down within the view.
  EXPECT_EQ(mirrored(QRectF(10, 20, 80, 80)), QRectF(10, 200, 80, 80));
}

// Stands for the overlay's owner. The overlay only asks to be closed, and the hide call in the
// answer is what takes it down; without it the window would stay up after a timeout.
struct RecordingCoordinator : PAFavouritesSendViewProtocol {
  int closes = 0;
  QPointF midpoint{400, 40};
  QPointF favouritesViewWantsMidpoint(PAFavouritesSendViewController*) override { return midpoint; }
  void favouritesViewWantsClose(PAFavouritesSendViewController* overlay) override {
    ++closes;
    overlay->hideFavourites();
  }
};

// Notes what was dropped and where. The calls arrive on pool threads, so the lists are written
// under the mutex, and the tests lock it before reading them.
struct RecordingDrops : PAFavouritesDropHandler {
  std::mutex mutex;
  QList<QPair<uint32_t, QStringList>> sends;
  QList<QStringList> links;
  void favouritesView(QPointer<PAFavouritesSendViewController>, std::shared_ptr<PelorinUser> to,
                      QStringList files) override {
    std::lock_guard lock(mutex);
    sends.append({to->id_(), files});
  }
  void favouritesView(QPointer<PAFavouritesSendViewController>, QStringList files) override {
    std::lock_guard lock(mutex);
    links.append(files);
  }
};

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() {
    PAFavouritesSendViewController::setCompositingOverride(true);
    previous_sink_ =
        PelorinMetricsManager::setSink([this](const QString& event, const QString& method,
                                              const QVariantMap&) { metrics_.append(event + "/" + method); });
  }
  ~OverlayTest() override {
    PelorinMetricsManager::setSink(previous_sink_);
    PAFavouritesSendViewController::setCompositingOverride(std::nullopt);
  }

  // Returns false when the target refuses the enter event, and then sends no drop, as a real drag
  // would not deliver one there either.
  bool dropOn(QWidget* target, const QStringList& files) {
    auto data = send_test::fileDrag(files);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return true;
  }

  pa_test::AnimationClock clock_;
  QStringList metrics_;
  PelorinMetricsManager::Sink previous_sink_;
  RecordingCoordinator coordinator_;
  std::shared_ptr<RecordingDrops> drops_ = std::make_shared<RecordingDrops>();
  // Read anew through the overlay's callback each time people are worked out, so a test can add
  // someone between two showings.
  QList<std::shared_ptr<PelorinUser>> people_ = {user(1, "Ada Lovelace"), user(2, "Ben Hur"),
                                                 user(3, "Cy Young")};
  // Declared last, because it is built from the coordinator, the drop handler and the people, and
  // must be destroyed before them.
  PAFavouritesSendViewController overlay_{&coordinator_, drops_, [this] { return people_; }};
};

TEST_F(OverlayTest, showsThePeopleOnTheArcAndTheLinkUnderTheMidpoint) {
  overlay_.showFavourites();
  ASSERT_TRUE(overlay_.window());
  EXPECT_TRUE(overlay_.open());
  EXPECT_EQ(overlay_.favourite_views().size(), 3);
  // Lets the opening run to its end. Before that the views are still on their way from above the
  // view and the window is not fully opaque.
  clock_.advance(std::chrono::milliseconds(350));
  EXPECT_EQ(overlay_.window()->windowOpacity(), 1.0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(overlay_.favourite_views()[i]->geometry(), favouritePosition(i, 3).toRect()) << i;
  EXPECT_EQ(overlay_.link_view()->geometry(), linkPosition().toRect());
  // The view shows only the first word of the full name.
  EXPECT_EQ(overlay_.favourite_views()[0]->name(), "Ada");
  // A second show while it is up changes nothing.
  QWidget* window = overlay_.window();
  overlay_.showFavourites();
  EXPECT_EQ(overlay_.window(), window);
}

TEST_F(OverlayTest, preparedPeopleAreWorkedOutOffTheMainThreadAndServeOneShowing) {
  std::mutex mutex;
  QList<std::thread::id> ran_on;
  // Uses its own overlay with a callback that notes the thread it runs on. That tells the prepared
  // list apart from one worked out on the spot.
  PAFavouritesSendViewController overlay(&coordinator_, drops_, [&] {
    std::lock_guard lock(mutex);
    ran_on.append(std::this_thread::get_id());
    return people_;
  });
  overlay.preparePeople();
  overlay.preparePeople();  // one piece of work at a time
  // Takes the prepared list, which means the work has finished by the time this returns. The
  // callback therefore has a single entry, from another thread.
  overlay.showFavourites();
  ASSERT_EQ(ran_on.size(), 1);
  EXPECT_NE(ran_on[0], std::this_thread::get_id());
  EXPECT_EQ(overlay.favourite_views().size(), 3);
  EXPECT_FALSE(overlay.peoplePrepared());

  // The next showing without it works them out afresh, here.
  overlay.hideFavourites();
  clock_.advance(std::chrono::milliseconds(400));
  ASSERT_FALSE(overlay.open());
  // Added after the prepared list was used up. Four views in the next showing prove that the
  // people were worked out again and not remembered.
  people_.append(user(4, "Dee Dee"));
  overlay.showFavourites();
  ASSERT_EQ(ran_on.size(), 2);
  EXPECT_EQ(ran_on[1], std::this_thread::get_id());
  EXPECT_EQ(overlay.favourite_views().size(), 4);
}

TEST_F(OverlayTest, aDragThatReachesNoTargetClosesItThreeSecondsAfterItOpened) {
  overlay_.showFavourites();
  clock_.advance(std::chrono::milliseconds(2900));
  EXPECT_EQ(coordinator_.closes, 0);
  // Starts the three seconds again. The second 2900 ms bring the total to 5800 without a close,
  // and the 100 after that complete 3000 since the restart.
  overlay_.resetTimeout();  // the drag came over the drop target again
  clock_.advance(std::chrono::milliseconds(2900));
  EXPECT_EQ(coordinator_.closes, 0);
  clock_.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(coordinator_.closes, 1);
  // The request to close only begins the hiding. The window is gone once its closing animation has
  // run.
  clock_.advance(std::chrono::milliseconds(400));
  EXPECT_FALSE(overlay_.window());
  EXPECT_FALSE(overlay_.open());
  // A later showing gets its own three seconds.
  overlay_.showFavourites();
  clock_.advance(std::chrono::milliseconds(3000));
  EXPECT_EQ(coordinator_.closes, 2);
}

TEST_F(OverlayTest, leavingATargetClosesItTwoSecondsLaterUnlessAnotherIsEntered) {
  overlay_.showFavourites();
  clock_.advance(std::chrono::milliseconds(400));
  auto data = send_test::fileDrag({"/tmp/a"});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(overlay_.favourite_views()[0], &enter);
  EXPECT_TRUE(overlay_.favourite_views()[0]->hovering());
  // While a drag is over a target no countdown runs, so five seconds pass without a request to
  // close.
  clock_.advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(coordinator_.closes, 0);
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(overlay_.favourite_views()[0], &leave);
  // Leaving starts a two second countdown. Entering the link after 1900 ms stops it with 100 to
  // spare, and leaving the link starts a full new one.
  clock_.advance(std::chrono::milliseconds(1900));
  QCoreApplication::sendEvent(overlay_.link_view(), &enter);
  EXPECT_TRUE(overlay_.link_view()->hovering());
  clock_.advance(std::chrono::milliseconds(3000));
  EXPECT_EQ(coordinator_.closes, 0);
  QCoreApplication::sendEvent(overlay_.link_view(), &leave);
  clock_.advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(coordinator_.closes, 1);
}

TEST_F(OverlayTest, aDropOnAPersonSendsThereAndTheOverlayGoes) {
  overlay_.showFavourites();
  clock_.advance(std::chrono::milliseconds(400));
  ASSERT_TRUE(dropOn(overlay_.favourite_views()[1], {"/tmp/one", "/tmp/two"}));
  // Counted as soon as the drop arrives, before the pool work has been waited for.
  EXPECT_EQ(metrics_, QStringList({"create transaction/favourites"}));
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
  {
    std::lock_guard lock(drops_->mutex);
    ASSERT_EQ(drops_->sends.size(), 1);
    EXPECT_EQ(drops_->sends[0].first, 2u);
    EXPECT_EQ(drops_->sends[0].second, QStringList({"/tmp/one", "/tmp/two"}));
  }
  // The others fly back, the dropped one grows; then the window fades and goes.
  clock_.advance(std::chrono::milliseconds(220));
  // The person who was not chosen is back at the start frame above the view, while the target of
  // the drop has grown to 250 wide. The window goes only after this, during the next 200 ms.
  EXPECT_EQ(overlay_.favourite_views()[0]->geometry(), startFrame(kFavouriteSize).toRect());
  EXPECT_EQ(overlay_.favourite_views()[1]->width(), 250);
  clock_.advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(overlay_.window());
  EXPECT_FALSE(overlay_.open());
}

TEST_F(OverlayTest, aDropOnLinkMakesALinkAndOtherDragsAreRefused) {
  overlay_.showFavourites();
  clock_.advance(std::chrono::milliseconds(400));
  // Holds text and no files, so the target refuses it already at the enter event. A file drag with
  // an empty list is refused in the same way.
  QMimeData text;
  text.setText("words");
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(overlay_.link_view(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_FALSE(dropOn(overlay_.link_view(), {}));
  ASSERT_TRUE(dropOn(overlay_.link_view(), {"/tmp/l"}));
  EXPECT_EQ(metrics_, QStringList({"create link/favourites"}));
  QWidget* link = overlay_.link_view();
  // The handler's second hide keeps the dropped target out of the return flight.
  overlay_.hideFavourites();
  clock_.advance(std::chrono::milliseconds(150));
  // Halfway through the closing the link must be growing. Had the second hide treated it like the
  // other views, it would be flying back at its normal size.
  EXPECT_GT(link->width(), 70);
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
  // Held to the end of the test, so both lists are read under the same lock.
  std::lock_guard lock(drops_->mutex);
  EXPECT_EQ(drops_->links, QList<QStringList>({{"/tmp/l"}}));
  EXPECT_TRUE(drops_->sends.isEmpty());
}

TEST_F(OverlayTest, standsAboveWithTheArcMirroredWhenTheAnchorIsLow) {
  // The view is 300 high, so below this anchor it would reach 890. The test relies on a screen
  // lower than that; on a higher one the overlay would hang below and not be mirrored.
  coordinator_.midpoint = QPointF(400, 590);
  overlay_.showFavourites();
  clock_.advance(std::chrono::milliseconds(400));
  EXPECT_TRUE(overlay_.mirrored());
  EXPECT_EQ(overlay_.link_view()->geometry(), mirrored(linkPosition()).toRect());
}

}  // namespace
