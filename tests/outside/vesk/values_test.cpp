/*
 * Checks vesk's value types through what they print, parse and yield: UUID text and random ids,
 * Buffer as a byte stream and as printed text, and the seconds literal. Each test builds its own
 * values, so they share no state and need no order.
 */
#include <vesk/buffer.h>
#include <vesk/time.h>
#include <vesk/uuid.h>

#include <set>
#include <sstream>
#include <unordered_set>

#include <gtest/gtest.h>

#include <vesk/exception.h>
#include <vesk/json.h>

namespace {

TEST(UUID, textFormRoundTripsAndIsLowercase) {
  vesk::UUID parsed("{6FA459EA-EE8A-3CA4-894E-DB77E160355E}");
  EXPECT_EQ(parsed.string(), "6fa459ea-ee8a-3ca4-894e-db77e160355e");
  EXPECT_EQ(vesk::UUID(parsed.string()), parsed);
  std::ostringstream printed;
  printed << parsed;
  EXPECT_EQ(printed.str(), parsed.string());
  EXPECT_TRUE(vesk::UUID().is_nil());
  EXPECT_EQ(vesk::UUID().string(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, malformedTextThrows) {
  // Each string breaks one rule: empty, a digit short, a digit too many, a hyphen missing though
  // the length is still 36, a letter outside hex, a brace left open, a wrong separator.
  for (char const* text : {"", "6fa459ea-ee8a-3ca4-894e-db77e160355", "6fa459ea-ee8a-3ca4-894e-db77e160355e0",
                           "6fa459eaee8a-3ca4-894e-db77e160355e1", "6fa459ea-ee8a-3ca4-894e-db77e160355g",
                           "{6fa459ea-ee8a-3ca4-894e-db77e160355e", "6fa459ea+ee8a-3ca4-894e-db77e160355e"})
    EXPECT_THROW(vesk::UUID{text}, vesk::Error) << text;
}

TEST(UUID, randomOnesAreVersionFourAndDistinct) {
  std::unordered_set<vesk::UUID> seen;
  for (int i = 0; i < 100; ++i) {
    vesk::UUID uuid = vesk::UUID::random();
    // Index 14 is the first digit of the third group, after 8 digits, a hyphen, 4 digits and a
    // hyphen; it holds the version.
    EXPECT_EQ(uuid.string()[14], '4');
    EXPECT_TRUE(seen.insert(uuid).second);
  }
}

TEST(Buffer, readerStreamsTheBytesWithoutCopying) {
  vesk::Buffer buffer(std::string("{\"a\": 1}\n"));
  auto reader = buffer.reader();
  EXPECT_EQ(boost::any_cast<vesk::json::Object>(vesk::json::read(reader)).size(), 1u);
  EXPECT_EQ(reader.peek(), std::char_traits<char>::eof());

  // The length is passed because the zero byte would end a C string after "ab".
  vesk::Buffer bytes("ab\0c", 4);
  bytes.append("d", 1);
  auto second = bytes.reader();
  std::string all(std::istreambuf_iterator<char>(second), {});
  EXPECT_EQ(all, std::string("ab\0cd", 5));
}

TEST(Buffer, printsAsOneEscapedLine) {
  std::ostringstream out;
  // The two bytes of the UTF-8 letter pass unchanged; only the control characters and the
  // backslash are escaped.
  out << vesk::Buffer(std::string("{\"t\":\"\xc3\xa9\"}\r\n\x01\\"));
  EXPECT_EQ(out.str(), "{\"t\":\"\xc3\xa9\"}\\r\\n\\x01\\\\");
}

TEST(Seconds, literalIsAWholeNumberOfSecondsAndPrints) {
  using namespace vesk::literals;
  EXPECT_EQ(5_sec, boost::posix_time::milliseconds(5000));
  std::ostringstream out;
  out << 90_sec;
  EXPECT_EQ(out.str(), "00:01:30");
}

}  // namespace
