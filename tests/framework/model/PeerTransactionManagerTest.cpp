// The peer transfer manager on a signed-in session: merges and their announcements, queries,
// sends to every kind of recipient, accepting and the other actions, and the archive.

#include <Vorn/PelorinDeviceManager.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinFileSystemError.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUserManager.h>

#include "ModelTestSupport.h"

#include "FrameworkTestEnvironment.h"

#include <vesk/log_capture.h>
#include <vorn/status.h>
#include <vorn/vorn.h>

#include <QDir>
#include <QFile>

#include <cmath>
#include <functional>
#include <tuple>

#include <test_wait/WaitUntil.h>

namespace {

using model_test::NotificationRecorder;
using namespace std::chrono_literals;
using test_wait::waitUntil;

const QString kNew = QString::fromLatin1(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION);
const QString kStatus = QString::fromLatin1(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION);
const QString kAccepted = QString::fromLatin1(PELORIN_PEER_TRANSACTION_ACCEPTED_NOTIFICATION);
const QString kCreated = QString::fromLatin1(PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION);
const QString kSelfLimit = QString::fromLatin1(PELORIN_SEND_TO_SELF_LIMITED);
const QString kSizeLimit = QString::fromLatin1(PELORIN_PEER_TRANSFER_SIZE_LIMITED);
const QString kGhostLimit = QString::fromLatin1(PELORIN_GHOST_DOWNLOAD_LIMITED);

// A recorder built on this list hears seven names, so an announcement that should not have been
// made shows up as an extra entry and fails the comparison. The ghost-send and action-failed
// notifications are not among them; tests that care about those two pass their own list.
QStringList allNames() { return {kNew, kStatus, kAccepted, kCreated, kSelfLimit, kSizeLimit, kGhostLimit}; }

class PeerTransactionManagerTest : public model_test::WithPeerTest {
 protected:
  // Puts a report into the core and polls, so that the manager has merged it by the time the test
  // reads. The tests below depend on this: they check records and recorded notifications straight
  // after the call, without waiting.
  void raise(const surface::vorn::PeerTransaction& t) {
    vorn::testing::raise_peer_transaction(core(), t);
    poll();
  }

  // Keeps the order of the list, so a comparison against the result checks the sorting as well as
  // the membership.
  QList<uint32_t> ids(const QList<std::shared_ptr<PelorinPeerTransaction>>& list) {
    QList<uint32_t> result;
    for (const auto& t : list) result.append(t->id_());
    return result;
  }
};

// One row of the merge table. The rows run in order against the same manager, so a row's
// expectation depends on what the rows before it left stored; moving one can change what its
// neighbours should announce.
struct MergeStep {
  const char* what;
  uint32_t id;
  int32_t status;
  std::string recipient_device;  // "self" for this device
  // Left unset, the report carries no limit code. When set, the matching limit notification is
  // expected even if the transfer itself is not stored, as the row for 503 shows.
  std::optional<int32_t> status_info;
  std::string message;
  // Names in the order they must be posted. An empty list means the merge has to be silent, not
  // that the row goes unchecked.
  QStringList expected;
};

TEST_F(PeerTransactionManagerTest, mergesReportsAndAnnouncesWhatChanged) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  ASSERT_TRUE(manager->filled_model());
  // This identifier is known only at run time, so the table writes "self" and the loop puts the
  // real value in.
  const std::string self_device = PelorinStateManager::sharedInstance()->self_device_id().toStdString();
  // The statuses used here are 2 waiting, 4 accepted, 10 rejected and 13 needing payment. Transfer
  // 501 goes through most rows: stored at 2, accepted to 4, back to 2, then rejected at 10.
  // Returning to 2 posts nothing although the status differs, while the next move, from 2 to 10,
  // posts the status notification.
  const std::vector<MergeStep> steps = {
      {"a new transfer is stored and announced", 501, 2, "", std::nullopt, "", {kNew}},
      {"a new transfer needing payment is dropped", 502, 13, "", std::nullopt, "", {}},
      {"its limit code is still announced", 503, 13, "", -222, "", {kSelfLimit}},
      {"size limit", 501, 2, "", -223, "", {kSizeLimit}},
      {"ghost download limit", 501, 2, "", -224, "", {kGhostLimit}},
      {"a change of the message alone is silent", 501, 2, "", std::nullopt, "note", {}},
      {"accepted here: status, then accepted", 501, 4, "self", std::nullopt, "", {kStatus, kAccepted}},
      {"back to waiting for one device: silent", 501, 2, "another-device", std::nullopt, "", {}},
      {"rejected from waiting: status only", 501, 10, "", std::nullopt, "", {kStatus}},
  };
  NotificationRecorder recorder(allNames());
  // Every report gets a later time than the one before, 100, 101 and so on, so no row looks like a
  // stale repeat of an earlier one.
  double mtime = 100;
  for (const auto& step : steps) {
    auto report = incoming(step.id, step.status, mtime++);
    report.recipient_device_id = step.recipient_device == "self" ? self_device : step.recipient_device;
    report.status_info = step.status_info;
    report.message = step.message;
    raise(report);
    // Taking the entries empties the recorder, so each row is compared with its own announcements
    // alone.
    auto entries = recorder.take();
    QStringList names;
    for (const auto& entry : entries) {
      names.append(entry.name);
      EXPECT_EQ(entry.sender, manager.get()) << step.what;
      EXPECT_EQ(entry.user_info.value(QStringLiteral("id")).toUInt(), step.id) << step.what;
    }
    EXPECT_EQ(names, step.expected) << step.what;
  }
  // 502 and 503 both arrived needing payment and neither may be stored, although 503 did post its
  // limit code. Only 501 is left, at the status its last row gave it.
  EXPECT_EQ(ids(manager->transactions()), QList<uint32_t>{501});
  EXPECT_EQ(manager->transactionWithId(501)->status(), PelorinTransactionStatusRejected);
  EXPECT_FALSE(manager->transactionWithMetaId(QStringLiteral("meta-502")));
}

TEST_F(PeerTransactionManagerTest, queriesPerUserAndAcrossTheMap) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  auto users = PelorinUserManager::sharedInstance();
  // Four transfers whose times differ from their identifier order: 601 at 300, 602 at 100, 603 at
  // 200 and 604 at 400. Sorting by identifier or by arrival would therefore give another list than
  // the expected 604, 601, 603, 602.
  raise(incoming(601, 2, 300));
  raise(incoming(602, 7, 100));
  auto third = incoming(603, 5, 200);
  // Names this device as the recipient's, so that 603, already at status 5, counts as a transfer
  // running here.
  third.recipient_device_id = PelorinStateManager::sharedInstance()->self_device_id().toStdString();
  raise(third);
  auto nobody = incoming(604, 7, 400);
  nobody.sender_id = 888'888;  // a peer the core cannot resolve
  // Starts before the unknown peer's report, so that a log line written at the merge or at any
  // later query is caught for the check at the end.
  vesk::log::Capture capture;
  raise(nobody);

  EXPECT_EQ(ids(manager->transactions()), (QList<uint32_t>{604, 601, 603, 602}));
  auto pat = users->userWithId(peer.id);
  EXPECT_EQ(ids(manager->transactionsInvolvingUser(*pat)), (QList<uint32_t>{601, 603, 602}));
  // Only 601 waits for an answer. 603 is running, and 602 and 604 are finished.
  EXPECT_EQ(manager->receivable_transaction_count(), 1u);
  EXPECT_TRUE(manager->running_transactions());
  // 601 waiting and 603 transferring make two incomplete; 602 is finished and does not count. Of
  // those two, only 603 is transferring.
  EXPECT_EQ(manager->incompleteTransactionsWithUser(*pat), 2u);
  EXPECT_EQ(manager->transferringTransactionsWithUser(*pat), 1u);
  // With nothing running there is no progress to report, and NaN says so. A zero would look like a
  // transfer that has just started, so callers have to test with isnan before they use the figure.
  EXPECT_TRUE(std::isnan(manager->progressWithUser(*users->userWithId(me.id))))
      << "nobody runs with the user";
  EXPECT_EQ(manager->unreadTransactionsWithUser(*pat), 0u) << "new reports start read";

  // Every later report of a transfer to this device marks it unread again.
  raise(incoming(601, 2, 301));
  EXPECT_EQ(manager->unreadTransactionsWithUser(*pat), 1u);
  EXPECT_TRUE(manager->unread_transactions());
  manager->markTransactionsWithUserRead(*pat);
  EXPECT_FALSE(manager->unread_transactions());

  // The peer nobody knows is left out of the latest-per-person list rather than breaking it; the
  // counts still cover every person.
  EXPECT_EQ(ids(manager->latestTransactionPerSwagger()), QList<uint32_t>{601});
  // Marks 601 unread once more after the read-marking above, which is where the single unread
  // transfer in the summary below comes from.
  raise(incoming(601, 2, 302));
  const auto overview = manager->peopleOverview();
  EXPECT_EQ(ids(overview.latest), QList<uint32_t>{601});
  // Two people have summaries although the list of latest transfers has one row: the unknown
  // sender of 604 is counted but not shown. Code that pairs the two must not expect equal sizes.
  EXPECT_EQ(overview.summaries.keys().size(), 2);
  for (const auto& [person, incomplete, unread, transferring] :
       {std::tuple{peer.id, 2u, 1u, 1u}, std::tuple{888'888u, 0u, 0u, 0u}}) {
    const auto summary = overview.summaries.value(person);
    EXPECT_EQ(summary.incomplete, incomplete) << person;
    EXPECT_EQ(summary.unread, unread) << person;
    EXPECT_EQ(summary.transferring, transferring) << person;
    // Progress is a number exactly when something is transferring, so the peer with 603 running
    // has one and the unknown sender has NaN.
    EXPECT_EQ(std::isnan(summary.progress), transferring == 0) << person;
    EXPECT_EQ(manager->summaryPerUser().value(person).unread, unread) << person;
  }
  bool logged = false;
  for (const auto& line : capture.lines()) logged |= line.text.find("unknown peer") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(PeerTransactionManagerTest, eachPersonsTransfersAndTheLatestPerPersonComeNewestFirst) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  const auto quinn = addUser("Quinn Other");
  const auto rae = addUser("Rae Third");
  poll();
  // The peer's transfers come in oldest first, so the later arrival 902 at time 30 has to replace
  // 901 at time 10 as that person's latest.
  raise(incoming(901, 7, 10));
  raise(incoming(902, 7, 30));
  auto from_quinn = incoming(903, 7, 20);
  from_quinn.sender_id = quinn.id;
  raise(from_quinn);
  from_quinn.id = 904;  // the same time: the higher identifier is the newer
  from_quinn.meta_id = "meta-904";
  raise(from_quinn);
  auto to_rae = incoming(905, 7, 5);  // sent by the user: the person is the recipient
  to_rae.sender_id = me.id;
  to_rae.recipient_id = rae.id;
  raise(to_rae);
  to_rae.id = 906;
  to_rae.meta_id = "meta-906";
  // 906 has the higher identifier but the older time, 1 against 5, so 905 must stay the latest.
  // Time decides first, and the identifier breaks a tie, as it does between 903 and 904.
  to_rae.mtime = 1;
  raise(to_rae);

  // One row per person, and the rows themselves newest first: 902 at 30, 904 at 20, 905 at 5. The
  // last belongs to the recipient, because there the user is the sender.
  EXPECT_EQ(ids(manager->latestTransactionPerSwagger()), (QList<uint32_t>{902, 904, 905}));
  const auto overview = manager->peopleOverview();
  EXPECT_EQ(ids(overview.latest), (QList<uint32_t>{902, 904, 905}));
  EXPECT_EQ(overview.summaries.value(quinn.id).incomplete, 0u);
  EXPECT_EQ(overview.summaries.size(), 3);
  const auto users = PelorinUserManager::sharedInstance();
  EXPECT_EQ(ids(manager->transactionsInvolvingUser(*users->userWithId(quinn.id))),
            (QList<uint32_t>{904, 903}));
  EXPECT_EQ(ids(manager->transactionsInvolvingUser(*users->userWithId(rae.id))), (QList<uint32_t>{905, 906}));
}

// The people page's figures are kept between passes: every change of a record (merged, marked
// read, changed in place without an announcement), a new record and the sign-out's clear must
// show in the next reading.
TEST_F(PeerTransactionManagerTest, figuresPerPersonFollowEveryChangeOfTheRecords) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  const auto users = PelorinUserManager::sharedInstance();
  const auto quinn = addUser("Quinn Other");
  poll();
  raise(incoming(701, 7, 10));
  raise(incoming(702, 2, 20));
  // Looks the record up at each call. The steps that use it change the stored object directly,
  // with no call to the manager, and the figures must still follow.
  const auto record = [&](uint32_t id) { return manager->transactionWithId(id); };
  // The changes add up from step to step. The three counts are the first peer's, while the latest
  // list covers everyone who can be shown.
  struct Step {
    const char* what;
    std::function<void()> change;
    QList<uint32_t> latest;
    uint64_t incomplete, unread, transferring;
  };
  // After the later report 702 is transferring and unread, giving 1, 1, 1. Marking it read leaves
  // 1, 0, 1. Then 701 returns at time 40, becomes the newest and is unread itself, so the counts
  // are 1, 1, 1 again, with the unread one now 701 and the running one 702. Setting 702 to 7
  // leaves 0, 1, 0.
  const std::vector<Step> steps = {
      {"as merged", [] {}, {702}, 1, 0, 0},
      {"asked again", [] {}, {702}, 1, 0, 0},
      {"unread set on the record alone", [&] { record(701)->setUnread(true); }, {702}, 1, 1, 0},
      {"the person's transfers marked read",
       [&] { manager->markTransactionsWithUserRead(*users->userWithId(peer.id)); },
       {702},
       1,
       0,
       0},
      {"a later report: transferring, and unread again",
       [&] { raise(incoming(702, 5, 30)); },
       {702},
       1,
       1,
       1},
      {"one transfer marked read", [&] { manager->markTransactionRead(record(702)); }, {702}, 1, 0, 1},
      {"an older transfer becomes the newest", [&] { raise(incoming(701, 7, 40)); }, {701}, 1, 1, 1},
      {"a status set on the record alone", [&] { record(702)->setStatus(7); }, {701}, 0, 1, 0},
      {"a new person",
       [&] {
         auto from_quinn = incoming(703, 2, 50);
         from_quinn.sender_id = quinn.id;
         raise(from_quinn);
       },
       {703, 701},
       0,
       1,
       0},
  };
  for (const auto& step : steps) {
    step.change();
    // Read through both entry points after every step: the overview gives list and summaries
    // together, the two separate calls give one each. All must show the same state, including when
    // figures kept from an earlier reading are used.
    const auto overview = manager->peopleOverview();
    EXPECT_EQ(ids(overview.latest), step.latest) << step.what;
    EXPECT_EQ(ids(manager->latestTransactionPerSwagger()), step.latest) << step.what;
    for (const auto& summaries : {overview.summaries, manager->summaryPerUser()}) {
      const auto summary = summaries.value(peer.id);
      EXPECT_EQ(summary.incomplete, step.incomplete) << step.what;
      EXPECT_EQ(summary.unread, step.unread) << step.what;
      EXPECT_EQ(summary.transferring, step.transferring) << step.what;
      EXPECT_EQ(std::isnan(summary.progress), step.transferring == 0) << step.what;
    }
  }
  // The new person's own transfer, 703, is still waiting, so it counts for that person and leaves
  // the first peer's figures at zero incomplete.
  EXPECT_EQ(manager->summaryPerUser().value(quinn.id).incomplete, 1u);

  // A transfer with a person nobody knows: left out of the rows, counted all the same.
  auto nobody = incoming(704, 2, 60);
  nobody.sender_id = 888'888;
  vesk::log::Capture capture;
  raise(nobody);
  // At time 60 this transfer would head the list if its sender could be resolved. The rows stay as
  // they were, and the summary still gains an entry for the sender.
  EXPECT_EQ(ids(manager->peopleOverview().latest), (QList<uint32_t>{703, 701}));
  EXPECT_EQ(manager->summaryPerUser().value(888'888).incomplete, 1u);

  // Signed out: the replaced manager holds nothing, and neither does the new one.
  PelorinPeerTransactionManager::clearModel();
  // The old manager is still held here and can be asked after the clear. It must not go on
  // answering from figures it kept for the session that has ended.
  EXPECT_TRUE(manager->peopleOverview().latest.isEmpty());
  EXPECT_TRUE(manager->summaryPerUser().isEmpty());
  EXPECT_TRUE(PelorinPeerTransactionManager::sharedInstance()->peopleOverview().summaries.isEmpty());
}

TEST_F(PeerTransactionManagerTest, acceptingNeedsRoomSessionAndAWaitingTransfer) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  NotificationRecorder recorder(allNames());
  auto huge = incoming(701, 2, 10);
  // 2 to the power 62 bytes, far more than a disk can hold, so the accept is turned down for lack
  // of room whatever machine runs the test.
  huge.total_size = int64_t(1) << 62;
  raise(huge);
  // Throws away the announcement of the new transfer, so that the check after the accept sees only
  // what the accept itself posted.
  recorder.take();
  auto record = manager->transactionWithId(701);
  ASSERT_TRUE(record);

  PelorinFileSystemError error;
  // Too little room is found before anything changes: the call returns false and fills in the
  // error, the record stays waiting and nothing is announced. A refusal by the core takes another
  // path, returning true first and being announced later.
  EXPECT_FALSE(manager->acceptTransaction(record, &error));
  EXPECT_EQ(error.domain, QStringLiteral("Vorn.FileSystemErrorDomain"));
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(error.user_info.isEmpty());
  EXPECT_EQ(record->status(), 2);
  EXPECT_TRUE(recorder.take().empty());

  // Exactly as many free bytes as the transfer holds is enough.
  const uint64_t free = PelorinDirectoryManager::sharedInstance()->free_space();
  ASSERT_GT(free, 0u);
  auto fits = incoming(702, 7, 11);
  raise(fits);
  auto finished = manager->transactionWithId(702);
  // True here does not mean the transfer was accepted. A caller that needs to know has to look at
  // the record's status.
  EXPECT_TRUE(manager->acceptTransaction(finished)) << "a transfer not waiting is left alone";
  EXPECT_EQ(finished->status(), 7);

  // Signed out, nothing changes locally that the core would never hear of.
  auto waiting = manager->transactionWithId(701);
  ASSERT_TRUE(signOut());
  auto after = PelorinPeerTransactionManager::sharedInstance();
  after->rejectTransaction(waiting);
  after->pauseTransaction(waiting);
  after->cancelTransaction(waiting);
  EXPECT_EQ(waiting->status(), 2);
  // Cancelling would also note who cancelled. With no session that has to stay unset, along with
  // the status.
  EXPECT_FALSE(waiting->canceler_id());
  EXPECT_FALSE(recorder.takeNames().contains(kStatus));
  ASSERT_TRUE(signIn(me));
}

// An action the core refuses does not end in silence: the record goes back to the status it had
// and the refusal is announced with the action and the core's status. The core knows none of these
// raised transfers and refuses every action on them.
TEST_F(PeerTransactionManagerTest, anActionTheCoreRefusesIsPutBackAndAnnounced) {
  using Act =
      std::function<void(PelorinPeerTransactionManager&, const std::shared_ptr<PelorinPeerTransaction>&)>;
  struct Case {
    const char* action;
    // The status the transfer is raised with, which is also the one it must return to after the
    // refusal. Each action gets one it applies to: 2 for accept and reject, 5 for pause and
    // cancel, 12 for resume.
    int32_t status;
    Act act;
  };
  // Accept returns true although the core will refuse it. The local checks pass and the call to
  // the core is queued, so the refusal can reach the caller only through the notification.
  const std::vector<Case> cases = {
      {"accept", 2, [](auto& m, const auto& t) { EXPECT_TRUE(m.acceptTransaction(t)); }},
      {"reject", 2, [](auto& m, const auto& t) { m.rejectTransaction(t); }},
      {"pause", 5, [](auto& m, const auto& t) { m.pauseTransaction(t); }},
      {"resume", 12, [](auto& m, const auto& t) { m.resumeTransaction(t); }},
      {"cancel", 5, [](auto& m, const auto& t) { m.cancelTransaction(t); }},
  };
  const QString failed = QString::fromLatin1(PELORIN_PEER_TRANSACTION_ACTION_FAILED_NOTIFICATION);
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  uint32_t id = 801;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    raise(incoming(id, c.status, 20));
    auto record = manager->transactionWithId(id);
    ASSERT_TRUE(record);
    // Created after the transfer is raised, so it records only what the action and its refusal
    // cause.
    NotificationRecorder recorder({kStatus, failed});
    c.act(*manager, record);
    // Read before the queued calls are waited for, because it is the provisional status that is
    // checked here. Once the refusal has been handled the record is back at its old one.
    EXPECT_NE(record->status(), c.status) << "the action shows at once";
    ASSERT_TRUE(waitForQueuedCalls());
    std::vector<NotificationRecorder::Entry> seen;
    // Notifications can come in over several turns of the wait and each take empties the recorder,
    // so they are gathered in one list until the failure is the last of them.
    EXPECT_TRUE(waitUntil(
        [&] {
          for (auto& entry : recorder.take()) seen.push_back(std::move(entry));
          return !seen.empty() && seen.back().name == failed;
        },
        10s, "the refusal is announced"));
    EXPECT_EQ(record->status(), c.status);
    // At least three: the status change shown at once, the status put back, then the failure. The
    // order of the last two matters, since whoever hears of the failure must find the record
    // already restored.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[seen.size() - 2].name, kStatus) << "the panel redraws the record as it was";
    const QVariantMap& info = seen.back().user_info;
    EXPECT_EQ(info.value(QStringLiteral("id")).toUInt(), id);
    // The status sent with the failure is the restored one, not the one the action tried to set.
    EXPECT_EQ(info.value(QStringLiteral("status")).toInt(), c.status);
    EXPECT_EQ(info.value(QString::fromLatin1(PelorinTransactionActionKeys::kAction)).toString(),
              QString::fromLatin1(c.action));
    EXPECT_EQ(info.value(QString::fromLatin1(PelorinTransactionActionKeys::kResult)).toInt(),
              vorn::status::not_found);
    // A fresh identifier for each action, so that none starts from a record an earlier case has
    // touched.
    ++id;
  }
}

// The download folder is checked on the recipient's side: a folder the core cannot write makes the
// accept fail with the core's file error, which reaches the user, and the transfer waits as before.
TEST_F(PeerTransactionManagerTest, anAcceptIntoAFolderThatCannotBeWrittenIsPutBackAndAnnounced) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  vorn_State* sender = deviceOf(peer);
  const QString path = writeFile(QStringLiteral("notes.txt"), 1024);
  const QString folder = framework_test::sandbox() + QStringLiteral("/unwritable-downloads");
  // The folder has to exist while the core is given it, as the test requires that call to succeed.
  // It is replaced by a plain file of the same name afterwards, so the trouble first shows when a
  // transfer is accepted.
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(vorn_set_output_dir(core(), folder.toStdString(), false), 1);
  // Not a folder any more: even the root user cannot write into it.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  QFile stand_in(folder);
  ASSERT_TRUE(stand_in.open(QIODevice::WriteOnly));
  stand_in.close();

  // A real transfer between two core states this time, not a raised report, so that the core knows
  // it and gets as far as the folder. Both sides have to be polled for it to move.
  const uint32_t id = vorn_send_files(sender, me.id, {path.toStdString()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(pollUntil(
      [&] { return manager->transactionWithId(id) && manager->transactionWithId(id)->status() == 2; },
      {sender}));
  auto record = manager->transactionWithId(id);
  const QString failed = QString::fromLatin1(PELORIN_PEER_TRANSACTION_ACTION_FAILED_NOTIFICATION);
  NotificationRecorder recorder({failed});
  // There is room enough and the transfer is waiting, so the accept is taken locally. The
  // unwritable folder comes to light later, in the queued call.
  ASSERT_TRUE(manager->acceptTransaction(record));
  ASSERT_TRUE(waitForQueuedCalls());
  std::vector<NotificationRecorder::Entry> seen;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (auto& entry : recorder.take()) seen.push_back(std::move(entry));
        return !seen.empty();
      },
      10s, "the refused accept is announced"));
  EXPECT_EQ(seen.front().user_info.value(QString::fromLatin1(PelorinTransactionActionKeys::kResult)).toInt(),
            vorn::status::file_error);
  EXPECT_EQ(record->status(), 2);
  surface::vorn::PeerTransaction in_core;
  // Asks the core itself, since the manager's record could have been put back while the core still
  // held the transfer as accepted.
  ASSERT_EQ(vorn_peer_transaction_by_id(core(), id, in_core), 1);
  EXPECT_EQ(in_core.status, 2) << "the core took nothing";

  // With a real folder back in place the same record is accepted again. This shows that a transfer
  // put back after a refusal can still be used, and that the second attempt announces no failure.
  QFile::remove(folder);
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(manager->acceptTransaction(record));
  ASSERT_TRUE(waitForQueuedCalls());
  ASSERT_TRUE(pollUntil([&] { return record->status() == 7; }, {sender}));
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/notes.txt")));
  EXPECT_TRUE(recorder.take().empty());
}

TEST_F(PeerTransactionManagerTest, acceptedTransferArrivesWithProgressAndRemainingTime) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  vorn_State* sender = deviceOf(peer);
  // 128 steps of one poll each: an estimate needs readings over 3 s of the test's clock while the
  // data moves, and under load the first steps may go before the transfer is seen running.
  const QString path = writeFile(QStringLiteral("report.bin"), 2 * 1024 * 1024);
  // 2 MiB in pieces of 16 KiB makes the 128 steps. Both ends are slowed alike, so that the loop
  // below sees the transfer running over many polls.
  vorn::testing::set_transfer_pace(core(), 16 * 1024, 1);
  vorn::testing::set_transfer_pace(sender, 16 * 1024, 1);
  vorn::testing::set_link_delivery(core(), false);
  const uint32_t id = vorn_send_files(sender, me.id, {path.toStdString()}, "have a look");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(pollUntil(
      [&] { return manager->transactionWithId(id) && manager->transactionWithId(id)->status() == 2; },
      {sender}));
  auto record = manager->transactionWithId(id);
  EXPECT_TRUE(record->receivable());
  EXPECT_TRUE(record->to_device());
  EXPECT_EQ(record->other_user()->id_(), peer.id);

  NotificationRecorder recorder(allNames());
  ASSERT_TRUE(manager->acceptTransaction(record));
  // Set by the accept itself, before the core has answered, together with this device as the
  // recipient's. Only the status notification is posted at this point, whereas a merged report of
  // the same change also posts the accepted one.
  EXPECT_EQ(record->status(), 4);
  EXPECT_EQ(record->recipient_device(), PelorinStateManager::sharedInstance()->self_device_id());
  EXPECT_EQ(recorder.takeNames(), QStringList{kStatus});

  // While it runs, each read of the progress adds a sample; the clock says how fast.
  ASSERT_TRUE(pollUntil([&] { return record->status() == 5; }, {sender}));
  double remaining = 0;
  // Starts below zero so that a first reading of 0 passes the check that progress does not go
  // back.
  float previous = -1;
  while (record->status() == 5) {
    // The clock moves one second for each pass, so speed and estimate come from the test's own
    // time and not from how fast the machine is.
    clock->advance(std::chrono::seconds(1));
    const float progress = record->progress();
    EXPECT_GE(progress, previous);
    previous = progress;
    // Progress is read first because that reading adds the sample the estimate rests on. The
    // largest estimate is kept, as early passes may have too few samples to give one and a single
    // reading could be 0.
    remaining = std::max(remaining, record->time_remaining());
    EXPECT_TRUE(std::isfinite(record->time_remaining()));
    vorn_poll(sender);
    poll();
  }
  EXPECT_GT(remaining, 0) << "a running transfer had an estimate";
  ASSERT_TRUE(pollUntil([&] { return record->status() == 7; }, {sender}));
  // Compared exactly: a finished transfer reports a full 1 and no time left, not whatever the last
  // sample came to.
  EXPECT_EQ(record->progress(), 1.0f);
  EXPECT_EQ(record->time_remaining(), 0);
}

TEST_F(PeerTransactionManagerTest, sendsToEveryKindOfRecipientAndRefusesTheRest) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  // Signs in a second device for the same user, which gives the device list one other entry to
  // send to. Without it the last recipient below would not exist.
  vorn_State* other_device = deviceOf(me);
  (void)other_device;
  auto devices = PelorinDeviceManager::sharedInstance();
  devices->updateDevices();
  ASSERT_EQ(devices->other_devices().size(), 1);
  const QString path = writeFile(QStringLiteral("photo.jpg"), 1000);
  auto stranger_device =
      PelorinDevice::deviceWithId(QStringLiteral("7c3a9d1e-0000-4000-8000-000000000000"),
                                  QStringLiteral("old"), QStringLiteral("Linux"), QString());
  auto nobody = PelorinUser::create(PelorinUser::Init{});

  NotificationRecorder recorder(allNames());
  vesk::log::Capture capture;
  // The position of each entry matters, because the results are checked by index. Those to be
  // refused are a text that is neither an email address nor a phone number, a device that is not
  // among the user's own, an empty recipient and a user made from default values.
  const QList<PelorinRecipient> recipients = {PelorinUserManager::sharedInstance()->userWithId(peer.id),
                                              QStringLiteral("x"),
                                              stranger_device,
                                              QStringLiteral("friend@example.org"),
                                              QStringLiteral("+44 20 7946 0001"),
                                              std::monostate{},
                                              nobody,
                                              devices->other_devices().first()};
  const QList<uint32_t> sent = manager->sendFiles({path}, recipients, QStringLiteral("for you"));
  // One result for every recipient, in the same order, with 0 for a refused one. A refusal in the
  // middle does not stop the sends after it: the last recipient still gets its transfer.
  ASSERT_EQ(sent.size(), recipients.size());
  const QList<bool> accepted = {true, false, false, true, true, false, false, true};
  for (qsizetype i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i] != 0, accepted[i]) << "recipient " << i;

  // The user and device sends are stored and announced at once; the others come with the core's report.
  EXPECT_EQ(recorder.takeNames(), (QStringList{kNew, kNew, kCreated}));
  ASSERT_TRUE(manager->transactionWithId(sent[0]));
  EXPECT_EQ(manager->transactionWithId(sent[0])->message(), QStringLiteral("for you"));
  // To another device of the same user: the user is the other party, and it is not receivable here.
  auto to_device = manager->transactionWithId(sent[7]);
  EXPECT_TRUE(to_device->from_device());
  EXPECT_FALSE(to_device->receivable());
  EXPECT_FALSE(to_device->to_device());
  EXPECT_EQ(to_device->other_user_id(), me.id);
  int refusals = 0;
  for (const auto& line : capture.lines()) refusals += line.text.find("unable to send") != std::string::npos;
  // One log line for each zero in the result: positions 1, 2, 5 and 6.
  EXPECT_EQ(refusals, 4);

  EXPECT_TRUE(manager->sendFiles({path}, QList<PelorinRecipient>{}, QString()).isEmpty());
  // The created notification is posted even when there was nobody to send to, so hearing it does
  // not prove that a transfer exists.
  EXPECT_EQ(recorder.takeNames(), QStringList{kCreated});
}

TEST_F(PeerTransactionManagerTest, aRunningSendFromHereToAGhostIsAnnouncedAsSuch) {
  auto ghost = addUser("ghost@example.org", true);
  poll();
  // Limited to two names, so the test says nothing about other notifications a report like this
  // may post.
  NotificationRecorder recorder({kNew, QString::fromLatin1(PELORIN_PEER_GHOST_TRANSACTION_NOTIFICATION)});
  surface::vorn::PeerTransaction sent;
  sent.id = 1201;
  sent.status = PelorinTransactionStatusTransferring;
  sent.sender_id = me.id;
  // The sending device decides the outcome: the ghost announcement is made for a send that runs
  // from here.
  sent.sender_device_id = PelorinStateManager::sharedInstance()->self_device_id().toStdString();
  sent.recipient_id = ghost.id;
  sent.mtime = 10;
  raise(sent);
  EXPECT_EQ(recorder.takeNames(),
            (QStringList{kNew, QString::fromLatin1(PELORIN_PEER_GHOST_TRANSACTION_NOTIFICATION)}));
  // A new identifier makes this another new transfer, so the new-transfer announcement is expected
  // again. Apart from the identifier only the sending device differs, which pins the second
  // announcement to that.
  sent.id = 1202;
  sent.sender_device_id = "another-device";
  raise(sent);
  EXPECT_EQ(recorder.takeNames(), QStringList{kNew}) << "sent from another device of the user";
}

TEST_F(PeerTransactionManagerTest, archiveSurvivesANewManagerAndAnUnreadableFileIsRemoved) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  raise(incoming(801, 7, 10));
  raise(incoming(802, 2, 20));
  auto done = manager->transactionWithId(801);
  manager->archiveTransaction(done);
  // The call is ignored without an error. Were 802 archived, a transfer still waiting for an
  // answer would drop out of the lists.
  manager->archiveTransaction(manager->transactionWithId(802));  // not done: not archived
  EXPECT_TRUE(done->archived());
  EXPECT_EQ(manager->archived_transaction_meta_ids(), QStringList{QStringLiteral("meta-801")});
  EXPECT_EQ(ids(manager->transactionsIncludingArchived(false, false)), QList<uint32_t>{802});
  EXPECT_EQ(ids(manager->latestTransactionPerSwagger()), QList<uint32_t>{802});

  // Drops the manager so that the next one has to read the archive from disk. The transfers
  // themselves are not restored that way, so the archive can name one that the new manager does
  // not hold.
  PelorinPeerTransactionManager::clearModel();
  auto fresh = PelorinPeerTransactionManager::sharedInstance();
  EXPECT_FALSE(fresh->filled_model());
  EXPECT_TRUE(fresh->transactions().isEmpty()) << "unfilled until the next connection";
  EXPECT_EQ(fresh->archived_transaction_meta_ids(), QStringList{QStringLiteral("meta-801")});
  // The record comes from the old manager and the new one has no transfers, yet the call still
  // clears the record's flag and removes its meta identifier from the archive.
  fresh->unarchiveTransaction(done);
  EXPECT_FALSE(done->archived());
  EXPECT_TRUE(fresh->archived_transaction_meta_ids().isEmpty());

  const QString file = QDir(PelorinDirectoryManager::sharedInstance()->persistent_directory())
                           .filePath(QStringLiteral("archived_transactions"));
  QFile broken(file);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a list");
  // Closed before the model is cleared, so that the bad content is on disk when the next manager
  // reads the file.
  broken.close();
  PelorinPeerTransactionManager::clearModel();
  vesk::log::Capture capture;
  // Content that cannot be read counts as an empty archive, and the file is deleted, so a later
  // start does not trip over it again.
  EXPECT_TRUE(PelorinPeerTransactionManager::sharedInstance()->archived_transaction_meta_ids().isEmpty());
  EXPECT_FALSE(QFile::exists(file));
}

}  // namespace

namespace {

// The core's reports arrive on the operation queue's thread (its poll) while the views read on
// the main thread: every record, map and list read stays consistent.
TEST_F(PeerTransactionManagerTest, reportsMergedOnTheQueueWhileTheMainThreadReads) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  auto users = PelorinUserManager::sharedInstance();
  constexpr uint32_t kTransfers = 20;
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    for (uint32_t i = 0; i < kTransfers; ++i) {
      // Status 5 in every round but the last, which reports 7. Times grow by 1000 a round with the
      // index added, from 0 for the first report to 9019 for the last, so each round is newer than
      // the one before it.
      auto report = incoming(1100 + i, round + 1 == kRounds ? 7 : 5, 1000.0 * round + i);
      report.message = "round " + std::to_string(round);
      vorn::testing::raise_peer_transaction(core(), report);
    }
    surface::vorn::User user;
    user.id = peer.id;
    user.fullname = "Pat Peer " + std::to_string(round);
    user.swagger = true;
    vorn::testing::raise_update_user(core(), user);
  }
  // Up to here the reports have only been handed to the core. This starts their merging on the
  // queue, and the reads below run alongside it on the main thread.
  PelorinStateManager::sharedInstance()->_poll();
  // Fetched once and then read again in every pass, so the test also relies on a user report
  // changing the existing object and not replacing it.
  auto pat = users->userWithId(peer.id);
  ASSERT_TRUE(waitUntil(
      [&] {
        // What the panel reads every refresh.
        const auto list = manager->transactions();
        for (const auto& t : list) {
          (void)t->progress();
          (void)t->time_remaining();
          (void)t->message();
          (void)t->concerns_device();
        }
        (void)manager->incompleteTransactionsWithUser(*pat);
        (void)users->searchLocalUsers(QStringLiteral("pat"));
        // The last user report comes after the last round of transfers: wait for it too.
        if (pat->fullname() != QStringLiteral("Pat Peer %1").arg(kRounds - 1)) return false;
        // Checked before the statuses, because an empty or partly filled list could pass the loop
        // below and end the wait too early.
        if (list.size() != static_cast<qsizetype>(kTransfers)) return false;
        for (const auto& t : list) {
          if (t->status() != PelorinTransactionStatusFinished) return false;
        }
        return true;
      },
      20s, "every transfer finishes and the last user report arrives"));
  // The newest is the last transfer of the final round, 1100 + 20 - 1 = 1119. Its message has to
  // come from round 9 too, which shows that the text was merged along with the status.
  EXPECT_EQ(manager->transactions().first()->id_(), 1100 + kTransfers - 1);
  EXPECT_EQ(manager->transactions().first()->message(), QStringLiteral("round %1").arg(kRounds - 1));
}

}  // namespace
