#include "platform/desktop/SecretServiceKeychain.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace platform {
namespace {

// Runs the event loop until the call's callback ran, at most 20 s (the keyring is a real process).
Keychain::Result await(const std::function<void(Keychain::Callback)>& call) {
  std::optional<Keychain::Result> result;
  call([&](const Keychain::Result& r) { result = r; });
  const QDeadlineTimer deadline(20000);
  while (!result && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!result)
    return {Keychain::Status::failed, QStringLiteral("the test timed out waiting for the keyring"), {}};
  return *result;
}

#if KEYCHAIN_WITH_KEYRING

TEST(SecretServiceKeychainTest, writesReadsOverwritesAndRemovesASecret) {
  SecretServiceKeychain keychain(QStringLiteral("Pelorin"));
  const QString key = QStringLiteral("zoe@example.org");
  const QString secret = QStringLiteral("pässwörd ✓ with spaces");

  auto written = await([&](auto done) { keychain.write(key, secret, done); });
  ASSERT_TRUE(written.ok()) << written.error.toStdString();
  auto read = await([&](auto done) { keychain.read(key, done); });
  ASSERT_TRUE(read.ok()) << read.error.toStdString();
  EXPECT_EQ(read.secret, secret);

  ASSERT_TRUE(await([&](auto done) { keychain.write(key, QStringLiteral("second"), done); }).ok());
  EXPECT_EQ(await([&](auto done) { keychain.read(key, done); }).secret, QStringLiteral("second"));

  auto removed = await([&](auto done) { keychain.remove(key, done); });
  EXPECT_TRUE(removed.ok()) << removed.error.toStdString();
  auto gone = await([&](auto done) { keychain.read(key, done); });
  EXPECT_EQ(gone.status, Keychain::Status::notFound) << gone.error.toStdString();
}

TEST(SecretServiceKeychainTest, keysAndServicesAreKeptApart) {
  SecretServiceKeychain pelorin(QStringLiteral("Pelorin"));
  SecretServiceKeychain other(QStringLiteral("Other"));
  ASSERT_TRUE(await([&](auto done) {
                pelorin.write(QStringLiteral("a@example.org"), QStringLiteral("1"), done);
              }).ok());
  ASSERT_TRUE(await([&](auto done) {
                pelorin.write(QStringLiteral("b@example.org"), QStringLiteral("2"), done);
              }).ok());

  EXPECT_EQ(await([&](auto done) { pelorin.read(QStringLiteral("a@example.org"), done); }).secret,
            QStringLiteral("1"));
  EXPECT_EQ(await([&](auto done) { pelorin.read(QStringLiteral("b@example.org"), done); }).secret,
            QStringLiteral("2"));
  EXPECT_EQ(await([&](auto done) { other.read(QStringLiteral("a@example.org"), done); }).status,
            Keychain::Status::notFound);
}

TEST(SecretServiceKeychainTest, aKeychainDestroyedDuringACallNeverCallsBack) {
  auto keychain = std::make_unique<SecretServiceKeychain>(QStringLiteral("Pelorin"));
  bool called = false;
  keychain->read(QStringLiteral("a@example.org"), [&](const Keychain::Result&) { called = true; });
  keychain.reset();
  // A later call to the same keyring has finished, so the first one's answer came and went.
  SecretServiceKeychain second(QStringLiteral("Pelorin"));
  EXPECT_NE(await([&](auto done) { second.read(QStringLiteral("a@example.org"), done); }).error,
            QStringLiteral("the test timed out waiting for the keyring"));
  EXPECT_FALSE(called);
}

#else

// Without a Secret Service every call fails with the keyring's reason, and nothing is written in
// place of the keyring: no file anywhere under the session's home.
TEST(SecretServiceKeychainWithoutKeyringTest, everyCallFailsClearlyAndNothingIsWritten) {
  SecretServiceKeychain keychain(QStringLiteral("Pelorin"));
  const QString key = QStringLiteral("zoe@example.org");

  auto written = await([&](auto done) { keychain.write(key, QStringLiteral("secret-password"), done); });
  auto read = await([&](auto done) { keychain.read(key, done); });
  auto removed = await([&](auto done) { keychain.remove(key, done); });
  for (const auto& result : {written, read, removed}) {
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.status, Keychain::Status::notFound);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_NE(result.error, QStringLiteral("the test timed out waiting for the keyring"));
    EXPECT_FALSE(result.error.contains(QStringLiteral("secret-password")));
  }
  EXPECT_TRUE(read.secret.isEmpty());

  QStringList files;
  QDirIterator it(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  EXPECT_TRUE(files.isEmpty()) << files.join(u' ').toStdString();
}

#endif

}  // namespace
}  // namespace platform
