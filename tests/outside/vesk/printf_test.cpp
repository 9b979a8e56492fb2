/*
 * Checks the printf-style formatter, which prints arguments through their stream output, so
 * objects, JSON values and boost::any work with "%s". A format that does not fit its arguments is
 * both logged and thrown, and both texts must contain the format.
 */
#include <vesk/printf.h>

#include <gtest/gtest.h>

#include <vesk/exception.h>
#include <vesk/json.h>
#include <vesk/log_capture.h>
#include <vesk/printable.h>

namespace {

struct Point : vesk::Printable {
  int x = 3, y = 4;
  void print(std::ostream& out) const override { out << "Point(" << x << ", " << y << ")"; }
};

TEST(Sprintf, formatsValuesThroughTheirStreamOutput) {
  Point point;
  char const* null_text = nullptr;
  vesk::json::Object object{{"k", std::string("v")}};
  EXPECT_EQ(vesk::sprintf("%s: %s", point, std::string("text")), "Point(3, 4): text");
  EXPECT_EQ(vesk::sprintf("%d items, %s%%", 12, 50), "12 items, 50%");
  EXPECT_EQ(vesk::sprintf("[%5d|%-4s|%.2f|%x]", 42, "ab", 3.14159, 255), "[   42|ab  |3.14|ff]");
  EXPECT_EQ(vesk::sprintf("%s", null_text), "(null)");
  EXPECT_EQ(vesk::sprintf("%s %s", object, vesk::json::Array{1, true}), R"({"k":"v"} [1,true])");
  EXPECT_EQ(vesk::sprintf("%s", boost::any(2.5)), "2.5");
  EXPECT_EQ(vesk::sprintf("no arguments"), "no arguments");
  // A type letter does not change how a non-number prints.
  EXPECT_EQ(vesk::sprintf("%d", std::string("text")), "text");
}

TEST(Sprintf, mismatchedFormatIsLoggedAndThrown) {
  struct Case {
    char const* format;
    int arguments;
  };
  // The cases are too few arguments, too many, an unfinished directive, and a numbered one that
  // asks for the third of two arguments.
  for (Case c : {Case{"%s and %s", 1}, Case{"%s", 2}, Case{"%", 1}, Case{"%1% %3%", 2}}) {
    // A fresh capture for each case keeps the count at exactly one line.
    vesk::log::Capture capture;
    try {
      if (c.arguments == 1)
        vesk::sprintf(c.format, 1);
      else if (c.arguments == 2)
        vesk::sprintf(c.format, 1, 2);
      else
        vesk::sprintf(c.format, 1, 2, 3);
      ADD_FAILURE() << "no exception for " << c.format;
    } catch (vesk::Exception const& error) {
      EXPECT_NE(std::string(error.what()).find(c.format), std::string::npos) << error.what();
    }
    auto lines = capture.lines("vesk.printf");
    ASSERT_EQ(lines.size(), 1u) << c.format;
    EXPECT_EQ(lines[0].type, vesk::log::Type::error);
    EXPECT_NE(lines[0].text.find(c.format), std::string::npos);
  }
}

TEST(Sprintf, jsonValuesWithoutAJsonFormStillPrint) {
  vesk::json::Object object{{"bad", std::vector<int>{1}}};
  // Converting such a value with to_string throws, but here the error's text becomes part of the
  // result.
  EXPECT_NE(vesk::sprintf("%s", object).find("JSON has no form for a value of type std::vector<int"),
            std::string::npos);
}

}  // namespace
