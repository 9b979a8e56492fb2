// Connected: pings both ways, reading and polling, losing the connection and getting it back.

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <csignal>

#include <ravlo/sleep.h>
#include <vesk/log_capture.h>

#include "ClientHarness.h"

using namespace std::chrono_literals;

namespace zelkor_test {
namespace {

using zelkor::NotificationType;

std::string message_of(std::unique_ptr<zelkor::Notification> const& notification) {
  auto const* message = dynamic_cast<zelkor::MessageNotification const*>(notification.get());
  return message != nullptr ? message->message : "(not a message)";
}

Script sending(std::vector<std::string> writes) {
  Script script;
  script.writes = std::move(writes);
  return script;
}

TEST(KeepAlive, pingsBothWaysKeepTheConnection) {
  ScriptedServer server;
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events);
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(ravlo::wait(client->connected(), ms(8000)));
    // Four ping periods: the pong limit (two periods) passes twice, the server's pings reset it.
    EXPECT_TRUE(test_wait::waitUntil([&] { return server.client_pings() >= 4; }, 8000ms,
                                     "the client sends four pings", sleep_a_moment))
        << server.client_pings();
    EXPECT_TRUE(events.states.empty());
    EXPECT_TRUE(client->connected().opened());
  });
  EXPECT_EQ(server.connections(), 1);
}

TEST(KeepAlive, aServerThatStopsPingingIsDroppedAndConnectedAgain) {
  ScriptedServer server([](int connection) {
    Script script;
    if (connection == 1) script.pings = 2;
    return script;
  });
  vesk::log::Capture log;
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events);
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(ravlo::wait(client->connected(), ms(8000)));
    ASSERT_TRUE(test_wait::waitUntil([&] { return events.states.size() >= 2; }, 8000ms,
                                     "the client reports a second state", events.until_changed()));
    // Exactly two reports: the loss, then the re-connection.
    ravlo::sleep(ms(100));
    ASSERT_EQ(events.states.size(), 2u);
    EXPECT_FALSE(events.states[0].connected);
    EXPECT_TRUE(events.states[0].still_trying);
    EXPECT_STREQ(events.states[0].last_error.what(), "Ping timeout");
    EXPECT_TRUE(events.states[1].connected);
    EXPECT_FALSE(events.states[1].still_trying);
    EXPECT_STREQ(events.states[1].last_error.what(), "");
    EXPECT_EQ(events.reconnection_calls, 0);
    EXPECT_EQ(client->reconnected(), 1);
    EXPECT_TRUE(client->connected().opened());
  });
  EXPECT_EQ(server.connections(), 2);
  EXPECT_TRUE(log.contains("didn't receive ping from zelk in 00:00:00.8"));
}

TEST(KeepAlive, aNewPingPeriodSendsTheNextPingAtOnce) {
  ScriptedServer server;
  run_coroutine([&] {
    Events events;
    Timing timing;
    timing.ping_period = boost::posix_time::seconds(20);
    auto client = make_client(server, events, timing);
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(ravlo::wait(client->connected(), ms(8000)));
    EXPECT_EQ(server.client_pings(), 0);
    client->ping_period(boost::posix_time::seconds(10));
    EXPECT_EQ(client->ping_period(), boost::posix_time::seconds(10));
    // Long before the ten seconds: the change itself sends one.
    EXPECT_TRUE(test_wait::waitUntil([&] { return server.client_pings() == 1; }, 3000ms,
                                     "the new ping period's change sends a ping", sleep_a_moment));
  });
}

TEST(Reading, notificationsArePolledInOrderWithoutTheServersPings) {
  // Some writes carry two messages in one segment, with pings among them.
  auto const all = lines::every_type();
  std::vector<std::string> writes{all[0], all[1] + all[2], lines::ping() + all[3]};
  for (std::size_t i = 4; i < all.size(); i += 2)
    writes.push_back(all[i] + (i + 1 < all.size() ? lines::ping() + all[i + 1] : ""));
  ScriptedServer server(sending(writes));
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events);
    client->connect("u1", test_device(), test_session);
    std::vector<NotificationType> expected{
        NotificationType::link_transaction, NotificationType::peer_transaction,
        NotificationType::user_status,      NotificationType::new_swagger,
        NotificationType::deleted_swagger,  NotificationType::peer_connection_update,
        NotificationType::deleted_favorite, NotificationType::configuration,
        NotificationType::paused,           NotificationType::model_update,
        NotificationType::message};
    for (auto type : expected) {
      auto notification = poll_within(*client);
      ASSERT_NE(notification, nullptr) << "nothing instead of " << type;
      EXPECT_EQ(notification->notification_type, type);
    }
    EXPECT_EQ(poll_within(*client, ms(300)), nullptr) << "a ping reached the caller";
    EXPECT_TRUE(events.states.empty());
  });
}

// A line the client cannot read drops the connection; the client connects again and goes on.
class UnreadableLine : public testing::TestWithParam<std::string> {};

TEST_P(UnreadableLine, leadsToAReconnection) {
  ScriptedServer server(
      [](int connection) { return sending({lines::message(connection == 1 ? "before" : "after")}); });
  vesk::log::Capture log;
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events);
    client->connect("u1", test_device(), test_session);
    EXPECT_EQ(message_of(poll_within(*client)), "before");
    // What follows the unreadable line on the same connection is lost with it.
    server.send(GetParam() + lines::message("lost"));
    EXPECT_EQ(message_of(poll_within(*client)), "after");
    ASSERT_EQ(events.states.size(), 2u);
    EXPECT_FALSE(events.states[0].connected);
    EXPECT_TRUE(events.states[0].still_trying);
    EXPECT_TRUE(events.states[1].connected);
    EXPECT_EQ(client->reconnected(), 1);
  });
  EXPECT_TRUE(log.contains("error while reading: "));
}

INSTANTIATE_TEST_SUITE_P(
    Garbage, UnreadableLine,
    testing::Values("}{ not JSON\n", "[1, 2]\n", "{\"notification_type\": 128}\n",
                    "{\"notification_type\": \"7\"}\n", "{\"message\": \"no type\"}\n",
                    "{\"notification_type\": 11, \"transaction_id\": \"t\", \"status\": true}\n",
                    "{\"notification_type\": 217}\n"));

TEST(Reconnection, aDroppedConnectionIsRetriedAtOnceAndReported) {
  ScriptedServer server([](int connection) {
    Script script;
    script.drop = connection == 1;
    return script;
  });
  Timing timing;
  timing.reconnection_delay = boost::posix_time::seconds(20);
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events, timing);
    client->connect("u1", test_device(), test_session);
    // No back-off before the first attempt after a loss.
    ASSERT_TRUE(test_wait::waitUntil([&] { return events.states.size() >= 2; }, 5000ms,
                                     "the client reports again at once", events.until_changed()));
    EXPECT_FALSE(events.states[0].connected);
    EXPECT_TRUE(events.states[0].still_trying);
    EXPECT_TRUE(events.states[1].connected);
    EXPECT_EQ(client->reconnected(), 1);
  });
}

TEST(Reconnection, invalidCredentialsOnTheWayBackStopTheRetries) {
  ScriptedServer server([](int connection) {
    Script script;
    script.drop = connection == 1;
    if (connection == 2) script.answer = Script::Answer::invalid_credentials;
    return script;
  });
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events);
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(test_wait::waitUntil([&] { return events.states.size() >= 2; }, 8000ms,
                                     "the client reports a second state", events.until_changed()));
    EXPECT_TRUE(events.states[0].still_trying);
    EXPECT_FALSE(events.states[1].still_trying);
    EXPECT_NE(std::string(events.states[1].last_error.what()).find("invalid credentials"), std::string::npos);
    ravlo::sleep(ms(300));
    EXPECT_EQ(events.states.size(), 2u);
    EXPECT_FALSE(client->connected().opened());
  });
  EXPECT_EQ(server.connections(), 2);
}

TEST(Lifecycle, disconnectDropsWhatWasNotPolledAndAWaitingPollGoesOnWaiting) {
  ScriptedServer server([](int connection) {
    if (connection == 1) return sending({lines::message("old 1") + lines::message("old 2")});
    return sending({lines::message("new")});
  });
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events);
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(ravlo::wait(client->connected(), ms(8000)));
    // By the client's first ping both old messages have long been read.
    ASSERT_TRUE(test_wait::waitUntil([&] { return server.client_pings() >= 1; }, 8000ms,
                                     "the client sends a ping", sleep_a_moment));
    client->disconnect();
    EXPECT_FALSE(client->connected().opened());

    std::unique_ptr<zelkor::Notification> polled;
    ravlo::Thread poller("poll", [&] { polled = client->poll(); });
    ravlo::sleep(ms(100));
    EXPECT_FALSE(poller.done());

    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(ravlo::wait(poller, ms(8000)));
    EXPECT_EQ(message_of(polled), "new");
    EXPECT_TRUE(events.states.empty());
  });
  EXPECT_EQ(server.connections(), 2);
}

// disconnect() from inside the connect callback, on each thread that can run it.
enum class ReportedOn { keepAliveThread, reconnectionCallbackThread, reconnectionThread };

class DisconnectInCallback : public testing::TestWithParam<ReportedOn> {};

TEST_P(DisconnectInCallback, endsEveryAttemptWithoutWaitingOnItself) {
  auto const on = GetParam();
  ScriptedServer server([on](int connection) {
    Script script;
    if (on == ReportedOn::reconnectionThread)
      script.poke = Script::Poke::wrong_word;
    else if (connection == 1 && on == ReportedOn::keepAliveThread)
      script.pings = 0;
    else if (connection == 1)
      script.drop = true;
    return script;
  });
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events);
    bool const on_success = on == ReportedOn::reconnectionCallbackThread;
    bool returned = false;
    events.on_state = [&](zelkor::ConnectionState const& state) {
      if (state.connected == on_success) {
        client->disconnect();
        returned = true;
      }
    };
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(test_wait::waitUntil([&] { return events.states.size() >= (on_success ? 2u : 1u); }, 8000ms,
                                     "the client reports its states", events.until_changed()));
    int const connections = server.connections();
    ravlo::sleep(ms(300));
    EXPECT_TRUE(returned) << "disconnect() did not return to the callback";
    EXPECT_EQ(server.connections(), connections) << "an attempt followed the disconnect";
    EXPECT_FALSE(client->connected().opened());
    EXPECT_EQ(events.reconnection_calls, 0);

    // The client is still usable.
    events.on_state = nullptr;
    client->connect("u1", test_device(), test_session);
    EXPECT_TRUE(test_wait::waitUntil([&] { return server.connections() > connections; }, 8000ms,
                                     "the client connects again", sleep_a_moment));
  });
}

INSTANTIATE_TEST_SUITE_P(Threads, DisconnectInCallback,
                         testing::Values(ReportedOn::keepAliveThread, ReportedOn::reconnectionCallbackThread,
                                         ReportedOn::reconnectionThread));

TEST(Lifecycle, aThrowingCallbackStillLetsTheNewConnectionsNotificationsThrough) {
  ScriptedServer server([](int connection) {
    Script script;
    script.drop = connection == 1;
    if (connection == 2) script.writes = {lines::message("after")};
    return script;
  });
  run_coroutine([&] {
    Events events;
    events.on_state = [](zelkor::ConnectionState const& state) {
      if (state.connected) throw vesk::Error("the caller's callback failed");
    };
    auto client = make_client(server, events);
    client->connect("u1", test_device(), test_session);
    EXPECT_EQ(message_of(poll_within(*client)), "after");
    EXPECT_EQ(events.states.size(), 2u);
  });
}

// The retry loop tells the caller of the loss and of each failed attempt; a callback that throws
// there is logged, and the loop goes on until the client is connected again.
TEST(Reconnection, aCallbackThatThrowsOnALossOrAFailureDoesNotEndTheRetries) {
  ScriptedServer server([](int connection) {
    Script script;
    script.drop = connection == 1;
    if (connection == 2) script.poke = Script::Poke::wrong_word;
    return script;
  });
  vesk::log::Capture log;
  run_coroutine([&] {
    Events events;
    events.on_state = [](zelkor::ConnectionState const& state) {
      if (!state.connected) throw std::runtime_error("the caller's callback failed");
    };
    auto client = make_client(server, events);
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(test_wait::waitUntil([&] { return events.states.size() >= 3; }, 8000ms,
                                     "the client reports three states", events.until_changed()));
    EXPECT_FALSE(events.states[0].connected);
    EXPECT_FALSE(events.states[1].connected);
    EXPECT_TRUE(events.states[2].connected);
    EXPECT_TRUE(client->connected().opened());
    EXPECT_EQ(client->reconnected(), 1);
  });
  EXPECT_EQ(server.connections(), 3);
  EXPECT_TRUE(log.contains("connection callback failed: the caller's callback failed"));
}

TEST(TerminationOrder, isLoggedAndGoesThroughTheReplaceableTerminator) {
  ScriptedServer server([](int connection) {
    return connection == 1 ? sending({"{\"notification_type\": 666}\n"}) : Script{};
  });
  int terminations = 0;
  auto previous = zelkor::set_process_terminator([&] { ++terminations; });
  vesk::log::Capture log;
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events);
    client->connect("u1", test_device(), test_session);
    // The observing terminator returns: the client goes on as after an unreadable line.
    ASSERT_TRUE(test_wait::waitUntil([&] { return events.states.size() >= 2; }, 8000ms,
                                     "the client reports a second state", events.until_changed()));
    EXPECT_TRUE(events.states[1].connected);
  });
  zelkor::set_process_terminator(previous);
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(log.contains("the notification server ordered this process to end"));
}

void connect_until_killed(std::uint16_t port, std::vector<unsigned char> fingerprint) {
  run_coroutine([&] {
    Events events;
    auto client = make_client(std::move(fingerprint), port, events);
    client->connect("u1", test_device(), test_session);
    ravlo::sleep(boost::posix_time::seconds(10));
  });
}

TEST(TerminationOrder, killsTheProcessOfAHelper) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScriptedServer server(sending({"{\"notification_type\": 666}\n"}));
  EXPECT_EXIT(connect_until_killed(server.port(), server.fingerprint()), testing::KilledBySignal(SIGKILL),
              "ordered this process to end");
}

}  // namespace
}  // namespace zelkor_test
