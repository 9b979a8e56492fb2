/*
 * Runs threads and whole helper processes against one service at the same moment and checks that
 * the totals come out exact. Threads in this process share one client's state handle, while each
 * helper started through Process has a device folder of its own and reports by its exit code. The
 * tests create the accounts first, start the concurrent work, join or wait for it, and then
 * compare files, ids or rows with numbers known beforehand.
 */
#include "Fixture.h"
#include "Process.h"

#include <traxa/Transaction.h>

#include <sqlite3.h>

#include <atomic>
#include <set>
#include <thread>

using namespace vorn_test;
using Status = pelorin::kestrums::Transaction::Status;

namespace {

class Concurrency : public ServiceTest {};

// Two processes, each with threads that send, accept and poll at once.
TEST_F(Concurrency, twoProcessesExchangingAtOnceLoseNothing) {
  constexpr int count = 12;
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  uint32_t bob_id = 0;
  {
    // Bob has to exist before the helper starts, because the sender thread addresses him by id.
    // The account outlives this session, and the helper is given its address and password.
    Client& setup = client("setup");
    ASSERT_EQ(setup.register_account("Bob", "bob@example.com"), 1);
    bob_id = setup.id();
    vorn_logout(setup.state());
  }
  TempDir ann_files, bob_files;
  for (int i = 0; i < count; ++i) {
    // The two directions use different lengths and seeds: file 3 is 20003 bytes from Ann and 30003
    // from Bob. Both are named 3.bin, so a mix-up between transfers shows when the contents are
    // compared.
    write_file(ann_files.path / (std::to_string(i) + ".bin"), pattern(20000 + i, i));
    write_file(bob_files.path / (std::to_string(i) + ".bin"), pattern(30000 + i, 100 + i));
  }
  fs::path const bob_downloads = root() / "bob-downloads";
  fs::create_directories(bob_downloads);
  Process bob({"stress", (root() / "bob-device").string(), bob_downloads.string(), "bob@example.com",
               "secret-pass", std::to_string(ann.id()), std::to_string(count), bob_files.path.string()});
  ASSERT_TRUE(bob.started());

  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < count; ++i)
      EXPECT_NE(vorn_send_files(ann.state(), bob_id,
                                {(ann_files.path / (std::to_string(i) + ".bin")).string()}, ""),
                0u);
  });
  std::thread accepter([&] {
    // Ann's list also holds what she sent, which is not hers to accept, hence the recipient check.
    // The result of accepting is ignored because a transfer that still waits is found again on the
    // next pass.
    while (!done) {
      std::vector<surface::vorn::PeerTransaction> all;
      if (vorn_peer_transactions(ann.state(), all) == 1)
        for (auto const& t : all)
          if (t.recipient_id == ann.id() && t.status == Status::waiting_accept)
            vorn_accept_transaction(ann.state(), t.id);
      std::this_thread::yield();
    }
  });
  std::thread poller([&] {
    while (!done) vorn_poll(ann.state());
  });
  // The accepter and poller must keep running here: the helper returns only when its transfers
  // have finished, and those need Ann's side to accept and poll.
  sender.join();
  int const helper = bob.wait();
  // The helper returns once everything it sent and got has finished; wait for
  // the same on this side.
  bool settled = false;
  for (int i = 0; i < 20000 && !settled; ++i) {
    std::vector<surface::vorn::PeerTransaction> all;
    ASSERT_EQ(vorn_peer_transactions(ann.state(), all), 1);
    // Twelve files each way make 24 records. The size is tested first because all_of is true for
    // an empty list.
    settled = all.size() == 2 * count &&
              std::all_of(all.begin(), all.end(), [](auto const& t) { return t.status == Status::finished; });
    std::this_thread::yield();
  }
  // Set whether or not the transfers settled, so both loops end and can be joined before a failure
  // is reported.
  done = true;
  accepter.join();
  poller.join();
  EXPECT_EQ(helper, 0);
  ASSERT_TRUE(settled);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(read_file(bob_downloads / (std::to_string(i) + ".bin")), pattern(20000 + i, i)) << i;
    EXPECT_EQ(read_file(ann.downloads() / (std::to_string(i) + ".bin")), pattern(30000 + i, 100 + i)) << i;
  }
  // The rest opens the SQLite file directly, so it does not apply when the store is PostgreSQL.
  if (test_postgres::testing_postgresql()) return;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((service() / "service.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &query, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<char const*>(sqlite3_column_text(query, 0)), "ok");
  sqlite3_finalize(query);
  sqlite3_close(db);
}

// Processes that change one account at once, each with a rule that reads and then writes (a new
// favorite goes after the account's last), lose none of the others' updates: every favorite gets a
// place of its own.
TEST_F(Concurrency, processesChangingOneAccountAtOnceLoseNoUpdate) {
  constexpr int processes = 4;
  constexpr int each = 8;
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  uint32_t first = 0;
  for (int i = 0; i < processes * each; ++i) {
    uint32_t const id =
        vorn::testing::add_user(ann.state(), {.fullname = "User " + std::to_string(i),
                                              .email = "u" + std::to_string(i) + "@example.com",
                                              .password = "secret-pass"});
    ASSERT_NE(id, 0u);
    // Each writer gets a start id and a count of 8, so writer 2 starts at first + 16. The blocks
    // cover all 32 users without overlap as long as the ids are consecutive.
    if (i == 0) first = id;
  }
  std::vector<std::unique_ptr<Process>> writers;
  for (int p = 0; p < processes; ++p)
    writers.push_back(std::make_unique<Process>(std::vector<std::string>{
        "favorite", (root() / ("device-" + std::to_string(p))).string(), "ann@example.com", "secret-pass",
        std::to_string(first + p * each), std::to_string(each)}));
  // All writers are created before the first wait, so that they run side by side.
  for (auto& writer : writers) EXPECT_EQ(writer->wait(), 0);
  auto connection = store();
  vorn::detail::Statement places(*connection,
                                 "SELECT COUNT(*), COUNT(DISTINCT position), MIN(position), MAX(position) "
                                 "FROM favorites WHERE user_id = ?");
  ASSERT_TRUE(places.with(ann.id()).step());
  // Taken together, 32 rows, 32 distinct places, lowest 1 and highest 32 mean the places are
  // exactly 1 to 32. Had two writers both read 5 as the last place and written 6, the distinct
  // count would fall short.
  EXPECT_EQ(places.i64(0), processes * each);
  EXPECT_EQ(places.i64(1), processes * each) << "two favorites took one place";
  EXPECT_EQ(places.i64(2), 1);
  EXPECT_EQ(places.i64(3), processes * each);
}

// Several threads of one process sending to one recipient at once.
TEST_F(Concurrency, threadsSendingAtOnceGetDistinctTransfers) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  TempDir files;
  write_file(files.path / "x.bin", pattern(1000));
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<uint32_t> ids;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        uint32_t id = vorn_send_files(ann->state(), bob->id(), {(files.path / "x.bin").string()}, "");
        // Taken after the send, so the sends themselves overlap and only the insertion into the
        // set is serialized.
        std::lock_guard lock(mutex);
        ids.insert(id);
      }
      vorn_poll(ann->state());
    });
  for (auto& thread : threads) thread.join();
  // The set drops repeats, so 4 threads with 10 sends each reach 40 only if no id was given twice.
  // A failed send returns 0, which the next check rules out.
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(ids.count(0), 0u);
  std::vector<surface::vorn::PeerTransaction> got;
  ASSERT_TRUE(bob->poll_until(
      [&] {
        vorn_peer_transactions(bob->state(), got);
        // Bob accepts nothing in this test, so all 40 should be waiting for him.
        return got.size() == 40 && std::all_of(got.begin(), got.end(), [](auto const& t) {
                 return t.status == Status::waiting_accept;
               });
      },
      {ann}));
}

}  // namespace
