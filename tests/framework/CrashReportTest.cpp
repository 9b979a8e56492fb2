/*
 * Checks crash reports from capture to purge with a real crash in a separate process, and checks
 * that malformed bytes are refused. The round trip runs once per signal; the helper and the
 * collector here share nothing but a folder, so the report has to survive on disk.
 */
#include <Vorn/PelorinCrashCollector.h>

#include <gtest/gtest.h>

#include "CrashHelper.h"

#include <QTemporaryDir>

#include <csignal>
#include <cstring>

namespace {

struct CrashCase {
  const char* mode;
  int signal;
  const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CrashCase; failures then show the mode instead of raw bytes.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.mode; }

class CrashRoundTripTest : public ::testing::TestWithParam<CrashCase> {};

// A helper process crashes with capture enabled; the next start finds, decodes, formats and purges
// the report.
TEST_P(CrashRoundTripTest, theNextStartFindsTheReport) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + QStringLiteral("/reports");
  PelorinCrashCollector collector(folder);
  // Establishes that the folder starts without a report, so the one found later must come from the
  // helper.
  EXPECT_FALSE(collector.hasPendingCrashReport());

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
  // The helper's crashing function is extern "C" and noinline, so it keeps a frame of its own
  // under an unmangled name.
  EXPECT_TRUE(report->frames.join('\n').contains(QStringLiteral("pelorin_crashInsideHelper")))
      << report->frames.join('\n').toStdString();

  const QString text = PelorinCrashCollector::formatText(*report);
  EXPECT_TRUE(
      text.contains(QStringLiteral("Exception Type:  %1 (%2)").arg(GetParam().name).arg(GetParam().signal)));
  EXPECT_TRUE(text.contains(QStringLiteral("Thread 0 Crashed:")));
  EXPECT_TRUE(text.contains(QStringLiteral("pelorin_crashInsideHelper")));

  EXPECT_TRUE(collector.purgePendingCrashReport(&error));
  EXPECT_FALSE(collector.hasPendingCrashReport());
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashRoundTripTest,
                         ::testing::Values(CrashCase{"segv", SIGSEGV, "SIGSEGV"},
                                           CrashCase{"abort", SIGABRT, "SIGABRT"}));

TEST(CrashCollectorTest, refusesDataThatIsNoReport) {
  QString error;
  EXPECT_FALSE(PelorinCrashCollector::decode(QByteArray("garbage"), &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(PelorinCrashCollector::decode(QByteArray(), &error));
  // A header that announces more frames than follow it.
  QByteArray truncated("PELCRSH1");
  // The 8-byte tag and 88 zero bytes make 96 bytes ahead of the frames.
  truncated.append(QByteArray(88, '\0'));
  const int32_t frames = 5;
  // The frame count sits at byte 16, in the machine's own byte order.
  std::memcpy(truncated.data() + 16, &frames, sizeof(frames));
  // Two of the five announced frames, one pointer each: 16 of 40 bytes on a 64-bit machine. The
  // three appended afterwards complete the data.
  truncated.append(QByteArray(2 * sizeof(void*), '\1'));
  EXPECT_FALSE(PelorinCrashCollector::decode(truncated, &error));
  truncated.append(QByteArray(3 * sizeof(void*), '\1'));
  EXPECT_TRUE(PelorinCrashCollector::decode(truncated, &error));  // complete: frames without a map
}

}  // namespace
