/*
 * Checks the version comparisons in two families: the full ones weigh major, minor and bugfix,
 * while the release ones stop after the minor. The table passes both versions explicitly, so its
 * results do not depend on the system the test runs on. The last test uses the forms with one
 * argument, which compare against the level the program reports for itself.
 */
#include "PelorinApp/PelorinOSVersion.h"

#include <gtest/gtest.h>

namespace {

using V = PelorinOSVersionStruct;

// `running` is the left operand, so `less` means running < given. Take 10.9.5 against 10.9.4:
// `greater` is true, but `greater_release` is false and `equal_release` true, because both are
// release 10.9.
struct ComparisonCase {
  V running;
  V given;
  bool less, greater, equal, greater_equal;
  bool less_release, greater_release, equal_release, greater_equal_release;
};

// The first row also guards against comparing as text or as a decimal number, where 10.9 would
// come after 10.10.
constexpr ComparisonCase kCases[] = {
    // lessThan 10.10.0: YES on 10.9.5, NO on 10.10.0.
    {{10, 9, 5}, {10, 10, 0}, true, false, false, false, true, false, false, false},
    {{10, 10, 0}, {10, 10, 0}, false, false, true, true, false, false, true, true},
    // greaterThanEqualToRelease 10.9: YES on 10.9.0 and on 10.10.1.
    {{10, 9, 0}, {10, 9, 0}, false, false, true, true, false, false, true, true},
    {{10, 10, 1}, {10, 9, 0}, false, true, false, true, false, true, false, true},
    // greaterThan 10.9.4: YES on 10.9.5, NO on 10.9.4 and on 10.8.9.
    {{10, 9, 5}, {10, 9, 4}, false, true, false, true, false, false, true, true},
    {{10, 9, 4}, {10, 9, 4}, false, false, true, true, false, false, true, true},
    {{10, 8, 9}, {10, 9, 4}, true, false, false, false, true, false, false, false},
    // A higher major wins whatever the minor.
    {{11, 0, 0}, {10, 15, 7}, false, true, false, true, false, true, false, true},
    {{9, 99, 99}, {10, 0, 0}, true, false, false, false, true, false, false, false},
};

TEST(OSVersion, comparisonsFollowMajorThenMinorThenBugfix) {
  for (const auto& c : kCases) {
    // Names the pair in a failure message, since the eight checks below are the same for every
    // row.
    SCOPED_TRACE(testing::Message() << c.running.major << "." << c.running.minor << "." << c.running.bugfix
                                    << " vs " << c.given.major << "." << c.given.minor << "."
                                    << c.given.bugfix);
    EXPECT_EQ(PelorinOSVersion::lessThan(c.running, c.given), c.less);
    EXPECT_EQ(PelorinOSVersion::greaterThan(c.running, c.given), c.greater);
    EXPECT_EQ(PelorinOSVersion::equalTo(c.running, c.given), c.equal);
    EXPECT_EQ(PelorinOSVersion::greaterThanEqualTo(c.running, c.given), c.greater_equal);
    EXPECT_EQ(PelorinOSVersion::lessThanRelease(c.running, c.given), c.less_release);
    EXPECT_EQ(PelorinOSVersion::greaterThanRelease(c.running, c.given), c.greater_release);
    EXPECT_EQ(PelorinOSVersion::equalToRelease(c.running, c.given), c.equal_release);
    EXPECT_EQ(PelorinOSVersion::greaterThanEqualToRelease(c.running, c.given), c.greater_equal_release);
  }
}

// Every version branch of the program takes its newest path.
TEST(OSVersion, theRunningLevelTakesTheNewestBranches) {
  // The reported level is 10.15.0, so it is not below 10.10.0 and its release equals neither 10.7
  // nor 10.10.
  EXPECT_FALSE(PelorinOSVersion::lessThan(PelorinOSVersionMake(10, 10, 0)));
  EXPECT_FALSE(PelorinOSVersion::equalToRelease(PelorinOSReleaseMake(10, 7)));
  EXPECT_FALSE(PelorinOSVersion::equalToRelease(PelorinOSReleaseMake(10, 10)));
  EXPECT_EQ(PelorinOSVersion::osVersionString(), "10.15.0");
}

}  // namespace
