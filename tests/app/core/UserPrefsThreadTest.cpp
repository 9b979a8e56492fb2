#include "PelorinApp/PAUserPrefs.h"

#include "platform/desktop/XmlPropertyListFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Writers on several threads beside setPrefNow on this one: every read sees a whole value, every
// setPrefNow is in the file when it returns, and the file ends with each key's last value.
TEST(UserPrefsThreadTest, writesFromManyThreadsAndWriteNowEndInOneConsistentFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Pelorin/preferences.plist"));
  constexpr int kThreads = 4;
  constexpr int kWrites = 200;
  {
    PAUserPrefs prefs(path);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&prefs, t] {
        const QString key = QStringLiteral("thread%1").arg(t);
        for (int i = 0; i < kWrites; ++i) {
          prefs.setPref(i, key);
          EXPECT_GE(prefs.prefsForKey(key).toInt(), i);
        }
      });
    }
    for (int i = 0; i < 20; ++i) {
      prefs.setPrefNow(QString::number(i), PAPrefKeys::updated);
      EXPECT_EQ(platform::XmlPropertyListFile(path).load().values.value(QStringLiteral("updated")),
                QVariant(QString::number(i)));
    }
    for (auto& writer : writers) writer.join();
  }
  const QVariantMap file = platform::XmlPropertyListFile(path).load().values;
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(file.value(QStringLiteral("thread%1").arg(t)).toInt(), kWrites - 1);
  EXPECT_EQ(file.value(QStringLiteral("updated")), QVariant(QStringLiteral("19")));
}

}  // namespace
