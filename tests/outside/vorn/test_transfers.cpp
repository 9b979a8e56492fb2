/*
 * Sends a folder and a single file from one user to another and follows the transfer to its end on
 * both sides. The sender's record is checked first, then the receiver accepts, both sides reach
 * finished, and the downloaded tree is compared with the source. The same transaction id is used
 * on both sides throughout.
 */
#include "Fixture.h"

#include <traxa/Transaction.h>

using namespace vorn_test;
using Status = pelorin::kestrums::Transaction::Status;

namespace {

class Transfers : public ServiceTest
{
};

TEST_F(Transfers, folderAndFileArriveByteIdentical)
{
  auto [ann, bob] = two_users();
  TempDir source;
  write_file(source.path / "album" / "one.bin", pattern(70000, 1));
  write_file(source.path / "album" / "nested" / "two.bin", pattern(1234, 2));
  write_file(source.path / "album" / "empty.txt", "");
  // A folder with nothing in it has no file to bring it along, so it must be carried as an entry
  // of its own.
  fs::create_directories(source.path / "album" / "hollow");
  write_file(source.path / "note.txt", "hello bob");

  uint32_t id = vorn_send_files(ann->state(), bob->id(),
                                {(source.path / "album").string(), (source.path / "note.txt").string()}, "for you");
  ASSERT_NE(id, 0u);
  surface::vorn::PeerTransaction record;
  ASSERT_EQ(vorn_peer_transaction_by_id(ann->state(), id, record), 1);
  EXPECT_EQ(record.files, (std::vector<std::string>{"album", "note.txt"}));
  // The sizes of one.bin, two.bin and the 9 bytes of "hello bob" make 71243; empty.txt adds
  // nothing.
  EXPECT_EQ(record.total_size, 70000 + 1234 + 9);
  EXPECT_TRUE(record.is_directory);
  EXPECT_EQ(record.message, "for you");

  // The record is tested before its status is read, since bob may not have heard of the transfer
  // yet.
  ASSERT_TRUE(bob->poll_until([&] { return bob->last_peer(id) && bob->last_peer(id)->status == Status::waiting_accept; },
                              {ann}));
  ASSERT_EQ(vorn_accept_transaction(bob->state(), id), 1);
  ASSERT_TRUE(bob->poll_until([&] { return bob->last_peer(id)->status == Status::finished; }, {ann}));
  ASSERT_TRUE(ann->poll_until([&] { return ann->last_peer(id) && ann->last_peer(id)->status == Status::finished; },
                              {bob}));

  EXPECT_EQ(read_file(bob->downloads() / "album" / "one.bin"), pattern(70000, 1));
  EXPECT_EQ(read_file(bob->downloads() / "album" / "nested" / "two.bin"), pattern(1234, 2));
  EXPECT_TRUE(fs::exists(bob->downloads() / "album" / "empty.txt"));
  EXPECT_TRUE(fs::is_directory(bob->downloads() / "album" / "hollow"));
  EXPECT_EQ(read_file(bob->downloads() / "note.txt"), "hello bob");
  // Nothing else is left in the download folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(bob->downloads()), fs::directory_iterator()), 2);
}

} // namespace
