#include "platform/desktop/SecretServiceKeychain.h"

#include <test_desktop/DesktopHarness.h>

#include <QDirIterator>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <memory>
#include <optional>

using test_wait::waitUntil;

namespace platform {
namespace {

using test_desktop::DesktopHarness;

const QString kTimedOut = QStringLiteral("the test timed out waiting for the keyring");

// Runs the event loop until the call's callback ran, at most 20 s (the keyring is a real process).
Keychain::Result await(const std::function<void(Keychain::Callback)>& call) {
  std::optional<Keychain::Result> result;
  call([&](const Keychain::Result& r) { result = r; });
  waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20), "the keyring answers");
  return result.value_or(Keychain::Result{Keychain::Status::failed, kTimedOut, {}});
}

QStringList filesUnder(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  return files;
}

// The session's keyring: a gnome-keyring, unlocked, on the harness's private bus. The names of
// these tests are short on purpose: each names its home folder, which holds the keyring's control
// socket, and a socket path has at most 107 bytes.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DesktopHarness::instance().startKeyring())
        << DesktopHarness::instance().lastError().toStdString();
  }
};

TEST_F(KeyringTest, writeReadOverwriteRemove) {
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

TEST_F(KeyringTest, keysAndServicesApart) {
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

TEST_F(KeyringTest, destroyedMidCallNeverCallsBack) {
  auto keychain = std::make_unique<SecretServiceKeychain>(QStringLiteral("Pelorin"));
  bool called = false;
  keychain->read(QStringLiteral("a@example.org"), [&](const Keychain::Result&) { called = true; });
  keychain.reset();
  // A later call to the same keyring has finished, so the first one's answer came and went.
  SecretServiceKeychain second(QStringLiteral("Pelorin"));
  EXPECT_NE(await([&](auto done) { second.read(QStringLiteral("a@example.org"), done); }).error, kTimedOut);
  EXPECT_FALSE(called);
}

// Without a Secret Service on the bus every call fails with the keyring's reason, and nothing is
// written in place of the keyring: the calls leave no file in the session's home.
TEST(NoKeyringTest, failsClearlyWritesNothing) {
  auto& harness = DesktopHarness::instance();
  harness.stopKeyring();
  ASSERT_FALSE(harness.nameOwned(QStringLiteral("org.freedesktop.secrets")));
  const QStringList before = filesUnder(harness.home());

  SecretServiceKeychain keychain(QStringLiteral("Pelorin"));
  const QString key = QStringLiteral("zoe@example.org");
  auto written = await([&](auto done) { keychain.write(key, QStringLiteral("secret-password"), done); });
  auto read = await([&](auto done) { keychain.read(key, done); });
  auto removed = await([&](auto done) { keychain.remove(key, done); });
  for (const auto& result : {written, read, removed}) {
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.status, Keychain::Status::notFound);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_NE(result.error, kTimedOut);
    EXPECT_FALSE(result.error.contains(QStringLiteral("secret-password")));
  }
  EXPECT_TRUE(read.secret.isEmpty());
  EXPECT_EQ(filesUnder(harness.home()), before);
}

}  // namespace
}  // namespace platform
