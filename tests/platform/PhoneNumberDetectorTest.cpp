#include <platform/PhoneNumberDetector.h>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace {

QStringList found(const QString& text) {
  QStringList numbers;
  for (const auto& match : platform::PhoneNumberDetector::matches(text))
    numbers << text.mid(match.position, match.length);
  return numbers;
}

}  // namespace

TEST(PhoneNumberDetectorTest, findsEachNumberInARunningText) {
  EXPECT_EQ(found(QStringLiteral("Call +1 555 123 4567 or (020) 7946-0958, not 12345.")),
            QStringList({QStringLiteral("+1 555 123 4567"), QStringLiteral("(020) 7946-0958")}));
  // A separator that no group follows ends the number before it.
  EXPECT_EQ(found(QStringLiteral("555-123-4567- and 555.1234567.")),
            QStringList({QStringLiteral("555-123-4567"), QStringLiteral("555.1234567")}));
  // Digits glued to letters, or too long a run, are no number; nor is its tail.
  EXPECT_TRUE(found(QStringLiteral("abc5551234567 1234567890123456789")).isEmpty());
}
