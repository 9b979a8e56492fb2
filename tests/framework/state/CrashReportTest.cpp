/*
 * Runs the crash path from both ends: a helper process crashes and leaves a report in a folder,
 * and a collector in the test process finds, decodes, formats and purges it. The two share nothing
 * but the folder path handed to both. The reporter tests wrap a collector in a reporter and judge
 * it by captured log lines and by which files remain. The path of the written report comes from
 * the shared log manager, so tests that use it clear or replace whatever lies there first.
 */
#include <Vorn/PelorinCrashCollector.h>
#include <Vorn/PelorinCrashReporter.h>
#include <Vorn/PelorinLogManager.h>

#include <platform/ManualClock.h>

#include <vesk/log_capture.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include "CrashHelper.h"
#include "FrameworkTestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

#include <csignal>
#include <cstring>

namespace {

// The mode is handed to the helper process, while signal and name are what the decoded report must
// carry. They vary independently: "segv" and "twice" crash in different ways but both expect
// SIGSEGV.
struct CrashCase {
  const char* mode;
  int signal;
  const char* name;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is shown by its
// mode instead of a dump of the struct's bytes.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.mode; }

class CrashRoundTripTest : public ::testing::TestWithParam<CrashCase> {};

// A helper process crashes with capture enabled; the next start finds, decodes, formats and purges
// the report.
TEST_P(CrashRoundTripTest, theNextStartFindsTheReport) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + QStringLiteral("/reports");
  PelorinCrashCollector collector(folder);
  EXPECT_FALSE(collector.hasPendingCrashReport());

  // The test makes only the parent folder itself; the same collector object, created before the
  // crash, must see the report afterwards, so it cannot rely on what it found at construction.
  EXPECT_TRUE(framework_test::runCrasher(folder, GetParam().mode));

  ASSERT_TRUE(collector.hasPendingCrashReport());
  QString error;
  const auto data = collector.loadPendingCrashReportData(&error);
  ASSERT_TRUE(data) << error.toStdString();
  const auto report = PelorinCrashCollector::decode(*data, &error);
  ASSERT_TRUE(report) << error.toStdString();
  EXPECT_EQ(report->signal, GetParam().signal);
  EXPECT_EQ(report->signal_name, QString::fromLatin1(GetParam().name));
  EXPECT_FALSE(report->frames.isEmpty());
  // The frames are joined and searched as one text because the crashing function's place in the
  // stack is not fixed: handler or library frames may come before it.
  EXPECT_TRUE(report->frames.join('\n').contains(QStringLiteral("pelorin_crashInsideHelper")))
      << report->frames.join('\n').toStdString();

  const QString text = PelorinCrashCollector::formatText(*report);
  // For the "segv" case on Linux the expected line reads "Exception Type:  SIGSEGV (11)", with two
  // spaces after the colon.
  EXPECT_TRUE(
      text.contains(QStringLiteral("Exception Type:  %1 (%2)").arg(GetParam().name).arg(GetParam().signal)));
  EXPECT_TRUE(text.contains(QStringLiteral("Thread 0 Crashed:")));
  EXPECT_TRUE(text.contains(QStringLiteral("pelorin_crashInsideHelper")));

  EXPECT_TRUE(collector.purgePendingCrashReport(&error));
  EXPECT_FALSE(collector.hasPendingCrashReport());
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashRoundTripTest,
                         ::testing::Values(CrashCase{"segv", SIGSEGV, "SIGSEGV"},
                                           CrashCase{"abort", SIGABRT, "SIGABRT"},
                                           // Enabled a second time, the crash must still end the
                                           // process rather than come back to the handler for ever.
                                           CrashCase{"twice", SIGSEGV, "SIGSEGV"}));

TEST(CrashCollectorTest, refusesDataThatIsNoReport) {
  QString error;
  EXPECT_FALSE(PelorinCrashCollector::decode(QByteArray("garbage"), &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(PelorinCrashCollector::decode(QByteArray(), &error));
  // A header that announces more frames than follow it.
  QByteArray truncated("PELCRSH1");
  // The eight marker bytes and these 88 zeros make a 96-byte header, after which the frame
  // addresses follow directly.
  truncated.append(QByteArray(88, '\0'));
  const int32_t frames = 5;
  // The frame count is a 32-bit integer at byte offset 16, in the machine's own byte order;
  // copying its bytes avoids an unaligned or wrongly typed store into the array.
  std::memcpy(truncated.data() + 16, &frames, sizeof(frames));
  // Two pointer-sized frames follow where five are announced, 16 bytes instead of 40 on a 64-bit
  // machine, so decoding must refuse rather than read past the end.
  truncated.append(QByteArray(2 * sizeof(void*), '\1'));
  EXPECT_FALSE(PelorinCrashCollector::decode(truncated, &error));
  truncated.append(QByteArray(3 * sizeof(void*), '\1'));
  EXPECT_TRUE(PelorinCrashCollector::decode(truncated, &error));  // complete: frames without a map
}

TEST(CrashCollectorTest, withoutAFolderNothingIsPendingOrCaptured) {
  // Braces are needed here: with parentheses around QString() this line would declare a function
  // instead of an object.
  PelorinCrashCollector collector{QString()};
  QString error;
  EXPECT_FALSE(collector.enableCrashReporter(&error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(collector.pendingReportPath().isNull());
  EXPECT_FALSE(collector.hasPendingCrashReport());
  EXPECT_FALSE(collector.loadPendingCrashReportData(&error));
  // Purging when nothing is pending counts as success, so a caller need not check first.
  EXPECT_TRUE(collector.purgePendingCrashReport(&error));
}

TEST(CrashReporterTest, aCollectorThatCannotStartIsLoggedAndTheReporterStays) {
  // The capture has to exist before the reporter, because the failure is logged while the reporter
  // is being constructed.
  vesk::log::Capture capture;
  auto reporter = std::make_shared<PelorinCrashReporter>(std::make_shared<PelorinCrashCollector>(QString()));
  const auto lines = capture.lines("Vorn-Kit.CrashReporter");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, vesk::log::Type::error);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // reason after the colon is left open.
  EXPECT_EQ(lines[0].text.rfind(
                reporter->description().toStdString() + ": unable to configure crash reporter: ", 0),
            0u);
  capture.clear();
  reporter->sendExistingCrashReport();  // nothing pending: nothing written, nothing logged
  EXPECT_TRUE(capture.lines().empty());
}

// Makes no folders, so the parent must exist. A failed ASSERT here returns from this helper only,
// and the calling test goes on.
void writeFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(data);
}

// A crash report that cannot be written whole is not sent and stays pending for the next start.
TEST(CrashReporterTest, aReportCutShortIsNotSent) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + QStringLiteral("/reports");
  ASSERT_TRUE(framework_test::runCrasher(folder, "segv"));
  auto collector = std::make_shared<PelorinCrashCollector>(folder);
  auto reporter = std::make_shared<PelorinCrashReporter>(collector);
  ASSERT_TRUE(collector->hasPendingCrashReport());
  const QString path = PelorinLogManager::sharedInstance()->crash_report_path();
  ASSERT_FALSE(path.isNull());
  // A link cannot be made over an existing name, so a report left at this shared path has to go
  // first.
  QFile::remove(path);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path));  // every write runs out of space

  vesk::log::Capture capture;
  reporter->sendExistingCrashReport();
  // Removes the link, not the device, and does so before the checks, so that a failing ASSERT
  // cannot leave the shared path pointing at a full device.
  QFile::remove(path);
  const auto lines = capture.lines("Vorn-Kit.CrashReporter");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, vesk::log::Type::error);
  EXPECT_EQ(
      lines[0].text.rfind(reporter->description().toStdString() + ": unable to write crash report: ", 0), 0u);
  EXPECT_TRUE(collector->hasPendingCrashReport());
}

// The send's result, whatever it is, purges the pending report and removes the written report
// 10 s later.
TEST(CrashReporterTest, aFailedSendIsLoggedAndTheReportGoesAllTheSame) {
  // The manual clock must be in place before the callback starts its delay, or the ten seconds
  // would pass in real time.
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto collector = std::make_shared<PelorinCrashCollector>(dir.path());
  auto reporter = std::make_shared<PelorinCrashReporter>(collector);
  const QString path = PelorinLogManager::sharedInstance()->crash_report_path();
  ASSERT_FALSE(path.isNull());
  // No report is sent here: the callback is called by hand, so both the pending file and the
  // written one are laid out by hand first.
  writeFile(collector->pendingReportPath(), "pending");
  writeFile(path, "written report");

  vesk::log::Capture capture;
  reporter->sendCrashLogsCallback(PelorinStateResult(-7));
  const auto lines = capture.lines("Vorn-Kit.CrashReporter");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, vesk::log::Type::error);
  EXPECT_EQ(lines[0].text, reporter->description().toStdString() + ": unable to send last crash: -7");
  EXPECT_FALSE(collector->hasPendingCrashReport());

  // Steps to both sides of the limit: at 9999 ms the file must still exist, and one more
  // millisecond makes 10000 and removes it. Posted events are run each time so that a removal
  // handed to the event loop has happened before the check.
  clock->advance(std::chrono::milliseconds(9999));
  test_wait::runPostedEvents();
  EXPECT_TRUE(QFileInfo::exists(path));
  clock->advance(std::chrono::milliseconds(1));
  test_wait::runPostedEvents();
  EXPECT_FALSE(QFileInfo::exists(path));

  // The outcome of a problem report is only logged.
  capture.clear();
  reporter->reportAProblemCallback(PelorinStateResult(1));
  reporter->reportAProblemCallback(PelorinStateResult(-3));
  const auto problem = capture.lines("Vorn-Kit.CrashReporter");
  ASSERT_EQ(problem.size(), 2u);
  EXPECT_EQ(problem[0].type, vesk::log::Type::info);
  EXPECT_EQ(problem[0].text, reporter->description().toStdString() + ": successfully reported a problem");
  EXPECT_EQ(problem[1].type, vesk::log::Type::error);
  EXPECT_EQ(problem[1].text, reporter->description().toStdString() + ": unable to report a problem: -3");
}

}  // namespace
