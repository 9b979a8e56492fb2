// The reporter's queue and polling thread, its start and stop, metrics turned off, failed posts,
// proxies and the texts of its enumerations.
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <vesk/log_capture.h>

#include "Scenario.h"

namespace pelorin::metrics::testing {
namespace {

using namespace std::chrono_literals;
using vesk::log::Capture;

// Follows events through a reporter's queue: when they are posted, in what order, and what becomes
// of them when a post fails, hangs or is refused. Collectors are scripted to delay, withhold or
// reset answers, and ScopedTiming gives the drain wait of stop and the timeout of a post, in that
// order. Reporters live inside run_scenario; the recorded requests and captured log lines are
// judged after it. The last part pins the texts of the enumerations and checks that values outside
// them end the process.
std::vector<std::string> events_of(std::vector<Received> const& requests) {
  std::vector<std::string> events;
  for (auto const& request : requests) events.emplace_back(request.json()["event"].as_string());
  return events;
}

// Looks for a fragment because what follows the event's name describes the particular failure.
// Lines of another type, such as errors, do not count.
bool warned(Capture const& capture, std::string const& fragment) {
  for (auto const& line : capture.lines("pelorin.metrics.JSONReporter"))
    if (line.type == vesk::log::Type::warning && line.text.find(fragment) != std::string::npos) return true;
  return false;
}

TEST(Reporter, printsItselfWithItsName) {
  struct Case {
    // A factory instead of an object: the reporter is built when its case is checked.
    std::function<std::unique_ptr<Reporter>()> make;
    std::string printed;
  } const cases[] = {
      {[] { return std::make_unique<Reporter>("x"); }, "metrics reporter (x)"},
      {[] { return std::make_unique<CompositeReporter>(); }, "metrics reporter (composite reporter)"},
      {[] { return std::make_unique<PelorinReporter>("h", 1); }, "metrics reporter (Pelorin reporter)"},
  };
  for (auto const& c : cases) {
    std::ostringstream out;
    // The temporary pointer lives until the end of this statement, long enough for printing
    // through the base class.
    out << *c.make();
    EXPECT_EQ(out.str(), c.printed);
  }
}

TEST(Reporter, runsCallsReportedBeforeStartOnlyAfterAFurtherCallAndInOrder) {
  Collector collector;
  // 99 cannot pass for the expected 0, so a scenario that never reached the reading below is
  // noticed.
  std::size_t after_first_stop = 99;
  run_scenario([&] {
    PelorinReporter reporter("127.0.0.1", collector.port());
    reporter.user_favorite("early");
    reporter.start();
    {
      // 100 ms for the drain, which is certain to run out here, so it is kept short.
      ScopedTiming timing({100ms, 500ms});
      reporter.stop();  // nothing opened the queue since start: the drain wait runs out
    }
    after_first_stop = collector.count();
    ScopedTiming timing(test_timing());
    reporter.start();
    // This call opens the queue, and the event left from before the first start goes out ahead of
    // it.
    reporter.user_favorite("late");
    reporter.stop();
  });
  EXPECT_EQ(after_first_stop, 0u);
  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].json()["who"], "early");
  EXPECT_EQ(requests[1].json()["who"], "late");
}

TEST(Reporter, postsOneEventOnlyAfterThePreviousOneIsAnswered) {
  // Only the first answer is delayed, by 50 ms. If posts could overlap, the second would arrive
  // almost together with the first.
  Collector collector([](Received const& r) { return Answer{200, r.json()["who"] == "first" ? 50ms : 0ms}; });
  ScopedTiming timing(test_timing());
  run_scenario([&] {
    PelorinReporter reporter("127.0.0.1", collector.port());
    reporter.start();
    reporter.user_favorite("first");
    reporter.user_favorite("second");
    reporter.stop();
  });
  auto requests = collector.requests();
  // Both events have the same name; this mainly makes sure there are two requests before they are
  // indexed.
  ASSERT_EQ(events_of(requests), (std::vector<std::string>{"app/favorite", "app/favorite"}));
  EXPECT_GE(requests[1].at - requests[0].at, 50ms);
}

TEST(Reporter, stopWithNothingQueuedDoesNotWaitForTheDrain) {
  // A drain of 60 s against the limit of 30 s below: a stop that waited for it could not pass,
  // while a slow machine still has plenty of room.
  ScopedTiming timing({60s, 500ms});
  auto const begin = std::chrono::steady_clock::now();
  run_scenario([] {
    // Nothing is reported, so no post goes to this port.
    PelorinReporter reporter("127.0.0.1", 9);
    reporter.start();
    reporter.stop();
  });
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
}

TEST(Reporter, stopInterruptsAHangingPostAndARestartSendsItAgainBeforeLaterEvents) {
  // Only the event named "hangs" is left unanswered.
  Collector collector([](Received const& r) { return Answer{200, 0ms, r.json()["who"] == "hangs"}; });
  // The post could hang for 60 s, so it is stop, after its 100 ms drain, that ends it and not the
  // timeout.
  ScopedTiming timing({100ms, 60s});
  bool in_flight = false;
  std::size_t while_stopped = 0;
  run_scenario([&] {
    PelorinReporter reporter("127.0.0.1", collector.port());
    reporter.start();
    reporter.user_favorite("hangs");
    reporter.user_favorite("queued");
    // Waits until the collector has the request; otherwise stop might come before the post had
    // begun and interrupt nothing.
    in_flight = run_until([&] { return collector.count() == 1; });
    reporter.stop();
    // Read before the release and the restart, so it shows that "queued" did not slip past the
    // interrupted event.
    while_stopped = collector.count();
    // The repeated post needs an answer this time, or the events behind it would stay blocked.
    collector.release();
    reporter.start();
    reporter.user_favorite("after restart");
    // The first stop had to give up after 100 ms. This one gets the usual test timing, so that the
    // three remaining posts can finish.
    ScopedTiming drain(test_timing());
    reporter.stop();
  });
  EXPECT_TRUE(in_flight);
  EXPECT_EQ(while_stopped, 1u);
  std::vector<std::string> who;
  for (auto const& request : collector.requests()) who.emplace_back(request.json()["who"].as_string());
  // The interrupted event is posted again: nothing reported is lost.
  EXPECT_EQ(who, (std::vector<std::string>{"hangs", "hangs", "queued", "after restart"}));
}

TEST(Reporter, aFailedPostIsLoggedAndDroppedAndTheNextEventGoesOut) {
  struct Case {
    std::string name;
    Answer bad;
  } const cases[] = {
      {"answer 500", {500, 0ms, false}},
      {"answer too late", {200, 4000ms, false}},
      {"never answer", {200, 0ms, true}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the login event gets the bad answer. The heartbeat gets the default one, so its arrival
    // shows that the queue went on.
    Collector collector(
        [&](Received const& r) { return r.json()["event"] == "app/login" ? c.bad : Answer{}; });
    // The post times out after 2 s, which makes the answer at 4000 ms too late.
    ScopedTiming timing(test_timing(2s));
    Capture capture;
    run_scenario([&] {
      auto reporter = composite_for(collector);
      reporter->start();
      reporter->user_login(true, "");
      reporter->user_heartbeat();
      reporter->stop();
    });
    // A single login in the list also shows that a failed post is not tried again.
    EXPECT_EQ(events_of(collector.requests()), (std::vector<std::string>{"app/login", "app/heartbeat"}));
    EXPECT_TRUE(warned(capture, "metrics reporter (Pelorin reporter): unable to post metric app/login: "));
    // Makes sure the failure is logged against the event it belongs to and not the one after it.
    EXPECT_FALSE(warned(capture, "unable to post metric app/heartbeat"));
  }
}

// The collector reads a whole event on the kept-alive connection and then resets it: the event
// may have been recorded, so it is not posted a second time; the failure is logged instead.
TEST(Reporter, aPostWhoseConnectionIsResetAfterItWasReadIsNotPostedAgain) {
  Collector collector([](Received const& r) {
    Answer answer;
    // The reset hits the login alone; the events on either side are answered normally.
    answer.reset = r.json()["event"] == "app/login";
    return answer;
  });
  ScopedTiming timing(test_timing(2s));
  Capture capture;
  run_scenario([&] {
    auto reporter = composite_for(collector);
    reporter->start();
    // The heartbeat comes first to open the connection that the login then reuses.
    reporter->user_heartbeat();
    reporter->user_login(true, "");
    // Needs a new connection after the reset, and shows that the reporter opens one.
    reporter->user_crashed();
    reporter->stop();
  });
  EXPECT_EQ(events_of(collector.requests()),
            (std::vector<std::string>{"app/heartbeat", "app/login", "app/crashed"}));
  EXPECT_TRUE(warned(capture, "metrics reporter (Pelorin reporter): unable to post metric app/login: "));
}

TEST(Reporter, aPostToNoServerIsLoggedAndDropped) {
  unsigned short port;
  {
    // The inner scope destroys the collector before the post, which leaves a port number with no
    // collector behind it.
    Collector gone;
    port = gone.port();
  }
  ScopedTiming timing(test_timing());
  Capture capture;
  run_scenario([&] {
    PelorinReporter reporter("127.0.0.1", port);
    reporter.start();
    reporter.user_crashed();
    reporter.stop();
  });
  EXPECT_TRUE(warned(capture, "unable to post metric app/crashed: "));
}

TEST(Reporter, aHostTextCarryingUserInformationIsRefusedRatherThanPostedElsewhere) {
  Collector collector;
  ScopedTiming timing(test_timing());
  Capture capture;
  run_scenario([&] {
    // In a URL, text before "@" is user information, so this host pasted into one would lead to
    // the collector at 127.0.0.1. A count of 0 therefore shows a refusal, not merely a failed
    // connection.
    PelorinReporter reporter("ann@127.0.0.1", collector.port());
    reporter.start();
    reporter.user_crashed();
    reporter.stop();
  });
  EXPECT_EQ(collector.count(), 0u);
  EXPECT_TRUE(warned(capture, "unable to post metric app/crashed: "));
}

TEST(Reporter, metricsAreOffWhileTheVariableIsPresentEvenEmpty) {
  Collector collector;
  ScopedTiming timing(test_timing());
  Capture capture;
  // The value is empty on purpose: presence alone turns metrics off.
  setenv("PELORIN_NO_METRICS", "", 1);
  bool polling_gave_up = false;
  run_scenario([&] {
    auto reporter = composite_for(collector);
    reporter->start();
    reporter->user_heartbeat();
    reporter->user_login(true, "");
    // Waits for the log line before stopping, so the test sees the polling thread give up by
    // itself and not because of stop.
    polling_gave_up = run_until([&] {
      return capture.contains(
          "metrics reporter (composite reporter): no metrics, will not poll metrics queue");
    });
    reporter->stop();
  });
  // The environment belongs to the whole process. Left set, the variable would silence the second
  // scenario and the tests after this one.
  unsetenv("PELORIN_NO_METRICS");
  EXPECT_TRUE(polling_gave_up);
  EXPECT_EQ(collector.count(), 0u);

  // The same reporter without the variable does post.
  run_scenario([&] {
    auto reporter = composite_for(collector);
    reporter->start();
    reporter->user_heartbeat();
    reporter->stop();
  });
  EXPECT_EQ(collector.count(), 1u);
}

TEST(Reporter, postsThroughAnHTTPProxyWithItsCredentials) {
  Collector proxy;
  ScopedTiming timing(test_timing());
  run_scenario([&] {
    CompositeReporter composite;
    // Names under .invalid never resolve, so the event can arrive only by way of the proxy.
    composite.add_reporter(std::make_unique<PelorinReporter>("metrics.invalid", 8080));
    // Set on the composite after the child was added and before start; the child has to receive
    // it, since the child does the posting.
    composite.proxy({ravlo::network::ProxyType::HTTP, "127.0.0.1", proxy.port(), "ann", "secret"});
    composite.start();
    composite.user_first_launch();
    composite.stop();
  });
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A proxy is sent the absolute URL in the request line, where a direct request carries only the
  // path.
  EXPECT_EQ(requests[0].target, "http://metrics.invalid:8080/users");
  EXPECT_EQ(requests[0].header("Host"), "metrics.invalid:8080");
  // The Basic scheme is the Base64 form of user, colon and password.
  EXPECT_EQ(requests[0].header("Proxy-Authorization"), "Basic YW5uOnNlY3JldA==");
  EXPECT_EQ(requests[0].json()["event"], "app/first_launch");
}

TEST(Reporter, aProxyOfAKindThatCannotCarryTheRequestFailsThePostClearly) {
  // The collector takes the proxy's place, so a count of 0 means that no request was sent to it in
  // spite of the unsuitable kind.
  for (auto type : {ravlo::network::ProxyType::HTTPS, ravlo::network::ProxyType::SOCKS}) {
    Collector proxy;
    ScopedTiming timing(test_timing());
    Capture capture;
    run_scenario([&] {
      auto composite = composite_for(proxy);
      composite->proxy({type, "127.0.0.1", proxy.port()});
      composite->start();
      composite->user_first_launch();
      composite->stop();
    });
    EXPECT_EQ(proxy.count(), 0u);
    EXPECT_TRUE(warned(capture, "unable to post metric app/first_launch: "));
  }
}

// The texts of the enumerations, reached as the reporter's subclasses reach them.
class TextReporter : public PelorinReporter {
 public:
  // Never started: the texts need an object but no connection.
  TextReporter() : PelorinReporter("127.0.0.1", 9) {}
  using JSONReporter::_key_str;
  using JSONReporter::_status_string;
  using JSONReporter::_transaction_type_str;
  using JSONReporter::_transfer_exit_reason_str;
  using JSONReporter::_transfer_method_str;
};

TEST(ReporterTexts, areTheWireTexts) {
  TextReporter texts;
  EXPECT_EQ(texts._transfer_method_str(TransferMethod::peer_to_peer), "peer-to-peer");
  EXPECT_EQ(texts._transfer_method_str(TransferMethod::cloud_buffering), "cloud-buffering");
  EXPECT_EQ(texts._transfer_method_str(TransferMethod::ghost_buffering), "ghost-buffering");
  std::vector<std::string> reasons;
  // Counts through 0 to 4 instead of using names, so the test pins the numbers of the reasons as
  // well as their texts.
  for (int reason = 0; reason <= 4; ++reason)
    reasons.push_back(texts._transfer_exit_reason_str(static_cast<TransferExitReason>(reason)));
  EXPECT_EQ(reasons, (std::vector<std::string>{"finished", "exhausted", "error", "terminated", "unknown"}));
  EXPECT_EQ(texts._transaction_type_str(TransactionType::link), "link");
  EXPECT_EQ(texts._transaction_type_str(TransactionType::peer), "peer");
  EXPECT_EQ(texts._status_string(true), "succeed");
  EXPECT_EQ(texts._status_string(false), "failed");
  EXPECT_EQ(texts._key_str(JSONKey::attempt_number), "attempt_number");
  EXPECT_EQ(texts._key_str(JSONKey::user_agent), "user_agent");
  EXPECT_EQ(texts._key_str(JSONKey::extensions), "extensions");
}

// The message is used as a regular expression on the error output and may match a part of it, so
// characters special to one would need escaping.
struct DeathCase {
  std::string name;
  std::function<void()> run;
  std::string message;
};

// Runs the whole cycle including stop, so a value that is rejected only when the queued event is
// handled still ends the process inside the death test.
void report_alone(std::function<void(Reporter&)> const& report) {
  run_scenario([&] {
    PelorinReporter reporter("127.0.0.1", 9);
    reporter.start();
    report(reporter);
    reporter.stop();
  });
}

class InvalidValues : public ::testing::TestWithParam<DeathCase> {};

TEST_P(InvalidValues, endTheProcessWithTheirMessage) {
  // This style starts the test program afresh for the child process instead of continuing in a
  // plain fork, which matters because reporters use threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The case runs in the child process only, so the parent goes on to the next one.
  EXPECT_DEATH(GetParam().run(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Enumerations, InvalidValues,
    ::testing::Values(DeathCase{"transfer_method",
                                [] {
                                  report_alone([](Reporter& r) {
                                    r.transaction_transfer_begin("t", static_cast<TransferMethod>(3), 0, 1);
                                  });
                                },
                                "invalid trasnfer method: 3"},
                      DeathCase{"negative_transfer_method",
                                [] {
                                  // A negative value covers the lower side of the range, and the
                                  // message must show it as -1 and not as a large unsigned number.
                                  report_alone([](Reporter& r) {
                                    r.transaction_transfer_end("t", static_cast<TransferMethod>(-1), 0, 0,
                                                               TransferExitReason::finished, "", 1);
                                  });
                                },
                                "invalid trasnfer method: -1"},
                      DeathCase{"exit_reason",
                                [] {
                                  // 5 is the first number after the reasons 0 to 4 that have
                                  // texts.
                                  report_alone([](Reporter& r) {
                                    r.transaction_transfer_end("t", TransferMethod::peer_to_peer, 0, 0,
                                                               static_cast<TransferExitReason>(5), "", 1);
                                  });
                                },
                                "invalid exit reason: 5"},
                      DeathCase{"json_key", [] { TextReporter()._key_str(static_cast<JSONKey>(49)); },
                                "invalid metrics JSON key: 49"},
                      DeathCase{"transaction_type",
                                [] { TextReporter()._transaction_type_str(static_cast<TransactionType>(2)); },
                                "invalid transaction type: 2"}),
    [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace pelorin::metrics::testing
