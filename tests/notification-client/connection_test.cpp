// Connecting: the first connection, the probe and the authentication as the caller sees them.

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <ravlo/sleep.h>
#include <vesk/json.h>
#include <vesk/log_capture.h>
#include <vesk/os.h>

#include "ClientHarness.h"

using namespace std::chrono_literals;

namespace zelkor_test {
namespace {

using Answer = Script::Answer;
using Poke = Script::Poke;

// Plays the default script, which echoes the probe and enables the connection. The client is
// checked inside the scheduler, the request and the log after the run.
TEST(Connection, firstConnectionOpensTheBarrierAndSendsTheIdentity) {
  ScriptedServer server;
  vesk::log::Capture log;
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events);
    // Closed before connect(), so the wait below can only be ended by the connection.
    EXPECT_FALSE(client->connected().opened());
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(ravlo::wait(client->connected(), ms(8000))) << "never connected";

    // The first connection is seen through the barrier only.
    EXPECT_TRUE(events.states.empty());
    EXPECT_EQ(events.reconnection_calls, 0);
    EXPECT_EQ(client->reconnected(), 0);
    EXPECT_EQ(vesk::sprintf("%s", *client),
              "zelkor::Client(\"u1\", \"6f1c0d2e-3b4a-4c5d-9e8f-7a6b5c4d3e2f\")");
  });

  // An ASSERT inside the lambda leaves the lambda only, so this line is reached even when the
  // client never connected. It keeps front() from being called on an empty vector.
  ASSERT_EQ(server.authentications().size(), 1u);
  auto const request =
      boost::any_cast<vesk::json::Object>(vesk::json::read(server.authentications().front()));
  EXPECT_EQ(boost::any_cast<std::string>(request.at("user_id")), "u1");
  EXPECT_EQ(boost::any_cast<std::string>(request.at("session_id")), test_session);
  EXPECT_EQ(boost::any_cast<std::string>(request.at("device_id")), test_device().string());
  EXPECT_EQ(boost::any_cast<std::string>(request.at("os")), vesk::system::platform::os_name());
  EXPECT_EQ(boost::any_cast<std::string>(request.at("os_version")), vesk::system::platform::os_version());
  auto const& version = boost::any_cast<vesk::json::Object const&>(request.at("version"));
  // any_cast wants the exact type held, and JSON integers are held as long long; asking for an int
  // would throw.
  EXPECT_EQ(boost::any_cast<long long>(version.at("major")), 0);
  EXPECT_EQ(boost::any_cast<long long>(version.at("minor")), 9);
  EXPECT_EQ(boost::any_cast<long long>(version.at("subminor")), 44);

  // The session id is a credential: no log line carries it whole, the connect line shows its
  // beginning only.
  EXPECT_FALSE(log.contains(test_session));
  // These two checks also show that the capture saw the connect lines, so the missing session id
  // above isn't due to an empty log.
  EXPECT_TRUE(log.contains("session \"5e55\u2026\""));
  EXPECT_TRUE(log.contains("authentication request"));
}

TEST(Connection, thePortKeepsItsLow16Bits) {
  ScriptedServer server;
  run_coroutine([&] {
    Events events;
    // For example, port 40000 is passed as 105536, and 105536 - 65536 gives 40000 again.
    auto client = make_client(server.fingerprint(), server.port() + 65536, events);
    client->connect("u1", test_device(), test_session);
    EXPECT_TRUE(ravlo::wait(client->connected(), ms(8000)));
  });
}

// A failed attempt, as its report reads, and whether the client tries again.
struct AttemptCase {
  std::string name;
  Script script;
  // Makes the client expect the fingerprint of other_certificate(), which the server doesn't
  // present.
  bool wrong_certificate = false;
  std::string error;  // the end of "unable connect to zelkor on 127.0.0.1:<port>: ..." (a prefix)
  // What the report claims, apart from what the client then does. The two agree in every case of
  // this table; a separate test covers an answer where they differ.
  bool still_trying;
  bool retried;
  // 300 ms keeps the unanswered probe quick and appears as 00:00:00.3 in its error. The oversized
  // reply needs more, or the time-out would come before the line limit.
  Duration poke_timeout = ms(300);
};

// Lets a failing test show the case's name, not the bytes of the struct.
std::ostream& operator<<(std::ostream& out, AttemptCase const& c) { return out << c.name; }

class FailedAttempt : public testing::TestWithParam<AttemptCase> {};

TEST_P(FailedAttempt, isReportedAndRetriedUnlessFatal) {
  auto const& c = GetParam();
  ScriptedServer server(c.script);
  run_coroutine([&] {
    Events events;
    Timing timing;
    timing.poke_timeout = c.poke_timeout;
    // Bounds the wait for an authentication answer too: the silent case expects it as 00:00:01.5.
    timing.connect_timeout = ms(1500);
    auto fingerprint =
        c.wrong_certificate ? ScriptedServer::other_certificate().fingerprint() : server.fingerprint();
    auto client = make_client(fingerprint, server.port(), events, timing);
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(test_wait::waitUntil([&] { return !events.states.empty(); }, 8000ms, "the client reports",
                                     events.until_changed()));

    // A reference into a vector that later callbacks extend, so it is used only before the next
    // wait.
    auto const& state = events.states.front();
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(state.still_trying, c.still_trying);
    auto const expected =
        vesk::sprintf("unable connect to zelkor on 127.0.0.1:%d: %s", server.port(), c.error);
    // Only the beginning is compared, so a case can leave out an ending that comes from another
    // library. A message shorter than expected still fails.
    EXPECT_EQ(std::string(state.last_error.what()).substr(0, expected.size()), expected)
        << state.last_error.what();
    EXPECT_FALSE(client->connected().opened());

    if (c.retried) {
      // A second state means that a second attempt was made and reported too.
      EXPECT_TRUE(test_wait::waitUntil([&] { return events.states.size() >= 2; }, 8000ms,
                                       "the client retries", events.until_changed()));
      EXPECT_GE(events.reconnection_calls, 1);
    } else {
      // Nothing follows a fatal failure: give a retry ample time to show up.
      ravlo::sleep(ms(300));
      // The client waits 30 ms here, at most 45 ms with the back-off's factor of 1.5, so a retry
      // would have shown within the 300 ms.
      EXPECT_EQ(events.states.size(), 1u);
      EXPECT_EQ(events.reconnection_calls, 0);
    }
  });
  // The server counts only connections past the handshake, and a client that rejects the
  // certificate may break off before that.
  if (!c.wrong_certificate) {
    if (c.retried)
      EXPECT_GE(server.connections(), 2);
    else
      EXPECT_EQ(server.connections(), 1);
  }
}

// Everything else stays as in a good script, so the probe alone makes the attempt fail.
Script with_poke(Poke poke) {
  Script script;
  script.poke = poke;
  return script;
}

// The probe is still echoed, so the client gets as far as the authentication.
Script with_answer(Answer answer) {
  Script script;
  script.answer = answer;
  return script;
}

// Failures to reach the server and missing answers are retried, while refusals and unusable
// answers are final. The names have no blanks because they become part of the test names.
INSTANTIATE_TEST_SUITE_P(
    ProbeAndAuthentication, FailedAttempt,
    testing::Values(AttemptCase{"wrongCertificate", {}, true, "unreachable: connection error: ", true, true},
                    AttemptCase{"pokeWithAnotherWord", with_poke(Poke::wrong_word), false,
                                "unreachable: invalid poke reply", true, true},
                    AttemptCase{"pokeNotAnObject", with_poke(Poke::not_object), false,
                                "unreachable: invalid poke reply", true, true},
                    AttemptCase{
                        "pokeBeyondTheLineLimit", with_poke(Poke::oversized), false,
                        "unreachable: network error reading poke response: line longer than 4194304 bytes",
                        true, true, ms(8000)},
                    AttemptCase{"pokeUnanswered", with_poke(Poke::silent), false,
                                "unreachable: poke timeout after 00:00:00.3", true, true},
                    AttemptCase{"invalidCredentials", with_answer(Answer::invalid_credentials), false,
                                "invalid credentials", false, false},
                    AttemptCase{"refusedResponseCode", with_answer(Answer::forbidden), false,
                                "unexpected error during authentication: forbidden device", false, false},
                    AttemptCase{"wrongFirstNotification", with_answer(Answer::user_status), false,
                                "invalid first notification: Notification user 42 went offline on device "
                                "0b7f2c4e-9a61-4d3e-8f25-6c1d0e9a7b34",
                                false, false},
                    AttemptCase{"malformedAnswer", with_answer(Answer::garbage), false,
                                "unexpected error during authentication: ", false, false},
                    AttemptCase{"noAnswer", with_answer(Answer::silent), false,
                                "authentication timeout after 00:00:01.5", true, true}),
    [](testing::TestParamInfo<AttemptCase> const& info) { return info.param.name; });

TEST(FailedAttempt, anAnswerWithoutARecordIsReportedAsNotRetryingYetRetried) {
  ScriptedServer server(with_answer(Answer::network_update));
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events);
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(test_wait::waitUntil([&] { return events.states.size() >= 2; }, 8000ms,
                                     "the client reports a second state", events.until_changed()));
    // Type 128 has no record, so decoding throws a plain vesk::Exception and not a vesk::Error.
    // The first report denies a retry, yet the second state can only come from one.
    EXPECT_FALSE(events.states[0].still_trying);
    EXPECT_STREQ(events.states[0].last_error.what(), "Unknown notification type network_update");
    EXPECT_GE(events.reconnection_calls, 1);
  });
  EXPECT_GE(server.connections(), 2);
}

TEST(FailedAttempt, transientFailuresOfTheFirstConnectionAreRetriedAfterTheBackOff) {
  // Three refused probes, then a good connection.
  ScriptedServer server(
      [](int connection) { return connection <= 3 ? with_poke(Poke::wrong_word) : Script{}; });
  Timing timing;
  // Long enough for the back-off to stand out from the time an attempt takes by itself.
  timing.reconnection_delay = ms(500);
  run_coroutine([&] {
    Events events;
    auto client = make_client(server, events, timing);
    client->connect("u1", test_device(), test_session);
    ASSERT_TRUE(ravlo::wait(client->connected(), ms(8000)));
    // Each refused probe gives one state and one reconnection call. The fourth attempt succeeds
    // and adds no state, and as a first connection it doesn't count as a reconnection.
    EXPECT_EQ(events.states.size(), 3u);
    for (auto const& state : events.states) {
      EXPECT_FALSE(state.connected);
      EXPECT_TRUE(state.still_trying);
    }
    EXPECT_EQ(events.reconnection_calls, 3);
    EXPECT_EQ(client->reconnected(), 0);
  });
  // Between two attempts: the delay times 1.00 to 1.50, plus the attempt itself (a TLS handshake,
  // slow on a loaded machine).
  auto const accepted = server.accepted();
  ASSERT_EQ(accepted.size(), 4u);
  for (std::size_t i = 1; i < accepted.size(); ++i) {
    auto const gap = accepted[i] - accepted[i - 1];
    // The earlier time is taken before the probe is refused, so the whole back-off lies between
    // the two and 500 ms is a firm lower bound.
    EXPECT_GE(gap, std::chrono::milliseconds(500)) << "attempt " << i;
    // 750 ms is the longest back-off, 1.5 times 500 ms; the other 750 ms leave room for the
    // attempt.
    EXPECT_LT(gap, std::chrono::milliseconds(750 + 750)) << "attempt " << i;
  }
}

TEST(Construction, emptyCallbacksAreRefusedAtTheCall) {
  // In this style the child process starts the test program anew and doesn't go on from a bare
  // fork, which matters in a program that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto const delay = ms(10);
  // Each call leaves just one callback empty, so the text that is matched shows which check ended
  // the process.
  EXPECT_DEATH(zelkor::Client(
                   nullptr, [] {}, {1}, delay),
               "connect_callback != nullptr");
  EXPECT_DEATH(zelkor::Client([](zelkor::ConnectionState) {}, nullptr, {1}, delay),
               "reconnection_callback != nullptr");
}

}  // namespace
}  // namespace zelkor_test
