// What the stored transfers show per person, on a signed-in session: one pass's counts and newest
// transfers, when the pass is kept and when it is drawn again, and the people nobody knows.

#include <Vorn/PelorinPeopleOverview.h>
#include <Vorn/PelorinUserManager.h>

#include "ModelTestSupport.h"

#include <vesk/log_capture.h>

#include <cmath>
#include <functional>

namespace {

class PeopleOverviewTest : public model_test::WithPeerTest {
 protected:
  void SetUp() override {
    WithPeerTest::SetUp();
    map = PelorinPeerTransactionMap::initWithName(QStringLiteral("PeopleOverviewTest"));
  }

  // A transfer between the peer (or `person`) and this user, stored in the map.
  std::shared_ptr<PelorinPeerTransaction> store(uint32_t id, PelorinTransactionStatus status, double mtime,
                                                uint32_t person = 0) {
    PelorinPeerTransaction::Init init;
    init.id_ = id;
    init.meta_id = QStringLiteral("meta-%1").arg(id);
    init.status = status;
    init.sender = person != 0 ? person : peer.id;
    init.recipient = me.id;
    init.mtime = mtime;
    auto record = PelorinPeerTransaction::create(init);
    map->setObject(record, id);
    overview.noteStored();
    return record;
  }

  static QList<uint32_t> ids(const QList<std::shared_ptr<PelorinPeerTransaction>>& list) {
    QList<uint32_t> result;
    for (const auto& t : list) result.append(t->id_());
    return result;
  }

  PelorinPeerTransactionMap::Pointer map;
  PelorinPeopleOverview overview{QStringLiteral("<PeopleOverviewTest>")};
};

TEST_F(PeopleOverviewTest, onePassCountsEachPersonAndFindsTheirNewestTransfer) {
  const auto quinn = addUser("Quinn Other");
  store(1, PelorinTransactionStatusFinished, 10);
  store(2, PelorinTransactionStatusWaitingAccept, 30)->setUnread(true);
  store(3, PelorinTransactionStatusTransferring, 20);
  store(4, PelorinTransactionStatusWaitingAccept, 25, quinn.id);
  store(5, PelorinTransactionStatusFinished, 25, quinn.id);  // the same time: the higher identifier

  const auto drawing = overview.draw(map, me.id);
  EXPECT_EQ(ids(drawing->latest), (QList<uint32_t>{2, 5}));
  const auto summaries = PelorinPeopleOverview::summaries(*drawing);
  ASSERT_EQ(summaries.size(), 2);
  const auto pat = summaries.value(peer.id);
  EXPECT_EQ(pat.incomplete, 2u);
  EXPECT_EQ(pat.unread, 1u);
  EXPECT_EQ(pat.transferring, 1u);
  EXPECT_FALSE(std::isnan(pat.progress)) << "the transferring one's progress is read";
  const auto other = summaries.value(quinn.id);
  EXPECT_EQ(other.incomplete, 1u);
  EXPECT_EQ(other.transferring, 0u);
  EXPECT_TRUE(std::isnan(other.progress));
}

// Kept while nothing it was drawn from moves; drawn again, with the change in it, after each of
// the changes the owner tells of or the records count themselves.
TEST_F(PeopleOverviewTest, aDrawingIsKeptUntilARecordTheListOrTheUserChanges) {
  const auto first = store(1, PelorinTransactionStatusFinished, 10);
  store(2, PelorinTransactionStatusWaitingAccept, 20);
  struct Step {
    const char* what;
    std::function<void()> change;
    bool drawn_again;
    uint32_t self;
    uint64_t unread;
    QList<uint32_t> latest;
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, false, 0, 0, {2}},
      {"a record marked unread", [&] { first->setUnread(true); }, true, 0, 1, {2}},
      {"asked again", [] {}, false, 0, 1, {2}},
      {"a record's status set", [&] { first->setStatus(PelorinTransactionStatusCanceled); }, true, 0, 1, {2}},
      {"a record stored", [&] { store(3, PelorinTransactionStatusFinished, 50); }, true, 0, 1, {3}},
      {"another user signed in", [] {}, true, 1, 1, {3}},
      {"forgotten", [&] { overview.clear(); }, true, 1, 1, {3}},
  };
  auto kept = overview.draw(map, me.id);
  for (const auto& step : steps) {
    step.change();
    // The other user: a self of nobody's, so every transfer's person is its sender.
    const uint32_t self = step.self == 0 ? me.id : me.id + 1000;
    const auto drawing = overview.draw(map, self);
    EXPECT_EQ(drawing != kept, step.drawn_again) << step.what;
    EXPECT_EQ(PelorinPeopleOverview::summaries(*drawing).value(peer.id).unread, step.unread) << step.what;
    EXPECT_EQ(ids(drawing->latest), step.latest) << step.what;
    kept = drawing;
  }
}

TEST_F(PeopleOverviewTest, aPersonNobodyKnowsIsLeftOutOfTheNewestAndLogged) {
  store(1, PelorinTransactionStatusFinished, 10);
  store(2, PelorinTransactionStatusFinished, 20, 888'888);
  store(3, PelorinTransactionStatusFinished, 5, 888'888);
  const auto users = PelorinUserManager::sharedInstance();
  vesk::log::Capture capture;
  const auto drawing = overview.draw(map, me.id);
  EXPECT_EQ(ids(drawing->latest), (QList<uint32_t>{2, 1})) << "the drawing holds every person";
  EXPECT_EQ(ids(overview.latestPerKnownPerson(drawing, users, map)), QList<uint32_t>{1});
  EXPECT_TRUE(capture.contains("skipping transaction with unknown peer")) << "said in the log";
  EXPECT_EQ(PelorinPeopleOverview::summaries(*drawing).value(888'888).incomplete, 0u);
  EXPECT_TRUE(PelorinPeopleOverview::summaries(*drawing).contains(888'888)) << "counted all the same";

  // Once everyone is known, the drawing's own list serves.
  map->removeObjectForKey(2);
  map->removeObjectForKey(3);
  overview.noteStored();
  const auto known = overview.draw(map, me.id);
  const auto latest = overview.latestPerKnownPerson(known, users, map);
  EXPECT_EQ(ids(latest), QList<uint32_t>{1});
  EXPECT_EQ(latest.constData(), known->latest.constData()) << "the drawing's list, not a walk";
}

}  // namespace
