// The object each kind of metric event becomes, its destination and the members every object
// carries, as the collector receives them.
#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <traxa/Transaction.h>
#include <vesk/os.h>

#include "Scenario.h"

namespace pelorin::metrics::testing {
namespace {

using boost::json::object;
using Status = kestrums::Transaction::Status;

// Checks the JSON that reporter calls turn into, from the call to the HTTP request the collector
// records. A table pairs a call with its destination and its own members; deliver runs the call
// through a started and stopped composite and returns the requests. The fixture sets the sender
// values, which are static on Reporter and so shared by the whole process, and strips the common
// members so that the rest can be compared exactly. Further tests cover when the sender values are
// read, which value wins when names collide, and setting them from another thread.
struct EventCase {
  std::string name;
  std::function<void(Reporter&)> report;
  std::string destination;
  object members;  // the event's own members, "event" included
};

// Lets GoogleTest print a failing case by its name; the function member has no readable form of
// its own.
std::ostream& operator<<(std::ostream& out, EventCase const& c) { return out << c.name; }

// 2^64 - 1 fits neither a signed 64-bit integer nor, exactly, a double, so a conversion to either
// on the way would show.
constexpr unsigned long long uint64_max = 18446744073709551615ULL;

// The members are compared for equality, so a row must list exactly what the call adds. A reason
// given with a successful login, for instance, is left out of the expected object because it must
// not be sent.
std::vector<EventCase> const event_cases = {
    {"transaction_accepted",
     [](Reporter& r) { r.transaction_accepted("t1", true); },
     "transactions",
     {{"event", "accepted"}, {"transaction", "t1"}, {"onboarding", true}}},
    {"transaction_connected",
     [](Reporter& r) { r.transaction_connected("t2", "direct", -3); },
     "transactions",
     {{"event", "connected"},
      {"transaction", "t2"},
      {"connection_method", "direct"},
      {"attempt_number", -3}}},
    {"link_transaction_created",
     [](Reporter& r) {
       // The sizes exceed 32 bits: 5000000000 is above 4294967295. The message length 4000000000
       // fits an unsigned 32-bit integer but not a signed one, whose limit is 2147483647, so a
       // narrowing at either place changes the number.
       r.link_transaction_created("t3", "s1", 5000000000LL, 7000000000LL, 4000000000u, true, {"png", "txt"},
                                  false);
     },
     "transactions",
     {{"event", "created"},
      {"transaction", "t3"},
      {"sender", "s1"},
      {"file_count", 5000000000LL},
      {"file_size", 7000000000LL},
      {"message_length", 4000000000LL},
      {"screenshot", true},
      {"onboarding", false},
      {"type", "link"},
      {"extensions", {"png", "txt"}}}},
    {"link_transaction_created_without_extensions",
     [](Reporter& r) { r.link_transaction_created("t3", "s1", 0, 0, 0, false, {}, true); },
     "transactions",
     {{"event", "created"},
      {"transaction", "t3"},
      {"sender", "s1"},
      {"file_count", 0},
      {"file_size", 0},
      {"message_length", 0},
      {"screenshot", false},
      {"onboarding", true},
      {"type", "link"},
      {"extensions", boost::json::array()}}},
    {"peer_transaction_created",
     [](Reporter& r) { r.peer_transaction_created("t4", "s1", "r1", 3, 1024, 12, true, false, {"pdf"}); },
     "transactions",
     {{"event", "created"},
      {"transaction", "t4"},
      {"sender", "s1"},
      {"recipient", "r1"},
      {"file_count", 3},
      {"file_size", 1024},
      {"message_length", 12},
      {"ghost", true},
      {"type", "peer"},
      {"onboarding", false},
      {"extensions", {"pdf"}}}},
    {"transaction_ended",
     [](Reporter& r) { r.transaction_ended("t5", Status::canceled, "by peer", true, false); },
     "transactions",
     {{"event", "ended"},
      {"transaction", "t5"},
      {"how_ended", "canceled"},
      {"message", "by peer"},
      {"onboarding", true},
      {"by_user", false}}},
    {"transaction_deleted",
     [](Reporter& r) { r.transaction_deleted("t6"); },
     "transactions",
     {{"event", "deleted"}, {"transaction", "t6"}}},
    {"transaction_transfer_begin",
     [](Reporter& r) { r.transaction_transfer_begin("t7", TransferMethod::cloud_buffering, 0.25f, 2); },
     "transactions",
     {{"event", "transfer_begin"},
      {"transaction", "t7"},
      {"transfer_method", "cloud-buffering"},
      {"initialization_time", 0.25},
      {"attempt_number", 2}}},
    {"transaction_transfer_end",
     [](Reporter& r) {
       // 1.5 has an exact binary form, so it stays equal when the float becomes a double. A value
       // such as 0.1f would not match the literal 0.1 in the expected members.
       r.transaction_transfer_end("t8", TransferMethod::ghost_buffering, 1.5f, uint64_max,
                                  TransferExitReason::exhausted, "slow", 4);
     },
     "transactions",
     {{"event", "transfer_end"},
      {"transaction", "t8"},
      {"transfer_method", "ghost-buffering"},
      {"duration", 1.5},
      {"bytes_transfered", uint64_max},
      {"exit_reason", "exhausted"},
      {"message", "slow"},
      {"attempt_number", 4}}},
    {"aws_error",
     [](Reporter& r) { r.aws_error("t9", "put", "http://store/x", 4000000001u, 503, "SlowDown", "retry"); },
     "transactions",
     {{"event", "aws_error"},
      {"transaction", "t9"},
      {"operation", "put"},
      {"url", "http://store/x"},
      {"attempt_number", 4000000001LL},
      {"http_status", 503},
      {"aws_error_code", "SlowDown"},
      {"message", "retry"}}},
    {"user_favorite",
     [](Reporter& r) { r.user_favorite("f1"); },
     "users",
     {{"event", "app/favorite"}, {"who", "f1"}}},
    {"user_login_failed",
     [](Reporter& r) { r.user_login(false, "bad password"); },
     "users",
     {{"event", "app/login"}, {"status", "failed"}, {"fail_reason", "bad password"}}},
    {"user_login_succeeded",
     [](Reporter& r) { r.user_login(true, "ignored"); },
     "users",
     {{"event", "app/login"}, {"status", "succeed"}}},
    {"facebook_connect",
     [](Reporter& r) { r.facebook_connect(true, "ignored"); },
     "users",
     {{"event", "app/facebook_connect"}, {"status", "succeed"}}},
    {"user_logout",
     [](Reporter& r) { r.user_logout(false, "offline"); },
     "users",
     {{"event", "app/logout"}, {"status", "failed"}, {"fail_reason", "offline"}}},
    {"user_register_with_method",
     [](Reporter& r) { r.user_register(true, "", "email", std::string("g1"), boost::none); },
     "users",
     {{"event", "app/email_register"}, {"status", "succeed"}, {"ghost_code", "g1"}}},
    {"user_register_without_method",
     [](Reporter& r) { r.user_register(false, "taken", "", boost::none, std::string("r1")); },
     "users",
     {{"event", "app/register"}, {"status", "failed"}, {"fail_reason", "taken"}, {"referral_code", "r1"}}},
    {"user_unfavorite",
     [](Reporter& r) { r.user_unfavorite("f2"); },
     "users",
     {{"event", "app/unfavorite"}, {"who", "f2"}}},
    {"user_heartbeat", [](Reporter& r) { r.user_heartbeat(); }, "users", {{"event", "app/heartbeat"}}},
    {"user_first_launch",
     [](Reporter& r) { r.user_first_launch(); },
     "users",
     {{"event", "app/first_launch"}}},
    {"user_changed_device_id",
     [](Reporter& r) { r.user_changed_device_id("old-id"); },
     "users",
     {{"event", "app/change_device_id"}, {"existing", "old-id"}}},
    {"user_proxy",
     [](Reporter& r) { r.user_proxy(ravlo::network::ProxyType::SOCKS); },
     "users",
     {{"event", "app/proxy"}, {"proxy_type", "SOCKS"}}},
    {"user_crashed", [](Reporter& r) { r.user_crashed(); }, "users", {{"event", "app/crashed"}}},
    {"user_changed_download_dir",
     [](Reporter& r) { r.user_changed_download_dir(true); },
     "users",
     {{"event", "app/changed_download_dir"}, {"fallback", true}}},
    {"user_added_ghost_code",
     [](Reporter& r) { r.user_added_ghost_code("g2", false); },
     "users",
     {{"event", "app/add_ghost_code"}, {"ghost_code", "g2"}, {"link", false}}},
    {"user_used_ghost_code",
     [](Reporter& r) { r.user_used_ghost_code(true, "g3", true, ""); },
     "users",
     {{"event", "app/use_ghost_code"},
      {"ghost_code", "g3"},
      {"link", true},
      {"fail_reason", ""},
      {"status", "succeed"}}},
    {"user_sent_invitation_message_reminder",
     [](Reporter& r) { r.user_sent_invitation_message(false, "g4", "sms", "no credit", true); },
     "users",
     {{"event", "app/send_sms_ghost_code"},
      {"ghost_code", "g4"},
      {"method", "sms"},
      {"fail_reason", "no credit"},
      {"status", "failed"},
      {"reminder", true}}},
    {"user_sent_invitation_message_first",
     [](Reporter& r) { r.user_sent_invitation_message(true, "g5", "mail", "", false); },
     "users",
     {{"event", "app/send_sms_ghost_code"},
      {"ghost_code", "g5"},
      {"method", "mail"},
      {"fail_reason", ""},
      {"status", "succeed"}}},
    {"link_quota_exceeded",
     [](Reporter& r) { r.link_quota_exceeded(uint64_max, 5, 6); },
     "users",
     {{"event", "app/quota_exceeded"}, {"file_size", uint64_max}, {"used_storage", 5}, {"quota", 6}}},
    {"send_to_self_limit_reached",
     [](Reporter& r) { r.send_to_self_limit_reached(10000000000ULL); },
     "users",
     {{"event", "app/send_to_self_limited"}, {"limit", 10000000000LL}}},
    {"file_transfer_limit_reached",
     [](Reporter& r) { r.file_transfer_limit_reached(1, 2); },
     "users",
     {{"event", "app/transfer_size_limited"}, {"limit", 1}, {"file_size", 2}}},
    {"ghost_download_limit_reached",
     [](Reporter& r) { r.ghost_download_limit_reached("gh"); },
     "users",
     {{"event", "app/ghost_download_limited"}, {"ghost", "gh"}}},
    {"performed_social_post",
     [](Reporter& r) { r.performed_social_post("twitter"); },
     "users",
     {{"event", "app/social_post"}, {"medium", "twitter"}}},
    {"ui",
     [](Reporter& r) {
       // The extra pair named "event" collides with the event's own name. The expected object
       // keeps "open" and not "e2", while "extra" passes through.
       r.ui("open", "click", {{"event", "e2"}, {"extra", "v"}});
     },
     "ui",
     {{"event", "open"}, {"method", "click"}, {"extra", "v"}}},
};

double seconds_now() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Sends the events through a composite with one service reporter and returns what arrived.
std::vector<Received> deliver(std::function<void(Reporter&)> const& report) {
  // Collector and timing are declared ahead of the scenario, so the reporter is gone before either
  // of them is destroyed.
  Collector collector;
  ScopedTiming timing(test_timing());
  run_scenario([&] {
    auto reporter = composite_for(collector);
    reporter->start();
    report(*reporter);
    // Stopping drains the queue, so the requests read below include the events reported just
    // before. Without it they could still be waiting.
    reporter->stop();
  });
  return collector.requests();
}

// The sender values belong to the process and not to a reporter, so they would leak from one test
// into the next. The fixture sets known values before a test and empties them afterwards.
class SenderInformation : public ::testing::Test {
 protected:
  void SetUp() override { set({"u1", "d1", "pro", "", {}}); }
  void TearDown() override { set({}); }

  // An empty string stands for a value that is not set.
  struct Sender {
    std::string id, device, plan, language;
    std::unordered_map<std::string, std::string> features;
  };
  // Writes all five values, including the empty ones, so nothing from an earlier sender stays
  // behind and a test may call it repeatedly.
  static void set(Sender const& sender) {
    Reporter::metric_sender_id(sender.id);
    Reporter::metric_device_id(sender.device);
    Reporter::metric_sender_plan(sender.plan);
    Reporter::metric_sender_language(sender.language);
    Reporter::metric_features(sender.features);
  }

  // Checks the members every event carries and removes them, leaving the event's own.
  static void expect_and_strip_common(object& json, double before, double after, Sender const& sender) {
    // The system version is asked from the same library at run time, so the expectation holds on
    // whatever release the test runs. The other values are fixed and have to change together with
    // the version string below and the User-Agent checked in the event test.
    object client{{"version", {{"major", 0}, {"minor", 9}, {"subminor", 44}}},
                  {"os", "OS X"},
                  {"os_version", vesk::system::platform::os_version()}};
    // Indexing a mutable JSON object inserts null for an absent key, so a missing member fails the
    // comparison instead of throwing.
    EXPECT_EQ(json["pelorin"], client);
    EXPECT_EQ(json["version"], "0.9.44");
    // An empty text becomes "unknown", and "u1" stays "u1".
    auto or_unknown = [](std::string const& text) {
      return boost::json::value(text.empty() ? "unknown" : text);
    };
    EXPECT_EQ(json["user"], or_unknown(sender.id));
    EXPECT_EQ(json["device_id"], or_unknown(sender.device));
    EXPECT_EQ(json["plan"], or_unknown(sender.plan));
    // Language has no "unknown" form: the member is left out when empty. This asks with contains
    // because indexing would insert the key it looks for.
    if (sender.language.empty())
      EXPECT_FALSE(json.contains("language"));
    else
      EXPECT_EQ(json["language"], boost::json::value(sender.language));
    // Without features an empty object is still expected, not a missing member.
    object features;
    for (auto const& [key, value] : sender.features) features[key] = value;
    EXPECT_EQ(json["features"], features);
    // Whole seconds, as a floating-point number that kept every digit.
    ASSERT_TRUE(json["timestamp"].is_double()) << json["timestamp"];
    // as_double throws for any other kind of value, hence the ASSERT ahead of it. That ASSERT
    // leaves only this helper, with the common members still in place, so the caller's comparison
    // fails too.
    double timestamp = json["timestamp"].as_double();
    EXPECT_EQ(timestamp, std::floor(timestamp));
    // Both bounds are inclusive, since the three times are cut to seconds: an event stamped 100
    // may well have 100 as its start and its end.
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    // Erasing a key that is absent does nothing, so language needs no condition here. This also
    // removes nulls that the indexing above may have inserted.
    for (char const* key :
         {"pelorin", "version", "user", "device_id", "plan", "language", "features", "timestamp"})
      json.erase(key);
  }
};

// Joins the sender fixture with the table parameter, so SetUp and TearDown run around each row.
class EventObjects : public SenderInformation, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventObjects, arriveWithTheirMembersAndTheCommonOnesAtTheirDestination) {
  auto const& event = GetParam();
  // The two clock readings enclose the whole delivery, because the timestamp may be taken as late
  // as the moment of sending.
  double before = seconds_now();
  auto received = deliver(event.report);
  double after = seconds_now();

  // Exactly one request: this guards front() below and catches an event that is posted twice.
  ASSERT_EQ(received.size(), 1u);
  auto const& request = received.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/" + event.destination);
  EXPECT_EQ(request.version, "1.1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "Pelorin/0.9.44 (OS X)");
  // back() on an empty string is undefined, so the test must end here if there is no body.
  ASSERT_FALSE(request.body.empty());
  EXPECT_EQ(request.body.back(), '\n');
  // The time is written out in full, never in a shortened exponent form.
  EXPECT_THAT(request.body, ::testing::ContainsRegex("\"timestamp\":[0-9]+(\\.0)?[,}]"));
  auto json = request.json();
  // These are the values SetUp has set; change both together.
  expect_and_strip_common(json, before, after, {"u1", "d1", "pro", "", {}});
  // With the common members gone, both a missing and an unexpected member fail here. The order of
  // members does not matter to the comparison.
  EXPECT_EQ(json, event.members);
}

// The row's name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllKinds, EventObjects, ::testing::ValuesIn(event_cases),
                         [](auto const& info) { return info.param.name; });

TEST_F(SenderInformation, howATransferEndedIsWhatTheTransactionLibraryPrints) {
  std::vector<Status> statuses;
  // Raw numbers 0 to 15 are cast instead of naming the statuses, which gives 16 events, and the
  // library decides the text for each.
  for (int value = 0; value <= 15; ++value) statuses.push_back(static_cast<Status>(value));
  auto received = deliver([&](Reporter& r) {
    for (auto status : statuses) r.transaction_ended("t", status, "", false, false);
  });
  ASSERT_EQ(received.size(), statuses.size());
  // Events are posted in the order they were reported, so request i belongs to status i.
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    std::ostringstream printed;
    printed << statuses[i];  // the transaction library's own printer, linked into this program
    EXPECT_EQ(received[i].json()["how_ended"], boost::json::value(printed.str()));
  }
}

TEST_F(SenderInformation, missingValuesAreSentAsUnknownAndLanguageAndFeaturesWhenSet) {
  struct Case {
    Sender sender;
  } const cases[] = {{{"", "", "", "", {}}}, {{"u2", "d2", "free", "fr", {{"a", "1"}, {"beta", "on"}}}}};
  // The first sender is entirely empty: three "unknown" values, no language, empty features. The
  // second sets everything. Setting it again inside the loop replaces the values from SetUp and
  // from the previous round.
  for (auto const& c : cases) {
    set(c.sender);
    double before = seconds_now();
    auto received = deliver([](Reporter& r) { r.user_heartbeat(); });
    double after = seconds_now();
    ASSERT_EQ(received.size(), 1u);
    auto json = received.front().json();
    expect_and_strip_common(json, before, after, c.sender);
  }
}

TEST_F(SenderInformation, isReadWhenTheEventIsSentNotWhenItIsReported) {
  auto received = deliver([](Reporter& r) {
    // The heartbeat must still be unsent when the id changes, so put nothing that waits between
    // these two calls.
    r.user_heartbeat();
    Reporter::metric_sender_id("later");
  });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received.front().json()["user"], "later");
}

TEST_F(SenderInformation, commonMembersOverrideExtraPairsOfAUserInterfaceEvent) {
  auto received = deliver([](Reporter& r) {
    // Three of the four pairs collide. "user" and "plan" lose to the common members and "method"
    // loses to the call's own argument; only "x" keeps its value.
    r.ui("open", "click", {{"user", "spoof"}, {"plan", "free"}, {"method", "m2"}, {"x", "y"}});
  });
  ASSERT_EQ(received.size(), 1u);
  auto json = received.front().json();
  EXPECT_EQ(json["user"], "u1");
  EXPECT_EQ(json["plan"], "pro");
  EXPECT_EQ(json["method"], "click");
  EXPECT_EQ(json["x"], "y");
}

TEST_F(SenderInformation, mayBeSetFromAnotherThreadWhileEventsAreSent) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The writer runs until the flag is set, so its changes overlap the deliveries for as long as
    // they take.
    for (int i = 0; !done; ++i) {
      auto text = std::to_string(i);
      // Three separate calls: an event may carry "u7" beside "p6". Only the wholeness of single
      // values is checked, not that they belong together.
      Reporter::metric_sender_id("u" + text);
      Reporter::metric_sender_plan("p" + text);
      Reporter::metric_features({{"n", text}});
    }
  });
  auto received = deliver([](Reporter& r) {
    for (int i = 0; i < 20; ++i) r.user_heartbeat();
  });
  // The thread must be joined before the first ASSERT, because returning with a joinable
  // std::thread terminates the process. It also keeps the writer from changing values after
  // TearDown.
  done = true;
  writer.join();
  ASSERT_EQ(received.size(), 20u);
  // Each event carries whole values, never torn ones; ThreadSanitizer watches the rest.
  for (auto const& request : received) {
    auto json = request.json();
    EXPECT_THAT(std::string(json["user"].as_string()), ::testing::MatchesRegex("u[0-9]+"));
    // "pro" is accepted because an event may go out before the writer's first change. The initial
    // user "u1" already fits the pattern above.
    EXPECT_THAT(std::string(json["plan"].as_string()), ::testing::MatchesRegex("pro|p[0-9]+"));
  }
}

}  // namespace
}  // namespace pelorin::metrics::testing
