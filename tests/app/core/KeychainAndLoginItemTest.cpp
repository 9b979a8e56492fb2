/*
 * Tests the password store against an in-memory keyring and the login item against real autostart
 * files in a temporary folder. Keychain calls answer through a callback, so await() starts the
 * call, checks that no answer came inside it, and then runs the event loop until one arrives. The
 * fixture wraps this in ask() for yes-or-no answers and password() for lookups. It shares its
 * keyring and log with the keychain under test, so a test can look at the stored items, make the
 * keyring fail, and read what was logged.
 */
#include "PelorinApp/PAAutoStartup.h"
#include "PelorinApp/PelorinKeychain.h"

#include "platform/desktop/MemoryKeychain.h"
#include "platform/desktop/RecordingSystemLog.h"
#include "platform/desktop/XdgAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <test_wait/WaitUntil.h>

#include <optional>

namespace {

using platform::Keychain;

// Runs the event loop until the answer came (the keychain's answers come through it).
template <typename T>
std::optional<T> await(const std::function<void(std::function<void(T)>)>& call) {
  // Empty means that no answer came. When T is itself an optional, an answer of "no password"
  // arrives as a filled outer optional holding an empty inner one, so the two cases stay apart.
  std::optional<T> answer;
  bool answered = false;
  call([&](T value) {
    answer = std::move(value);
    answered = true;
  });
  // This has to be checked before the event loop runs, because afterwards an answer given inside
  // the call looks the same as a later one.
  EXPECT_FALSE(answered) << "answers never come inside the call";
  EXPECT_TRUE(
      test_wait::waitUntil([&] { return answered; }, std::chrono::seconds(10), "the keychain answers"));
  return answer;
}

class PelorinKeychainTest : public ::testing::Test {
 protected:
  bool ask(const std::function<void(PelorinKeychain::Answer)>& call) {
    // A timeout reads as false here, but await() has already recorded the failure, so a test
    // expecting false does not pass by it.
    return await<bool>(call).value_or(false);
  }

  std::optional<QString> password(const std::function<void(PelorinKeychain::PasswordAnswer)>& call) {
    // Flattens the two levels: neither a timeout nor an answer without a password leaves a value.
    return await<std::optional<QString>>(call).value_or(std::nullopt);
  }

  // Returns the texts in the order they were logged and checks on the way that each entry is an
  // error, so the tests compare texts alone.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    for (const auto& entry : log_->entries()) {
      EXPECT_EQ(entry.severity, platform::SystemLog::Severity::error);
      lines.push_back(entry.message);
    }
    return lines;
  }

  // The keyring and the log stand before keychain_ because members are initialised in the order of
  // declaration, and keychain_ takes both.
  std::shared_ptr<platform::MemoryKeychain> ring_ = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<platform::RecordingSystemLog> log_ = std::make_shared<platform::RecordingSystemLog>();
  PelorinKeychain keychain_{ring_, log_};
};

TEST_F(PelorinKeychainTest, anAccountIsFoundWhateverTheCaseOfItsAddress) {
  EXPECT_TRUE(ask([&](auto done) {
    keychain_.addPassword(QStringLiteral("s3cret"), QStringLiteral("Zoe@Example.ORG"), done);
  }));
  EXPECT_EQ(ring_->secrets(),
            (QMap<QString, QString>{{QStringLiteral("zoe@example.org"), QStringLiteral("s3cret")}}));
  EXPECT_EQ(
      password([&](auto done) { keychain_.passwordForAccount(QStringLiteral("zoe@example.org"), done); }),
      QStringLiteral("s3cret"));
  EXPECT_TRUE(ask([&](auto done) {
    keychain_.credentialsForAccountInKeychain(QStringLiteral("ZOE@example.org"), done);
  }));

  EXPECT_TRUE(ask([&](auto done) {
    keychain_.updatePassword(QStringLiteral("new"), QStringLiteral("zoe@EXAMPLE.org"), done);
  }));
  EXPECT_EQ(
      password([&](auto done) { keychain_.passwordForAccount(QStringLiteral("Zoe@Example.org"), done); }),
      QStringLiteral("new"));
  EXPECT_TRUE(ask([&](auto done) { keychain_.removeAccount(QStringLiteral("ZOE@EXAMPLE.ORG"), done); }));
  EXPECT_TRUE(ring_->secrets().isEmpty());
  EXPECT_TRUE(logged().empty());
}

TEST_F(PelorinKeychainTest, addingForAnAccountThatHasAnItemFailsAndKeepsTheOldPassword) {
  ASSERT_TRUE(ask(
      [&](auto done) { keychain_.addPassword(QStringLiteral("first"), QStringLiteral("a@b.org"), done); }));
  EXPECT_FALSE(ask(
      [&](auto done) { keychain_.addPassword(QStringLiteral("second"), QStringLiteral("A@B.org"), done); }));
  EXPECT_EQ(ring_->secrets().value(QStringLiteral("a@b.org")), QStringLiteral("first"));
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "Unable to add item: The specified item already exists in the keychain."});
}

TEST_F(PelorinKeychainTest, failuresAreLoggedWithTheAccountAndTheKeyringsReasonNeverThePassword) {
  // The calls up to failWith run against a working but empty keyring, so their reason is "Entry
  // not found". The later ones get the keyring's own failure text.
  EXPECT_FALSE(ask([&](auto done) {
    keychain_.updatePassword(QStringLiteral("pw-1"), QStringLiteral("Nobody@b.org"), done);
  }));
  EXPECT_FALSE(ask([&](auto done) { keychain_.removeAccount(QStringLiteral("Nobody@b.org"), done); }));
  EXPECT_EQ(password([&](auto done) { keychain_.passwordForAccount(QStringLiteral("Nobody@b.org"), done); }),
            std::nullopt);
  EXPECT_FALSE(ask(
      [&](auto done) { keychain_.credentialsForAccountInKeychain(QStringLiteral("Nobody@b.org"), done); }));
  EXPECT_TRUE(ring_->secrets().isEmpty()) << "an update never creates an item";

  ring_->failWith(Keychain::Status::noBackend);
  EXPECT_FALSE(ask(
      [&](auto done) { keychain_.addPassword(QStringLiteral("pw-2"), QStringLiteral("x@b.org"), done); }));
  EXPECT_EQ(password([&](auto done) {
              keychain_.passwordForProxyAccount(QStringLiteral("Proxy-User"), QStringLiteral("http"),
                                                QStringLiteral("proxy.lan"), 3128, done);
            }),
            std::nullopt);

  // One line for each failed call, in call order. The account appears as the caller wrote it, not
  // in the lower case of the key. The password lookup and the credentials check share one text,
  // hence the repeated line, and neither pw-1 nor pw-2 appears.
  EXPECT_EQ(
      logged(),
      (std::vector<std::string>{
          "Unable to update password for account (Nobody@b.org): Entry not found",
          "Unable to delete keychain entry for account (Nobody@b.org): Entry not found",
          "Unable to find password for account (Nobody@b.org): Entry not found",
          "Unable to find password for account (Nobody@b.org): Entry not found",
          "Unable to add item: the test keychain fails",
          "Unable to find password for account (Proxy-User) server (proxy.lan): the test keychain fails",
      }));
}

TEST_F(PelorinKeychainTest, emptyArgumentsAnswerNoWithoutAskingTheKeyring) {
  ring_->failWith(Keychain::Status::failed);  // any question to the keyring would be logged
  EXPECT_FALSE(ask([&](auto done) { keychain_.addPassword(QString(), QStringLiteral("a@b.org"), done); }));
  EXPECT_FALSE(ask([&](auto done) { keychain_.addPassword(QStringLiteral("pw"), QString(), done); }));
  EXPECT_FALSE(ask([&](auto done) { keychain_.updatePassword(QString(), QStringLiteral("a@b.org"), done); }));
  EXPECT_FALSE(ask([&](auto done) { keychain_.removeAccount(QString(), done); }));
  EXPECT_FALSE(ask([&](auto done) { keychain_.credentialsForAccountInKeychain(QString(), done); }));
  EXPECT_EQ(password([&](auto done) { keychain_.passwordForAccount(QString(), done); }), std::nullopt);
  EXPECT_EQ(password([&](auto done) {
              keychain_.passwordForProxyAccount(QString(), QStringLiteral("http"), QStringLiteral("h"), 80,
                                                done);
            }),
            std::nullopt);
  EXPECT_TRUE(logged().empty());
}

// The key is built as proxy/kind/server/port/user with the user in lower case, so UsEr becomes
// user. The protocol is compared without regard to case, and the tested texts other than http and
// https, the empty one included, fall to socks.
TEST(PelorinKeychainProxyKeyTest, protocolTextsMapToThreeKinds) {
  struct Case {
    const char* protocol;
    const char* key;
  };
  const Case cases[] = {
      {"http", "proxy/http-proxy/proxy.lan/3128/user"}, {"HTTP", "proxy/http-proxy/proxy.lan/3128/user"},
      {"https", "proxy/https/proxy.lan/3128/user"},     {"HttpS", "proxy/https/proxy.lan/3128/user"},
      {"socks", "proxy/socks/proxy.lan/3128/user"},     {"ftp", "proxy/socks/proxy.lan/3128/user"},
      {"", "proxy/socks/proxy.lan/3128/user"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PelorinKeychain::proxyKey(QStringLiteral("UsEr"), QString::fromLatin1(c.protocol),
                                        QStringLiteral("proxy.lan"), 3128),
              QString::fromLatin1(c.key))
        << c.protocol;
  }
}

TEST(PelorinKeychainProxyKeyTest, aProxyPasswordIsReadUnderItsKey) {
  auto ring = std::make_shared<platform::MemoryKeychain>();
  PelorinKeychain keychain(ring, std::make_shared<platform::RecordingSystemLog>());
  std::optional<QString> found;
  bool answered = false;
  // The item is written straight into the keyring under the literal key, so the test does not
  // depend on proxyKey() agreeing with itself. The lookup for Bob must then find bob.
  ring->write(QStringLiteral("proxy/socks/10.0.0.1/1080/bob"), QStringLiteral("pw"), {});
  keychain.passwordForProxyAccount(QStringLiteral("Bob"), QStringLiteral("socks"), QStringLiteral("10.0.0.1"),
                                   1080, [&](std::optional<QString> password) {
                                     found = password;
                                     answered = true;
                                   });
  ASSERT_TRUE(
      test_wait::waitUntil([&] { return answered; }, std::chrono::seconds(10), "the keychain answers"));
  EXPECT_EQ(found, QStringLiteral("pw"));
}

// The login item through real autostart files.
TEST(PAAutoStartupTest, addsFindsAndRemovesTheApplicationsEntries) {
  QTemporaryDir dir;
  // This subfolder does not exist yet, so the first add has to create it. The program path below
  // contains a space on purpose.
  const QString folder = dir.filePath(QStringLiteral("autostart"));
  PAAutoStartup startup(std::make_shared<platform::XdgAutostart>(folder), QStringLiteral("Pelorin"),
                        QStringLiteral("/opt/Pelorin App/bin/pelorin"));
  EXPECT_FALSE(startup.appInLoginItemList());
  startup.addAppAsLoginItem();
  EXPECT_TRUE(startup.appInLoginItemList());
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Pelorin.desktop")));

  // An older entry named with the product word as prefix counts as ours and goes with it.
  startup.removeAppFromLoginItem();
  EXPECT_TRUE(
      platform::XdgAutostart(folder).add(QStringLiteral("Pelorin Beta"), {QStringLiteral("/old/pelorin")}));
  // A foreign entry in the same folder, to show that the removal goes by the name's prefix and
  // does not empty the folder.
  EXPECT_TRUE(
      platform::XdgAutostart(folder).add(QStringLiteral("Other"), {QStringLiteral("/usr/bin/other")}));
  EXPECT_TRUE(startup.appInLoginItemList());
  startup.removeAppFromLoginItem();
  EXPECT_FALSE(startup.appInLoginItemList());
  // Pelorin Beta has gone along with the application's entry, and Other is untouched.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("Other.desktop")});
}

}  // namespace
