/*
 * Checks how records and file data are put into text and read back: JSON for the records, base64
 * for bytes, and frames for pieces of files. The full_ functions build records with values at the
 * edges of their types, and round_trip() sends them through real JSON text. Two parameterised
 * tables hold malformed JSON and malformed frame bodies. Readers must refuse bad input with
 * std::invalid_argument and never return a partly filled result, so callers have one exception
 * type to handle.
 */
#include "Wire.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>
#include <stdexcept>
#include <string>

namespace json = boost::json;

namespace {

using surface::vorn::LinkTransaction;
using surface::vorn::PeerTransaction;
using surface::vorn::PlainInvitation;
using surface::vorn::User;
namespace meta = pelorin::kestrums::meta;

// Through the text, as the records travel.
template <class T>
T round_trip(T const& record) {
  // Parsing real text matters for numbers: Boost.JSON reads an integer as signed when it fits 64
  // signed bits and as unsigned only above that. An unsigned member therefore has to be readable
  // from both kinds.
  return json::value_to<T>(json::parse(json::serialize(json::value_from(record))));
}

// The numbers are chosen to break a reader that uses too narrow a type: the recipient id
// 4000000000 is above the signed 32-bit limit of 2147483647, and the statuses are negative.
PeerTransaction full_peer_transaction() {
  PeerTransaction record;
  record.id = std::numeric_limits<uint32_t>::max();
  record.status = -7;
  record.sender_id = 12;
  record.sender_device_id = "3f2b6c1e-0000-4000-8000-0000000000aa";
  record.recipient_id = 4000000000u;
  record.recipient_device_id = "3f2b6c1e-0000-4000-8000-0000000000bb";
  // Records are compared with ==, so the fraction must survive the text exactly and not merely
  // closely.
  record.mtime = 1765432109.123456;
  // The last name holds non-ASCII bytes, quotes and a newline, which the writer must escape or
  // pass through and the reader restore.
  record.files = {"a.txt", "box", "\xc3\xa9t\xc3\xa9 \"quoted\"\n"};
  record.total_size = std::numeric_limits<int64_t>::max();
  record.is_directory = true;
  record.message = "hello";
  record.canceler = "u-17";
  record.meta_id = "t-99";
  record.status_info = -226;
  record.missing_file = "box/a.txt";
  return record;
}

LinkTransaction full_link_transaction() {
  LinkTransaction record;
  record.id = 77;
  record.name = "shot.png";
  record.mtime = 0.5;
  record.hash = "abc123";
  record.link = "https://example.test/abc123";
  record.click_count = 3;
  // This value does not fit a signed 64-bit integer, so it must be written and read as unsigned.
  record.size = std::numeric_limits<uint64_t>::max();
  record.status = 5;
  record.sender_device_id = "dev";
  record.message = "look";
  record.meta_id = "l-1";
  record.screenshot = true;
  record.status_info = -221;
  return record;
}

// The flags are all true so that a member lost on the way, and left false, shows up in the
// comparison. Designated initialisers must follow the order in which User declares its members, so
// reordering the struct means reordering these lines.
User full_user() {
  return User{.id = 5,
              .status = true,
              .fullname = "Ana Lee",
              .handle = "ana",
              .meta_id = "u-5",
              .swagger = true,
              .deleted = true,
              .ghost = true,
              .phone_number = "+15550100",
              .ghost_code = "code",
              .ghost_profile_url = "pelorin://invitation/code"};
}

meta::Account full_account() {
  meta::Account record;
  record.plan = 7;
  record.custom_domain = "files.example.test";
  record.link_format = "https://%s/%s";
  // The usage is 9007199254740993, which a double cannot hold; a trip through one would give
  // 9007199254740992 and fail the comparison.
  record.link_usage = {.quota = std::numeric_limits<uint64_t>::max(), .usage = (uint64_t{1} << 53) + 1};
  record.send_to_self_usage = {.quota = 10, .usage = 4};
  record.referral_actions.has_avatar = true;
  record.referral_actions.facebook_posts = 2;
  record.referral_actions.twitter_posts = 3;
  // One referral has an identifier and one has none, so both forms are covered inside an array.
  record.referral_actions.referrals = {
      {.identifier = "b@example.test", .method = 1, .status = 2, .has_logged_in = true},
      {.identifier = std::nullopt, .method = 2, .status = 0, .has_logged_in = false}};
  record.transfer_limit = 9007199254740993u;  // 2^53 + 1: not exact as a double
  return record;
}

meta::Device full_device() {
  meta::Device record;
  // The result is dereferenced unchecked because the literal is a valid id. Its capitals matter to
  // the test that expects lower case in the JSON.
  record.id = *meta::parse_device_id("3F2B6C1E-1234-4ABC-8DEF-0123456789AB");
  record.name = "Desk";
  record.model = "Laptop";
  record.os = "Linux";
  return record;
}

// Each builder is called twice, so the record that was sent and the one it is compared with are
// separate objects.
TEST(Wire, recordsRoundTripWithEveryMemberSet) {
  EXPECT_EQ(round_trip(full_peer_transaction()), full_peer_transaction());
  EXPECT_EQ(round_trip(full_link_transaction()), full_link_transaction());
  EXPECT_EQ(round_trip(full_user()), full_user());
  EXPECT_EQ(round_trip(full_account()), full_account());
  EXPECT_EQ(round_trip(full_device()), full_device());
  meta::AddressBookContact const contact{.phones = {"+1 555 0100", "0100"}, .emails = {"a@example.test"}};
  EXPECT_EQ(round_trip(contact), contact);
  meta::ExternalAccount const external{.id = "a@example.test", .type = "email"};
  EXPECT_EQ(round_trip(external), external);

  PlainInvitation const invitation{
      .identifier = "u-9", .ghost_code = "xyz", .ghost_profile_url = "pelorin://i/xyz"};
  auto const back = round_trip(invitation);
  // An invitation is compared member by member, so a member added to it needs a line of its own
  // here.
  EXPECT_EQ(back.identifier, invitation.identifier);
  EXPECT_EQ(back.ghost_code, invitation.ghost_code);
  EXPECT_EQ(back.ghost_profile_url, invitation.ghost_profile_url);
}

// An optional member can be missing in two ways: written from an empty value, or with its key not
// in the object at all. Both must read back as empty.
TEST(Wire, emptyOptionalsRoundTripAndMayBeAbsent) {
  auto peer = full_peer_transaction();
  peer.status_info.reset();
  EXPECT_EQ(round_trip(peer), peer);
  auto link = full_link_transaction();
  link.hash.reset();
  link.link.reset();
  link.status_info.reset();
  EXPECT_EQ(round_trip(link), link);
  auto account = full_account();
  account.link_usage.quota.reset();
  account.transfer_limit.reset();
  EXPECT_EQ(round_trip(account), account);
  auto device = full_device();
  device.model.reset();
  device.os.reset();
  EXPECT_EQ(round_trip(device), device);

  // Starts from a device that has both members and removes the keys by hand, so this case does not
  // depend on how the writer treats empty values.
  auto object = json::value_from(full_device()).as_object();
  object.erase("model");
  object.erase("os");
  EXPECT_EQ(json::value_to<meta::Device>(json::value(object)), device);
}

TEST(Wire, deviceIdTravelsAsItsText) {
  auto const value = json::value_from(full_device());
  EXPECT_EQ(value.at("id").as_string(), "3f2b6c1e-1234-4abc-8def-0123456789ab");
}

// One malformed JSON text with the reader that must refuse it. Holding the reader as a function
// hides the record type, so a single table can cover several records. The name becomes part of the
// test's name and must be unique.
struct Malformed {
  char const* name;
  char const* text;
  std::function<void(json::value const&)> read;
};

// Wraps the conversion to T for the table. The result is dropped, since only the exception
// matters.
template <class T>
std::function<void(json::value const&)> reads() {
  return [](json::value const& value) { (void)json::value_to<T>(value); };
}

class WireMalformed : public testing::TestWithParam<Malformed> {};

TEST_P(WireMalformed, throwsInvalidArgument) {
  // Parsed outside EXPECT_THROW, so each text has to be valid JSON and only the conversion to a
  // record may be what throws.
  auto const value = json::parse(GetParam().text);
  EXPECT_THROW(GetParam().read(value), std::invalid_argument) << GetParam().text;
}

// A valid ExternalAccount and User to bend one member at a time.
#define USER_WITH(id, status)           \
  R"({"id":)" id R"(,"status":)" status \
  R"(,"fullname":"","handle":"","meta_id":"","swagger":false,"deleted":false,"ghost":false,"phone_number":"","ghost_code":"","ghost_profile_url":""})"

// The numeric cases lie just past a limit: 4294967296 for unsigned 32 bits, 2147483648 for signed
// 32 bits and 9223372036854775808 for signed 64 bits. 5.0 is refused although it is whole, because
// the parser yields a double for it. An optional member may be absent but not of the wrong type,
// hence the hash given as 5. USER_WITH pastes its arguments in as raw JSON, so a string needs its
// own escaped quotes. In nestedMissing the fault is only in send_to_self_usage, which lacks usage.
INSTANTIATE_TEST_SUITE_P(
    Values, WireMalformed,
    testing::Values(
        Malformed{"notAnObject", "[1,2]", reads<meta::ExternalAccount>()},
        Malformed{"missingMember", R"({"id":"a"})", reads<meta::ExternalAccount>()},
        Malformed{"numberForString", R"({"id":1,"type":"email"})", reads<meta::ExternalAccount>()},
        Malformed{"nullForString", R"({"id":null,"type":"email"})", reads<meta::ExternalAccount>()},
        Malformed{"negativeUnsigned", USER_WITH("-1", "false"), reads<User>()},
        Malformed{"unsignedOutOfRange", USER_WITH("4294967296", "false"), reads<User>()},
        Malformed{"doubleForInteger", USER_WITH("5.0", "false"), reads<User>()},
        Malformed{"stringForInteger", USER_WITH("\"5\"", "false"), reads<User>()},
        Malformed{"numberForBool", USER_WITH("5", "1"), reads<User>()},
        Malformed{"badUuid", R"({"id":"not-a-uuid","name":"x"})", reads<meta::Device>()},
        Malformed{"uuidNotString", R"({"id":7,"name":"x"})", reads<meta::Device>()},
        Malformed{"stringsWithNumber", R"({"phones":["1",2],"emails":[]})",
                  reads<meta::AddressBookContact>()},
        Malformed{"stringsNotArray", R"({"phones":"1","emails":[]})", reads<meta::AddressBookContact>()},
        Malformed{
            "optionalWrongType",
            R"({"id":1,"name":"","mtime":0,"hash":5,"click_count":0,"size":0,"status":0,"sender_device_id":"","message":"","meta_id":"","screenshot":false})",
            reads<LinkTransaction>()},
        Malformed{
            "negativeUnsigned64",
            R"({"id":1,"name":"","mtime":0,"click_count":0,"size":-1,"status":0,"sender_device_id":"","message":"","meta_id":"","screenshot":false})",
            reads<LinkTransaction>()},
        Malformed{
            "int32OutOfRange",
            R"({"id":1,"name":"","mtime":0,"click_count":0,"size":0,"status":2147483648,"sender_device_id":"","message":"","meta_id":"","screenshot":false})",
            reads<LinkTransaction>()},
        Malformed{
            "mtimeNotNumber",
            R"({"id":1,"name":"","mtime":"0","click_count":0,"size":0,"status":0,"sender_device_id":"","message":"","meta_id":"","screenshot":false})",
            reads<LinkTransaction>()},
        Malformed{
            "int64OutOfRange",
            R"({"id":1,"status":0,"sender_id":1,"sender_device_id":"","recipient_id":1,"recipient_device_id":"","mtime":0,"files":[],"total_size":9223372036854775808,"is_directory":false,"message":"","canceler":"","meta_id":"","missing_file":""})",
            reads<PeerTransaction>()},
        Malformed{
            "nestedMissing",
            R"({"plan":0,"custom_domain":"","link_format":"","link_usage":{"usage":0},"send_to_self_usage":{},"referral_actions":{"has_avatar":false,"facebook_posts":0,"twitter_posts":0,"referrals":[]}})",
            reads<meta::Account>()},
        Malformed{
            "referralNotObject",
            R"({"plan":0,"custom_domain":"","link_format":"","link_usage":{"usage":0},"send_to_self_usage":{"usage":0},"referral_actions":{"has_avatar":false,"facebook_posts":0,"twitter_posts":0,"referrals":[3]}})",
            reads<meta::Account>()}),
    [](auto const& info) { return std::string(info.param.name); });

// The counterpart of unsignedOutOfRange: 4294967295 is one less than the refused value and must be
// taken, which guards against a range check that is off by one.
TEST(Wire, numbersAtTheirLimitsAreTaken) {
  auto const user = json::value_to<User>(json::parse(USER_WITH("4294967295", "true")));
  EXPECT_EQ(user.id, 4294967295u);
  EXPECT_TRUE(user.status);
}

TEST(Base64, roundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Base64 works in groups of three bytes, so lengths 0 to 5 cover each possible remainder with
  // and without a full group before it; 256 covers every byte value.
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 256u}) {
    // Takes the part from the end, where the bytes are high: length 2 gives 0xfe 0xff. Such values
    // go wrong if a signed char is widened without care.
    auto const part = bytes.substr(bytes.size() - length);
    EXPECT_EQ(vorn::wire::base64_decode(vorn::wire::base64_encode(part)), part) << length;
  }
  // Fixed texts are needed as well, since an encoder and decoder with the same mistake would still
  // agree with each other. One, two and three bytes give two, one and no padding signs.
  EXPECT_EQ(vorn::wire::base64_encode("f"), "Zg==");
  EXPECT_EQ(vorn::wire::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(vorn::wire::base64_encode("foo"), "Zm9v");
  // The bits of these two bytes split into 62, 63 and 60, which reach the last two characters of
  // the alphabet, "+" and "/".
  EXPECT_EQ(vorn::wire::base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64, refusesAnythingButTheStandardForm) {
  // Each byte string has only one accepted text. "Zh==" would decode to "f" just as "Zg==" does,
  // but its unused low bits are not zero, so it is refused; "Zm9=" fails for the same reason.
  // Missing, extra or misplaced padding, white space, joined texts and the URL alphabet are
  // refused too.
  for (char const* text : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v=", "Zh==", "Zm9=", "Zg=a",
                           "Z=g=", "Zg==Zg==", "Zm 9v", "Zm9v\n", "-_8=", "Zm9\x80"})
    EXPECT_THROW(vorn::wire::base64_decode(text), std::invalid_argument) << text;
}

TEST(Frames, roundTripSeveralFrames) {
  std::string const digest(64, 'e');
  // The length is given because the text starts with a zero byte, where a plain literal would end.
  // The data holds newlines and something like a header, so a reader that searched for the next
  // header, instead of trusting the stated length, would split it wrongly.
  std::string const binary("\0\n1 2 3 -\n", 10);
  std::string body;
  vorn::wire::append_frame(body, 0, 0, "hello");
  // A frame without data is allowed and must still come back as a frame of its own.
  vorn::wire::append_frame(body, 3, 1u << 20, "");
  // The offset leaves room for exactly the ten bytes of data: their sum is the largest unsigned
  // 64-bit value, the last one that does not overflow.
  vorn::wire::append_frame(body, std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<uint64_t>::max() - 10, binary, digest);
  // The second argument is the greatest number of frames accepted, and a body with exactly that
  // many passes.
  auto const frames = vorn::wire::read_frames(body, 3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].index, 0);
  EXPECT_EQ(frames[0].offset, 0u);
  EXPECT_EQ(frames[0].data, "hello");
  // A frame written without a digest reads back with an empty one.
  EXPECT_EQ(frames[0].sha256, "");
  EXPECT_EQ(frames[1].index, 3);
  EXPECT_EQ(frames[1].offset, 1u << 20);
  EXPECT_EQ(frames[1].data, "");
  EXPECT_EQ(frames[2].index, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(frames[2].offset, std::numeric_limits<uint64_t>::max() - 10);
  EXPECT_EQ(frames[2].data, binary);
  EXPECT_EQ(frames[2].sha256, digest);
  // An empty body is valid and holds no frames, even when none are allowed.
  EXPECT_TRUE(vorn::wire::read_frames("", 0).empty());
}

// The writer keeps to the reader's rules: no negative index, and a digest of exactly 64 lower-case
// hexadecimal digits or none.
TEST(Frames, appendRefusesWhatReadingWould) {
  std::string body;
  EXPECT_THROW(vorn::wire::append_frame(body, -1, 0, "x"), std::invalid_argument);
  EXPECT_THROW(vorn::wire::append_frame(body, 0, 0, "x", std::string(64, 'E')), std::invalid_argument);
  EXPECT_THROW(vorn::wire::append_frame(body, 0, 0, "x", "abc"), std::invalid_argument);
  // The checks must come before anything is appended, so a refused frame leaves no fragment in the
  // body.
  EXPECT_EQ(body, "");
}

// One malformed frame body and the name its test case gets.
struct Hostile {
  char const* name;
  std::string body;
};

class FramesHostile : public testing::TestWithParam<Hostile> {};

TEST_P(FramesHostile, throwsInvalidArgument) {
  // The limit of 2 matters only to tooManyFrames, whose three frames are each well formed; the
  // other bodies fail for their own reasons.
  EXPECT_THROW(vorn::wire::read_frames(GetParam().body, 2), std::invalid_argument);
}

// A header is index, offset, length and digest or "-", parted by single spaces and ended by a
// newline; the data follows with nothing after it. Thus "0 0 5 -" before "hell" promises five
// bytes and has four. The length 18446744073709551615 fits its type, so it must be compared with
// the bytes left, since adding it to a position would wrap. Likewise that value as an offset plus
// a length of 1 would wrap to 0. Signs, hexadecimal, tabs and carriage returns are refused
// although lenient number parsers take some of them.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FramesHostile,
    testing::Values(Hostile{"truncatedData", "0 0 5 -\nhell"}, Hostile{"noNewline", "0 0 5 -"},
                    Hostile{"lengthOverflow", "0 0 99999999999999999999999 -\nx"},
                    Hostile{"lengthBeyondBody", "0 0 18446744073709551615 -\nx"},
                    Hostile{"indexOverflow", "9223372036854775808 0 1 -\nx"},
                    Hostile{"offsetPlusLengthOverflow", "0 18446744073709551615 1 -\nx"},
                    Hostile{"negativeIndex", "-1 0 1 -\nx"}, Hostile{"plusSign", "+1 0 1 -\nx"},
                    Hostile{"hexNumber", "0 0x1 1 -\nx"}, Hostile{"emptyField", "0  1 -\nx"},
                    Hostile{"threeFields", "0 0 1\nx"}, Hostile{"fiveFields", "0 0 1 - -\nx"},
                    Hostile{"tabSeparator", "0\t0 1 -\nx"}, Hostile{"carriageReturn", "0 0 1 -\r\nx"},
                    Hostile{"upperCaseDigest", "0 0 1 " + std::string(64, 'A') + "\nx"},
                    Hostile{"shortDigest", "0 0 1 " + std::string(63, 'a') + "\nx"},
                    Hostile{"longDigest", "0 0 1 " + std::string(65, 'a') + "\nx"},
                    Hostile{"tooManyFrames", "0 0 1 -\na1 0 1 -\nb2 0 1 -\nc"},
                    Hostile{"trailingBytes", "0 0 1 -\nax"}, Hostile{"trailingNewline", "0 0 1 -\na\n"},
                    Hostile{"longHeader", std::string(1000, '1') + " 0 0 -\n"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
