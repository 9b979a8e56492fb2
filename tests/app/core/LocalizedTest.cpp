#include "PelorinApp/PALocalized.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, fillsPlaceholdersInOrder) {
  struct Case {
    const char* format;
    std::initializer_list<PAFormatArg> args;
    const char* expected;
  };
  const Case cases[] = {
      {"%@ joined!", {QStringLiteral("Ann")}, "Ann joined!"},
      {"Your contact %@ (%@) just joined Pelorin!",
       {"Ann", "ann@example.com"},
       "Your contact Ann (ann@example.com) just joined Pelorin!"},
      {"%d files", {3}, "3 files"},
      {"%ld of %lu", {-2L, 7UL}, "-2 of 7"},
      {"%lld/%llu/%zu", {-5LL, 18446744073709551615ULL, 4UL}, "-5/18446744073709551615/4"},
      {"%.1f K", {999.949}, "999.9 K"},
      {"%.0f", {999.0}, "999"},
      {"100%% done", {}, "100% done"},
      {"%2$@ then %1$@", {"a", "b"}, "b then a"},
      {"%s and %@", {"c-text", 5}, "c-text and 5"},
      // A text that itself looks like a placeholder is inserted as it is.
      {"%@ %@", {"%@", "x"}, "%@ x"},
      // A missing argument leaves nothing; an unknown conversion stays as written.
      {"a %@ b %@", {"1"}, "a 1 b "},
      {"50% off %q", {}, "50% off %q"},
      {"trailing %", {}, "trailing %"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pa_format(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected)) << c.format;
}

TEST(Localized, anUntranslatedKeyReadsAsItself) {
  EXPECT_EQ(pa_localized("Send a file"), "Send a file");
  EXPECT_EQ(pa_localizedFormat("%@ joined!", {"Bo"}), "Bo joined!");
  // Texts keep every character, including non-ASCII ones.
  EXPECT_EQ(pa_localized("Voilà"), QString::fromUtf8("Voilà"));
}

}  // namespace
