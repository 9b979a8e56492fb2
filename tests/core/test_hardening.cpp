// What a hostile local user, a stranger who knows an address, and an ended
// session must not get from the service.

#include "Fixture.h"

#include "Crypto.h"

#include <traxa/Transaction.h>

#include <sys/stat.h>

#include <algorithm>

using namespace vorn_test;
using Status = pelorin::kestrums::Transaction::Status;

namespace {

class Hardening : public ServiceTest {
 protected:
  std::vector<uint32_t> transfer_ids(Client& who) {
    std::vector<surface::vorn::PeerTransaction> all;
    EXPECT_EQ(vorn_peer_transactions(who.state(), all), 1);
    std::vector<uint32_t> ids;
    for (auto const& record : all) ids.push_back(record.id);
    return ids;
  }
  TempDir source;
};

mode_t mode_of(fs::path const& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A stranger who invites the same address gets a code of its own, which unlocks
// nothing the first sender sent; the invitee still gets everything.
TEST_F(Hardening, aGhostCodeUnlocksOnlyWhatItsInviterSent) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  Client& eve = client("eve");
  ASSERT_EQ(eve.register_account("Eve Stranger", "eve@example.com"), 1);
  write_file(source.path / "for-dan.txt", "private to dan");
  uint32_t sent = vorn_send_files(ann->state(), std::string("dan@example.com"),
                                  {(source.path / "for-dan.txt").string()}, "hello dan");
  ASSERT_NE(sent, 0u);
  surface::vorn::PlainInvitation from_ann, from_eve, from_bob;
  ASSERT_EQ(vorn_plain_invite_contact(ann->state(), "dan@example.com", from_ann), 1);
  ASSERT_EQ(vorn_plain_invite_contact(eve.state(), "DAN@example.com", from_eve), 1);
  ASSERT_EQ(vorn_plain_invite_contact(bob->state(), "dan@example.com", from_bob), 1);
  EXPECT_EQ(from_ann.identifier, from_eve.identifier);  // one ghost ...
  EXPECT_NE(from_ann.ghost_code, from_eve.ghost_code);  // ... a code per inviter
  EXPECT_NE(from_bob.ghost_code, from_eve.ghost_code);
  // The ghost's record shows each viewer only its own code.
  surface::vorn::User seen;
  ASSERT_EQ(vorn_user_by_meta_id(eve.state(), from_ann.identifier, seen), 1);
  EXPECT_EQ(seen.ghost_code, from_eve.ghost_code);
  // An invitation goes out only with the inviter's own code.
  EXPECT_EQ(vorn_send_invite(eve.state(), "dan@example.com", "join", from_ann.ghost_code, "email", false),
            vorn::status::not_found);

  // Eve's code, used by herself or by a second account of hers, unlocks only
  // what Eve sent: nothing.
  EXPECT_EQ(vorn_use_ghost_code(eve.state(), from_eve.ghost_code, true), vorn::status::not_permitted);
  Client& mallory = client("mallory");
  ASSERT_EQ(mallory.register_account("Mallory", "mallory@example.com"), 1);
  ASSERT_EQ(vorn_use_ghost_code(mallory.state(), from_eve.ghost_code, true), 1);
  EXPECT_TRUE(transfer_ids(mallory).empty());
  surface::vorn::PeerTransaction record;
  EXPECT_EQ(vorn_peer_transaction_by_id(mallory.state(), sent, record), vorn::status::not_found);
  std::vector<surface::vorn::User> contacts;
  ASSERT_EQ(vorn_swaggers(mallory.state(), contacts), 1);
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].id, eve.id());
  // Ann's code still works, and the transfer still waits for the ghost.
  bool exists = false;
  ASSERT_EQ(vorn_check_ghost_code(ann->state(), from_ann.ghost_code, exists), 1);
  EXPECT_TRUE(exists);
  ASSERT_EQ(vorn_peer_transaction_by_id(ann->state(), sent, record), 1);
  EXPECT_EQ(record.recipient_id, seen.id);

  // The real Dan signs up with the address and gets Ann's transfer.
  Client& dan = client("dan");
  ASSERT_EQ(dan.register_account("Dan", "dan@example.com"), 1);
  EXPECT_EQ(dan.id(), seen.id);
  EXPECT_EQ(transfer_ids(dan), (std::vector<uint32_t>{sent}));
  ASSERT_EQ(vorn_check_ghost_code(ann->state(), from_ann.ghost_code, exists), 1);
  EXPECT_FALSE(exists);
}

TEST_F(Hardening, theInviterCodeHandsOverItsTransfersToAnInviteeWithAnotherAddress) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  write_file(source.path / "a.txt", "from ann");
  write_file(source.path / "b.txt", "from bob");
  uint32_t from_ann =
      vorn_send_files(ann->state(), std::string("dan@example.com"), {(source.path / "a.txt").string()}, "");
  uint32_t from_bob =
      vorn_send_files(bob->state(), std::string("dan@example.com"), {(source.path / "b.txt").string()}, "");
  ASSERT_NE(from_ann, 0u);
  ASSERT_NE(from_bob, 0u);
  surface::vorn::User ghost;
  ASSERT_EQ(vorn_user_by_email(ann->state(), "dan@example.com", ghost),
            vorn::status::not_found);  // ghosts stay hidden
  surface::vorn::PlainInvitation invitation;
  ASSERT_EQ(vorn_plain_invite_contact(ann->state(), "dan@example.com", invitation), 1);

  Client& dan = client("dan");
  ASSERT_EQ(dan.register_account("Dan", "daniel@example.com"), 1);
  ASSERT_EQ(vorn_use_ghost_code(dan.state(), invitation.ghost_code, true), 1);
  EXPECT_EQ(transfer_ids(dan), (std::vector<uint32_t>{from_ann}));
  std::vector<surface::vorn::User> contacts;
  ASSERT_EQ(vorn_swaggers(dan.state(), contacts), 1);
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].id, ann->id());
  // Used once.
  EXPECT_EQ(vorn_use_ghost_code(dan.state(), invitation.ghost_code, true), vorn::status::not_found);
  // Bob's transfer still waits for the ghost, whose own code Bob still has.
  surface::vorn::PeerTransaction record;
  ASSERT_EQ(vorn_peer_transaction_by_id(bob->state(), from_bob, record), 1);
  EXPECT_NE(record.recipient_id, dan.id());
  ASSERT_EQ(vorn_user_by_id(bob->state(), record.recipient_id, ghost), 1);
  EXPECT_TRUE(ghost.ghost);
  EXPECT_FALSE(ghost.ghost_code.empty());
}

TEST_F(Hardening, callsOnASessionTheServiceEndedAreRefused) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  write_file(source.path / "f.txt", "data");
  uint32_t incoming = vorn_send_files(bob->state(), ann->id(), {(source.path / "f.txt").string()}, "");
  ASSERT_NE(incoming, 0u);
  ASSERT_TRUE(ann->poll_until([&] { return ann->last_peer(incoming).has_value(); }, {bob}));
  ASSERT_EQ(vorn::testing::end_sessions(bob->state(), ann->id()), 1);

  EXPECT_EQ(vorn_send_files(ann->state(), bob->id(), {(source.path / "f.txt").string()}, ""), 0u);
  std::vector<surface::vorn::PeerTransaction> transfers;
  EXPECT_EQ(vorn_peer_transactions(ann->state(), transfers), vorn::status::session_ended);
  EXPECT_EQ(vorn_accept_transaction(ann->state(), incoming), vorn::status::session_ended);
  EXPECT_EQ(vorn_set_self_fullname(ann->state(), "Mallory"), vorn::status::session_ended);
  std::vector<surface::vorn::User> users;
  EXPECT_EQ(vorn_users_search(ann->state(), "bob", users), vorn::status::session_ended);
  EXPECT_EQ(vorn_create_link_transaction(ann->state(), {(source.path / "f.txt").string()}, "", false), 0u);
  surface::vorn::User self;
  ASSERT_EQ(vorn_user_by_id(bob->state(), ann->id(), self), 1);
  EXPECT_EQ(self.fullname, "Ann Archer");
  ASSERT_EQ(vorn_peer_transactions(bob->state(), transfers), 1);
  EXPECT_EQ(transfers.size(), 1u);
  ASSERT_EQ(vorn_peer_transaction_by_id(bob->state(), incoming, transfers[0]), 1);
  EXPECT_NE(transfers[0].status, Status::connecting);  // not accepted

  ann->poll();
  auto events = ann->heard().events;
  EXPECT_NE(std::find(events.begin(), events.end(), "connection 0 0 signed out by the service"),
            events.end());
  EXPECT_EQ(ann->id(), 0u);
}

TEST_F(Hardening, theServiceFolderIsPrivateWhateverTheUmask) {
  mode_t const before = ::umask(022);
  {
    Client *ann, *bob;
    std::tie(ann, bob) = two_users();
    write_file(source.path / "f.txt", "data");
    uint32_t id = vorn_send_files(ann->state(), bob->id(), {(source.path / "f.txt").string()}, "");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(ann->poll_until(
        [&] { return ann->last_peer(id) && ann->last_peer(id)->status == Status::cloud_buffered; }, {bob}));
    EXPECT_EQ(mode_of(service()), 0700u);
    if (!test_postgres::testing_postgresql()) {
      for (char const* name : {"service.db", "service.db-wal", "service.db-shm"})
        EXPECT_EQ(mode_of(service() / name), 0600u) << name;
    }
    EXPECT_EQ(mode_of(service() / "blobs"), 0700u);
    EXPECT_EQ(mode_of(service() / "owners"), 0700u);
    for (auto const& entry : fs::recursive_directory_iterator(service() / "blobs"))
      EXPECT_EQ(mode_of(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();

    // Session ids are kept only as digests.
    std::string session_id;
    ASSERT_EQ(vorn_session_id(ann->state(), session_id), 1);
    auto connection = store();
    vorn::detail::Statement sessions(*connection, "SELECT id FROM sessions");
    std::vector<std::string> stored;
    while (sessions.step()) stored.push_back(sessions.text(0));
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), session_id), 0);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), vorn::detail::sha256_hex(session_id)), 1);
  }
  _clients.clear();
  // A folder left open by an older version is closed at start.
  fs::permissions(service(), fs::perms(0755));
  bool const sqlite = !test_postgres::testing_postgresql();
  if (sqlite) fs::permissions(service() / "service.db", fs::perms(0644));
  fs::permissions(service() / "blobs", fs::perms(0755));
  Client& again = client("again");
  ASSERT_EQ(again.login("ann@example.com"), 1);
  EXPECT_EQ(mode_of(service()), 0700u);
  if (sqlite) {
    EXPECT_EQ(mode_of(service() / "service.db"), 0600u);
  }
  EXPECT_EQ(mode_of(service() / "blobs"), 0700u);
  ::umask(before);
}

TEST_F(Hardening, aLongSearchTextFindsNothingWithoutAnError) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  std::vector<surface::vorn::User> found;
  for (std::size_t size : {std::size_t{50001}, std::size_t{200000}}) {
    found.push_back({});
    ASSERT_EQ(vorn_users_search(ann->state(), std::string(size, 'b'), found), 1) << size;
    EXPECT_TRUE(found.empty());
  }
  // Patterns of the search are plain text, also at length.
  ASSERT_EQ(vorn_users_search(ann->state(), "b%" + std::string(60000, '_'), found), 1);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(vorn_users_search(ann->state(), "ob bak", found), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, bob->id());
}

// Password records are standard scrypt and digests standard SHA-256: records and session digests
// stored by earlier builds of the service still check.
TEST(Crypto, passwordRecordsAndDigestsFollowTheStandards) {
  using namespace vorn::detail;
  // scrypt("password", "NaCl", N = 1024, r = 8, p = 16), the standard's second test vector.
  std::string const standard =
      "scrypt$1024$8$16$4e61436c$"
      "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727af"
      "b"
      "94a83ee6d8360cbdfa2cc0640";
  EXPECT_TRUE(verify_password("password", standard));
  EXPECT_FALSE(verify_password("Password", standard));
  std::string const record = hash_password("secret-pass");
  EXPECT_EQ(record.rfind("scrypt$16384$8$1$", 0), 0u) << record;
  EXPECT_TRUE(verify_password("secret-pass", record));
  EXPECT_FALSE(verify_password("secret-pas", record));
  EXPECT_NE(hash_password("secret-pass"), record);  // a salt of its own
  // Records the service cannot check safely are refused, not checked.
  for (char const* bad :
       {"scrypt$1000$8$1$4e61436c$00", "scrypt$1073741824$8$1$4e61436c$00", "scrypt$1024$4$1$4e61436c$00",
        "scrypt$1024$8$0$4e61436c$00", "scrypt$1024$8$1$$00"})
    EXPECT_FALSE(verify_password("password", bad)) << bad;
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(random_hex(16).size(), 32u);
  EXPECT_NE(random_hex(16), random_hex(16));
}

}  // namespace
