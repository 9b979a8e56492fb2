/*
 * Checks how typed members are read out of parsed JSON, first through SerializerIn and then
 * through JSONArchive, which parses its text from a stream. Both offer reading by name and type as
 * well as chained calls that fill variables. Conversions are strict: a missing member, a wrong
 * kind or a number out of range raises a serialization error naming the problem, whereas malformed
 * text fails earlier with the JSON parser's own error.
 */
#include <vesk/json_archive.h>
#include <vesk/serialization.h>

#include <sstream>

#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>

#include <vesk/log_capture.h>

namespace {

using vesk::serialization::SerializerIn;

// The second argument switches versioning off, as the first check of the next test confirms.
SerializerIn serializer(std::string const& text) { return SerializerIn(vesk::json::read(text), false); }

TEST(SerializerIn, readsNamedMembersOfEveryKind) {
  SerializerIn in = serializer(R"({"user_id": "u1", "status": true, "count": 3, "big": 4000000000,
      "ratio": 2, "device_id": "0123ABCD-0000-4000-8000-00000000BEEF", "contact": "c@x",
      "gone": null, "tags": ["a", "b"], "peer": {"port": 443}})");
  EXPECT_FALSE(in.versioning());
  EXPECT_EQ(in.get<std::string>("user_id"), "u1");
  EXPECT_TRUE(in.get<bool>("status"));
  EXPECT_EQ(in.get<int>("count"), 3);
  EXPECT_EQ(in.get<std::uint32_t>("big"), 4000000000u);
  EXPECT_EQ(in.get<std::int64_t>("big"), 4000000000);
  EXPECT_EQ(in.get<double>("ratio"), 2.0);
  // The identifier is parsed and written again, so its capital letters come back in lower case.
  EXPECT_EQ(in.get<vesk::UUID>("device_id").string(), "0123abcd-0000-4000-8000-00000000beef");
  EXPECT_EQ(in.get<boost::optional<std::string>>("contact"), std::string("c@x"));
  // An optional member may be absent or null, and both give an empty optional. For a plain string
  // the same two situations are errors, as the table below shows.
  EXPECT_EQ(in.get<boost::optional<std::string>>("absent"), boost::none);
  EXPECT_EQ(in.get<std::optional<std::string>>("gone"), std::nullopt);
  EXPECT_EQ(in.get<std::vector<std::string>>("tags"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(in.child("peer").get<int>("port"), 443);
  std::string user;
  bool status = false;
  // Each call fills its variable and returns something callable, so members can be chained.
  in("user_id", user)("status", status);
  EXPECT_EQ(user, "u1");
  EXPECT_TRUE(status);
}

// One failing read: the callable asks for a member in a way that must throw, and the message is a
// fragment expected in the error.
struct BadMember {
  char const* name;
  std::function<void(SerializerIn const&)> read;
  char const* message;
};

class SerializerInErrors : public ::testing::TestWithParam<BadMember> {};

TEST_P(SerializerInErrors, throwSerializationErrorNamingTheMember) {
  SerializerIn in = serializer(R"({"text": "t", "flag": false, "negative": -1, "huge": 18446744073709551615,
      "wide": 70000, "uuid": "not-a-uuid", "list": [1, "x"], "null": null})");
  try {
    GetParam().read(in);
    ADD_FAILURE() << GetParam().name;
  } catch (vesk::serialization::Error const& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
  }
}

// The range cases go by the requested type: -1 does not fit unsigned, 2^64 - 1 does not fit long
// long, and 70000 exceeds the 32767 of a 16-bit integer. An error inside a list names the element,
// as in "list[1]". The keyword template is needed because the lambda's parameter type is generic.
INSTANTIATE_TEST_SUITE_P(
    Table, SerializerInErrors,
    ::testing::Values(
        BadMember{"missing", [](auto& in) { in.template get<std::string>("user_id"); },
                  "missing member \"user_id\""},
        BadMember{"stringAsBool", [](auto& in) { in.template get<bool>("text"); },
                  "\"text\" is a string, not a bool"},
        BadMember{"boolAsInteger", [](auto& in) { in.template get<int>("flag"); }, "not an integer"},
        BadMember{"negativeUnsigned", [](auto& in) { in.template get<unsigned>("negative"); },
                  "out of range"},
        BadMember{"hugeSigned", [](auto& in) { in.template get<long long>("huge"); }, "out of range"},
        BadMember{"wideShort", [](auto& in) { in.template get<std::int16_t>("wide"); }, "out of range"},
        BadMember{"badUuid", [](auto& in) { in.template get<vesk::UUID>("uuid"); }, "not a UUID"},
        BadMember{"nullString", [](auto& in) { in.template get<std::string>("null"); }, "is null"},
        BadMember{"element", [](auto& in) { in.template get<std::vector<int>>("list"); },
                  "\"list[1]\" is a string"},
        BadMember{"childOfString", [](auto& in) { in.child("text"); }, "not an object"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SerializerIn, refusesValuesThatAreNotObjects) {
  EXPECT_THROW(SerializerIn(vesk::json::read("[1]"), false), vesk::serialization::Error);
  EXPECT_THROW(SerializerIn(boost::any(), false), vesk::serialization::Error);
  // Serialization errors are failures of the operation, as callers classify them.
  EXPECT_THROW(SerializerIn(boost::any(1), false), vesk::Error);
}

TEST(JSONArchive, loadsMembersFromTextAndTracesItsLoaders) {
  std::istringstream text(R"({"notification_type": -666, "response_code": 200, "response_details": "ok"})");
  vesk::serialize::JSONArchive archive(text, vesk::serialize::JSONArchive::Mode::input);
  int type = 0;
  std::uint32_t code = 0;
  archive("notification_type", type)("response_code", code);
  EXPECT_EQ(type, -666);
  EXPECT_EQ(code, 200u);
  EXPECT_EQ(archive.load<std::string>("response_details"), "ok");
  EXPECT_THROW(archive.load<std::string>("user_id"), vesk::serialization::Error);

  vesk::log::Capture capture;
  int record = 0;
  archive.loading("Notification", &record);
  auto lines = capture.lines("vesk.serialize.Serializer");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, vesk::log::Level::debug);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The address behind "0x" differs from run to run and is left out.
  EXPECT_EQ(lines[0].text.rfind("Loading Notification (no version): 0x", 0), 0u) << lines[0].text;
}

TEST(JSONArchive, badTextAndNonObjectsThrow) {
  std::istringstream malformed("{\"a\":");
  // Cut-off text already fails in the parser, while the complete array below parses well and is
  // refused only because it is not an object.
  EXPECT_THROW(vesk::serialize::JSONArchive{malformed}, vesk::json::ParseError);
  std::istringstream array("[1, 2]");
  EXPECT_THROW(vesk::serialize::JSONArchive{array}, vesk::serialization::Error);
}

}  // namespace
