// The user, peer and link managers' lookups and sends made from several threads at once while the
// main thread merges the core's reports: what the headers promise as "any thread", checked under
// ThreadSanitizer by the tsan build.

#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinUserManager.h>

#include "ModelTestSupport.h"

#include "FrameworkTestEnvironment.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

class AnyThreadTest : public model_test::WithPeerTest {
 protected:
  surface::vorn::LinkTransaction link(uint32_t id, int32_t status) const {
    surface::vorn::LinkTransaction l;
    l.id = id;
    l.name = "file.txt";
    l.mtime = 100 + id;
    l.status = status;
    l.meta_id = "link-" + std::to_string(id);
    return l;
  }
};

TEST_F(AnyThreadTest, lookupsAndSendsFromOtherThreadsWhileReportsAreMerged) {
  auto users = PelorinUserManager::sharedInstance();
  auto peers = PelorinPeerTransactionManager::sharedInstance();
  auto links = PelorinLinkTransactionManager::sharedInstance();
  const QString path = writeFile(QStringLiteral("a.txt"), 10);
  constexpr int kWorkers = 4;
  constexpr int kRounds = 20;
  constexpr uint32_t kFirstReport = 90000;

  std::atomic<bool> stop{false};
  std::atomic<int> finished{0};
  std::vector<QList<uint32_t>> sent(kWorkers);
  std::vector<int> found_peer(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        auto user = users->userWithId(peer.id);
        found_peer[w] += user && user->id_() == peer.id ? 1 : 0;
        users->searchLocalUsers(QStringLiteral("pa"));
        users->time_ordered_swaggers();
        users->favorites();
        users->me();
        peers->transactions();
        peers->summaryPerUser();
        if (user) {
          peers->unreadTransactionsWithUser(*user);
          peers->progressWithUser(*user);
        }
        peers->transactionWithId(kFirstReport + static_cast<uint32_t>(round));
        links->transactions();
        links->transactionWithId(kFirstReport + static_cast<uint32_t>(round));
        if (round % 10 == 0 && user)
          sent[w] += peers->sendFiles({path}, {user}, QStringLiteral("any thread"));
      }
      finished.fetch_add(1);
    });
  }
  // The main thread merges reports and runs the announcements until every worker is done.
  uint32_t next = kFirstReport;
  while (finished.load() < kWorkers && !stop.load()) {
    vorn::testing::raise_peer_transaction(core(),
                                          incoming(next, PelorinTransactionStatusTransferring, 100 + next));
    vorn::testing::raise_link(core(), link(next, PelorinTransactionStatusTransferring));
    ++next;
    poll();
  }
  for (auto& worker : workers) worker.join();
  poll();

  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(found_peer[w], kRounds) << "worker " << w;
    ASSERT_EQ(sent[w].size(), kRounds / 10) << "worker " << w;
    for (uint32_t id : sent[w]) {
      ASSERT_NE(id, 0u);
      EXPECT_TRUE(peers->transactionWithId(id)) << id;
    }
  }
  // Every report merged on the main thread is stored, whatever the readers did meanwhile.
  for (uint32_t id = kFirstReport; id < next; ++id) {
    EXPECT_TRUE(peers->transactionWithId(id)) << id;
    EXPECT_TRUE(links->transactionWithId(id)) << id;
  }
  EXPECT_EQ(peers->summaryPerUser().value(peer.id).transferring, next - kFirstReport);
}

}  // namespace
