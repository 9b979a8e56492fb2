/*
 * Checks how events travel from the service to a client's handlers: they wait in a queue and are
 * delivered, in order, by the next poll. Tests raise events with the vorn::testing helpers or
 * cause them through real sends and connection changes, then poll and compare what was recorded.
 * The fixture's client records events as short strings; a test that registers a handler of its own
 * replaces the recorder for that kind of event. Many tests poll and call forget() first, so that
 * events from the registration do not mix with those under test.
 */
#include "Fixture.h"

#include <atomic>
#include <thread>

using namespace vorn_test;

namespace {

class Callbacks : public ServiceTest {};

TEST_F(Callbacks, handlersMayCallBackIntoTheCoreFromInsideTheCallback) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  TempDir source;
  write_file(source.path / "a.txt", "a");
  std::vector<std::string> senders;
  // Runs inside bob's poll, so each call in here enters the core a second time on the same thread.
  // If the core held a plain lock while it calls handlers, the first lookup would hang. A failing
  // ASSERT leaves only this handler, not the test.
  bob->on_peer([&, bob = bob](surface::vorn::PeerTransaction const& t) {
    surface::vorn::User sender;
    ASSERT_EQ(vorn_user_by_id(bob->state(), t.sender_id, sender), 1);
    senders.push_back(sender.fullname);
    surface::vorn::PeerTransaction again;
    ASSERT_EQ(vorn_peer_transaction_by_id(bob->state(), t.id, again), 1);
    // A nested poll does its work and leaves the callbacks to this one.
    vorn_poll(bob->state());
  });
  uint32_t id = vorn_send_files(ann->state(), bob->id(), {(source.path / "a.txt").string()}, "");
  // vorn_send_files answers with a transaction id and not with a status, so 0 means failure.
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(bob->poll_until([&] { return !senders.empty(); }, {ann}));
  EXPECT_EQ(senders.front(), "Ann Archer");
}

TEST_F(Callbacks, registrationReplacesTheHandlerAndRefusesAnEmptyOne) {
  Client& ann = client("ann");
  // An empty handler is refused when it is registered, rather than failing later when an event has
  // to be delivered.
  EXPECT_EQ(vorn_connection_callback(ann.state(), vorn_ConnectionCallback{}), vorn::status::invalid_argument);
  int replaced = 0;
  // Takes the place of the fixture's recorder for connection events. The count must then be 1, and
  // the recorder must hear nothing of the connection.
  ASSERT_EQ(vorn_connection_callback(ann.state(), [&](bool, bool, std::string const&) { ++replaced; }), 1);
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  ann.poll();
  EXPECT_EQ(replaced, 1);
  // rfind with position 0 tests for a prefix: it gives 0 only when the text starts with
  // "connection".
  for (auto const& event : ann.heard().events) EXPECT_NE(event.rfind("connection", 0), 0u) << event;
}

TEST_F(Callbacks, raisedCallbacksFireInOrderAtTheNextPoll) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  // Delivers the events of the registration, and forget() then drops them from the record, so the
  // exact comparison below sees only what the test raises.
  ann.poll();
  ann.forget();
  namespace t = vorn::testing;
  t::raise_user_status(ann.state(), 7, true);
  t::raise_deleted_favorite(ann.state(), 8);
  t::raise_deleted_swagger(ann.state(), 9);
  t::raise_avatar_available(ann.state(), 10);
  t::raise_ghost_code_used(ann.state(), "CODE", false, "why");
  t::raise_contact_joined(ann.state(), 11, "+4412345678");
  t::raise_external_accounts_changed(ann.state(), {{"x@example.com", "email"}, {"123", "facebook"}});
  t::raise_connection(ann.state(), false, true, "gone");
  t::raise_critical(ann.state());
  // Raising only queues an event; without a poll the record must stay empty.
  EXPECT_TRUE(ann.heard().events.empty());
  ann.poll();
  // The expected list follows the order of the raise calls. Flags appear as 0 or 1, so status 7
  // with true gives "status 7 1", and a list of external accounts appears as its length, here 2.
  EXPECT_EQ(ann.heard().events,
            (std::vector<std::string>{"status 7 1", "deleted_favorite 8", "deleted_swagger 9", "avatar 10",
                                      "ghost_code CODE 0 why", "contact_joined 11 +4412345678",
                                      "external_accounts 2", "connection 0 1 gone", "critical"}));
}

TEST_F(Callbacks, aThrowingHandlerDoesNotStopTheOthers) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  ann.poll();
  // The throwing handler replaces the recorder for status events, so the status leaves no trace in
  // the record. The avatar event queued behind it must still arrive, and the exception must not
  // escape from poll().
  ASSERT_EQ(
      vorn_user_status_callback(ann.state(), [](uint32_t, bool) { throw std::runtime_error("handler"); }), 1);
  vorn::testing::raise_user_status(ann.state(), 1, true);
  vorn::testing::raise_avatar_available(ann.state(), 2);
  // forget() clears what was heard, not what is queued: the avatar event raised above is still
  // delivered.
  ann.forget();
  ann.poll();
  EXPECT_EQ(ann.heard().events, (std::vector<std::string>{"avatar 2"}));
}

TEST_F(Callbacks, nextCallFailsWithTheScriptedStatusOnce) {
  Client& ann = client("ann");
  // The failure waits for the named call. The registration and the logout in between do not use it
  // up; the first login does, and the second one succeeds.
  vorn::testing::fail_next(ann.state(), "vorn_login", vorn::status::service_unavailable);
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  vorn_logout(ann.state());
  EXPECT_EQ(ann.login("ann@example.com"), vorn::status::service_unavailable);
  EXPECT_EQ(ann.login("ann@example.com"), 1);
  // Calls that return no status show a scripted failure in their own way: a send gives the id 0,
  // and a text getter gives an empty string.
  vorn::testing::fail_next(ann.state(), "vorn_send_files", -1);
  EXPECT_EQ(vorn_send_files(ann.state(), ann.id(), {"/etc/hostname"}, ""), 0u);
  vorn::testing::fail_next(ann.state(), "vorn_self_email", -1);
  EXPECT_EQ(vorn_self_email(ann.state()), "");
  EXPECT_EQ(vorn_self_email(ann.state()), "ann@example.com");
}

TEST_F(Callbacks, connectionDropsAndComesBack) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  ann.poll();
  ann.forget();
  // still_trying is a pause: the event has its second flag set and the user id stays. Three polls
  // follow, and the event may appear only once.
  ASSERT_EQ(vorn::testing::set_connection(ann.state(), vorn::testing::Connection::still_trying, "timeout"),
            1);
  ann.poll(3);
  EXPECT_EQ(ann.heard().events, (std::vector<std::string>{"connection 0 1 timeout"}));
  EXPECT_NE(ann.id(), 0u);
  ASSERT_EQ(vorn::testing::set_connection(ann.state(), vorn::testing::Connection::connected), 1);
  ann.poll(2);
  EXPECT_EQ(ann.heard().events, (std::vector<std::string>{"connection 0 1 timeout", "connection 1 0 "}));

  ann.forget();
  // A lost connection gives two events, first still trying and then given up, both with the same
  // message. Unlike the pause above it ends the session, so the id is 0 afterwards.
  ASSERT_EQ(vorn::testing::set_connection(ann.state(), vorn::testing::Connection::lost, "kicked"), 1);
  ann.poll(2);
  EXPECT_EQ(ann.heard().events, (std::vector<std::string>{"connection 0 1 kicked", "connection 0 0 kicked"}));
  EXPECT_EQ(ann.id(), 0u);
}

TEST_F(Callbacks, unreachableNetworkIsReportedAndRecovered) {
  Client& ann = client("ann");
  EXPECT_EQ(vorn_internet_connection(ann.state(), false), 1);  // before any sign-in
  EXPECT_EQ(vorn_internet_connection(ann.state(), true), 1);
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  ann.poll();
  ann.forget();
  vorn_internet_connection(ann.state(), false);
  ann.poll(2);
  vorn_internet_connection(ann.state(), true);
  ann.poll(2);
  auto events = ann.heard().events;
  ASSERT_EQ(events.size(), 2u);
  // Only the flags are compared, because the wording of the message is not fixed here.
  EXPECT_EQ(events[0].rfind("connection 0 1", 0), 0u);
  EXPECT_EQ(events[1], "connection 1 0 ");
}

TEST_F(Callbacks, sessionEndedByTheServiceIsReportedLost) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  ann.poll();
  ann.forget();
  // Ends the session on the service's side. The client learns of it at its next poll, which goes
  // straight to "connection 0 0" with no still-trying event before it.
  ASSERT_EQ(vorn::testing::end_sessions(ann.state(), ann.id()), 1);
  ann.poll();
  EXPECT_EQ(ann.heard().events, (std::vector<std::string>{"connection 0 0 signed out by the service"}));
  EXPECT_EQ(ann.id(), 0u);
}

TEST_F(Callbacks, concurrentPollsFireEachCallbackOnceOneAtATimeInOrder) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  ann.poll();
  std::atomic<int> fired{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<uint32_t> order;
  ASSERT_EQ(vorn_avatar_available_callback(ann.state(),
                                           [&](uint32_t id) {
                                             // inside counts the handlers running at this moment,
                                             // so a value above 1 means two overlap. The yield
                                             // further down gives other threads a chance to get in
                                             // and makes an overlap easier to catch.
                                             if (++inside > 1) overlapped = true;
                                             // The vector has no lock of its own and relies on the
                                             // rule under test, that handlers run one at a time.
                                             order.push_back(id);
                                             std::this_thread::yield();
                                             ++fired;
                                             --inside;
                                           }),
            1);
  // All 200 events are queued before a thread starts, so the expected count and order are fixed
  // however the 80 polls (4 threads, 20 rounds) interleave.
  for (uint32_t i = 0; i < 200; ++i) vorn::testing::raise_avatar_available(ann.state(), i);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) vorn_poll(ann.state());
    });
  for (auto& thread : threads) thread.join();
  // A lower number would mean a lost event, a higher one an event delivered twice.
  EXPECT_EQ(fired.load(), 200);
  EXPECT_FALSE(overlapped.load());
  for (uint32_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
}

// With the burst handler registered, reports that follow one another reach it in one call, in
// order, and the one-report handler hears none; another callback between two reports ends a burst
// and keeps its place.
TEST_F(Callbacks, reportsThatFollowOneAnotherReachTheBurstHandlerInOneCall) {
  Client& ann = client("ann");
  ASSERT_EQ(ann.register_account("Ann", "ann@example.com"), 1);
  ann.poll();
  ann.forget();
  std::vector<std::string> order;
  ASSERT_EQ(vorn_peer_transactions_callback(ann.state(),
                                            [&](std::vector<surface::vorn::PeerTransaction> const& reports) {
                                              std::string burst = "burst";
                                              for (auto const& r : reports)
                                                burst += " " + std::to_string(r.id);
                                              order.push_back(burst);
                                            }),
            1);
  // Both handlers write to the same list, which makes the order between bursts and avatar events
  // visible.
  ASSERT_EQ(vorn_avatar_available_callback(
                ann.state(), [&](uint32_t id) { order.push_back("avatar " + std::to_string(id)); }),
            1);
  auto report = [](uint32_t id) {
    surface::vorn::PeerTransaction r;
    r.id = id;
    return r;
  };
  namespace t = vorn::testing;
  // Reports 1 and 2 are neighbours and share a call; avatar 10 separates them from report 3, which
  // therefore forms a burst alone, closed by avatar 11.
  t::raise_peer_transaction(ann.state(), report(1));
  t::raise_peer_transaction(ann.state(), report(2));
  t::raise_avatar_available(ann.state(), 10);
  t::raise_peer_transaction(ann.state(), report(3));
  t::raise_avatar_available(ann.state(), 11);
  ann.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"burst 1 2", "avatar 10", "burst 3", "avatar 11"}));
  for (auto const& event : ann.heard().events) EXPECT_NE(event.rfind("peer", 0), 0u) << event;
}

// The service's own reports of one poll come as one burst, in the order they happened.
TEST_F(Callbacks, theReportsOfOnePollComeAsOneBurst) {
  Client *ann, *bob;
  std::tie(ann, bob) = two_users();
  TempDir source;
  write_file(source.path / "a.txt", "a");
  bob->poll();
  std::vector<std::vector<uint32_t>> bursts;
  ASSERT_EQ(vorn_peer_transactions_callback(bob->state(),
                                            [&](std::vector<surface::vorn::PeerTransaction> const& reports) {
                                              // Every call opens a new inner list, so the size of
                                              // bursts is the number of calls.
                                              bursts.emplace_back();
                                              for (auto const& r : reports) bursts.back().push_back(r.id);
                                            }),
            1);
  std::vector<uint32_t> sent;
  // Bob does not poll between the sends, so all three reports are waiting when he does. A poll
  // inside this loop would split them into several bursts.
  for (int i = 0; i < 3; ++i) {
    sent.push_back(vorn_send_files(ann->state(), bob->id(), {(source.path / "a.txt").string()}, ""));
    ASSERT_NE(sent.back(), 0u);
  }
  bob->poll();
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(bursts.front(), sent);
}

}  // namespace
