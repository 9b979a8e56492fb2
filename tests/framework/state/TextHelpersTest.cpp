/*
 * Checks the text, time and colour helpers against fixed expected results. The larger sets are
 * tables of input and expected output, each run through one parameterised test; the rest are plain
 * tests. Relative dates are measured from a manual clock held by a fixture, so their expected
 * words do not depend on the day of the run. The translation test installs a translator, collects
 * its results and removes it again, because the translator is shared by the whole application and
 * the other tests expect the untranslated words.
 */
#include <Vorn/PelorinColor.h>
#include <Vorn/PelorinNumber.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinTime.h>

#include <platform/Clock.h>
#include <platform/ManualClock.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTranslator>

#include <memory>
#include <tuple>

namespace {

// The character expected between a number and its unit, which keeps the two on one line when text
// wraps.
const QString kNbsp(QChar(0x00A0));

// One row for the yes-or-no tables: a UTF-8 text and whether the helper should accept it.
struct TextCase {
  const char* text;
  bool expected;
};

// GoogleTest finds this overload by the type of its argument and prints a failing row as its
// quoted text; without it the row would be shown as raw bytes. The quotes make the empty text and
// outer spaces visible.
void PrintTo(const TextCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// ---- E-mail addresses ----------------------------------------------------------------------------

class EmailTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(EmailTest, matchesTheWholeText) {
  EXPECT_EQ(pelorin_isEmail(QString::fromUtf8(GetParam().text)), GetParam().expected);
}

// The rows come in pairs around a rule: a quoted local part may hold an at sign but not a space,
// and a bracketed address may go up to 255 in a part but not to 256. The last row has a whole
// address on the first of two lines, so a pattern anchored to each line instead of the whole text
// would wrongly accept it.
INSTANTIATE_TEST_SUITE_P(
    Table, EmailTest,
    ::testing::Values(TextCase{"first.last-name@mail-host.example", true},
                      TextCase{"UPPER.Case@Example.COM", true}, TextCase{"a+tag@b.co", true},
                      TextCase{"o'neil@example.org", true}, TextCase{"\"quoted@name\"@example.org", true},
                      TextCase{"\"quoted name\"@example.org", false}, TextCase{"user@[192.168.0.1]", true},
                      TextCase{"user@[255.255.255.255]", true}, TextCase{"user@[1.2.3.tag:data]", true},
                      TextCase{"trailing.@example.org", false}, TextCase{".leading@example.org", false},
                      TextCase{"double..dot@example.org", false}, TextCase{"user@localhost", false},
                      TextCase{"with space@example.org", false}, TextCase{" user@example.org", false},
                      TextCase{"user@-bad.org", false}, TextCase{"user@bad-.org", false},
                      TextCase{"user@[256.1.1.1]", false}, TextCase{"no-at-sign", false}, TextCase{"", false},
                      TextCase{"user@example.org\nother", false}));

TEST(EmailTest, textsLongerThanAnAddressAreRefused) {
  // Outside texts (full names from the service) pass through the test; a long one must not reach
  // the pattern, whose nested repetitions would take long on it.
  QString labels = QStringLiteral("user@");
  // Builds 50000 one-letter labels, about 100000 characters, and the hyphen added below keeps the
  // text from ending as a valid domain. This is the kind of near match that makes a pattern try
  // many ways to split the text.
  for (int i = 0; i < 50000; ++i) labels += QStringLiteral("a.");
  EXPECT_FALSE(pelorin_isEmail(labels + QStringLiteral("-")));
  EXPECT_FALSE(pelorin_isEmail(QString(200000, QLatin1Char('a')) + QStringLiteral("@b.c")));
  // The lengths add up to the limit: 64 + 1 + 185 + 4 = 254. The label of 185 characters is
  // accepted, so the helper does not hold labels to the 63 characters that DNS allows.
  const QString longest = QString(64, QLatin1Char('l')) + QStringLiteral("@") +
                          QString(185, QLatin1Char('d')) + QStringLiteral(".com");
  EXPECT_EQ(longest.size(), 254);
  EXPECT_TRUE(pelorin_isEmail(longest));
  // One more letter makes the whole 255 and the local part 65, so this check alone does not tell
  // which of the two lengths caused the refusal.
  EXPECT_FALSE(pelorin_isEmail(QStringLiteral("x") + longest));
}

// The text is changed only if it is an address as a whole; anything else comes back exactly as
// given, capitals included.
TEST(EmailTest, cleanEmailLowerCasesAddressesOnly) {
  EXPECT_EQ(pelorin_cleanEmail(QStringLiteral("Some.One@Example.ORG")),
            QStringLiteral("some.one@example.org"));
  EXPECT_EQ(pelorin_cleanEmail(QStringLiteral("Not An Address")), QStringLiteral("Not An Address"));
  // The outer spaces keep this from being an address, so it is neither trimmed nor put in lower
  // case. Callers that want that must trim first.
  EXPECT_EQ(pelorin_cleanEmail(QStringLiteral(" Padded@Example.org ")),
            QStringLiteral(" Padded@Example.org "));
}

// ---- Phone numbers --------------------------------------------------------------------------------

class PhoneNumberTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PhoneNumberTest, isExactlyOneNumberSpanningTheText) {
  EXPECT_EQ(pelorin_isPhoneNumber(QString::fromUtf8(GetParam().text)), GetParam().expected);
}

// The rows mark the limits on the count of digits: 7 are enough, 6 are too few and 16 too many,
// with separators not counted. Single spaces, dots, hyphens and bracketed groups may stand between
// digits, but a doubled or trailing hyphen is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneNumberTest,
    ::testing::Values(TextCase{"+44 20 7946 0958", true}, TextCase{"+1-555-123-4567", true},
                      TextCase{"(020) 7946-0958", true}, TextCase{"+44 (0)20 7946 0958", true},
                      TextCase{"555.123.4567", true}, TextCase{"5551234", true},
                      TextCase{"+491701234567", true}, TextCase{"123456", false},  // too few digits
                      TextCase{"1234567890123456", false},                         // too many
                      TextCase{"555-1234 and 555-9876", false},                    // two numbers
                      TextCase{"555-123-4567 ext", false},                         // followed by other text
                      TextCase{"call 555-123-4567", false}, TextCase{"555--1234567", false},
                      TextCase{"555-123-4567-", false}, TextCase{"abc5551234567", false},
                      TextCase{"+", false}, TextCase{"", false}, TextCase{"(555) ", false}));

// ---- UUIDs and escaping -----------------------------------------------------------------------------

TEST(UuidTest, needsExactlyOneIdentifierAnywhere) {
  const char* id = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  EXPECT_TRUE(pelorin_isUUID(QString::fromLatin1(id)));
  // Other text around the identifier and lower-case digits are both allowed, unlike in the e-mail
  // and phone checks, which need the whole text to match.
  EXPECT_TRUE(pelorin_isUUID(QStringLiteral("My Laptop ") + QString::fromLatin1(id).toLower()));
  EXPECT_FALSE(pelorin_isUUID(QString::fromLatin1(id) + QLatin1Char(' ') + QString::fromLatin1(id)));
  // The last group has 11 digits instead of 12, so there is no complete identifier.
  EXPECT_FALSE(pelorin_isUUID(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C330")));
}

// A space becomes %20 and not a plus sign, and a real plus sign is escaped, so the two cannot be
// confused when the text is decoded.
TEST(UrlEncodedTest, escapesEverythingButUnreservedCharacters) {
  EXPECT_EQ(pelorin_URLEncoded(QStringLiteral("a+b&c=d#e f/g?h@i")),
            QStringLiteral("a%2Bb%26c%3Dd%23e%20f%2Fg%3Fh%40i"));
  EXPECT_EQ(pelorin_URLEncoded(QStringLiteral("Az09-._~")), QStringLiteral("Az09-._~"));
  // Escaping works on UTF-8 bytes, not on characters: this one letter is the two bytes C3 A9 and
  // so gives two escapes.
  EXPECT_EQ(pelorin_URLEncoded(QString::fromUtf8("é")), QStringLiteral("%C3%A9"));
}

// ---- Byte counts --------------------------------------------------------------------------------------

struct SizeCase {
  // A double, so that rows can also hold fractions of a byte.
  double bytes;
  const char* expected;  // "_" stands for the no-break space
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.bytes; }

class FileSizeTest : public ::testing::TestWithParam<SizeCase> {};

// The unit is chosen first, then the number is rounded up to two decimals and trailing zeros are
// dropped: 1234 is 1.234 KB and reads 1.24. As the unit is not chosen again, 999999 is 999.999 KB
// and reads 1,000 KB, not 1 MB. PB is the last unit, so 2e18 reads 2,000 PB.
TEST_P(FileSizeTest, usesDecimalUnitsRoundedUp) {
  const QString expected = QString::fromUtf8(GetParam().expected).replace(QLatin1Char('_'), kNbsp);
  EXPECT_EQ(pelorin_fileSize(GetParam().bytes), expected);
}

// The row for 1100 guards the rounding: in doubles 1.1 times 100 is slightly more than 110, so a
// bare round-up would give 1.11. The row for 1100.5 is truly above 1.1 and must go up.
INSTANTIATE_TEST_SUITE_P(Table, FileSizeTest,
                         ::testing::Values(SizeCase{0, "0_B"}, SizeCase{999, "999_B"}, SizeCase{1000, "1_KB"},
                                           SizeCase{1100, "1.1_KB"}, SizeCase{1234, "1.24_KB"},
                                           SizeCase{1001, "1.01_KB"}, SizeCase{999999, "1,000_KB"},
                                           SizeCase{1500000, "1.5_MB"}, SizeCase{2.5e9, "2.5_GB"},
                                           SizeCase{1e12, "1_TB"}, SizeCase{1e15, "1_PB"},
                                           SizeCase{2e18, "2,000_PB"}, SizeCase{0.5, "0.5_B"},
                                           SizeCase{1100.5, "1.11_KB"}));

// ---- Times -----------------------------------------------------------------------------------------------

struct RemainingCase {
  double seconds;
  const char* expected;
};

void PrintTo(const RemainingCase& c, std::ostream* out) { *out << c.seconds; }

class TimeRemainingTest : public ::testing::TestWithParam<RemainingCase> {};

TEST_P(TimeRemainingTest, readsAsTheTableSays) {
  EXPECT_EQ(PelorinTime::timeRemainingFrom(GetParam().seconds), QString::fromUtf8(GetParam().expected));
}

// Each limit belongs to the next text: 10, 60, 90, 3600, 86400 and 172800 seconds all start a new
// form. The form is chosen before rounding, so 3599 is 59.98 minutes and reads 60 min, not 1 h. In
// the halves, 150 seconds is 2.5 minutes and gives 2, while 210 is 3.5 and gives 4. NaN compares
// false with every limit and gets the last text.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeRemainingTest,
    ::testing::Values(RemainingCase{-5, "less than 10 s"}, RemainingCase{9.9, "less than 10 s"},
                      RemainingCase{10, "less than 1 min"}, RemainingCase{59, "less than 1 min"},
                      RemainingCase{60, "about 1 min"}, RemainingCase{89, "about 1 min"},
                      RemainingCase{90, "2 min"}, RemainingCase{3599, "60 min"}, RemainingCase{3600, "1 h"},
                      RemainingCase{86399, "24 h"}, RemainingCase{129600, "1 d 12.0 h"},
                      RemainingCase{86400, "1 d 0.0 h"}, RemainingCase{172800, "more than two days"},
                      // An exact half rounds to even, as C's printf rounds it.
                      RemainingCase{150, "2 min"}, RemainingCase{210, "4 min"}, RemainingCase{9000, "2 h"},
                      RemainingCase{87300, "1 d 0.2 h"},
                      RemainingCase{std::numeric_limits<double>::quiet_NaN(), "more than two days"}));

// Minutes are padded to two digits only when hours stand before them: 3725 is 1 hour, 2 minutes
// and 5 seconds and reads 1:02:05, while 65.9 loses its fraction and reads 1:05.
TEST(DurationTest, dropsTheFractionAndSwitchesToHours) {
  EXPECT_EQ(PelorinTime::stringFromDuration(0), QStringLiteral("0:00"));
  EXPECT_EQ(PelorinTime::stringFromDuration(65.9), QStringLiteral("1:05"));
  EXPECT_EQ(PelorinTime::stringFromDuration(3599), QStringLiteral("59:59"));
  EXPECT_EQ(PelorinTime::stringFromDuration(3600), QStringLiteral("1:00:00"));
  EXPECT_EQ(PelorinTime::stringFromDuration(3725), QStringLiteral("1:02:05"));
  // Values a cast to an integer cannot take read as zero instead of overflowing.
  EXPECT_EQ(PelorinTime::stringFromDuration(std::numeric_limits<double>::quiet_NaN()),
            QStringLiteral("0:00"));
  EXPECT_EQ(PelorinTime::stringFromDuration(-30), QStringLiteral("0:00"));
}

// Holds the time at one known moment, so that the weekdays and dates expected below can be written
// out. The expected times of day are in UTC, like the clock's.
class RelativeDateTest : public ::testing::Test {
 protected:
  // Wednesday 2024-03-13 15:00:00 UTC.
  RelativeDateTest()
      : clock_(std::make_shared<platform::ManualClock>(QDateTime(QDate(2024, 3, 13), QTime(15, 0), Qt::UTC))),
        scoped_(clock_) {}

  // The helpers take seconds since the epoch as a double. The tests never move the clock, so
  // repeated calls give the same moment.
  double now() const { return static_cast<double>(clock_->currentDateTime().toSecsSinceEpoch()); }

  // Must stay declared before scoped_: members are initialised in the order of their declaration,
  // and scoped_ is built from this pointer.
  std::shared_ptr<platform::ManualClock> clock_;
  platform::ScopedClock scoped_;
};

TEST_F(RelativeDateTest, recentTimesReadAsNowAndMinutes) {
  // Now lasts until just under three minutes. After that whole minutes are counted and the rest
  // dropped, so 3599 seconds reads 59 min, where timeRemainingFrom would round to 60.
  EXPECT_EQ(PelorinTime::relativeDateOf(now() - 179, false), QStringLiteral("Now"));
  EXPECT_EQ(PelorinTime::relativeDateOf(now() - 180, false), QStringLiteral("3 min ago"));
  EXPECT_EQ(PelorinTime::relativeDateOf(now() - 3599, true), QStringLiteral("59 min ago"));
}

TEST_F(RelativeDateTest, todayReadsAsTheTimeAndOlderDatesAsDayOrDate) {
  // The short time format differs between locales, so the expected text is built with the default
  // locale instead of being written out.
  const QLocale locale;
  // An age of zero reads as the time of day, not as Now. At the other end, 3600 seconds is the
  // first age too old for the minutes form.
  EXPECT_EQ(PelorinTime::relativeDateOf(now(), false), locale.toString(QTime(15, 0), QLocale::ShortFormat));
  EXPECT_EQ(PelorinTime::relativeDateOf(now() - 3600, false),
            locale.toString(QTime(14, 0), QLocale::ShortFormat));
  // Later today, in the future, is still today.
  EXPECT_EQ(PelorinTime::relativeDateOf(now() + 3600, false),
            locale.toString(QTime(16, 0), QLocale::ShortFormat));
  // The second argument chooses full names (true) or short ones (false), for weekdays and months
  // alike.
  EXPECT_EQ(PelorinTime::relativeDateOf(now() - 86400, true), QStringLiteral("Tuesday"));
  EXPECT_EQ(PelorinTime::relativeDateOf(now() - 86400, false), QStringLiteral("Tue"));
  // The start of the day six days back is the oldest weekday; before it comes the date.
  const double week_start =
      static_cast<double>(QDateTime(QDate(2024, 3, 7), QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
  // Today and the six days before it cover each weekday once, from Thursday 7 to Wednesday 13
  // March. One day more would reach 6 March, also a Wednesday, and the name would be ambiguous.
  EXPECT_EQ(PelorinTime::relativeDateOf(week_start, true), QStringLiteral("Thursday"));
  EXPECT_EQ(PelorinTime::relativeDateOf(week_start - 1, true), QStringLiteral("6 March"));
  EXPECT_EQ(PelorinTime::relativeDateOf(week_start - 1, false), QStringLiteral("6 Mar"));
  // Tomorrow is neither today nor a past weekday.
  EXPECT_EQ(PelorinTime::relativeDateOf(now() + 86400, false), QStringLiteral("14 Mar"));
}

// ---- Translations -----------------------------------------------------------------------------------

// Translates the framework's table only, into made-up words.
class TableTranslator : public QTranslator {
 public:
  // No translation file is loaded, so the base class would call this translator empty, and
  // installTranslator returns false for an empty one.
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    // A null string tells Qt that there is no translation here, so it goes on to other translators
    // and at last to the source text.
    if (qstrcmp(context, "Vorn_Localizable") != 0) return {};
    // The brackets show which part of a result was looked up.
    return QStringLiteral("[%1]").arg(QString::fromUtf8(source));
  }
};

TEST(LocalizedTest, fixedWordsComeFromTheFrameworkTableAndNumbersStay) {
  TableTranslator translator;
  ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
  // The results are collected while the translator is installed and compared after its removal.
  const QString size = pelorin_fileSize(1500000);
  const QString remaining = PelorinTime::timeRemainingFrom(30);
  const QString minutes = PelorinTime::timeRemainingFrom(600);
  QCoreApplication::removeTranslator(&translator);
  // Only the B is looked up; the prefix M is put before it untranslated.
  EXPECT_EQ(size, QStringLiteral("1.5") + kNbsp + QStringLiteral("M[B]"));
  EXPECT_EQ(remaining, QStringLiteral("[less than 1 min]"));
  EXPECT_EQ(minutes, QStringLiteral("10 min"));  // the format around a number is not translated
  // The same call gives the plain words again, so a looked-up text must not be kept between calls.
  EXPECT_EQ(PelorinTime::timeRemainingFrom(30), QStringLiteral("less than 1 min"));
}

// ---- Colours -----------------------------------------------------------------------------------------

TEST(ColorTest, paletteAndConstructors) {
  // Leaves out the alpha, which is checked apart because it is not stored exactly.
  auto rgb = [](const QColor& c) { return std::make_tuple(c.red(), c.green(), c.blue()); };
  EXPECT_EQ(rgb(PelorinColor::colorFromPalette(0)), std::make_tuple(242, 94, 90));
  EXPECT_EQ(rgb(PelorinColor::colorFromPalette(1)), std::make_tuple(43, 190, 189));
  EXPECT_EQ(rgb(PelorinColor::colorFromPalette(3)), std::make_tuple(243, 243, 243));
  EXPECT_EQ(rgb(PelorinColor::colorFromPalette(5, 0.5)), std::make_tuple(91, 99, 106));
  // QColor keeps alpha as a 16-bit integer, so 0.5 comes back only nearly equal; 1.0 is exact.
  EXPECT_NEAR(PelorinColor::colorFromPalette(5, 0.5).alphaF(), 0.5, 1e-3);
  EXPECT_DOUBLE_EQ(PelorinColor::colorFromPalette(4).alphaF(), 1.0);
  // An index past the palette gives an invalid colour, which callers can test for, and does not
  // wrap around.
  EXPECT_FALSE(PelorinColor::colorFromPalette(6).isValid());
  EXPECT_EQ(rgb(PelorinColor::colorWithGray(46, 0.25)), std::make_tuple(46, 46, 46));
  EXPECT_NEAR(PelorinColor::colorWithGray(46, 0.25).alphaF(), 0.25, 1e-3);
  EXPECT_EQ(rgb(PelorinColor::colorWithRed(100, 100, 90)), std::make_tuple(100, 100, 90));
}

}  // namespace
