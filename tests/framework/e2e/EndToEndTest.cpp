// Two accounts on one service folder, each with its own home: this program is the first, the peer
// program it starts is the second. They register, sign in, exchange a file, a folder and a link,
// accept, reject, pause, resume and cancel, change a profile and an avatar and sign out, and every
// notification arrives in the order the framework promises.

#include "EndToEndPeer.h"
#include "EndToEndSession.h"

#include <Vorn/PelorinAvatarManager.h>
#include <Vorn/PelorinDeviceManager.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinTransaction.h>
#include <Vorn/PelorinUserManager.h>

#include <vorn/testing.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <test_postgres/Cluster.h>
#include <test_service/ServiceProcess.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

using namespace std::chrono_literals;

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const QString kNewPeer = QString::fromLatin1(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION);
const QString kPeerStatus = QString::fromLatin1(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION);
const QString kCreated = QString::fromLatin1(PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION);
const QString kNewLink = QString::fromLatin1(PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION);
const QString kLinkStatus = QString::fromLatin1(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION);
const QString kAvatar = QString::fromLatin1(PELORIN_USER_AVATAR_NOTIFICATION);
const QString kWillLogout = QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION);
const QString kClearModel = QString::fromLatin1(PELORIN_CLEAR_MODEL_NOTIFICATION);

// The notifications of one transfer, in the order they arrived.
std::vector<e2e::Event> about(const std::vector<e2e::Event>& events, uint32_t id, const QStringList& names) {
  std::vector<e2e::Event> kept;
  std::copy_if(events.begin(), events.end(), std::back_inserter(kept),
               [&](const e2e::Event& e) { return e.id == id && names.contains(e.name); });
  return kept;
}

// Announced as new exactly once, and its end status the last one announced. (A change made on
// the main thread and a report merged on the core's thread may announce themselves in either order,
// so the position of the first announcement is not fixed.)
void expectLifecycle(const std::vector<e2e::Event>& events, uint32_t id, const QString& new_name,
                     const QString& status_name, int end_status, const char* side) {
  SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(side)).arg(id).toStdString());
  const auto mine = about(events, id, {new_name, status_name});
  ASSERT_FALSE(mine.empty());
  EXPECT_EQ(std::count_if(mine.begin(), mine.end(), [&](const e2e::Event& e) { return e.name == new_name; }),
            1);
  EXPECT_EQ(mine.back().status, end_status);
}

QString writeFile(const QString& path, qsizetype size) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  QByteArray data(size, 'x');
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  file.write(data);
  return path;
}

TEST(EndToEnd, twoAccountsExchangeFilesFoldersAndLinksAndSeeEveryNotification) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString service = dir.path() + QStringLiteral("/service");
  QDir().mkpath(service);
  // On the PostgreSQL store, both processes keep their records in a database of the test's own
  // server (the peer inherits the setting).
  // On the network service, both are programs of their own machines on one pelorin-service (the
  // peer inherits the address).
  if (test_service::testing_network())
    ASSERT_TRUE(test_service::use_shared_service());
  else if (test_postgres::testing_postgresql())
    setenv("PELORIN_SERVICE_DATABASE", test_postgres::Cluster::shared().create_database().c_str(), 1);
  e2e::Session session(dir.path() + QStringLiteral("/first"), service);
  auto state = session.manager();
  e2e::Peer peer(QStringLiteral(PELORIN_E2E_PEER_PATH), dir.path() + QStringLiteral("/second"), service);

  const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
  const QString first_email = QStringLiteral("ada.%1@example.org").arg(tag);
  const QString second_email = QStringLiteral("bea.%1@example.org").arg(tag);
  const QString password = QStringLiteral("open-sesame");

  // Register both; the first signs out and in again.
  const QStringList registered =
      peer.command(QStringLiteral("register %1 %2 Bea Second").arg(second_email, password))
          .split(QLatin1Char(' '));
  ASSERT_EQ(registered.value(0) + registered.value(1), QStringLiteral("ok1"))
      << registered.join(QLatin1Char(' ')).toStdString();
  const uint32_t second_id = registered.value(2).toUInt();
  ASSERT_NE(second_id, 0u);
  ASSERT_EQ(session.registerAccount(QStringLiteral("Ada First"), first_email, password), 1);
  ASSERT_EQ(session.logout(), 1);
  ASSERT_EQ(session.login(first_email, password), 1);
  ASSERT_TRUE(state->logged_in());

  auto data = std::make_shared<QVariantMap>();
  std::atomic<bool> found{false};
  state->userByEmail(second_email,
                     PelorinResultHandler::fromFunction(QStringLiteral("test"), QStringLiteral("found:"),
                                                        [&](const PelorinStateResult&) { found = true; }),
                     data);
  ASSERT_TRUE(test_wait::waitUntil([&] { return found.load(); }, 60s, "the peer is found"));
  ASSERT_EQ(data->value(QStringLiteral("id")).toUInt(), second_id);
  auto second = PelorinUserManager::sharedInstance()->userWithId(second_id);
  ASSERT_TRUE(second);
  auto transfers = PelorinPeerTransactionManager::sharedInstance();
  const auto status_of = [&](uint32_t id) {
    auto t = transfers->transactionWithId(id);
    return t ? static_cast<int>(t->status()) : -1;
  };
  const auto send = [&](const QStringList& paths) {
    const QList<uint32_t> ids =
        transfers->sendFiles(paths, {PelorinRecipient(second)}, QStringLiteral("for you"));
    EXPECT_EQ(ids.size(), 1);
    return ids.value(0);
  };
  const QString second_downloads = dir.path() + QStringLiteral("/second/Downloads");

  // A file, accepted.
  const QString file = writeFile(dir.path() + QStringLiteral("/notes.txt"), 3000);
  const uint32_t file_id = send({file});
  ASSERT_NE(file_id, 0u);
  EXPECT_EQ(peer.command(QStringLiteral("accept %1").arg(file_id)), QStringLiteral("ok"));
  EXPECT_EQ(peer.command(QStringLiteral("wait %1 %2").arg(file_id).arg(PelorinTransactionStatusFinished)),
            QStringLiteral("ok"));
  ASSERT_TRUE(test_wait::waitUntil([&] { return status_of(file_id) == PelorinTransactionStatusFinished; },
                                   60s, "the file transfer finishes"));
  EXPECT_EQ(QFileInfo(second_downloads + QStringLiteral("/notes.txt")).size(), 3000);

  // A folder, rejected.
  const QString folder = dir.path() + QStringLiteral("/album");
  QDir().mkpath(folder + QStringLiteral("/inner"));
  writeFile(folder + QStringLiteral("/one.txt"), 100);
  writeFile(folder + QStringLiteral("/inner/two.txt"), 200);
  const uint32_t folder_id = send({folder});
  ASSERT_NE(folder_id, 0u);
  EXPECT_EQ(peer.command(QStringLiteral("reject %1").arg(folder_id)), QStringLiteral("ok"));
  ASSERT_TRUE(test_wait::waitUntil([&] { return status_of(folder_id) == PelorinTransactionStatusRejected; },
                                   60s, "the folder transfer is rejected"));
  EXPECT_FALSE(QFileInfo::exists(second_downloads + QStringLiteral("/album")));

  // A larger file that moves slowly: paused, resumed, accepted.
  vorn::testing::set_link_delivery(state->state(), false);
  vorn::testing::set_transfer_pace(state->state(), 4096, 1);
  const QString big = writeFile(dir.path() + QStringLiteral("/big.bin"), 64 * 1024);
  const uint32_t big_id = send({big});
  ASSERT_NE(big_id, 0u);
  transfers->pauseTransaction(transfers->transactionWithId(big_id));
  ASSERT_TRUE(test_wait::waitUntil([&] { return status_of(big_id) == PelorinTransactionStatusPaused; }, 60s,
                                   "the big transfer pauses"));
  // The sender's own status moves before the core has its word; the peer sees the pause only once
  // it holds. Its accept below then waits for the resume to hold too: an accept of a transfer still
  // paused would be refused.
  EXPECT_EQ(peer.command(QStringLiteral("wait %1 %2").arg(big_id).arg(PelorinTransactionStatusPaused)),
            QStringLiteral("ok"));
  transfers->resumeTransaction(transfers->transactionWithId(big_id));
  ASSERT_TRUE(test_wait::waitUntil([&] { return status_of(big_id) != PelorinTransactionStatusPaused; }, 60s,
                                   "the big transfer resumes"));
  vorn::testing::set_transfer_pace(state->state(), 1 << 20, 0);
  EXPECT_EQ(peer.command(QStringLiteral("accept %1").arg(big_id)), QStringLiteral("ok"));
  EXPECT_EQ(peer.command(QStringLiteral("wait %1 %2").arg(big_id).arg(PelorinTransactionStatusFinished)),
            QStringLiteral("ok"));
  ASSERT_TRUE(test_wait::waitUntil([&] { return status_of(big_id) == PelorinTransactionStatusFinished; }, 60s,
                                   "the big transfer finishes"));
  EXPECT_EQ(QFileInfo(second_downloads + QStringLiteral("/big.bin")).size(), 64 * 1024);

  // A file canceled by its sender before the peer takes it.
  const uint32_t canceled_id = send({file});
  ASSERT_NE(canceled_id, 0u);
  transfers->cancelTransaction(transfers->transactionWithId(canceled_id));
  ASSERT_TRUE(test_wait::waitUntil([&] { return status_of(canceled_id) == PelorinTransactionStatusCanceled; },
                                   60s, "the transfer is cancelled"));
  EXPECT_EQ(peer.command(QStringLiteral("wait %1 %2").arg(canceled_id).arg(PelorinTransactionStatusCanceled)),
            QStringLiteral("ok"));

  // A link.
  auto links = PelorinLinkTransactionManager::sharedInstance();
  const auto link_id = links->createLinkWithFiles({file}, QString());
  ASSERT_TRUE(link_id && *link_id != 0);
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        auto link = links->transactionWithId(*link_id);
        return link && link->status() == PelorinTransactionStatusFinished && !link->link().isEmpty();
      },
      60s, "the link finishes with its address"));

  // The second account renames itself and sets an avatar; the first sees both.
  EXPECT_EQ(peer.command(QStringLiteral("fullname Bea Renamed")), QStringLiteral("ok 1"));
  ASSERT_TRUE(test_wait::waitUntil([&] { return second->fullname() == QStringLiteral("Bea Renamed"); }, 60s,
                                   "the rename reaches the other account"));
  const QImage initials = PelorinAvatarManager::sharedInstance()->avatarForUser(*second);
  EXPECT_EQ(initials.pixelColor(0, 0), QColor(202, 217, 223));
  EXPECT_EQ(peer.command(QStringLiteral("avatar")), QStringLiteral("ok"));
  const auto avatar_arrived = [&] {
    const auto events = session.events();
    return std::any_of(events.begin(), events.end(),
                       [&](const e2e::Event& e) { return e.name == kAvatar && e.id == second_id; });
  };
  ASSERT_TRUE(test_wait::waitUntil(avatar_arrived, 60s, "the picture arrives"));
  const QColor shown = PelorinAvatarManager::sharedInstance()->avatarForUser(*second).pixelColor(10, 10);
  EXPECT_GT(shown.red(), 200);
  EXPECT_LT(shown.green(), 60);

  // A send to the account's own address from its only device ends at once and says why: no other
  // device could ever take it.
  const QList<uint32_t> self_ids = transfers->sendFiles({file}, {PelorinRecipient(first_email)}, QString());
  ASSERT_EQ(self_ids.size(), 1);
  ASSERT_NE(self_ids.value(0), 0u);
  ASSERT_TRUE(
      test_wait::waitUntil([&] { return status_of(self_ids.value(0)) == PelorinTransactionStatusFailed; },
                           60s, "the send to oneself fails"));
  EXPECT_EQ(transfers->transactionWithId(self_ids.value(0))->status_info(), PelorinStatusInfoNoOtherDevice);

  // A file of a folder that is gone before it was copied: the failed transfer names it.
  vorn::testing::set_transfer_pace(state->state(), 4096, 1);
  const QString shelf = dir.path() + QStringLiteral("/shelf");
  QDir().mkpath(shelf);
  const QString vanishing = writeFile(shelf + QStringLiteral("/vanishing.bin"), 64 * 1024);
  const uint32_t gone_id = send({shelf});
  ASSERT_NE(gone_id, 0u);
  ASSERT_TRUE(QFile::remove(vanishing));
  vorn::testing::set_transfer_pace(state->state(), 1 << 20, 0);
  ASSERT_TRUE(test_wait::waitUntil([&] { return status_of(gone_id) == PelorinTransactionStatusFailed; }, 60s,
                                   "the transfer of the gone file fails"));
  const auto gone = transfers->transactionWithId(gone_id);
  EXPECT_EQ(gone->status_info(), PelorinStatusInfoSourceMissing);
  EXPECT_EQ(gone->missing_file(), QStringLiteral("shelf/vanishing.bin"));

  // Each account names its device; the first keeps the name through a sign-out and sign-in below,
  // the second through a restart of its program.
  PelorinDeviceManager::sharedInstance()->setThisDeviceName(QStringLiteral("ada-desk"));
  ASSERT_TRUE(
      test_wait::waitUntil([&] { return e2e::Session::storedDeviceName() == QStringLiteral("ada-desk"); },
                           60s, "the service has the first device's name"));
  EXPECT_EQ(peer.command(QStringLiteral("rename alice-laptop")), QStringLiteral("ok"));

  // Both sign out; the first sees the two sign-out notifications in order.
  EXPECT_EQ(peer.command(QStringLiteral("logout")), QStringLiteral("ok 1"));
  ASSERT_EQ(session.logout(), 1);
  EXPECT_FALSE(state->logged_in());

  // The order of everything the first account heard.
  const auto events = session.events();
  expectLifecycle(events, file_id, kNewPeer, kPeerStatus, PelorinTransactionStatusFinished, "sent file");
  expectLifecycle(events, folder_id, kNewPeer, kPeerStatus, PelorinTransactionStatusRejected, "sent folder");
  expectLifecycle(events, big_id, kNewPeer, kPeerStatus, PelorinTransactionStatusFinished, "sent big file");
  expectLifecycle(events, canceled_id, kNewPeer, kPeerStatus, PelorinTransactionStatusCanceled,
                  "canceled file");
  expectLifecycle(events, *link_id, kNewLink, kLinkStatus, PelorinTransactionStatusFinished, "link");
  const auto big_statuses = about(events, big_id, {kPeerStatus});
  EXPECT_TRUE(std::any_of(big_statuses.begin(), big_statuses.end(),
                          [](const e2e::Event& e) { return e.status == PelorinTransactionStatusPaused; }));
  // Every send ends with the created notification, after the new transfer was announced.
  for (const uint32_t id : {file_id, folder_id, big_id, canceled_id}) {
    const auto first_new = std::find_if(
        events.begin(), events.end(), [&](const e2e::Event& e) { return e.name == kNewPeer && e.id == id; });
    ASSERT_NE(first_new, events.end());
    EXPECT_NE(std::find_if(first_new, events.end(), [](const e2e::Event& e) { return e.name == kCreated; }),
              events.end());
  }
  const auto logout_at =
      std::find_if(events.rbegin(), events.rend(), [](const e2e::Event& e) { return e.name == kWillLogout; });
  const auto clear_at =
      std::find_if(events.rbegin(), events.rend(), [](const e2e::Event& e) { return e.name == kClearModel; });
  ASSERT_NE(logout_at, events.rend());
  ASSERT_NE(clear_at, events.rend());
  EXPECT_LT(clear_at - events.rbegin(), logout_at - events.rbegin())
      << "will-logout comes before clear-model";

  // And what the second heard: each incoming transfer announced once as new, waiting for it
  // announced before its end (but the canceled one's), and its end last.
  const auto& heard = peer.events();
  for (const auto& [id, end] :
       std::vector<std::pair<uint32_t, int>>{{file_id, PelorinTransactionStatusFinished},
                                             {folder_id, PelorinTransactionStatusRejected},
                                             {big_id, PelorinTransactionStatusFinished},
                                             {canceled_id, PelorinTransactionStatusCanceled}}) {
    expectLifecycle(heard, id, kNewPeer, kPeerStatus, end, "received");
    if (id == canceled_id) continue;
    const auto mine = about(heard, id, {kNewPeer, kPeerStatus});
    const auto waiting = std::find_if(mine.begin(), mine.end(), [](const e2e::Event& e) {
      return e.status == PelorinTransactionStatusWaitingAccept;
    });
    ASSERT_NE(waiting, mine.end()) << id;
    EXPECT_TRUE(std::none_of(mine.begin(), waiting, [end = end](const e2e::Event& e) {
      return e.status == end;
    })) << id;
  }

  // A device keeps the name its user gave it: the first signs in again, the second's program
  // starts again and signs in (each sign-in brings the host's name along).
  ASSERT_EQ(session.login(first_email, password), 1);
  EXPECT_EQ(e2e::Session::storedDeviceName(), QStringLiteral("ada-desk"));
  ASSERT_EQ(session.logout(), 1);
  peer.quit();
  e2e::Peer restarted(QStringLiteral(PELORIN_E2E_PEER_PATH), dir.path() + QStringLiteral("/second"), service);
  EXPECT_EQ(restarted.command(QStringLiteral("login %1 %2").arg(second_email, password)),
            QStringLiteral("ok 1"));
  EXPECT_EQ(restarted.command(QStringLiteral("device")), QStringLiteral("ok alice-laptop"));
  EXPECT_EQ(restarted.command(QStringLiteral("logout")), QStringLiteral("ok 1"));
  // The records were kept where the run asked: in the service folder only on SQLite (on the
  // network service, nothing of them on this side).
  EXPECT_EQ(QFile::exists(service + QStringLiteral("/service.db")),
            !test_service::testing_network() && !test_postgres::testing_postgresql());
}

}  // namespace
