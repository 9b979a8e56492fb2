#include "Fixture.h"

#include "Service.h"
#include "SqliteStore.h"

#include <sqlite3.h>
#include <traxa/Transaction.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>

using namespace vorn_test;
using namespace std::chrono_literals;

namespace {

class Poll : public ServiceTest {};

bool heardStartingWith(Heard const& heard, std::string const& start) {
  return std::any_of(heard.events.begin(), heard.events.end(),
                     [&](std::string const& event) { return event.rfind(start, 0) == 0; });
}

// A change made after polls that found nothing to do; answers the start of the event it brings.
struct ChangeCase {
  char const* name;
  std::function<std::string(Client& ann, Client& bob, fs::path const& files)> change;
};

void PrintTo(ChangeCase const& c, std::ostream* out) { *out << c.name; }

class ChangeAfterIdlePolls : public ServiceTest, public ::testing::WithParamInterface<ChangeCase> {};

// An idle poll does not read the service again while nothing has changed: whatever changes after
// polls that found nothing to do, from another state, from this state's own calls or from the
// service itself, is heard at the very next poll.
TEST_P(ChangeAfterIdlePolls, isHeardAtTheNextPoll) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  ann->poll(3);
  bob->poll(3);
  ann->forget();
  TempDir files;
  std::string const expected = GetParam().change(*ann, *bob, files.path);
  ann->poll();
  EXPECT_TRUE(heardStartingWith(ann->heard(), expected)) << expected;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeAfterIdlePolls,
    ::testing::Values(ChangeCase{"anotherStatesChange",
                                 [](Client&, Client& bob, fs::path const&) {
                                   EXPECT_EQ(vorn_set_self_fullname(bob.state(), "Bob Brewer"), 1);
                                   return "user " + std::to_string(bob.id());
                                 }},
                      ChangeCase{"aChangeOfThisStatesOwn",
                                 [](Client& ann, Client&, fs::path const&) {
                                   EXPECT_EQ(vorn_set_self_fullname(ann.state(), "Ann Abbot"), 1);
                                   return "user " + std::to_string(ann.id());
                                 }},
                      ChangeCase{"aFavouriteOfThisStatesOwn",
                                 [](Client& ann, Client& bob, fs::path const&) {
                                   EXPECT_EQ(vorn_favorite(ann.state(), bob.id()), 1);
                                   return "user " + std::to_string(bob.id());
                                 }},
                      ChangeCase{"aFileFromAnotherState",
                                 [](Client& ann, Client& bob, fs::path const& files) {
                                   write_file(files / "a.txt", "a");
                                   EXPECT_NE(vorn_send_files(bob.state(), ann.id(),
                                                             {(files / "a.txt").string()}, ""),
                                             0u);
                                   return std::string("peer ");
                                 }},
                      ChangeCase{"theSessionEndedByTheService",
                                 [](Client& ann, Client& bob, fs::path const&) {
                                   EXPECT_EQ(vorn::testing::end_sessions(bob.state(), ann.id()), 1);
                                   return std::string("connection 0 0 signed out by the service");
                                 }}),
    [](auto const& info) { return std::string(info.param.name); });

// A full read of the events takes at most a batch of them: the polls that follow read the rest
// though nothing changed meanwhile.
TEST_F(Poll, eventsBeyondOneReadAreReadByTheNextPolls) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  ann->poll(3);
  ann->forget();
  // Each favourite and unfavourite is an event of its own for the same person, which one read
  // collapses into one report; a rename of ann's own at the end comes after more than one batch.
  for (int i = 0; i < 1100; ++i) {
    ASSERT_EQ(vorn_favorite(ann->state(), bob->id()), 1);
    ASSERT_EQ(vorn_unfavorite(ann->state(), bob->id()), 1);
  }
  ASSERT_EQ(vorn_set_self_fullname(ann->state(), "Ann Abbot"), 1);
  std::string const renamed = "user " + std::to_string(ann->id());
  ann->poll();
  EXPECT_FALSE(heardStartingWith(ann->heard(), renamed));
  ann->poll();
  EXPECT_TRUE(heardStartingWith(ann->heard(), renamed));
}

// The virtual machine's instructions SQLite runs on the connection a state's next poll takes: the
// last one given back to its pool.
class InstructionCount {
 public:
  explicit InstructionCount(vorn_State* state)
      : _db(dynamic_cast<vorn::detail::SqliteConnection&>(*vorn::detail::database(*state)).handle()) {
    sqlite3_progress_handler(_db, 1, &InstructionCount::count, this);
  }
  ~InstructionCount() { sqlite3_progress_handler(_db, 0, nullptr, nullptr); }
  InstructionCount(InstructionCount const&) = delete;
  InstructionCount& operator=(InstructionCount const&) = delete;
  int64_t instructions() const { return _instructions; }

 private:
  static int count(void* self) {
    ++static_cast<InstructionCount*>(self)->_instructions;
    return 0;
  }
  sqlite3* _db;
  int64_t _instructions = 0;
};

// Ended peer transfers from `sender` to `recipient`, named `name` and a number.
struct EndedTransfers {
  uint32_t sender;
  uint32_t recipient;
  int count;
  std::string name;
  pelorin::kestrums::Transaction::Status status;
  int cleaned;                // what of their clean-up is done (blob 1, temporaries 2)
  std::string accept_device;  // where their temporaries lie
  std::string receiver_owner;
};

void addEnded(Client& client, EndedTransfers const& ended) {
  auto connection = vorn::detail::database(*client.state());
  vorn::detail::Statement(
      *connection,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO transfers (meta_id, kind, sender_id, sender_device, sender_owner, recipient_id, files, "
      "total_size, is_directory, message, status, mtime, created, cleaned, accept_device, receiver_owner) "
      "SELECT ?5 || i, 0, ?2, '', '', ?3, '', 1, 0, '', ?4, 0, 0, ?6, ?7, ?8 FROM n")
      .with(ended.count, ended.sender, ended.recipient, static_cast<int>(ended.status), ended.name,
            ended.cleaned, ended.accept_device, ended.receiver_owner)
      .run();
}

// Transfers that ended and were cleaned up long ago, as a long history leaves them.
void addEndedHistory(Client& client, uint32_t sender, uint32_t recipient, int transfers) {
  addEnded(client, {sender, recipient, transfers, "history-",
                    pelorin::kestrums::Transaction::Status::finished, 3, "", ""});
}

// Cancelled downloads whose blobs are gone and whose temporaries lie on `device`, where the state
// `receiver` received them: only a state on that device can finish their clean-up.
void addAwaitingCleanUp(Client& client, uint32_t sender, uint32_t recipient, int transfers,
                        std::string const& name, std::string const& device, std::string const& receiver) {
  addEnded(client, {sender, recipient, transfers, name, pelorin::kestrums::Transaction::Status::canceled, 1,
                    device, receiver});
}

int cleanedOf(Client& client, std::string const& meta_id) {
  auto connection = vorn::detail::database(*client.state());
  vorn::detail::Statement query(*connection, "SELECT cleaned FROM transfers WHERE meta_id = ?");
  return query.with(meta_id).step() ? static_cast<int>(query.i64(0)) : -1;
}

// More ended transfers than one clean-up reads at a time wait for another device: the ones behind
// them that this device can clean are still cleaned, and the polls go quiet again instead of
// reading the same batch at every poll.
TEST_F(Poll, transfersLeftForAnotherDeviceHoldBackNeitherTheCleanUpNorTheQuietPolls) {
  VORN_SQLITE_ONLY();  // counts SQLite's instructions
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  ann->poll(3);
  auto counted_poll = [&] {
    InstructionCount count(ann->state());
    ann->poll();
    return count.instructions();
  };
  int64_t const quiet = counted_poll();
  std::string device;
  {
    std::lock_guard lock(ann->state()->mutex);
    device = ann->state()->device_id;
  }
  addAwaitingCleanUp(*ann, bob->id(), ann->id(), 150, "elsewhere-", "another-device", "another-state");
  addAwaitingCleanUp(*ann, bob->id(), ann->id(), 1, "here-", device, "a-state-gone");
  ann->poll(6);
  EXPECT_EQ(cleanedOf(*ann, "here-1"), 3);
  EXPECT_EQ(cleanedOf(*ann, "elsewhere-150"), 1);
  EXPECT_EQ(counted_poll(), quiet);
}

// Recent events of another user (read by that user's states, cleaned up by every sweep a day later).
void addEvents(Client& client, uint32_t user, int events) {
  auto connection = vorn::detail::database(*client.state());
  vorn::detail::Statement(*connection,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                          "INSERT INTO events (user_id, kind, created) SELECT ?2, 0, ?3 FROM n")
      .with(events, user, vorn::detail::now(*client.state()))
      .run();
}

// What the service holds beyond two fresh accounts when the sweep runs.
struct HistoryCase {
  char const* name;
  std::function<void(Client& ann, Client& bob)> add;
};

void PrintTo(HistoryCase const& c, std::ostream* out) { *out << c.name; }

class SweepWithHistory : public ServiceTest, public ::testing::WithParamInterface<HistoryCase> {};

// The full pass a poll makes every 30 s even when nothing changed (the sweep) reads what is under
// way and what is left to clean up, never the ended history nor the events of others, and nothing
// of the user's when the database is as the last pass left it: with thousands of ended transfers
// on the service, the user's or others', or thousands of others' events, it does no more work than
// with none.
TEST_P(SweepWithHistory, doesNoMoreWorkThanWithout) {
  VORN_SQLITE_ONLY();  // counts SQLite's instructions
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  auto sweep = [&] {
    ann->poll(3);
    vorn::testing::advance_clock(ann->state(), 30s);
    InstructionCount count(ann->state());
    ann->poll();
    return count.instructions();
  };
  int64_t const without = sweep();
  GetParam().add(*ann, *bob);
  int64_t const with = sweep();
  ASSERT_GT(without, 0) << "the poll ran on the counted connection";
  // An index's seek that lands among rows may take an instruction or two more; a read of the
  // history would take thousands.
  EXPECT_LE(with, without + 10) << "without the history " << without;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepWithHistory,
    ::testing::Values(
        HistoryCase{"theUsersOwnEndedTransfers",
                    [](Client& ann, Client& bob) { addEndedHistory(ann, ann.id(), bob.id(), 3000); }},
        HistoryCase{"othersEndedTransfers",
                    [](Client& ann, Client& bob) { addEndedHistory(ann, bob.id(), bob.id(), 3000); }},
        HistoryCase{"othersEvents", [](Client& ann, Client& bob) { addEvents(ann, bob.id(), 3000); }}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
