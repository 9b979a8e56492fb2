/*
 * Checks that structs survive the way to JSON and back, that a damaged object is refused as a
 * whole, and that call names are distinct. One struct with a member of each kind is filled by
 * full(), which serves both the round trip and the table of damaged objects, where each case
 * changes a single member.
 */
#include "Calls.h"
#include "Fields.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

namespace json = boost::json;

namespace {

// A call's arguments or answer with a member of every kind the calls carry.
struct Everything {
  std::string text;
  // Two optionals, one filled and one left empty by full(), so that both forms are carried.
  std::optional<std::string> present;
  std::optional<std::string> absent;
  uint32_t id = 0;
  uint64_t size = 0;
  int32_t code = 0;
  bool flag = false;
  std::vector<std::string> names;
  std::unordered_map<std::string, surface::vorn::User> by_email;
  std::vector<std::pair<std::string, std::string>> pairs;
  surface::vorn::PeerTransaction record;
  json::object plan;
  json::array written;
};
// Conversion goes by this list, so a new member has to be added here as well as to the struct, to
// full() and to the comparisons in the round trip.
BOOST_DESCRIBE_STRUCT(Everything, (),
                      (text, present, absent, id, size, code, flag, names, by_email, pairs, record, plan,
                       written))

Everything full() {
  Everything value;
  // Two-byte UTF-8 letters, quotes and a line break: the characters that escaping could spoil.
  value.text = "\xc3\xa9t\xc3\xa9 \"quoted\"\n";
  value.present = "yes";
  value.id = std::numeric_limits<uint32_t>::max();
  // The largest 64-bit value fits neither a signed 64-bit integer nor, exactly, a double, so a
  // detour through either would change it.
  value.size = std::numeric_limits<uint64_t>::max();
  value.code = -10101;
  value.flag = true;
  value.names = {"a", "b"};
  surface::vorn::User user;
  user.id = 7;
  user.fullname = "Ann";
  user.ghost_code = "g-1";
  value.by_email = {{"ann@example.test", user}};
  value.pairs = {{"key", "value"}};
  value.record.id = 9;
  value.record.files = {"box"};
  value.record.status_info = -226;
  value.plan = {{"next", "copy"}, {"entries", json::array{1, 2}}};
  value.written = {json::object{{"idx", 0}, {"downloaded", 10}}};
  return value;
}

TEST(CallFields, everyKindOfMemberComesBackAsItWasSent) {
  Everything const sent = full();
  json::object const wire = vorn::wire::to_object(sent);
  // An empty optional is left out of the object, not written as null.
  EXPECT_FALSE(wire.contains("absent"));
  // Going through text matters: the parser picks number types itself, storing 7 as signed even if
  // it was written from an unsigned member.
  Everything const read = vorn::wire::read_fields<Everything>(json::parse(json::serialize(wire)).as_object());
  EXPECT_EQ(read.text, sent.text);
  EXPECT_EQ(read.present, sent.present);
  EXPECT_EQ(read.absent, std::nullopt);
  EXPECT_EQ(read.id, sent.id);
  EXPECT_EQ(read.size, sent.size);
  EXPECT_EQ(read.code, sent.code);
  EXPECT_EQ(read.flag, sent.flag);
  EXPECT_EQ(read.names, sent.names);
  EXPECT_EQ(read.by_email, sent.by_email);
  EXPECT_EQ(read.pairs, sent.pairs);
  EXPECT_EQ(read.record, sent.record);
  EXPECT_EQ(read.plan, sent.plan);
  EXPECT_EQ(read.written, sent.written);
}

TEST(CallFields, aMissingOrMisshapenMemberRefusesTheWholeObject) {
  struct Case {
    char const* name;
    char const* member;
    json::value value;  // null with `erase`: the member left out
    bool erase;
    bool refused;
  };
  // Most rows break one member's type or range; 4294967296 is 2^32, one more than a uint32_t
  // holds. The accepted rows set the limits: an optional may be absent or null, and an unknown
  // member is ignored.
  Case const cases[] = {
      {"a required text left out", "text", nullptr, true, true},
      {"a record left out", "record", nullptr, true, true},
      {"an optional text left out", "present", nullptr, true, false},
      {"an optional text null", "present", nullptr, false, false},
      {"a number as text", "id", "7", false, true},
      {"an id past 32 bits", "id", 4294967296ull, false, true},
      {"a negative size", "size", -1, false, true},
      {"a fraction for an id", "id", 1.5, false, true},
      {"a flag as a number", "flag", 1, false, true},
      {"a list of numbers for names", "names", json::array{1, 2}, false, true},
      {"a pair of three", "pairs", json::array{json::array{"a", "b", "c"}}, false, true},
      {"a plan that is a list", "plan", json::array{}, false, true},
      {"a member the struct does not list", "newer", 1, false, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the damage of one row does not carry over to the next.
    json::object wire = vorn::wire::to_object(full());
    if (c.erase)
      wire.erase(c.member);
    else
      wire[c.member] = c.value;
    if (c.refused)
      EXPECT_THROW(vorn::wire::read_fields<Everything>(wire), std::invalid_argument);
    else
      EXPECT_NO_THROW(vorn::wire::read_fields<Everything>(wire));
  }
}

// The service finds a call by its name alone: two calls of one name would answer as one.
TEST(Calls, eachCallHasANameOfItsOwn) {
  std::set<std::string> names;
  std::regex const form("[a-z][a-z_]*");
  // Visits each type in the list at compile time; the argument serves only to give its type, from
  // which the static name is read.
  boost::mp11::mp_for_each<vorn::calls::All>([&](auto call) {
    std::string const name = decltype(call)::name;
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    // insert() reports false in second when the name is already in the set, which exposes a
    // duplicate.
    EXPECT_TRUE(names.insert(name).second) << name;
  });
}

}  // namespace
