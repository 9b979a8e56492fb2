/*
 * Checks the JSON reader and writer against each other and against fixed texts. Parsed values are
 * boost::any trees of Object, Array and scalars, which the tests open with a helper that insists
 * on the exact held type. Reading is tried from strings and from streams, where one call takes one
 * value and leaves the following ones in place. The writing tests cover number precision,
 * escaping, nesting and values that have no JSON form.
 */
#include <vesk/json.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include <vesk/uuid.h>

namespace {

using vesk::json::Array;
using vesk::json::Object;

// Returns a reference into the given value, so it must not outlive it; a temporary lasts only to
// the end of the full expression. The held type must match exactly, since any_cast on a pointer
// yields null otherwise: a number held as long long is not found as int, and the helper throws
// with the name of the type it met.
template <typename T>
T const& as(boost::any const& value) {
  auto const* held = boost::any_cast<T>(&value);
  if (!held) throw std::runtime_error("holds " + std::string(value.type().name()));
  return *held;
}

TEST(JsonRead, givesTheValueTypesOfTheModel) {
  boost::any value = vesk::json::read(R"({
    "text": "a\"b\\c\u00e9\ud83d\ude00", "yes": true, "no": false, "nothing": null,
    "small": -9223372036854775808, "large": 18446744073709551615, "int": 42,
    "real": 2.5, "exp": 1e3, "list": [1, "two", [], {}], "nested": {"deep": {"x": 0}}})");
  Object const& object = as<Object>(value);
  EXPECT_EQ(as<std::string>(object.at("text")), "a\"b\\c\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(as<bool>(object.at("yes")));
  EXPECT_FALSE(as<bool>(object.at("no")));
  EXPECT_TRUE(object.at("nothing").empty());
  EXPECT_EQ(as<long long>(object.at("small")), std::numeric_limits<long long>::min());
  // This is 2^64 - 1, too large for long long, so it arrives as unsigned long long, while 42 below
  // arrives as long long.
  EXPECT_EQ(as<unsigned long long>(object.at("large")), std::numeric_limits<unsigned long long>::max());
  EXPECT_EQ(as<long long>(object.at("int")), 42);
  EXPECT_EQ(as<double>(object.at("real")), 2.5);
  // An exponent makes the value a double even though 1e3 is a whole number.
  EXPECT_EQ(as<double>(object.at("exp")), 1000.0);
  Array const& list = as<Array>(object.at("list"));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(as<std::string>(list[1]), "two");
  EXPECT_TRUE(as<Array>(list[2]).empty());
  EXPECT_TRUE(as<Object>(list[3]).empty());
  EXPECT_EQ(as<long long>(as<Object>(as<Object>(object.at("nested")).at("deep")).at("x")), 0);
  EXPECT_EQ(as<long long>(vesk::json::read(" 7 ")), 7);
  // Too small for a double, so it underflows to zero without an error, unlike 1e400 in the table
  // of bad texts. The comparison accepts either sign of zero.
  EXPECT_EQ(as<double>(vesk::json::read("-1e-400")), 0.0);
}

TEST(JsonRead, repeatedKeyKeepsTheLastValue) {
  EXPECT_EQ(as<long long>(as<Object>(vesk::json::read(R"({"a":1,"a":2})")).at("a")), 2);
}

struct BadText {
  char const* name;
  std::string text;
  char const* message;
};

// Builds arrays inside each other: nested(3) gives "[[[]]]".
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

class JsonReadErrors : public ::testing::TestWithParam<BadText> {};

// Runs each bad text through both overloads of read, from a string and from a stream, and looks
// for the expected fragment in the error. Only the size limit is changed here; the depth case
// relies on the default of 64.
TEST_P(JsonReadErrors, throwParseErrorNamingTheProblem) {
  BadText const& bad = GetParam();
  vesk::json::Limits limits;
  limits.max_size = 1000;
  for (bool from_stream : {false, true}) {
    try {
      if (from_stream) {
        std::istringstream in(bad.text);
        vesk::json::read(in, limits);
      } else {
        vesk::json::read(std::string_view(bad.text), limits);
      }
      if (from_stream && std::string_view(bad.name) == "trailing")
        continue;  // a stream holds further values after the first
      ADD_FAILURE() << bad.name << (from_stream ? " (stream)" : "");
    } catch (vesk::json::ParseError const& error) {
      EXPECT_NE(std::string(error.what()).find(bad.message), std::string::npos)
          << bad.name << ": " << error.what();
    }
  }
}

// The two 64-bit cases lie just one step outside the range: 2^64 and -2^63 - 1. The "tooLong" text
// has 1202 characters against the limit of 1000. The last argument turns the name of a case into
// its test name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonReadErrors,
    ::testing::Values(
        BadText{"empty", "", "ends before"}, BadText{"blank", "  \n ", "ends before"},
        BadText{"truncated", R"({"a": [1, 2)", "ends before"}, BadText{"unquoted", "{a: 1}", "parse error"},
        BadText{"badLiteral", "[tru]", "parse error"}, BadText{"badEscape", R"("\x")", "parse error"},
        BadText{"rawControl", "\"a\x01\"", "parse error"}, BadText{"invalidUtf8", "\"\xff\"", "parse error"},
        BadText{"hugeNumber", "[1e400]", "exponent overflow"},
        BadText{"integerAbove64Bits", R"({"n": 18446744073709551616})", "beyond the 64-bit range"},
        BadText{"integerBelow64Bits", "[-9223372036854775809]", "beyond the 64-bit range"},
        BadText{"integerOf31Digits", "[1" + std::string(30, '0') + "]", "beyond the 64-bit range"},
        BadText{"trailing", "{} {}", "unexpected text"}, BadText{"tooDeep", nested(65), "deeper than 64"},
        BadText{"tooLong", "[" + std::string(1200, ' ') + "]", "longer than 1000"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(JsonRead, depthAndSizeAtTheirLimitsAreAccepted) {
  vesk::json::Limits limits;
  // Sixty-four levels take 128 characters, or 129 with the line end in the stream case, so both
  // texts fit.
  limits.max_size = 130;
  EXPECT_NO_THROW(vesk::json::read(nested(64), limits));
  std::istringstream in(nested(64) + "\n");
  EXPECT_NO_THROW(vesk::json::read(in, limits));
}

TEST(JsonRead, streamReadingTakesOneValueAndItsLineEnd) {
  // Reading the first value also takes the blanks and the "\r\n" behind it, so getline below
  // returns the whole second line and not an empty rest of the first.
  std::istringstream in("{\"first\": 1}  \r\n{\"second\": 2}\n7\n[1] [2]\n3");
  EXPECT_EQ(as<Object>(vesk::json::read(in)).count("first"), 1u);
  std::string next;
  std::getline(in, next);
  EXPECT_EQ(next, "{\"second\": 2}");
  EXPECT_EQ(as<long long>(vesk::json::read(in)), 7);
  EXPECT_EQ(as<Array>(vesk::json::read(in)).size(), 1u);
  EXPECT_EQ(in.peek(), '[');  // the second value on the line stays
  EXPECT_EQ(as<Array>(vesk::json::read(in)).size(), 1u);
  EXPECT_EQ(as<long long>(vesk::json::read(in)), 3);  // a number ended by the end of the stream
  // A number has no closing character, so the reader must meet the end of the stream to know that
  // 3 is complete. That sets the end flag without making the read fail.
  EXPECT_TRUE(in.eof());
}

// A value spread over several reads of the underlying buffer, as from a socket: a buffer that
// hands out one character per refill, and one without any get area at all.
TEST(JsonRead, streamValueArrivingInPieces) {
  struct Trickle : std::streambuf {
    explicit Trickle(bool buffered) : buffered(buffered) {}
    bool buffered;
    std::string text =
        "{\"key\": \"a long enough value\", \"n\": [1, 2, 3], \"r\": 0.30000000000000004}\nrest";
    std::size_t at = 0;
    char current = 0;
    // With buffering, each refill moves one character into the get area and advances the position.
    // Without it, this only looks at the next character and must leave the position alone, because
    // uflow() does the consuming.
    int_type underflow() override {
      if (at == text.size()) return traits_type::eof();
      if (!buffered) return traits_type::to_int_type(text[at]);
      current = text[at++];
      setg(&current, &current, &current + 1);
      return traits_type::to_int_type(current);
    }
    // The inherited version calls underflow() and then steps through the get area, which does not
    // exist in the unbuffered case, so that case consumes the character itself.
    int_type uflow() override {
      if (buffered) return std::streambuf::uflow();
      return at == text.size() ? traits_type::eof() : traits_type::to_int_type(text[at++]);
    }
  };
  for (bool buffered : {true, false}) {
    Trickle trickle(buffered);
    std::istream in(&trickle);
    // Copies the object, because the value returned by read dies at the end of this statement.
    Object const object = as<Object>(vesk::json::read(in));
    EXPECT_EQ(as<Array>(object.at("n")).size(), 3u);
    EXPECT_EQ(as<std::string>(object.at("key")), "a long enough value");
    // The sum 0.1 + 0.2 is the double printed as 0.30000000000000004, so a digit lost between two
    // pieces would show here.
    EXPECT_EQ(as<double>(object.at("r")), 0.1 + 0.2);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "rest") << (buffered ? "buffered" : "unbuffered");
  }
}

TEST(JsonWrite, doublesReadBackExactly) {
  std::vector<double> values{0.1,
                             1.0 / 3,
                             1731000000.0,
                             1731000123.456,
                             -0.0,
                             1e300,
                             5e-324,
                             std::numeric_limits<double>::max(),
                             123456789012345678.0,
                             1e-7};
  // A fixed seed repeats the same values in each run. Reinterpreting random bits reaches all
  // magnitudes, including subnormals; infinities and NaN are dropped because they have no JSON
  // form.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 2000; ++i) {
    double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) values.push_back(value);
  }
  for (double value : values) {
    std::string text = vesk::json::to_string(value);
    double back = as<double>(vesk::json::read(text));
    // Compares bits because -0.0 == 0.0 holds, so a lost sign would go unnoticed in a comparison
    // of values.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
  }
  EXPECT_EQ(vesk::json::to_string(1731000000.0), "1731000000.0");  // a timestamp stays plain
  // A float gets the digits that a float needs; widened to double first it would print as
  // 0.10000000149011612.
  EXPECT_EQ(vesk::json::to_string(0.1f), "0.1");
}

TEST(JsonWrite, everyModelTypeAndItsText) {
  vesk::UUID uuid("0123abcd-0000-4000-8000-00000000beef");
  Array values{std::string("s"), true,         1,         2u,  -3ll, 4ull, 5l, 6ul, 0.5f, 0.25, Object{},
               Array{},          boost::any(), "literal", uuid};
  EXPECT_EQ(
      vesk::json::to_string(values),
      R"(["s",true,1,2,-3,4,5,6,0.5,0.25,{},[],null,"literal","0123abcd-0000-4000-8000-00000000beef"])");
}

TEST(JsonWrite, stringsAreEscapedAndKeptValidUtf8) {
  std::string text = std::string("q\"b\\n\n\t\x01\x7f") + "\xc3\xa9" + "\xff" + "\xe2\x82";
  std::string written = vesk::json::to_string(text);
  // Each invalid byte becomes its own replacement character ef bf bd: one for ff and two for the
  // cut-off sequence e2 82. The control character 01 is escaped, while 7f stays as it is.
  EXPECT_EQ(written, "\"q\\\"b\\\\n\\n\\t\\u0001\x7f\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
  // Everything but the invalid bytes reads back unchanged.
  EXPECT_EQ(as<std::string>(vesk::json::read(written)).substr(0, 10), text.substr(0, 10));
}

TEST(JsonWrite, objectsRoundTripThroughText) {
  Object object{{"user_id", std::string("u1")},
                {"version", Object{{"major", 0}, {"minor", 9}, {"subminor", 44}}},
                {"list", Array{1.5, std::string("x"), Array{true}}},
                {"big", std::numeric_limits<unsigned long long>::max()}};
  Object back = as<Object>(vesk::json::read(vesk::json::to_string(object)));
  // Compares texts because boost::any has no equality, and the types differ anyway: 44 goes in as
  // int and comes back as long long.
  EXPECT_EQ(vesk::json::pretty_print(back), vesk::json::pretty_print(object));
  EXPECT_EQ(as<long long>(as<Object>(back.at("version")).at("subminor")), 44);
}

TEST(JsonWrite, lineFlagEndsTheTextAndFlushes) {
  std::ostringstream out;
  vesk::json::write(out, Object{{"a", 1}}, true);
  vesk::json::write(out, Array{}, false);
  EXPECT_EQ(out.str(), "{\"a\":1}\n[]");
  std::ostringstream printed;
  printed << Object{{"k", Array{1}}} << ' ' << Array{std::string("v")};
  EXPECT_EQ(printed.str(), R"({"k":[1]} ["v"])");
}

TEST(JsonWrite, valuesWithoutJsonFormThrowWriteError) {
  for (boost::any value : {boost::any(std::nan("")), boost::any(INFINITY), boost::any(std::vector<int>{}),
                           boost::any(static_cast<char const*>(nullptr))}) {
    // The bad value sits inside an object inside an array, so the error has to come up through the
    // nested levels.
    EXPECT_THROW(vesk::json::to_string(Array{Object{{"x", value}}}), vesk::json::WriteError);
  }
  boost::any deep = Array{};
  // Each turn wraps the previous value in one more array, giving 601 levels in the end.
  for (int i = 0; i < 600; ++i) deep = Array{deep};
  EXPECT_THROW(vesk::json::to_string(deep), vesk::json::WriteError);
}

TEST(JsonPrettyPrint, indentsAndSortsKeys) {
  Object object{{"b", Array{1, Object{{"z", true}, {"y", boost::any()}}}}, {"a", Object{}}, {"c", Array{}}};
  EXPECT_EQ(vesk::json::pretty_print(object),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"y\": null,\n"
            "      \"z\": true\n"
            "    }\n"
            "  ],\n"
            "  \"c\": []\n"
            "}");
  EXPECT_EQ(vesk::json::pretty_print(std::string("s")), "\"s\"");
}

}  // namespace
