// The link transfer manager on a signed-in session: creation, the core's reports through every
// status, actions that wait for the core, the quota notification and the state before the fill.

#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>

#include "ModelTestSupport.h"

#include "FrameworkTestEnvironment.h"

#include <test_wait/WaitUntil.h>

namespace {

using model_test::NotificationRecorder;
using namespace std::chrono_literals;
using test_wait::waitUntil;

const QString kLinkNew = QString::fromLatin1(PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION);
const QString kLinkStatus = QString::fromLatin1(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION);
const QString kData = QString::fromLatin1(PELORIN_LINK_TRANSACTION_DATA_NOTIFICATION);
const QString kDeleted = QString::fromLatin1(PELORIN_LINK_TRANSACTION_DELETED_NOTIFICATION);
const QString kFailed = QString::fromLatin1(PELORIN_LINK_TRANSACTION_FAILED_NOTIFICATION);
const QString kLinkCreated = QString::fromLatin1(PELORIN_LINK_TRANSACTION_CREATED_NOTIFICATION);
const QString kQuota = QString::fromLatin1(PELORIN_LINK_QUOTA_EXCEEDED);

// Recording every link notification lets an exact comparison also prove that no other one was
// posted.
QStringList allLinkNames() { return {kLinkNew, kLinkStatus, kData, kDeleted, kFailed, kLinkCreated, kQuota}; }

class LinkTransactionManagerTest : public model_test::SignedInTest {
 protected:
  // Builds a report whose name, time and meta identifier follow from the id alone: id 901 gives
  // mtime 1001 and "link-901". Repeated reports with one id therefore describe the same link and
  // differ only in what the caller changes. status_info stays unset unless the caller fills it in.
  surface::vorn::LinkTransaction report(uint32_t id, int32_t status, bool screenshot = false) const {
    surface::vorn::LinkTransaction link;
    link.id = id;
    link.name = "file.txt";
    link.mtime = 100 + id;
    link.status = status;
    link.screenshot = screenshot;
    link.meta_id = "link-" + std::to_string(id);
    return link;
  }
  // Raises the report and delivers it with a poll, so callers can check its effects as soon as
  // this returns.
  void raise(const surface::vorn::LinkTransaction& link) {
    vorn::testing::raise_link(core(), link);
    poll();
  }
};

TEST_F(LinkTransactionManagerTest, createdLinkIsFollowedToItsLinkAndClicks) {
  auto manager = PelorinLinkTransactionManager::sharedInstance();
  NotificationRecorder recorder(allLinkNames());
  const QString second = writeFile(QStringLiteral("b.txt"), 100);
  const QString first = writeFile(QStringLiteral("a.txt"), 100);
  // The files are passed out of alphabetical order on purpose: a manager that sorted them would
  // name the link "a.txt" and fail the check below.
  const auto id = manager->createLinkWithFiles({second, first}, QString());
  ASSERT_TRUE(id && *id != 0);
  // Both announcements are made during the creating call, as nothing is polled in between.
  EXPECT_EQ(recorder.takeNames(), (QStringList{kLinkNew, kLinkCreated}));
  auto link = manager->transactionWithId(*id);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->name(), QStringLiteral("b.txt")) << "the files keep their order";
  EXPECT_FALSE(link->screenshot());
  EXPECT_EQ(link->message(), QString());

  // The record obtained above is watched directly, which works because reports update the stored
  // record in place.
  ASSERT_TRUE(pollUntil([&] { return link->status() == PelorinTransactionStatusFinished; }));
  // How many reports arrive on the way to the finished status is not fixed, so only the presence
  // of a status change is checked. Taking the names also empties the recorder for the exact
  // comparison after the click.
  EXPECT_TRUE(recorder.takeNames().contains(kLinkStatus));
  EXPECT_FALSE(link->link().isEmpty());
  EXPECT_EQ(link->link(), link->meta_link()) << "no custom domain";

  ASSERT_EQ(vorn::testing::click_link(core(), *id), 1);
  poll();
  EXPECT_EQ(recorder.takeNames(), QStringList{kData});
  EXPECT_EQ(link->click_count(), 1u);

  // Deleting waits for the core's report, which removes the link.
  manager->deleteTransaction(link);
  EXPECT_EQ(link->status(), PelorinTransactionStatusFinished);
  // The loop has to poll, since the link goes away only when the core's report is delivered. The
  // test's own pointer keeps the record, and so its meta identifier, readable after the manager
  // has dropped it.
  ASSERT_TRUE(waitUntil(
      [&] {
        poll();
        return !manager->transactionWithMetaId(link->meta_id());
      },
      20s, "the core reports the link deleted"));
  EXPECT_EQ(recorder.takeNames(), QStringList{kDeleted});
  EXPECT_TRUE(manager->transactions().isEmpty());
}

TEST_F(LinkTransactionManagerTest, screenshotLinkIsMarkedAndFailsQuietly) {
  auto manager = PelorinLinkTransactionManager::sharedInstance();
  const auto id = manager->createScreenshotLink(writeFile(QStringLiteral("shot.png"), 100));
  ASSERT_TRUE(id && *id != 0);
  EXPECT_TRUE(manager->transactionWithId(*id)->screenshot());
  EXPECT_TRUE(manager->transactionWithId(*id)->message().isEmpty());

  // The link must be stored before it fails, because a failed report for an unknown link is
  // ignored. It is raised before the recorder exists, so its arrival is not recorded.
  raise(report(950, PelorinTransactionStatusTransferring, true));
  NotificationRecorder recorder(allLinkNames());
  raise(report(950, PelorinTransactionStatusFailed, true));
  QStringList names;
  for (const auto& entry : recorder.take()) {
    // The screenshot link created above may still be progressing and announce changes of its own,
    // so only entries for 950 count.
    if (entry.user_info.value(QStringLiteral("id")).toUInt() == 950) names.append(entry.name);
  }
  EXPECT_EQ(names, QStringList{kDeleted}) << "a failed screenshot is not told to the user";
}

// One report and what must follow from it: the exact notifications in order, and whether the link
// is in the manager afterwards.
struct LinkStep {
  const char* what;
  uint32_t id;
  int32_t status;
  std::optional<int32_t> status_info;
  QStringList expected;
  bool stored_after;
};

TEST_F(LinkTransactionManagerTest, reportsMoveLinksThroughTheirStatuses) {
  auto manager = PelorinLinkTransactionManager::sharedInstance();
  NotificationRecorder recorder(allLinkNames());
  // The steps share one manager, so their order matters: 901 arrives with status 5, repeats it as
  // a mere data change, moves to 12 and 10, and is removed by 8. 902 and 903 arrive already ended
  // and are never stored, while 904 is not stored either but still announces the quota.
  const std::vector<LinkStep> steps = {
      {"new", 901, 5, std::nullopt, {kLinkNew}, true},
      {"same status", 901, 5, std::nullopt, {kData}, true},
      {"paused stays", 901, 12, std::nullopt, {kLinkStatus}, true},
      {"rejected stays", 901, 10, std::nullopt, {kLinkStatus}, true},
      {"failed: deleted then failed", 901, 8, std::nullopt, {kDeleted, kFailed}, false},
      {"new failed link is ignored", 902, 8, std::nullopt, {}, false},
      {"new canceled link is ignored", 903, 9, std::nullopt, {}, false},
      {"quota code of an ignored link", 904, 13, -221, {kQuota}, false},
      {"second link", 905, 5, std::nullopt, {kLinkNew}, true},
      {"canceled: deleted only", 905, 9, std::nullopt, {kDeleted}, false},
  };
  for (const auto& step : steps) {
    auto link = report(step.id, step.status);
    link.status_info = step.status_info;
    raise(link);
    EXPECT_EQ(recorder.takeNames(), step.expected) << step.what;
    EXPECT_EQ(manager->transactionWithMetaId(QString::fromStdString(link.meta_id)) != nullptr,
              step.stored_after)
        << step.what;
  }
  EXPECT_TRUE(manager->transactions().isEmpty());
  EXPECT_FALSE(manager->running_transactions());
}

TEST_F(LinkTransactionManagerTest, actionsWaitForTheCoreAndTheQuotaIsAnnounced) {
  auto manager = PelorinLinkTransactionManager::sharedInstance();
  // The pace is set before the link is created, so that the 64 KiB transfer is still running when
  // the pause reaches the core.
  vorn::testing::set_transfer_pace(core(), 1024, 1);
  const auto id =
      manager->createLinkWithFiles({writeFile(QStringLiteral("big.bin"), 64 * 1024)}, QStringLiteral("n"));
  ASSERT_TRUE(id && *id != 0);
  auto link = manager->transactionWithId(*id);
  ASSERT_TRUE(pollUntil([&] { return link->status() == PelorinTransactionStatusTransferring; }));
  EXPECT_TRUE(manager->running_transactions());
  manager->pauseTransaction(link);
  // The pause travels through the framework's queue; polling before it arrived would let the
  // transfer run to its end.
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(link->status(), PelorinTransactionStatusTransferring)
      << "nothing changes before the core reports";
  ASSERT_TRUE(pollUntil([&] { return link->status() == PelorinTransactionStatusPaused; }));
  manager->cancelTransaction(link);
  // Canceling takes the same queue as pausing, so the core must have it before polling starts.
  ASSERT_TRUE(waitForQueuedCalls());
  ASSERT_TRUE(pollUntil([&] { return manager->transactions().isEmpty(); }));

  NotificationRecorder recorder(allLinkNames());
  // The quota of 10 is far below the 4096 of the next file, so this link cannot fit.
  ASSERT_EQ(vorn::testing::set_link_quota(core(), me.id, 10), 1);
  const auto refused = manager->createLinkWithFiles({writeFile(QStringLiteral("over.bin"), 4096)}, QString());
  // Creation still returns a value; the refusal comes later as a notification, delivered by
  // polling. Each pass empties the recorder, so the condition holds in the pass that brings the
  // quota notification.
  ASSERT_TRUE(refused.has_value());
  ASSERT_TRUE(pollUntil([&] { return recorder.takeNames().contains(kQuota); }));
}

TEST_F(LinkTransactionManagerTest, beforeTheFillNothingIsListedAndLookupsAskTheCore) {
  auto created = PelorinLinkTransactionManager::sharedInstance()->createLinkWithFiles(
      {writeFile(QStringLiteral("x.txt"), 10)}, QString());
  ASSERT_TRUE(created && *created != 0);
  // The core still knows the link, but the new manager has not been filled from it.
  PelorinLinkTransactionManager::clearModel();
  auto fresh = PelorinLinkTransactionManager::sharedInstance();
  EXPECT_FALSE(fresh->filled_model());
  EXPECT_TRUE(fresh->transactions().isEmpty());
  EXPECT_FALSE(fresh->running_transactions());
  auto fetched = fresh->transactionWithId(*created);
  ASSERT_TRUE(fetched);
  // The first record is still held during the second lookup, so different pointers mean that each
  // lookup built its own record.
  EXPECT_NE(fetched.get(), fresh->transactionWithId(*created).get()) << "a fetched link is not stored";

  // Reporting the connection fills the model before the call returns, and the link created at the
  // start is the one entry.
  fresh->connectionStatusChanged(true);
  EXPECT_TRUE(fresh->filled_model());
  EXPECT_EQ(fresh->transactions().size(), 1);
}

// Runs without the signed-in fixture. The result is an empty optional, unlike the refused link
// above, which did get a value.
TEST(LinkTransactionManagerSignedOut, creatingWithoutASessionAsksNothing) {
  EXPECT_FALSE(PelorinLinkTransactionManager::sharedInstance()->createLinkWithFiles({QStringLiteral("/x")},
                                                                                    QString()));
}

}  // namespace
