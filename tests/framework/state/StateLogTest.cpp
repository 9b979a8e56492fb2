/*
 * Logs a marker line, flushes, then reads the current log file back to check its access rights and
 * the time at the start of three lines: the marker, the wrapper's start message and the core's.
 */
#include "StateFixture.h"

#include <Vorn/PelorinLogManager.h>

#include <vesk/log.h>

#include <QFile>
#include <QRegularExpression>

namespace {

using framework_test::StateFixture;

class StateLogTest : public StateFixture {};

// Once the state is started, the core and the framework both write into the current log file,
// each line starting with its time.
TEST_F(StateLogTest, coreAndFrameworkLinesGoToTheCurrentLogWithTheirTime) {
  VESK_INFO("Vorn-Kit.StateLogTest", "%s: marker line", "StateLogTest");
  ASSERT_TRUE(vesk::log::flush());

  QFile file(PelorinLogManager::sharedInstance()->current_log_path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  const QString log = QString::fromUtf8(file.readAll());
  // Qt on Unix reports the rights of the current user beside those of the owner, so both pairs are
  // listed. The comparison is exact: one group or other bit fails it.
  EXPECT_TRUE(file.permissions() == (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ReadUser | QFileDevice::WriteUser));

  const QRegularExpression timed(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d[ T]\\d\\d:\\d\\d:\\d\\d\\S* .*"),
                                 QRegularExpression::MultilineOption);
  // Gives the first line that contains the text, or an empty string, which the loop below reports
  // as a missing line.
  auto lineWith = [&](const QString& text) {
    for (const QString& line : log.split(QLatin1Char('\n')))
      if (line.contains(text)) return line;
    return QString();
  };
  const QString framework = lineWith(QStringLiteral("Vorn-Kit.StateLogTest: StateLogTest: marker line"));
  const QString wrapper = lineWith(QStringLiteral("started state with"));
  const QString core = lineWith(QStringLiteral("vorn.State: state on the service at"));
  for (const QString& line : {framework, wrapper, core}) {
    ASSERT_FALSE(line.isEmpty()) << log.toStdString();
    EXPECT_TRUE(timed.match(line).hasMatch()) << line.toStdString();
  }
}

}  // namespace
