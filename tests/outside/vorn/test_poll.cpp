#include "Fixture.h"

#include <algorithm>
#include <functional>
#include <ostream>

using namespace vorn_test;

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

}  // namespace
