/*
 * Kills a helper process partway through a transfer and checks what it leaves behind: an intact
 * database, no partial file under the final name, and a transfer that can still finish. Each test
 * starts the helper on a device folder, lets kill_when stop it mid-transfer, and inspects the
 * service from a client that stayed alive. It then opens a new state on the same device folder and
 * polls until the transfer is finished.
 */
#include "Fixture.h"
#include "Process.h"

#include <traxa/Transaction.h>

#include <sqlite3.h>

using namespace vorn_test;
using Status = pelorin::kestrums::Transaction::Status;

namespace {

class Crash : public ServiceTest {
 protected:
  // Uses a connection of its own, apart from those of the clients still running. The answer is
  // copied into a string before the finalize, which frees the text SQLite returned.
  std::string integrity() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((service() / "service.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &query, nullptr), SQLITE_OK);
    std::string result = sqlite3_step(query) == SQLITE_ROW
                             ? reinterpret_cast<char const*>(sqlite3_column_text(query, 0))
                             : "no answer";
    sqlite3_finalize(query);
    sqlite3_close(db);
    return result;
  }

  // Reads progress lines until the fraction passes `at`, then kills the helper.
  void kill_when(Process& helper, double at) {
    ASSERT_TRUE(helper.started());
    std::string text;
    // The number after the first space of a line is the fraction, so a line ending in " 0.35"
    // gives 0.35. When the helper's output ends the loop stops too, and the next check tells the
    // two cases apart.
    double progress = 0;
    while (progress < at && helper.line(text)) progress = std::stod(text.substr(text.find(' ') + 1));
    ASSERT_GE(progress, at) << "the helper stopped early";
    // At 1.0 the transfer would be complete and the kill would interrupt nothing.
    ASSERT_LT(progress, 1.0);
    helper.kill();
    // A process ended by a signal is reported as the negative signal number. Waiting also makes
    // sure it is gone before the test looks at its files.
    EXPECT_EQ(helper.wait(), -SIGKILL);
  }

  TempDir source;
  static constexpr std::size_t size = 3 * 1024 * 1024;
};

TEST_F(Crash, senderKilledMidUploadResumesOnTheNextStartOfItsDevice) {
  Client& bob = client("bob");
  ASSERT_EQ(bob.register_account("Bob", "bob@example.com"), 1);
  {
    Client& setup = client("setup");
    ASSERT_EQ(setup.register_account("Ann", "ann@example.com"), 1);
    vorn_logout(setup.state());
  }
  write_file(source.path / "big.bin", pattern(size));
  fs::path const device = root() / "ann-device";
  fs::create_directories(device);
  Process sender({"send", device.string(), "ann@example.com", "secret-pass", std::to_string(bob.id()),
                  (source.path / "big.bin").string()});
  kill_when(sender, 0.3);
  EXPECT_EQ(integrity(), "ok");

  std::vector<surface::vorn::PeerTransaction> seen;
  ASSERT_EQ(vorn_peer_transactions(bob.state(), seen), 1);
  ASSERT_EQ(seen.size(), 1u);
  uint32_t const id = seen[0].id;
  // The half-uploaded transfer is already on record and offered to Bob, so he can accept it later
  // by this id.
  EXPECT_EQ(seen[0].status, Status::waiting_accept);

  // The same device starts again and carries on where the upload stopped.
  vorn_State* again = vorn_new(true, "", device.string(), "", true, 524288000);
  ASSERT_EQ(vorn_login(again, "ann@example.com", "secret-pass", {}, {}, {}, {}, {}), 1);
  ASSERT_EQ(vorn_accept_transaction(bob.state(), id), 1);
  // Both sides are polled in turn, Ann's to upload the rest and Bob's to fetch it, for at most 200
  // rounds.
  for (int i = 0; i < 200 && !(bob.last_peer(id) && bob.last_peer(id)->status == Status::finished); ++i) {
    vorn_poll(again);
    bob.poll();
  }
  ASSERT_TRUE(bob.last_peer(id));
  EXPECT_EQ(bob.last_peer(id)->status, Status::finished);
  // A resume at the wrong offset would leave a gap or a repeated stretch, which comparing every
  // byte reveals.
  EXPECT_EQ(read_file(bob.downloads() / "big.bin"), pattern(size));
  vorn_free(again);
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(Crash, receiverKilledMidDownloadLeavesNoFileUnderTheFinalName) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  {
    Client& setup = client("setup");
    ASSERT_EQ(setup.register_account("Bob", "bob@example.com"), 1);
    vorn_logout(setup.state());
  }
  surface::vorn::User bob;
  ASSERT_EQ(vorn_user_by_email(ann.state(), "bob@example.com", bob), 1);
  write_file(source.path / "big.bin", pattern(size, 7));
  uint32_t id = vorn_send_files(ann.state(), bob.id, {(source.path / "big.bin").string()}, "");
  // The upload has to be complete before the receiver starts, so that the kill falls in the
  // download.
  ASSERT_TRUE(ann.poll_until(
      [&] { return ann.last_peer(id) && ann.last_peer(id)->status == Status::cloud_buffered; }));

  fs::path const device = root() / "bob-device";
  fs::path const downloads = root() / "bob-downloads";
  fs::create_directories(device);
  fs::create_directories(downloads);
  Process receiver(
      {"receive", device.string(), downloads.string(), "bob@example.com", "secret-pass", std::to_string(id)});
  kill_when(receiver, 0.3);
  EXPECT_EQ(integrity(), "ok");
  EXPECT_FALSE(fs::exists(downloads / "big.bin"));
  surface::vorn::PeerTransaction record;
  ann.poll();  // reads by id answer what the last poll read
  ASSERT_EQ(vorn_peer_transaction_by_id(ann.state(), id, record), 1);
  // The kill gave the receiver no chance to report anything, so the record still stands as it was
  // mid-download.
  EXPECT_EQ(record.status, Status::transferring);

  vorn_State* again = vorn_new(true, downloads.string(), device.string(), "", true, 524288000);
  ASSERT_EQ(vorn_login(again, "bob@example.com", "secret-pass", {}, {}, {}, {}, {}), 1);
  vorn::testing::set_link_delivery(again, false);
  vorn::testing::set_transfer_pace(again, 65536, 0);
  // Only Bob's new state is polled: the download must finish from what the service holds, without
  // Ann's help.
  for (int i = 0; i < 200; ++i) {
    vorn_poll(again);
    if (vorn_peer_transaction_by_id(again, id, record) == 1 && record.status == Status::finished) break;
    // Until the transfer is finished, the final name may be absent or hold all 3145728 bytes, but
    // nothing in between.
    EXPECT_FALSE(fs::exists(downloads / "big.bin") && fs::file_size(downloads / "big.bin") != size);
  }
  EXPECT_EQ(record.status, Status::finished);
  EXPECT_EQ(read_file(downloads / "big.bin"), pattern(size, 7));
  // Only the received file is left: no temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1);
  vorn_free(again);
}

}  // namespace
