/*
 * Drives link uploads through the vorn_ calls and checks what a client hears about them. The
 * fixture signs Ann up and clears her events; each test then creates a link, polls her state to
 * move the upload on, and compares the reported records with the progress, the usage and the files
 * on disk. The pace set before a create and the number of polls decide how far an upload has got,
 * so both matter where a test stops midway. Ids returned by the create call tie the later calls
 * and the heard records together.
 */
#include "Fixture.h"

#include <traxa/Transaction.h>

using namespace vorn_test;
using Status = pelorin::kestrums::Transaction::Status;

namespace {

class Links : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ann = &client("ann");
    ASSERT_EQ(ann->register_account("Ann", "ann@example.com"), 1);
    // The events of the sign-up are drained and dropped here, so a test that walks all the links
    // heard sees its own only.
    ann->poll();
    ann->forget();
  }

  // Turns a file URL back into a path by skipping the seven characters of the scheme and decoding
  // each percent escape: "shot%20one.png" gives "shot one.png". A '%' without two characters after
  // it is kept as it stands.
  fs::path path_of(std::string const& url) {
    EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
    std::string path;
    for (std::size_t i = 7; i < url.size(); ++i) {
      if (url[i] == '%' && i + 2 < url.size()) {
        path.push_back(static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16)));
        // Together with the loop's own step this passes the three characters of the escape.
        i += 2;
      } else
        path.push_back(url[i]);
    }
    return path;
  }

  Client* ann = nullptr;
  TempDir source;
};

TEST_F(Links, uploadYieldsAnOpenableLinkOfTheStoredCopy) {
  write_file(source.path / "shot one.png", pattern(30000));
  // At 8192 bytes a poll the 30000 bytes need four steps, which leaves polls in which the
  // transferring state can be heard.
  vorn::testing::set_transfer_pace(ann->state(), 8192, 1);
  uint32_t id =
      vorn_create_link_transaction(ann->state(), {(source.path / "shot one.png").string()}, "", true);
  ASSERT_NE(id, 0u);
  surface::vorn::LinkTransaction record;
  ASSERT_EQ(vorn_link_transaction_by_id(ann->state(), id, record), 1);
  EXPECT_EQ(record.name, "shot one.png");
  EXPECT_EQ(record.size, 30000u);
  EXPECT_TRUE(record.screenshot);
  // The address is known from the start: the program copies it as the upload starts.
  ASSERT_TRUE(record.link && record.hash);
  EXPECT_EQ(record.sender_device_id, vorn_self_device_id(ann->state()));

  ASSERT_TRUE(
      ann->poll_until([&] { return ann->last_link(id) && ann->last_link(id)->status == Status::finished; }));
  std::vector<int32_t> statuses;
  // Several polls report the same status, so only the changes are kept before the order is
  // compared.
  for (auto const& link : ann->heard().links)
    if (statuses.empty() || statuses.back() != link.status) statuses.push_back(link.status);
  EXPECT_EQ(statuses, (std::vector<int32_t>{Status::new_, Status::transferring, Status::finished}));
  auto const done = *ann->last_link(id);
  ASSERT_TRUE(done.link && done.hash);
  EXPECT_FALSE(done.hash->empty());
  EXPECT_EQ(done.link, record.link);
  EXPECT_EQ(done.hash, record.hash);
  EXPECT_EQ(read_file(path_of(*done.link)), pattern(30000));
  // Changing the original later does not change what the link shows.
  write_file(source.path / "shot one.png", "changed");
  EXPECT_EQ(read_file(path_of(*done.link)), pattern(30000));
  EXPECT_EQ(ann->heard().accounts.back().link_usage.usage, 30000u);

  std::vector<surface::vorn::LinkTransaction> all;
  ASSERT_EQ(vorn_link_transactions(ann->state(), all), 1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], done);
}

TEST_F(Links, clicksAreCountedAndDeletionRemovesTheCopy) {
  write_file(source.path / "a.txt", "a");
  write_file(source.path / "b.txt", "b");
  uint32_t id = vorn_create_link_transaction(
      ann->state(), {(source.path / "a.txt").string(), (source.path / "b.txt").string()}, "two files", false);
  ASSERT_TRUE(
      ann->poll_until([&] { return ann->last_link(id) && ann->last_link(id)->status == Status::finished; }));
  // With two files the link leads to a folder that holds both, not to a file.
  auto const folder = path_of(*ann->last_link(id)->link);
  EXPECT_EQ(read_file(folder / "b.txt"), "b");
  ASSERT_EQ(vorn::testing::click_link(ann->state(), id), 1);
  ASSERT_EQ(vorn::testing::click_link(ann->state(), id), 1);
  ann->poll();
  EXPECT_EQ(ann->last_link(id)->click_count, 2u);

  Client& bob = client("bob");
  ASSERT_EQ(bob.register_account("Bob", "bob@example.com"), 1);
  // Bob is no party to the link and is told it does not exist; Ann's own delete succeeding next
  // shows that his call changed nothing.
  EXPECT_EQ(vorn_delete_transaction(bob.state(), id), vorn::status::not_found);
  ASSERT_EQ(vorn_delete_transaction(ann->state(), id), 1);
  ann->poll();
  EXPECT_EQ(ann->last_link(id)->status, Status::deleted);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(vorn::testing::click_link(ann->state(), id), vorn::status::not_found);
  EXPECT_EQ(ann->heard().accounts.back().link_usage.usage, 0u);
}

TEST_F(Links, linkOverTheQuotaIsMarkedAndNeverUploaded) {
  write_file(source.path / "big.bin", pattern(5000));
  // The quota lies 1000 bytes under the file's size. Creation still answers an id, and the refusal
  // arrives as the record's status.
  ASSERT_EQ(vorn::testing::set_link_quota(ann->state(), ann->id(), 4000), 1);
  uint32_t id = vorn_create_link_transaction(ann->state(), {(source.path / "big.bin").string()}, "", false);
  ASSERT_NE(id, 0u);
  ann->poll(3);
  auto const heard = ann->last_link(id);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->status, Status::payment_required);
  EXPECT_EQ(heard->status_info, vorn::status::link_quota_exceeded);
  EXPECT_EQ(ann->heard().accounts.back().link_usage.quota, 4000u);
}

TEST_F(Links, pauseResumeAndCancelWorkOnLinks) {
  write_file(source.path / "big.bin", pattern(40000));
  vorn::testing::set_transfer_pace(ann->state(), 4096, 1);
  uint32_t id = vorn_create_link_transaction(ann->state(), {(source.path / "big.bin").string()}, "", false);
  // The 40000 bytes need ten steps of 4096, so three polls leave the upload partway, where a pause
  // can be told from an end.
  ann->poll(3);
  ASSERT_EQ(vorn_pause_transaction(ann->state(), id), 1);
  float const at = vorn_transaction_progress(ann->state(), id);
  EXPECT_GT(at, 0.0f);
  ann->poll(3);
  EXPECT_FLOAT_EQ(vorn_transaction_progress(ann->state(), id), at);
  EXPECT_EQ(ann->last_link(id)->status, Status::paused);
  ASSERT_EQ(vorn_resume_transaction(ann->state(), id), 1);
  ann->poll(2);
  EXPECT_GT(vorn_transaction_progress(ann->state(), id), at);
  ASSERT_EQ(vorn_cancel_transaction(ann->state(), id), 1);
  ann->poll();
  EXPECT_EQ(ann->last_link(id)->status, Status::canceled);
  // An empty list and a path that does not exist both answer 0, the id that stands for no
  // transaction.
  EXPECT_EQ(vorn_create_link_transaction(ann->state(), {}, "", false), 0u);
  EXPECT_EQ(vorn_create_link_transaction(ann->state(), {(source.path / "nothing").string()}, "", false), 0u);
}

}  // namespace
