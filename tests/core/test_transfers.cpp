/*
 * Runs peer transfers end to end between several client states that share one service, and checks
 * statuses, progress, stored data and received files. A send answers an id; polls of the sender
 * copy the data into the service, the recipient accepts, and polls of the recipient bring the file
 * into the download folder. Each side keeps its own view of the same transfer and learns of the
 * other's actions by polling, so the order of polls and calls matters in most tests. Some tests
 * also edit the database directly to create states that the interface alone would rarely reach.
 */
#include "Database.h"
#include "Fixture.h"

#include <traxa/Transaction.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

using namespace vorn_test;
using Status = pelorin::kestrums::Transaction::Status;

namespace {

class Transfers : public ServiceTest {};

// Sends a folder and a file together and expects the same tree and bytes on the other side. Both
// parties must be polled, Ann to copy the data in and Bob to fetch it.
TEST_F(Transfers, folderAndFileArriveByteIdentical) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  TempDir source;
  write_file(source.path / "album" / "one.bin", pattern(70000, 1));
  write_file(source.path / "album" / "nested" / "two.bin", pattern(1234, 2));
  write_file(source.path / "album" / "empty.txt", "");
  // An empty folder has no bytes to carry, so it arrives only if the transfer records folders
  // themselves.
  fs::create_directories(source.path / "album" / "hollow");
  write_file(source.path / "note.txt", "hello bob");

  uint32_t id =
      vorn_send_files(ann->state(), bob->id(),
                      {(source.path / "album").string(), (source.path / "note.txt").string()}, "for you");
  ASSERT_NE(id, 0u);
  surface::vorn::PeerTransaction record;
  ASSERT_EQ(vorn_peer_transaction_by_id(ann->state(), id, record), 1);
  EXPECT_EQ(record.files, (std::vector<std::string>{"album", "note.txt"}));
  // The sizes of the files alone make 71243; the empty file and the empty folder add nothing.
  EXPECT_EQ(record.total_size, 70000 + 1234 + 9);
  EXPECT_TRUE(record.is_directory);
  EXPECT_EQ(record.message, "for you");

  // Bob has heard nothing of the transfer at first, so the condition tests for a record before
  // reading its status.
  ASSERT_TRUE(bob->poll_until(
      [&] { return bob->last_peer(id) && bob->last_peer(id)->status == Status::waiting_accept; }, {ann}));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  ASSERT_TRUE(bob->poll_until([&] { return bob->last_peer(id)->status == Status::finished; }, {ann}));
  ASSERT_TRUE(ann->poll_until(
      [&] { return ann->last_peer(id) && ann->last_peer(id)->status == Status::finished; }, {bob}));

  EXPECT_EQ(read_file(bob->downloads() / "album" / "one.bin"), pattern(70000, 1));
  EXPECT_EQ(read_file(bob->downloads() / "album" / "nested" / "two.bin"), pattern(1234, 2));
  EXPECT_TRUE(fs::exists(bob->downloads() / "album" / "empty.txt"));
  EXPECT_TRUE(fs::is_directory(bob->downloads() / "album" / "hollow"));
  EXPECT_EQ(read_file(bob->downloads() / "note.txt"), "hello bob");
  // Nothing else is left in the download folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(bob->downloads()), fs::directory_iterator()), 2);
}

}  // namespace

namespace {

// Ann sends to Bob from a temporary source folder. The helpers hide the polling of both states and
// the reading of one side's status, so a test states only which event it waits for.
class TransferFlow : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    std::tie(ann, bob) = two_users();
  }

  // Names are taken relative to the source folder. The answer is the transfer's id, or 0 when the
  // send is refused.
  uint32_t send(std::vector<std::string> const& names, std::string const& message = "") {
    std::vector<std::string> paths;
    for (auto const& name : names) paths.push_back((source.path / name).string());
    return vorn_send_files(ann->state(), bob->id(), paths, message);
  }

  // Polls Ann and Bob together until the condition holds, and answers false if it does not come
  // true. Tests that need just one side to move poll that client directly instead.
  bool settle(std::function<bool()> const& done) { return ann->poll_until(done, {bob}); }

  // Sends a file of `size` bytes that moves 4 KiB per poll on both sides, with the link between
  // the two devices off so that it goes through the service.
  uint32_t send_slowly(std::string const& name, std::size_t size) {
    write_file(source.path / name, pattern(size));
    vorn::testing::set_transfer_pace(ann->state(), 4096, 1);
    vorn::testing::set_transfer_pace(bob->state(), 4096, 1);
    vorn::testing::set_link_delivery(bob->state(), false);
    return send({name});
  }

  // Reads the transfer as this state sees it, which may lag behind the other side until the next
  // poll. When the state cannot read the record the answer is -1, which equals none of the
  // statuses compared here.
  int32_t status_for(Client* who, uint32_t id) {
    surface::vorn::PeerTransaction record;
    return vorn_peer_transaction_by_id(who->state(), id, record) == 1 ? record.status : -1;
  }

  // Bob accepts the transfer once it is offered to him; the status it ends in, finished or failed
  // (-1 when it never got that far).
  int32_t accept_until_ended(uint32_t id) {
    if (!settle([&] { return status_for(bob, id) == Status::waiting_accept; })) return -1;
    if (vorn_accept_transaction(bob->state(), id) != 1) return -1;
    // The result of this wait is not checked: if neither end is reached, the status the transfer
    // is left in is answered, and the caller's comparison shows it.
    settle([&] {
      auto s = status_for(bob, id);
      return s == Status::finished || s == Status::failed;
    });
    return status_for(bob, id);
  }

  Client* ann = nullptr;
  Client* bob = nullptr;
  TempDir source;
};

// The 40960 bytes make ten steps of 4096 a side, so twelve polls are enough for a whole upload or
// download while the early ones are certain to fall in the middle.
TEST_F(TransferFlow, progressIsRealOnBothSides) {
  uint32_t id = send_slowly("data.bin", 40960);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(status_for(ann, id), Status::new_);

  std::vector<float> upload;
  for (int i = 0; i < 12; ++i) {
    // Only Ann is polled here: the copy into the service does not depend on Bob being there.
    ann->poll();
    upload.push_back(vorn_transaction_progress(ann->state(), id));
    if (i == 3) {
      EXPECT_EQ(status_for(ann, id), Status::transferring);  // uploading
    }
  }
  EXPECT_TRUE(std::is_sorted(upload.begin(), upload.end()));
  // After three polls about 12288 of the 40960 bytes are through, clear of both ends of the range.
  EXPECT_GT(upload[2], 0.0f);
  EXPECT_LT(upload[2], 1.0f);
  EXPECT_FLOAT_EQ(upload.back(), 1.0f);
  EXPECT_EQ(status_for(ann, id), Status::cloud_buffered);
  // The two sides show different statuses for the same moment: Ann's copy is complete, while Bob
  // is being asked.
  EXPECT_EQ(status_for(bob, id), Status::waiting_accept);

  bob->poll();
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  // Accepting changes the status at once; the data starts to move with the polls that follow.
  EXPECT_EQ(status_for(bob, id), Status::connecting);
  std::vector<float> download;
  for (int i = 0; i < 12; ++i) {
    // Ann is not polled during the download, so the data can come only from the service's copy.
    bob->poll();
    download.push_back(vorn_transaction_progress(bob->state(), id));
  }
  EXPECT_TRUE(std::is_sorted(download.begin(), download.end()));
  EXPECT_GT(download[3], 0.0f);
  EXPECT_LT(download[3], 1.0f);
  ASSERT_TRUE(settle([&] { return ann->last_peer(id) && ann->last_peer(id)->status == Status::finished; }));
  EXPECT_EQ(read_file(bob->downloads() / "data.bin"), pattern(40960));
  EXPECT_FLOAT_EQ(vorn_transaction_progress(bob->state(), id), 1.0f);
  // The recipient heard 4 then 5 then 7.
  std::vector<int32_t> heard;
  // Repeated reports of one status are folded into one, which leaves the sequence of changes.
  // Other transfers are skipped by id.
  for (auto const& t : bob->heard().peers)
    if (t.id == id && (heard.empty() || heard.back() != t.status)) heard.push_back(t.status);
  EXPECT_EQ(heard, (std::vector<int32_t>{Status::waiting_accept, Status::connecting, Status::transferring,
                                         Status::finished}));
}

// Both the plain name and its first numbered form are taken beforehand, so the file must go on to
// the next free number.
TEST_F(TransferFlow, receivedNamesNeverReplaceExistingFiles) {
  write_file(source.path / "note.txt", "new note");
  write_file(source.path / "album" / "a.txt", "new album");
  write_file(bob->downloads() / "note.txt", "old note");
  write_file(bob->downloads() / "note (1).txt", "older note");
  write_file(bob->downloads() / "album" / "a.txt", "old album");
  uint32_t id = send({"note.txt", "album"});
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(settle([&] { return status_for(bob, id) == Status::waiting_accept; }));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  ASSERT_TRUE(settle([&] { return status_for(bob, id) == Status::finished; }));
  EXPECT_EQ(read_file(bob->downloads() / "note.txt"), "old note");
  EXPECT_EQ(read_file(bob->downloads() / "note (1).txt"), "older note");
  EXPECT_EQ(read_file(bob->downloads() / "note (2).txt"), "new note");
  EXPECT_EQ(read_file(bob->downloads() / "album" / "a.txt"), "old album");
  // A folder whose name is taken is renamed as a whole and not merged into the existing one, so
  // the names inside it stay as they were.
  EXPECT_EQ(read_file(bob->downloads() / "album (1)" / "a.txt"), "new album");
}

TEST_F(TransferFlow, badSendsAreRefusedWithNoTransfer) {
  write_file(source.path / "ok.txt", "ok");
  ::mkfifo((source.path / "pipe").c_str(), 0600);
  std::string const ok = (source.path / "ok.txt").string();
  // Each case wraps its own call, since the overloads differ in how they take the recipient and
  // the device.
  struct Case {
    char const* what;
    std::function<uint32_t()> send;
  };
  // Every call must answer 0. In the case with a missing file a good path comes first, which shows
  // that one bad path refuses the whole send and not just its own part.
  std::vector<Case> cases = {
      {"no files", [&] { return vorn_send_files(ann->state(), bob->id(), {}, ""); }},
      {"missing file",
       [&] {
         return vorn_send_files(ann->state(), bob->id(), {ok, (source.path / "gone").string()}, "");
       }},
      {"special file",
       [&] { return vorn_send_files(ann->state(), bob->id(), {(source.path / "pipe").string()}, ""); }},
      {"unknown user", [&] { return vorn_send_files(ann->state(), 9999, {ok}, ""); }},
      {"no user", [&] { return vorn_send_files(ann->state(), 0, {ok}, ""); }},
      {"huge message",
       [&] { return vorn_send_files(ann->state(), bob->id(), {ok}, std::string(1 << 20, 'x')); }},
      {"not an address", [&] { return vorn_send_files(ann->state(), std::string("nobody"), {ok}, ""); }},
      {"device of someone else",
       [&] { return vorn_send_files(ann->state(), bob->id(), {ok}, "", vorn_self_device_id(bob->state())); }},
      {"own device",
       [&] { return vorn_send_files(ann->state(), ann->id(), {ok}, "", vorn_self_device_id(ann->state())); }},
      {"unknown device",
       [&] {
         // The text has the form of a device id but belongs to no device of Ann's.
         return vorn_send_files(ann->state(), ann->id(), {ok}, "", "7c3a9d1e-0000-4000-8000-000000000000");
       }},
  };
  for (auto const& c : cases) EXPECT_EQ(c.send(), 0u) << c.what;
  std::vector<surface::vorn::PeerTransaction> all;
  // An answer of 0 could still hide a record left behind, so the list is read as well.
  ASSERT_EQ(vorn_peer_transactions(ann->state(), all), 1);
  EXPECT_TRUE(all.empty());
  vorn_logout(ann->state());
  // The same arguments would be accepted from a signed-in state; only the missing session refuses
  // them.
  EXPECT_EQ(vorn_send_files(ann->state(), bob->id(), {ok}, ""), 0u);
}

// Separates two refusals: a party who may not do this gets not_permitted, while someone outside
// the transfer gets not_found, the same answer as for an id that does not exist.
TEST_F(TransferFlow, onlyTheRightPartyMayAct) {
  write_file(source.path / "a.txt", "a");
  uint32_t id = send({"a.txt"});
  ASSERT_NE(id, 0u);
  Client& eve = client("eve");
  ASSERT_EQ(eve.register_account("Eve", "eve@example.com"), 1);
  EXPECT_EQ(vorn_accept_transaction(ann->state(), id), vorn::status::not_permitted);
  EXPECT_EQ(vorn_accept_transaction(eve.state(), id), vorn::status::not_found);
  EXPECT_EQ(vorn_cancel_transaction(eve.state(), id), vorn::status::not_found);
  surface::vorn::PeerTransaction record;
  EXPECT_EQ(vorn_peer_transaction_by_id(eve.state(), id, record), vorn::status::not_found);
  EXPECT_EQ(vorn_accept_transaction(bob->state(), 4242), vorn::status::not_found);
  // Progress has no way to answer an error, so an outsider simply reads 0.
  EXPECT_FLOAT_EQ(vorn_transaction_progress(eve.state(), id), 0.0f);

  ASSERT_EQ(vorn_reject_transaction(bob->state(), id), 1);
  // The rejection ended the transfer, so neither side can accept or cancel it any more.
  EXPECT_EQ(vorn_accept_transaction(bob->state(), id), vorn::status::not_permitted);
  EXPECT_EQ(vorn_cancel_transaction(ann->state(), id), vorn::status::not_permitted);
  ASSERT_TRUE(settle([&] { return ann->last_peer(id) && ann->last_peer(id)->status == Status::rejected; }));
}

// The cancel comes from the sender in the middle of the recipient's download, when both a
// temporary file and the service's copy exist and have to be cleaned up.
TEST_F(TransferFlow, cancelNamesWhoCanceledAndLeavesNothingBehind) {
  uint32_t id = send_slowly("big.bin", 65536);
  ASSERT_TRUE(settle([&] { return status_for(ann, id) == Status::cloud_buffered; }));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  // Four steps bring about 16384 of the 65536 bytes, so a temporary is there when Ann cancels.
  bob->poll(4);
  ASSERT_GT(vorn_transaction_progress(bob->state(), id), 0.0f);
  ASSERT_EQ(vorn_cancel_transaction(ann->state(), id), 1);
  surface::vorn::User me;
  ASSERT_EQ(vorn_user_by_id(ann->state(), ann->id(), me), 1);
  ASSERT_TRUE(settle([&] { return bob->last_peer(id) && bob->last_peer(id)->status == Status::canceled; }));
  // The canceler is given as the user's meta_id, not as the numeric id used in the calls.
  EXPECT_EQ(bob->last_peer(id)->canceler, me.meta_id);
  // Hearing of the cancel and removing the leftovers need not fall into the same poll, so two more
  // are allowed before the folder is checked.
  bob->poll(2);
  EXPECT_EQ(std::distance(fs::directory_iterator(bob->downloads()), fs::directory_iterator()), 0);
  // The service keeps a transfer's data in a folder named by its meta_id.
  EXPECT_FALSE(fs::exists(service() / "blobs" / bob->last_peer(id)->meta_id));
}

// Hands one side of a transfer to a state that has gone, so that the next step takes it over, and
// makes that takeover's write (the claim) set `status` at once, as a pause or cancel by the other
// side landing in the same moment would.
void change_status_at_claim(vorn::detail::Connection& connection, uint32_t id,
                            std::string const& owner_column, Status status) {
  // The column name is spliced into the text because SQL can bind values only, not names.
  vorn::detail::Statement(connection,
                          vorn::detail::StatementText::lasting("UPDATE transfers SET " + owner_column +
                                                               " = 'a-state-that-has-gone' WHERE id = ?"))
      .with(id)
      .run();
  // The trigger fires when the owner changes away from the made-up state, which is the takeover
  // itself. The status is written into the text as a number, as SQLite allows no bound parameters
  // inside a trigger.
  std::string const trigger = "CREATE TRIGGER status_at_claim AFTER UPDATE OF " + owner_column +
                              " ON transfers WHEN OLD." + owner_column +
                              " = 'a-state-that-has-gone' BEGIN UPDATE transfers SET status = " +
                              std::to_string(static_cast<int32_t>(status)) + " WHERE id = NEW.id; END";
  vorn::detail::Statement(connection, vorn::detail::StatementText::lasting(trigger)).run();
}

// Reads one integer column straight from the database, past the view that a state keeps from its
// last poll. Answers -1 when the row is not there.
int64_t in_store(vorn::detail::Connection& connection, uint32_t id, std::string const& column) {
  vorn::detail::Statement row(
      connection, vorn::detail::StatementText::lasting("SELECT " + column + " FROM transfers WHERE id = ?"));
  return row.with(id).step() ? row.i64(0) : -1;
}

// A cancel that lands while the sender's state takes a new transfer over from a state that has gone
// stays a cancel: the transfer is not moved on to waiting for acceptance over it.
TEST_F(TransferFlow, aCancelLandingWhileANewTransferIsTakenOverStaysACancel) {
  VORN_SQLITE_ONLY();  // the trigger is written in SQLite's dialect
  write_file(source.path / "late.txt", "cancelled in between");
  uint32_t const id = send({"late.txt"});
  ASSERT_NE(id, 0u);
  auto connection = vorn::detail::database(*ann->state());
  // No poll has run since the send, so the transfer must still be new; otherwise the takeover
  // would happen at a later stage than the one meant.
  ASSERT_EQ(in_store(*connection, id, "status"), static_cast<int64_t>(Status::new_));
  change_status_at_claim(*connection, id, "sender_owner", Status::canceled);
  // The first poll can make the claim; the others give a wrong follow-up step the chance to
  // overwrite the cancel.
  ann->poll(3);
  EXPECT_EQ(in_store(*connection, id, "status"), static_cast<int64_t>(Status::canceled));
  EXPECT_NE(status_for(ann, id), static_cast<int32_t>(Status::waiting_accept));
}

// The same on the receiving side: a pause that lands while the recipient's state takes an accepted
// transfer over stays a pause, and no data moves.
TEST_F(TransferFlow, aPauseLandingWhileTheRecipientTakesATransferOverStaysAPause) {
  VORN_SQLITE_ONLY();
  uint32_t const id = send_slowly("big.bin", 32768);
  ASSERT_TRUE(settle([&] { return status_for(ann, id) == Status::cloud_buffered; }));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  auto connection = vorn::detail::database(*ann->state());
  // Checks the starting point: accepted, but with no byte fetched yet, so that any count above 0
  // at the end comes from polls after the pause.
  ASSERT_NE(in_store(*connection, id, "status"), static_cast<int64_t>(Status::transferring));
  ASSERT_EQ(in_store(*connection, id, "downloaded"), 0);
  change_status_at_claim(*connection, id, "receiver_owner", Status::paused);
  // Bob's polls are the ones that would claim the receiving side and then fetch. Ann's side is
  // left alone.
  bob->poll(3);
  EXPECT_EQ(in_store(*connection, id, "status"), static_cast<int64_t>(Status::paused));
  EXPECT_EQ(in_store(*connection, id, "downloaded"), 0);
}

// The pause lands in mid-download, and the resume must go on from the bytes already there, which
// the comparison of the whole file at the end proves.
TEST_F(TransferFlow, pausedTransferWaitsThenResumes) {
  uint32_t id = send_slowly("big.bin", 32768);
  ASSERT_TRUE(settle([&] { return status_for(ann, id) == Status::cloud_buffered; }));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  bob->poll(3);
  ASSERT_EQ(vorn_pause_transaction(bob->state(), id), 1);
  // A transfer that is already paused cannot be paused again.
  EXPECT_EQ(vorn_pause_transaction(bob->state(), id), vorn::status::not_permitted);
  float const paused_at = vorn_transaction_progress(bob->state(), id);
  // Five polls would be enough to finish the remaining bytes at this pace, so unchanged progress
  // means that the pause holds.
  bob->poll(5);
  EXPECT_EQ(status_for(bob, id), Status::paused);
  EXPECT_FLOAT_EQ(vorn_transaction_progress(bob->state(), id), paused_at);
  // Bob paused and Ann resumes: the right to resume is not tied to the one who paused.
  ASSERT_EQ(vorn_resume_transaction(ann->state(), id), 1);
  ASSERT_TRUE(settle([&] { return status_for(bob, id) == Status::finished; }));
  EXPECT_EQ(read_file(bob->downloads() / "big.bin"), pattern(32768));
}

// The source is rewritten while part of it has already been copied. Mixing old and new bytes would
// give Bob a file that never existed, so the transfer has to fail.
TEST_F(TransferFlow, sourceChangedWhileSendingFailsTheTransfer) {
  write_file(source.path / "moving.bin", pattern(32768));
  vorn::testing::set_transfer_pace(ann->state(), 4096, 1);
  uint32_t id = send({"moving.bin"});
  // At most about 12288 of the 32768 bytes are copied by now, so the sender still has to read from
  // the file that is replaced next.
  ann->poll(3);
  write_file(source.path / "moving.bin", pattern(100, 9));
  // Bob hears of the failure although he was never asked to accept.
  ASSERT_TRUE(settle([&] { return bob->last_peer(id) && bob->last_peer(id)->status == Status::failed; }));
  EXPECT_EQ(status_for(ann, id), Status::failed);
  EXPECT_EQ(vorn_accept_transaction(bob->state(), id), vorn::status::not_permitted);
  // Changed, not gone: no file is named as missing.
  EXPECT_EQ(bob->last_peer(id)->status_info, std::nullopt);
  EXPECT_EQ(bob->last_peer(id)->missing_file, "");
}

// The file is removed between two steps of the copy. Unlike a changed source, this failure carries
// a code and the name of the file.
TEST_F(TransferFlow, vanishedSourceFailsTheTransfer) {
  write_file(source.path / "gone.bin", pattern(32768));
  vorn::testing::set_transfer_pace(ann->state(), 4096, 1);
  uint32_t id = send({"gone.bin"});
  ann->poll(2);
  fs::remove(source.path / "gone.bin");
  ASSERT_TRUE(settle([&] { return status_for(ann, id) == Status::failed; }));
  surface::vorn::PeerTransaction record;
  ASSERT_EQ(vorn_peer_transaction_by_id(ann->state(), id, record), 1);
  EXPECT_EQ(record.status_info, vorn::status::source_missing);
  // The name is the one sent, without the local folder in front of it.
  EXPECT_EQ(record.missing_file, "gone.bin");
}

// A copy that starts at acceptance finds a file of a folder gone: the transfer fails for both
// sides naming that file, as it was sent, and not the files before it that were copied.
TEST_F(TransferFlow, aFileGoneBeforeAcceptanceIsNamedInTheFailedRecord) {
  // The last argument is the size up to which a state copies ahead of acceptance. With 0 any file
  // with content waits, so the source can vanish between the offer and the copy.
  vorn_State* sender = vorn_new(true, "", (root() / "unbuffered").string(), "", false, 0);
  ASSERT_EQ(vorn_login(sender, "ann@example.com", "secret-pass", {}, {}, {}, {}, {}), 1);
  write_file(source.path / "box" / "a.txt", "here");
  write_file(source.path / "box" / "sub" / "gone.bin", pattern(5000));
  write_file(source.path / "box" / "z.txt", "after");
  uint32_t id = vorn_send_files(sender, bob->id(), {(source.path / "box").string()}, "");
  ASSERT_NE(id, 0u);
  fs::remove(source.path / "box" / "sub" / "gone.bin");
  // Takes a bare state, because this sender was made without a Client and has none of its helpers.
  auto failed_for = [&](vorn_State* state) {
    surface::vorn::PeerTransaction record;
    return vorn_peer_transaction_by_id(state, id, record) == 1 && record.status == Status::failed;
  };
  // The number of rounds is bounded: if the offer never reaches Bob, the accept below fails and
  // the test ends instead of looping on.
  for (int i = 0; i < 100 && status_for(bob, id) != Status::waiting_accept; ++i) {
    vorn_poll(sender);
    bob->poll();
  }
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  for (int i = 0; i < 100 && !failed_for(sender); ++i) {
    vorn_poll(sender);
    bob->poll();
  }
  for (vorn_State* side : {sender, bob->state()}) {
    surface::vorn::PeerTransaction record;
    ASSERT_EQ(vorn_peer_transaction_by_id(side, id, record), 1);
    EXPECT_EQ(record.status, Status::failed);
    EXPECT_EQ(record.status_info, vorn::status::source_missing);
    // The path starts at the folder that was sent and includes the subfolder; the neighbours
    // "a.txt" and "z.txt" are not named.
    EXPECT_EQ(record.missing_file, "box/sub/gone.bin");
  }
  vorn_free(sender);
}

// A send to oneself on an account with no other device ends at once, says why, and takes
// nothing of the send-to-self quota; once another device has signed in it goes there.
TEST_F(TransferFlow, aSendToOneselfWithoutAnotherDeviceFailsAtOnceSayingWhy) {
  write_file(source.path / "self.txt", "to myself");
  // With a quota of 1, a failed send that was counted by mistake would use it up and spoil the
  // later send to the laptop.
  ASSERT_EQ(vorn::testing::set_send_to_self_quota(ann->state(), ann->id(), 1), 1);
  // Covers both ways to name oneself, by address and by id, which are separate overloads.
  for (uint32_t id :
       {vorn_send_files(ann->state(), "ann@example.com", {(source.path / "self.txt").string()}, ""),
        vorn_send_files(ann->state(), ann->id(), {(source.path / "self.txt").string()}, "")}) {
    ASSERT_NE(id, 0u);
    surface::vorn::PeerTransaction record;
    // No poll comes between the send and this read: the failure must already be in the record.
    ASSERT_EQ(vorn_peer_transaction_by_id(ann->state(), id, record), 1);
    EXPECT_EQ(record.status, Status::failed);
    EXPECT_EQ(record.status_info, vorn::status::no_other_device);
  }
  ann->poll(2);
  ASSERT_FALSE(ann->heard().accounts.empty());
  EXPECT_EQ(ann->heard().accounts.back().send_to_self_usage.usage, 0u);

  Client& laptop = client("ann-laptop");
  // Signing in from another state gives the account its second device, which is all that was
  // lacking.
  ASSERT_EQ(laptop.login("ann@example.com"), 1);
  uint32_t id = vorn_send_files(ann->state(), "ann@example.com", {(source.path / "self.txt").string()}, "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(laptop.poll_until([&] { return status_for(&laptop, id) == Status::waiting_accept; }, {ann}));
  EXPECT_NE(status_for(ann, id), Status::failed);
}

// Names that cleaning makes alike still arrive, each under a name of its own.
TEST_F(TransferFlow, namesMadeAlikeByCleaningInsideAFolderAllArrive) {
  // One more character makes 231 bytes, so both names are cut to the same 200 and collide.
  std::string const long_name(230, 'n');
  // The literals are split after the escape because 'b' is a hexadecimal digit: written in one
  // piece, "\x01b" would be read as a single character.
  std::vector<std::pair<std::string, std::string>> const files = {{"a\x01"
                                                                   "b.txt",
                                                                   "one"},
                                                                  {"a\x02"
                                                                   "b.txt",
                                                                   "two"},
                                                                  {"a_b.txt", "three"},
                                                                  {"x ", "four"},
                                                                  {"x", "five"},
                                                                  {"d\x01/f.txt", "six"},
                                                                  {"d\x02/f.txt", "seven"},
                                                                  {long_name + "1", "eight"},
                                                                  {long_name + "2", "nine"}};
  for (auto const& [name, content] : files) write_file(source.path / "box" / name, content);
  uint32_t id = send({"box"});
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(settle([&] { return status_for(bob, id) == Status::waiting_accept; }));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  ASSERT_TRUE(settle([&] { return status_for(bob, id) == Status::finished; }));
  // Which file gets which number is left open, so contents are compared instead of names. The
  // multiset keeps duplicates, so a file that is lost or arrives twice changes the result.
  std::multiset<std::string> received, sent;
  // Recursive, as the two folders named alike each hold a file one level down.
  for (auto const& entry : fs::recursive_directory_iterator(bob->downloads() / "box"))
    if (entry.is_regular_file()) received.insert(read_file(entry.path()));
  for (auto const& file : files) sent.insert(file.second);
  EXPECT_EQ(received, sent);
}

// A name over the length limit loses the end of its stem, never its extension, and two such
// names that the cut makes alike both keep it.
TEST_F(TransferFlow, longNamesArriveCutInTheStemWithTheirExtension) {
  std::string const stem(202, 's');
  std::string const first = stem + "_end.txt";  // 210 bytes
  // At 216 and 210 bytes the two names differ only after byte 202. Cut to 196 bytes of stem plus
  // ".txt" they would be equal, so one of them needs a number as well.
  std::string const second = stem + "_other_end.txt";
  ASSERT_EQ(first.size(), 210u);
  write_file(source.path / "box" / first, "first");
  write_file(source.path / "box" / second, "second");
  uint32_t id = send({"box"});
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(settle([&] { return status_for(bob, id) == Status::waiting_accept; }));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  ASSERT_TRUE(settle([&] { return status_for(bob, id) == Status::finished; }));
  std::map<std::string, std::string> received;
  for (auto const& entry : fs::directory_iterator(bob->downloads() / "box"))
    received[entry.path().filename().string()] = read_file(entry.path());
  ASSERT_EQ(received.size(), 2u);
  std::multiset<std::string> contents;
  for (auto const& [name, content] : received) {
    EXPECT_LE(name.size(), 200u) << name;
    EXPECT_TRUE(name.ends_with(".txt")) << name;
    // Only 150 characters are required, which leaves room for a number within the stem.
    EXPECT_TRUE(name.starts_with(std::string(150, 's'))) << name;
    contents.insert(content);
  }
  EXPECT_EQ(contents, (std::multiset<std::string>{"first", "second"}));
}

// A source replaced by a FIFO must not hold the poll in open(): the transfer fails.
TEST_F(TransferFlow, sourceReplacedByAFifoFailsTheTransferWithoutBlocking) {
  write_file(source.path / "box" / "first.bin", pattern(100));
  write_file(source.path / "box" / "swapped.bin", pattern(200));
  // The send sees two ordinary files and accepts them; the swap comes before any poll, so it is
  // the copying step that meets the FIFO.
  uint32_t id = send({"box"});
  ASSERT_NE(id, 0u);
  fs::path const swapped = source.path / "box" / "swapped.bin";
  fs::remove(swapped);
  ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
  // Should a poll block anyway, a writer set loose after a while lets it go,
  // and the test fails instead of hanging.
  std::atomic<bool> finished{false}, rescued{false};
  std::thread watchdog([&] {
    // Up to 200 waits of 50 ms, about ten seconds, with a look at the flag each time so that a
    // passing test is not held up.
    for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (finished) return;
    rescued = true;
    // Opening a FIFO for reading waits until a writer appears, so this open releases a blocked
    // poll. Without a waiting reader the non-blocking open fails at once, and the watchdog cannot
    // hang itself.
    int fd = ::open(swapped.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  // The result is kept and checked only after the join: leaving the test here with the thread
  // still joinable would end the whole process.
  bool const failed = settle([&] { return status_for(ann, id) == Status::failed; });
  finished = true;
  watchdog.join();
  EXPECT_TRUE(failed);
  EXPECT_FALSE(rescued.load());
}

// A failed download's temporary goes as soon as the folder lets it, and a
// temporary is the user's alone until it is placed.
TEST_F(TransferFlow, temporariesArePrivateAndAFailedOneIsRemovedOnceItCanBe) {
  // A fixed umask makes the mode of the finished file predictable; the former one is put back at
  // the end.
  mode_t const before = ::umask(022);
  uint32_t id = send_slowly("big.bin", 40960);
  ASSERT_TRUE(settle([&] { return status_for(ann, id) == Status::cloud_buffered; }));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  bob->poll(3);
  // Lists the temporaries afresh at each call, so it can be used both before and after the folder
  // is moved away.
  auto temporaries = [&] {
    std::vector<fs::path> found;
    for (auto const& entry : fs::directory_iterator(bob->downloads()))
      if (entry.path().extension() == ".part") found.push_back(entry.path());
    return found;
  };
  ASSERT_EQ(temporaries().size(), 1u);
  struct stat info;
  ASSERT_EQ(::stat(temporaries()[0].c_str(), &info), 0);
  // 0600 is stricter than the umask alone would give, so the mode must have been asked for when
  // the temporary was made.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The download folder goes away mid-transfer (a file takes its place), and
  // comes back later.
  fs::path const away = bob->downloads().string() + ".away";
  fs::rename(bob->downloads(), away);
  // A plain file under the folder's name makes every attempt to write below it fail.
  write_file(bob->downloads(), "not a folder");
  ASSERT_TRUE(settle([&] { return status_for(bob, id) == Status::failed; }));
  // In these polls the temporary cannot be reached, so its removal must stay pending and not be
  // given up.
  bob->poll(2);
  fs::remove(bob->downloads());
  fs::rename(away, bob->downloads());
  // The temporary travelled with the renamed folder and is back in its place, which proves that
  // the wait below has something to remove.
  EXPECT_EQ(temporaries().size(), 1u);
  ASSERT_TRUE(settle([&] { return temporaries().empty(); }));

  // A finished file has the user's usual mode.
  uint32_t again = send({"big.bin"});
  ASSERT_TRUE(settle([&] { return status_for(ann, again) == Status::cloud_buffered; }));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), again), 1);
  ASSERT_TRUE(settle([&] { return status_for(bob, again) == Status::finished; }));
  ASSERT_EQ(::stat((bob->downloads() / "big.bin").c_str(), &info), 0);
  // 0644 is 0666 less the umask of 022: placing the file drops the temporary's private mode.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ::umask(before);
}

// Progress comes from what the polls saw, for the signed-in user only.
TEST_F(TransferFlow, progressIsThePollsAndOnlyTheSignedInUsers) {
  write_file(source.path / "f.bin", pattern(5000));
  uint32_t id = send({"f.bin"});
  ASSERT_TRUE(settle([&] { return status_for(bob, id) == Status::waiting_accept; }));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  ASSERT_TRUE(settle([&] { return status_for(ann, id) == Status::finished; }));
  bob->poll();
  ann->poll();
  EXPECT_FLOAT_EQ(vorn_transaction_progress(ann->state(), id), 1.0f);
  EXPECT_FLOAT_EQ(vorn_transaction_progress(bob->state(), id), 1.0f);
  // An id the state knows nothing of reads as 0, the same as a transfer that has not started.
  EXPECT_FLOAT_EQ(vorn_transaction_progress(ann->state(), id + 1000), 0.0f);
  Client& eve = client("eve");
  ASSERT_EQ(eve.register_account("Eve", "eve@example.com"), 1);
  eve.poll();
  EXPECT_FLOAT_EQ(vorn_transaction_progress(eve.state(), id), 0.0f);  // not hers
  ASSERT_EQ(vorn_logout(ann->state()), 1);
  // Signing out takes the progress away with the session, though the transfer itself remains
  // finished.
  EXPECT_FLOAT_EQ(vorn_transaction_progress(ann->state(), id), 0.0f);
  ASSERT_EQ(ann->login("ann@example.com"), 1);
  EXPECT_FLOAT_EQ(vorn_transaction_progress(ann->state(), id), 1.0f);  // before the first poll, too
  ann->poll();
  EXPECT_FLOAT_EQ(vorn_transaction_progress(ann->state(), id), 1.0f);
}

// The recorded path is given a leading "../" in the database, so the receiving side cannot rely on
// the sender having cleaned it.
TEST_F(TransferFlow, namesFromTheServiceStayInsideTheDownloadFolder) {
  write_file(source.path / "inner" / "x.txt", "x");
  uint32_t id = send({"inner"});
  ASSERT_NE(id, 0u);
  // A tampered record: the names try to climb out of the folder.
  vorn::detail::Statement(*store(), "UPDATE transfer_entries SET path = '../' || path WHERE transfer_id = ?")
      .with(id)
      .run();
  int32_t const ended = accept_until_ended(id);
  // Refusing the record and receiving it under a harmless path are both acceptable, so the checks
  // below adapt to which one happened.
  ASSERT_TRUE(ended == Status::finished || ended == Status::failed) << ended;
  std::vector<fs::path> received;
  // Searches the whole test root, not just the download folder, to catch a file that escaped. The
  // service's own copies are left out.
  for (auto const& entry : fs::recursive_directory_iterator(root())) {
    if (entry.path().filename() == "x.txt" && entry.path().string().find("/service/") == std::string::npos)
      received.push_back(entry.path());
  }
  // Either refused (the stored data does not match the names) or received
  // inside the folder; never outside.
  EXPECT_EQ(received.size(), status_for(bob, id) == Status::finished ? 1u : 0u);
  // A path relative to the download folder begins with ".." exactly when it lies outside:
  // "inner/x.txt" passes, "../x.txt" does not.
  for (auto const& path : received)
    EXPECT_NE(*path.lexically_relative(bob->downloads()).begin(), "..") << path;
}

// A top-level file recorded under a name that holds a "/" is still one name: it arrives under that
// name made one safe component, inside the download folder.
TEST_F(TransferFlow, aTopLevelNameHoldingASlashArrivesAsOneCleanedName) {
  struct Case {
    std::string recorded, arrives;
  };
  // Each slash turns into an underscore and the dots stay, so the three slashes of the second name
  // give "a_.._.._escape.txt".
  for (Case const& c :
       {Case{"../escape.txt", ".._escape.txt"}, Case{"a/../../escape.txt", "a_.._.._escape.txt"}}) {
    SCOPED_TRACE(c.recorded);
    write_file(source.path / "plain.txt", "payload");
    uint32_t id = send({"plain.txt"});
    ASSERT_NE(id, 0u);
    // What a client of its own could record before the data is copied.
    vorn::detail::Statement(*store(), "UPDATE transfer_entries SET path = ? WHERE transfer_id = ?")
        .with(c.recorded, id)
        .run();
    EXPECT_EQ(accept_until_ended(id), Status::finished);
    EXPECT_EQ(read_file(bob->downloads() / c.arrives), "payload");
    // These are places that a name climbing out of the download folder could reach.
    EXPECT_FALSE(fs::exists(root() / "escape.txt"));
    EXPECT_FALSE(fs::exists(bob->downloads().parent_path() / "escape.txt"));
  }
  // Nothing else is left in the download folder: no temporary of either.
  EXPECT_EQ(std::distance(fs::directory_iterator(bob->downloads()), fs::directory_iterator()), 2);
}

// Bob deletes a transfer that he was offered but had not accepted; this ends it for Ann too and
// removes the copy in the service.
TEST_F(TransferFlow, deletedTransferEndsForBothAndItsDataGoes) {
  write_file(source.path / "a.txt", "a");
  uint32_t id = send({"a.txt"});
  // Waits for the complete copy first, or the check that the data disappears could pass because
  // there was none.
  ASSERT_TRUE(settle([&] { return status_for(ann, id) == Status::cloud_buffered; }));
  surface::vorn::PeerTransaction record;
  ASSERT_EQ(vorn_peer_transaction_by_id(ann->state(), id, record), 1);
  ASSERT_TRUE(fs::exists(service() / "blobs" / record.meta_id));
  ASSERT_EQ(vorn_delete_transaction(bob->state(), id), 1);
  // A deleted transfer still exists as a record, so the second delete is refused as not permitted
  // and not as unknown.
  EXPECT_EQ(vorn_delete_transaction(bob->state(), id), vorn::status::not_permitted);
  ASSERT_TRUE(settle([&] { return ann->last_peer(id) && ann->last_peer(id)->status == Status::deleted; }));
  EXPECT_FALSE(fs::exists(service() / "blobs" / record.meta_id));
  EXPECT_EQ(vorn_accept_transaction(bob->state(), id), vorn::status::not_permitted);
}

// A state answers reads by id from what it read at its last poll, updated by its own actions. The
// test follows one transfer through both kinds of change and then checks that the stored view does
// not outlive the session.
TEST_F(TransferFlow, aRecordByIdIsWhatTheLastPollReadAndNeverAnotherSessions) {
  write_file(source.path / "a.txt", "a");
  uint32_t id = send({"a.txt"});
  ASSERT_TRUE(settle([&] { return status_for(bob, id) == Status::waiting_accept; }));
  bob->poll();
  // Ann cancels: her own reads show it at once, Bob's after his next poll.
  ASSERT_EQ(vorn_cancel_transaction(ann->state(), id), 1);
  EXPECT_EQ(status_for(ann, id), Status::canceled);
  EXPECT_EQ(status_for(bob, id), Status::waiting_accept);
  bob->poll();
  EXPECT_EQ(status_for(bob, id), Status::canceled);
  EXPECT_EQ(vorn_delete_transaction(bob->state(), id), 1);
  // No poll is needed here, because the deletion was made by Bob's own state.
  EXPECT_EQ(status_for(bob, id), Status::deleted);
  // What a session read goes with it: signed out nothing is read, and another account signed
  // in on the same state does not see Bob's transfer.
  ASSERT_EQ(vorn_logout(bob->state()), 1);
  EXPECT_EQ(status_for(bob, id), -1);
  Client& eve = client("eve");
  ASSERT_EQ(eve.register_account("Eve", "eve@example.com"), 1);
  ASSERT_EQ(vorn_logout(eve.state()), 1);
  // Bob's client object now holds Eve's session, so anything left over from his would show under
  // her account.
  ASSERT_EQ(bob->login("eve@example.com"), 1);
  surface::vorn::PeerTransaction record;
  EXPECT_EQ(vorn_peer_transaction_by_id(bob->state(), id, record), vorn::status::not_found);
  bob->poll();
  // Asked again after a poll, to cover what the new session reads as well as what the old one
  // left.
  EXPECT_EQ(vorn_peer_transaction_by_id(bob->state(), id, record), vorn::status::not_found);
}

TEST_F(TransferFlow, listsEveryTransferOfTheUserInAStableOrder) {
  write_file(source.path / "a.txt", "a");
  uint32_t first = send({"a.txt"}, "one");
  // Sent the other way, so the list must mix sent and received transfers in the order they were
  // made.
  uint32_t second = vorn_send_files(bob->state(), ann->id(), {(source.path / "a.txt").string()}, "two");
  uint32_t third = send({"a.txt"}, "three");
  std::vector<surface::vorn::PeerTransaction> all;
  ASSERT_EQ(vorn_peer_transactions(ann->state(), all), 1);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, first);
  EXPECT_EQ(all[1].id, second);
  EXPECT_EQ(all[2].id, third);
  EXPECT_EQ(all[1].sender_id, bob->id());
  EXPECT_EQ(all[1].recipient_id, ann->id());
  EXPECT_EQ(all[1].message, "two");
  EXPECT_EQ(all[0].sender_device_id, vorn_self_device_id(ann->state()));
  EXPECT_FALSE(all[0].status_info);
}

}  // namespace

namespace {

// Follows a transfer to an address without an account from the upload to its receipt by the person
// who signs up later.
TEST_F(TransferFlow, sendToAnAddressWithoutAccountMakesAGhostThatCanJoin) {
  write_file(source.path / "gift.txt", "for carol");
  // The address is written with capitals and registered below in lower case; both must lead to the
  // same user.
  uint32_t id = vorn_send_files(ann->state(), std::string("Carol@Example.com"),
                                {(source.path / "gift.txt").string()}, "");
  ASSERT_NE(id, 0u);
  // With no one to accept yet, the sender's side comes to rest in a status of its own once the
  // data is in the service.
  ASSERT_TRUE(
      settle([&] { return ann->last_peer(id) && ann->last_peer(id)->status == Status::ghost_uploaded; }));
  surface::vorn::User carol;
  ASSERT_EQ(vorn_user_by_id(ann->state(), ann->last_peer(id)->recipient_id, carol), 1);
  EXPECT_TRUE(carol.ghost);
  EXPECT_TRUE(carol.swagger);
  EXPECT_FALSE(carol.ghost_code.empty());
  EXPECT_EQ(carol.ghost_profile_url, "pelorin://invitation/" + carol.ghost_code);
  // Bob is no contact of the ghost: no code for him.
  surface::vorn::User seen_by_bob;
  ASSERT_EQ(vorn_user_by_id(bob->state(), carol.id, seen_by_bob), 1);
  EXPECT_TRUE(seen_by_bob.ghost_code.empty());

  Client& joined = client("carol");
  ASSERT_EQ(joined.register_account("Carol", "carol@example.com"), 1);
  // The new account takes over the ghost's id, which is why the transfers already addressed to it
  // need no change.
  EXPECT_EQ(joined.id(), carol.id);
  std::vector<surface::vorn::PeerTransaction> waiting;
  ASSERT_EQ(vorn_peer_transactions(joined.state(), waiting), 1);
  ASSERT_EQ(waiting.size(), 1u);
  // Joining turns the stored upload into an ordinary offer, visible before the first poll.
  EXPECT_EQ(waiting[0].status, Status::waiting_accept);
  ASSERT_EQ(vorn_accept_transaction(joined.state(), id), 1);
  ASSERT_TRUE(joined.poll_until([&] { return status_for(&joined, id) == Status::finished; }, {ann}));
  EXPECT_EQ(read_file(joined.downloads() / "gift.txt"), "for carol");
  ASSERT_TRUE(settle([&] { return ann->last_peer(id)->status == Status::finished; }));
  // The referral shows the join.
  ASSERT_TRUE(settle([&] {
    // Works on a copy of the accounts heard, the last being the newest. Both lists are tested for
    // being empty before an element is read.
    auto accounts = ann->heard().accounts;
    return !accounts.empty() && !accounts.back().referral_actions.referrals.empty() &&
           accounts.back().referral_actions.referrals[0].has_logged_in;
  }));
}

// Two limits act differently: the size limit stops the transfer with payment_required, while the
// ghost's download limit lets the upload go through and is only noted in status_info.
TEST_F(TransferFlow, accountLimitsMarkTheTransferWithTheirCode) {
  write_file(source.path / "big.bin", pattern(5000));
  // 4096 is below the file's 5000 bytes. The send still answers an id, since the refusal is
  // recorded on the transfer.
  ASSERT_EQ(vorn::testing::set_transfer_limit(ann->state(), ann->id(), 4096), 1);
  uint32_t limited = send({"big.bin"});
  ASSERT_NE(limited, 0u);
  surface::vorn::PeerTransaction record;
  ASSERT_EQ(vorn_peer_transaction_by_id(ann->state(), limited, record), 1);
  EXPECT_EQ(record.status, Status::payment_required);
  EXPECT_EQ(record.status_info, vorn::status::transfer_size_limited);
  // Lifting the limit keeps it from stopping the ghost's transfer, which sends the same file.
  ASSERT_EQ(vorn::testing::set_transfer_limit(ann->state(), ann->id(), std::nullopt), 1);

  ASSERT_EQ(vorn::testing::set_ghost_download_limit(ann->state(), ann->id(), 1000), 1);
  uint32_t ghost = vorn_send_files(ann->state(), std::string("+44 20 7946 0000"),
                                   {(source.path / "big.bin").string()}, "");
  ASSERT_NE(ghost, 0u);
  ASSERT_TRUE(settle(
      [&] { return ann->last_peer(ghost) && ann->last_peer(ghost)->status == Status::ghost_uploaded; }));
  EXPECT_EQ(ann->last_peer(ghost)->status_info, vorn::status::ghost_download_limited);
}

TEST_F(TransferFlow, sendToOwnDeviceReachesOnlyThatDeviceAndCountsAgainstTheQuota) {
  Client& laptop = client("ann-laptop");
  Client& phone = client("ann-phone");
  ASSERT_EQ(laptop.login("ann@example.com"), 1);
  ASSERT_EQ(phone.login("ann@example.com"), 1);
  std::vector<pelorin::kestrums::meta::Device> devices;
  ASSERT_EQ(vorn_devices(ann->state(), devices), 1);
  // Ann's first device, the laptop and the phone.
  ASSERT_EQ(devices.size(), 3u);
  std::string const laptop_id = vorn_self_device_id(laptop.state());
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [&](auto const& d) {
    return pelorin::kestrums::meta::device_id_text(d) == laptop_id;
  }));

  write_file(source.path / "self.txt", "to myself");
  ASSERT_EQ(vorn::testing::set_send_to_self_quota(ann->state(), ann->id(), 1), 1);
  uint32_t id =
      vorn_send_files(ann->state(), ann->id(), {(source.path / "self.txt").string()}, "", laptop_id);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(
      laptop.poll_until([&] { return status_for(&laptop, id) == Status::waiting_accept; }, {ann, &phone}));
  // The phone knows of the transfer but sees it as meant for another device, so it is refused as
  // not permitted rather than not found.
  EXPECT_EQ(status_for(&phone, id), Status::on_other_device);
  EXPECT_EQ(vorn_accept_transaction(phone.state(), id), vorn::status::not_permitted);
  ASSERT_EQ(vorn_accept_transaction(laptop.state(), id), 1);
  ASSERT_TRUE(laptop.poll_until([&] { return status_for(ann, id) == Status::finished; }, {ann}));
  EXPECT_EQ(read_file(laptop.downloads() / "self.txt"), "to myself");
  EXPECT_FALSE(fs::exists(phone.downloads() / "self.txt"));

  uint32_t over =
      vorn_send_files(ann->state(), ann->id(), {(source.path / "self.txt").string()}, "", laptop_id);
  // The first send used the quota of 1. The second is still recorded, but marked as needing
  // payment.
  ASSERT_NE(over, 0u);
  EXPECT_EQ(status_for(ann, over), Status::payment_required);
  ann->poll();
  ASSERT_TRUE(ann->last_peer(over));
  EXPECT_EQ(ann->last_peer(over)->status_info, vorn::status::send_to_self_limited);
  // The refused send is not counted, so the usage stays at the one that went through.
  EXPECT_EQ(ann->heard().accounts.back().send_to_self_usage.usage, 1u);
}

// A transfer above the copy-ahead size of its sending state (a small one here), sent by Ann from a
// device of its own: it is copied into the service only once Bob accepts it.
class RelayedTransfer : public TransferFlow {
 protected:
  static constexpr std::size_t size = 40960;

  // The file must exist before the send, and the sending state's pace is set as it starts, before
  // any poll could copy the file in one go.
  void SetUp() override {
    TransferFlow::SetUp();
    write_file(source.path / "late.bin", pattern(size));
    sender = start_sender();
    id = vorn_send_files(sender, bob->id(), {(source.path / "late.bin").string()}, "");
    ASSERT_NE(id, 0u);
    vorn::testing::set_transfer_pace(bob->state(), 4096, 1);
  }

  // The state is freed before the base class clears up, as its folder lies under the test's root.
  // A test that freed it already sets the pointer to null.
  void TearDown() override {
    if (sender != nullptr) vorn_free(sender);
    TransferFlow::TearDown();
  }

  // Ann's sending device; a later state of it (the same persistent folder) takes its work over.
  vorn_State* start_sender() {
    // The last argument, one byte below the file's size, puts this transfer just above the limit
    // for copying ahead.
    vorn_State* state = vorn_new(true, "", (root() / "sending-device").string(), "", true, size - 1);
    EXPECT_EQ(vorn_login(state, "ann@example.com", "secret-pass", {}, {}, {}, {}, {}), 1);
    vorn::testing::set_transfer_pace(state, 4096, 1);
    return state;
  }

  // The counterpart of status_for for the bare sending state, with the same -1 for a record that
  // cannot be read.
  int32_t sender_status() {
    surface::vorn::PeerTransaction record;
    return vorn_peer_transaction_by_id(sender, id, record) == 1 ? record.status : -1;
  }

  // What each side saw in one round of polls (Bob, then the sender).
  struct Seen {
    int32_t bob_status, sender_status;
    float bob_progress, sender_progress;
  };
  // Bob goes first, so he can take only what earlier rounds copied. At the end of a round the
  // sender is therefore a step ahead of him, which the tests below rely on.
  Seen round() {
    bob->poll();
    vorn_poll(sender);
    return {status_for(bob, id), sender_status(), vorn_transaction_progress(bob->state(), id),
            vorn_transaction_progress(sender, id)};
  }

  vorn_State* sender = nullptr;
  uint32_t id = 0;
};

TEST_F(RelayedTransfer, isNotCopiedBeforeItIsAccepted) {
  for (int i = 0; i < 5; ++i) vorn_poll(sender);
  // A transfer copied ahead would show cloud_buffered here; this one waits for the recipient with
  // nothing uploaded.
  EXPECT_EQ(sender_status(), Status::waiting_accept);
  EXPECT_FLOAT_EQ(vorn_transaction_progress(sender, id), 0.0f);
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "service" / "blobs"), fs::directory_iterator()), 0);
}

// Bob takes the data as the sender copies it (his download folder and the service on one file
// system: by a link once the file is whole; otherwise copied as it comes).
class RelayedTransferTaken : public RelayedTransfer, public ::testing::WithParamInterface<bool> {};

TEST_P(RelayedTransferTaken, showsTransferringWithTheCopysProgressOnBothSides) {
  vorn::testing::set_link_delivery(bob->state(), GetParam());
  bob->poll();
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  std::vector<Seen> seen;
  // Bounded well above the ten or so rounds needed, so a transfer that gets stuck fails the check
  // below instead of looping on.
  for (int i = 0; i < 200 && status_for(bob, id) != Status::finished; ++i) seen.push_back(round());
  ASSERT_EQ(status_for(bob, id), Status::finished);
  EXPECT_EQ(read_file(bob->downloads() / "late.bin"), pattern(size));

  // 40 KiB at 4 KiB a poll: most rounds are halfway, and then both sides say so.
  int halfway = 0, waiting = 0, halfway_elsewise = 0;
  for (Seen const& at : seen) {
    waiting += at.bob_status == Status::waiting_data || at.sender_status == Status::waiting_data;
    if (at.bob_progress > 0.0f && at.bob_progress < 1.0f) {
      // Strictly greater, because the sender has polled after Bob in the same round.
      bool const shown = at.bob_status == Status::transferring && at.sender_status == Status::transferring &&
                         at.sender_progress > at.bob_progress;
      (shown ? halfway : halfway_elsewise) += 1;
    }
  }
  // Both sides are polled in every round, so neither may report that it is waiting for the other.
  EXPECT_EQ(waiting, 0);
  // Ten steps leave about nine rounds in between; asking for five allows for some that fall
  // together at the start or the end.
  EXPECT_GE(halfway, 5);
  EXPECT_EQ(halfway_elsewise, 0);
  auto rises = [&](auto field) {
    // Compares neighbours by the field passed in. Equal values are allowed, so the progress may
    // stand still but not go back.
    return std::is_sorted(seen.begin(), seen.end(),
                          [&](Seen const& a, Seen const& b) { return a.*field < b.*field; });
  };
  EXPECT_TRUE(rises(&Seen::bob_progress));
  EXPECT_TRUE(rises(&Seen::sender_progress));
}

INSTANTIATE_TEST_SUITE_P(Delivery, RelayedTransferTaken, ::testing::Values(true, false),
                         [](auto const& info) { return info.param ? "byLink" : "copiedAsItComes"; });

// Freeing the sending state in mid-copy stands for a device that goes away, and a new state on the
// same folder for its return.
TEST_F(RelayedTransfer, waitsForDataWhileTheSendingStateIsAwayAndGoesOnWhenItIsBack) {
  bob->poll();
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  for (int i = 0; i < 3; ++i) round();
  ASSERT_EQ(status_for(bob, id), Status::transferring);
  float const before = vorn_transaction_progress(bob->state(), id);
  EXPECT_GT(before, 0.0f);

  vorn_free(sender);
  sender = nullptr;
  // One poll without the sender: Bob still fetches the piece copied at the end of the last round,
  // then finds nothing more.
  bob->poll();
  EXPECT_EQ(status_for(bob, id), Status::waiting_data);
  float const waiting = vorn_transaction_progress(bob->state(), id);
  EXPECT_GT(waiting, before);  // the sender's last step
  bob->poll(3);
  EXPECT_EQ(status_for(bob, id), Status::waiting_data);
  // With no sender there is no new data, so the progress must stay where that last piece left it.
  EXPECT_FLOAT_EQ(vorn_transaction_progress(bob->state(), id), waiting);

  // The same folder makes this the same device, so it takes over the unfinished copy instead of
  // leaving it to a state that is gone.
  sender = start_sender();
  for (int i = 0; i < 3; ++i) round();
  EXPECT_EQ(status_for(bob, id), Status::transferring);
  EXPECT_EQ(sender_status(), Status::transferring);
  for (int i = 0; i < 200 && status_for(bob, id) != Status::finished; ++i) round();
  EXPECT_EQ(status_for(bob, id), Status::finished);
  // The whole content is compared, as a wrong offset at the takeover would leave a gap or a
  // repeated piece.
  EXPECT_EQ(read_file(bob->downloads() / "late.bin"), pattern(size));
}

TEST_F(RelayedTransfer, waitsForTheRecipientWhenTheCopyEndsWhileItIsAway) {
  // Bob accepts on a device of his that then goes away.
  fs::path const device = root() / "bobs-other-device";
  fs::create_directories(device / "downloads");
  // Called twice with the same folder, so the second state is the device that accepted and may go
  // on with the transfer.
  auto bob_device = [&] {
    vorn_State* state = vorn_new(true, (device / "downloads").string(), device.string(), "", true, 0);
    EXPECT_EQ(vorn_login(state, "bob@example.com", "secret-pass", {}, {}, {}, {}, {}), 1);
    return state;
  };
  vorn_State* receiver = bob_device();
  vorn_poll(receiver);
  ASSERT_EQ(vorn_accept_transaction(receiver, id), 1);
  // The device goes away right after accepting, before it has fetched anything.
  vorn_free(receiver);
  // The data moves all the same: into the service.
  for (int i = 0; i < 3; ++i) vorn_poll(sender);
  EXPECT_EQ(sender_status(), Status::transferring);
  EXPECT_GT(vorn_transaction_progress(sender, id), 0.0f);
  EXPECT_LT(vorn_transaction_progress(sender, id), 1.0f);
  // Thirty polls are far more than the copy needs, so the status below is one the transfer rests
  // in, not one it passes through.
  for (int i = 0; i < 30; ++i) vorn_poll(sender);
  EXPECT_FLOAT_EQ(vorn_transaction_progress(sender, id), 1.0f);
  // Full progress on the sender's side does not mean finished: the data is complete in the
  // service, but the recipient has yet to fetch it.
  EXPECT_EQ(sender_status(), Status::waiting_data);

  receiver = bob_device();
  for (int i = 0; i < 5; ++i) vorn_poll(receiver);
  // The sender learns that the recipient is done only by polling once more.
  vorn_poll(sender);
  EXPECT_EQ(sender_status(), Status::finished);
  EXPECT_EQ(read_file(device / "downloads" / "late.bin"), pattern(size));
  vorn_free(receiver);
}

}  // namespace
