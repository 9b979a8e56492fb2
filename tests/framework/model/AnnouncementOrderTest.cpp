// What observers on the main thread see of a burst of core reports: every announcement, each with
// its sender and user information, in the order the merges made them, interleaved in order with
// the other calls queued on the main thread meanwhile.

#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUserManager.h>

#include "ModelTestSupport.h"

#include <platform/MainThread.h>

#include <QCoreApplication>

namespace {

const QString kNew = QString::fromLatin1(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION);
const QString kStatus = QString::fromLatin1(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION);
const QString kAccepted = QString::fromLatin1(PELORIN_PEER_TRANSACTION_ACCEPTED_NOTIFICATION);
const QString kSelfLimit = QString::fromLatin1(PELORIN_SEND_TO_SELF_LIMITED);
const QString kSizeLimit = QString::fromLatin1(PELORIN_PEER_TRANSFER_SIZE_LIMITED);
const QString kUserStatus = QString::fromLatin1(PELORIN_USER_STATUS_NOTIFICATION);
const QString kMarker = QStringLiteral("marker");

// One announcement as an observer saw it: "name id status sender", the sender named by role.
struct Seen {
  QString name;
  uint id;
  uint status;
  QString sender;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.name.toStdString() << " id " << seen.id << " status " << seen.status << " from "
             << seen.sender.toStdString();
}

class AnnouncementOrderTest : public model_test::WithPeerTest {
 protected:
  // Records every announcement of the names and every marker, in the order the main thread runs
  // them.
  void record(const QStringList& names) {
    auto& center = platform::NotificationCenter::defaultCenter();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    for (const QString& name : names) {
      observers_.push_back(center.addObserver(name, [this](const platform::Notification& n) {
        const auto peers = PelorinPeerTransactionManager::sharedInstance();
        const auto users = PelorinUserManager::sharedInstance();
        QString sender = n.sender() == peers.get()   ? QStringLiteral("peers")
                         : n.sender() == users.get() ? QStringLiteral("users")
                                                     : QStringLiteral("other");
        seen_.push_back({n.name, n.userInfo.value(QStringLiteral("id")).toUInt(),
                         n.userInfo.value(QStringLiteral("status"), 99u).toUInt(), sender});
      }));
    }
  }
  void marker(uint n) {
    platform::postToMain([this, n] { seen_.push_back({kMarker, n, 99, QString()}); });
  }
  std::vector<Seen> take() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return std::exchange(seen_, {});
  }
  surface::vorn::PeerTransaction report(uint32_t id, int32_t status, double mtime,
                                        std::optional<int32_t> status_info = std::nullopt,
                                        const std::string& recipient_device = {}) const {
    auto t = incoming(id, status, mtime);
    t.status_info = status_info;
    t.recipient_device_id = recipient_device;
    return t;
  }

  std::vector<Seen> seen_;
  std::vector<platform::NotificationObserver> observers_;
};

// A burst of reports raised together and delivered by one poll, as the core hands them over.
TEST_F(AnnouncementOrderTest, aBurstOfReportsIsAnnouncedWholeAndInOrder) {
  record({kNew, kStatus, kAccepted, kSelfLimit, kSizeLimit, kUserStatus});
  const std::string self_device = PelorinStateManager::sharedInstance()->self_device_id().toStdString();
  auto* core = this->core();
  using vorn::testing::raise_peer_transaction;
  raise_peer_transaction(core, report(801, 2, 10));
  raise_peer_transaction(core, report(802, 2, 11));
  raise_peer_transaction(core, report(803, 13, 12, -222));            // dropped, limit announced
  raise_peer_transaction(core, report(801, 4, 13, {}, self_device));  // accepted here
  raise_peer_transaction(core, report(802, 2, 14, -223));             // limit only, status unchanged
  vorn::testing::raise_user_status(core, peer.id, true);
  raise_peer_transaction(core, report(801, 5, 15));
  raise_peer_transaction(core, report(802, 2, 16, {}, "another-device"));  // unchanged: silent
  raise_peer_transaction(core, report(802, 4, 17, {}, "another-device"));
  raise_peer_transaction(core, report(802, 2, 18, {}, "another-device"));  // back to one device: silent
  raise_peer_transaction(core, report(801, 7, 19));
  raise_peer_transaction(core, report(804, 9, 20));
  poll();
  const std::vector<Seen> expected = {
      {kNew, 801, 2, "peers"},
      {kNew, 802, 2, "peers"},
      {kSelfLimit, 803, 13, "peers"},
      {kStatus, 801, 4, "peers"},
      {kAccepted, 801, 4, "peers"},
      {kSizeLimit, 802, 2, "peers"},
      {kUserStatus, peer.id, 99, "users"},
      {kStatus, 801, 5, "peers"},
      {kStatus, 802, 4, "peers"},
      {kAccepted, 802, 4, "peers"},
      {kStatus, 801, 7, "peers"},
      {kNew, 804, 9, "peers"},
  };
  EXPECT_EQ(take(), expected);
}

// Merges on the main thread with other main-queue calls between them: each announcement keeps
// its place among those calls, and an observer added by an earlier call sees the later ones.
TEST_F(AnnouncementOrderTest, announcementsKeepTheirPlaceAmongOtherMainQueueCalls) {
  record({kNew, kStatus});
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  auto merge = [&](uint32_t id, int32_t status, double mtime) {
    PelorinPeerTransaction::Init init;
    init.id_ = id;
    init.status = status;
    init.mtime = mtime;
    init.sender = peer.id;
    init.recipient = me.id;
    manager->transactionUpdated(PelorinPeerTransaction::create(init));
  };
  std::vector<platform::NotificationObserver> late;
  merge(901, 2, 1);
  marker(1);
  merge(902, 2, 2);
  merge(901, 5, 3);
  platform::postToMain([&] {
    late.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        kStatus, [this](const platform::Notification& n) {
          seen_.push_back({QStringLiteral("late"), n.userInfo.value(QStringLiteral("id")).toUInt(), 0, {}});
        }));
  });
  merge(902, 7, 4);
  marker(2);
  const std::vector<Seen> expected = {
      {kNew, 901, 2, "peers"},    {kMarker, 1, 99, {}},       {kNew, 902, 2, "peers"},
      {kStatus, 901, 5, "peers"}, {kStatus, 902, 7, "peers"}, {QStringLiteral("late"), 902, 0, {}},
      {kMarker, 2, 99, {}},
  };
  EXPECT_EQ(take(), expected);
}

// A burst merged in one call announces and stores exactly what merging its reports one by one
// does, also when the list alone holds the reports and their texts move into the stored records.
TEST_F(AnnouncementOrderTest, aBurstMergedInOneCallEqualsItsReportsMergedOneByOne) {
  record({kNew, kStatus, kAccepted, kSelfLimit, kSizeLimit});
  const QString self_device = PelorinStateManager::sharedInstance()->self_device_id();
  struct Step {
    uint32_t id;
    int32_t status;
    int32_t status_info;
    QString recipient_device;
    QString message;
  };
  const std::vector<Step> steps = {
      {1001, 2, 1, {}, "hello"},          {1002, 2, 1, {}, {}},
      {1003, 13, -222, {}, {}},           {1001, 4, 1, self_device, "hello"},
      {1002, 2, -223, {}, "changed"},     {1001, 5, 1, self_device, {}},
      {1002, 4, 1, "another-device", {}}, {1002, 2, 1, "another-device", {}},
      {1001, 7, 1, self_device, {}},      {1004, 9, 1, {}, {}},
  };
  auto reports = [&] {
    QList<std::shared_ptr<PelorinPeerTransaction>> list;
    double mtime = 50;
    for (const auto& step : steps) {
      PelorinPeerTransaction::Init init;
      init.id_ = step.id;
      init.meta_id = QStringLiteral("meta-%1").arg(step.id);
      init.status = step.status;
      init.status_info = step.status_info;
      init.sender = peer.id;
      init.recipient = me.id;
      init.recipient_device = step.recipient_device;
      init.message = step.message;
      init.mtime = mtime++;
      list.append(PelorinPeerTransaction::create(init));
    }
    return list;
  };
  struct Stored {
    uint32_t id;
    int32_t status;
    QString meta_id, message, recipient_device;
    bool unread;
    bool operator==(const Stored&) const = default;
  };
  auto stored = [](const PelorinPeerTransactionManager& manager) {
    std::vector<Stored> all;
    for (const auto& t : manager.transactions())
      all.push_back({t->id_(), t->status(), t->meta_id(), t->message(), t->recipient_device(), t->unread()});
    return all;
  };
  auto fresh = [] {
    PelorinPeerTransactionManager::clearModel();
    auto manager = PelorinPeerTransactionManager::sharedInstance();
    manager->connectionStatusChanged(true);
    return manager;
  };

  auto one_by_one = fresh();
  take();
  for (const auto& report : reports()) one_by_one->transactionUpdated(report);
  const auto expected = take();
  const auto expected_stored = stored(*one_by_one);
  ASSERT_EQ(expected.size(), 11u);
  EXPECT_EQ(expected[4], (Seen{kAccepted, 1001, 4, "peers"}));

  auto shared = fresh();
  take();
  const auto kept = reports();
  shared->transactionsUpdated(kept);
  EXPECT_EQ(take(), expected) << "reports the caller keeps";
  EXPECT_EQ(stored(*shared), expected_stored);
  EXPECT_EQ(kept[3]->message(), QStringLiteral("hello")) << "a report the caller holds keeps its texts";

  auto owned = fresh();
  take();
  owned->transactionsUpdated(reports());
  EXPECT_EQ(take(), expected) << "reports the list alone holds";
  EXPECT_EQ(stored(*owned), expected_stored);
}

// A burst that brings many new transfers, each reported several times (identifiers close together
// and far apart), stores each transfer once, merges its later reports into it, and announces it new
// once and then each change.
TEST_F(AnnouncementOrderTest, aBurstOfManyNewTransfersStoresEachOnceWithItsLastReport) {
  record({kNew, kStatus});
  std::vector<uint32_t> ids;
  for (uint32_t i = 1; i <= 300; ++i) ids.push_back(i);
  for (uint32_t i = 1; i <= 300; ++i) ids.push_back(i << 20);
  const std::vector<int32_t> statuses = {2, 4, 5};
  QList<std::shared_ptr<PelorinPeerTransaction>> burst;
  double mtime = 10;
  for (const int32_t status : statuses) {
    for (const uint32_t id : ids) {
      PelorinPeerTransaction::Init init;
      init.id_ = id;
      init.status = status;
      init.sender = peer.id;
      init.recipient = me.id;
      init.mtime = mtime++;
      burst.append(PelorinPeerTransaction::create(init));
    }
  }
  PelorinPeerTransactionManager::clearModel();
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  manager->connectionStatusChanged(true);
  take();
  manager->transactionsUpdated(burst);

  std::vector<Seen> expected;
  for (const int32_t status : statuses) {
    for (const uint32_t id : ids)
      expected.push_back(
          {status == statuses.front() ? kNew : kStatus, id, static_cast<uint>(status), "peers"});
  }
  EXPECT_EQ(take(), expected);
  const auto stored = manager->transactions();
  ASSERT_EQ(stored.size(), static_cast<qsizetype>(ids.size()));
  for (const uint32_t id : ids) {
    const auto record = manager->transactionWithId(id);
    ASSERT_TRUE(record) << id;
    EXPECT_EQ(record->status(), statuses.back()) << id;
    EXPECT_TRUE(stored.contains(record)) << id << " is the stored record";
  }
}

}  // namespace
