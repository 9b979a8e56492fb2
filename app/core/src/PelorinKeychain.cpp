/*
 * Stores, reads and removes passwords in the desktop keyring and logs the errors it reports. Each
 * operation works out a key from the account or proxy, calls keychain_ and passes the outcome to
 * the caller's callback later. Empty input is answered as a failure without asking the keyring.
 * addPassword and updatePassword read before they write, because a write alone would not tell a
 * new item from an existing one.
 */
#include "PelorinApp/PelorinKeychain.h"

#include "platform/MainThread.h"
#include "platform/ResettableSingleton.h"
#include "platform/desktop/SecretServiceKeychain.h"
#include "platform/desktop/SyslogSystemLog.h"

namespace {

// What the keyring says when an item is added for an account that already has one; the keyring
// itself would overwrite the item without a word.
const QString kDuplicateItem = QStringLiteral("The specified item already exists in the keychain.");

// sharedInstance and setSharedInstance must use this same slot, or a replaced keychain would not
// be seen.
platform::ResettableSingleton<PelorinKeychain>& keychainSlot() {
  static platform::ResettableSingleton<PelorinKeychain> keychain([] {
    return std::make_shared<PelorinKeychain>(
        std::make_shared<platform::SecretServiceKeychain>(PelorinKeychain::kService),
        std::make_shared<platform::SyslogSystemLog>());
  });
  return keychain;
}

// Answers that need no keyring still come later, like every other answer.
void answerLater(const PelorinKeychain::Answer& done, bool value) {
  // The callback is copied into the lambda, since the caller's object may be gone when it runs. An
  // empty callback is allowed.
  platform::postToMain([done, value] {
    if (done) done(value);
  });
}

// The callbacks hold the services, never the PelorinKeychain, which may be gone when they run.
using Log = std::shared_ptr<platform::SystemLog>;
using Ring = std::shared_ptr<platform::Keychain>;

void logError(const Log& log, const QString& text) {
  log->write(platform::SystemLog::Severity::error, text.toStdString());
}

void answerLater(const PelorinKeychain::PasswordAnswer& done) {
  platform::postToMain([done] {
    if (done) done(std::nullopt);
  });
}

}  // namespace

const QString PelorinKeychain::kService = QStringLiteral("Pelorin");

std::shared_ptr<PelorinKeychain> PelorinKeychain::sharedInstance() { return keychainSlot().instance(); }

void PelorinKeychain::setSharedInstance(std::shared_ptr<PelorinKeychain> keychain) {
  keychainSlot().replace(std::move(keychain));
}

PelorinKeychain::PelorinKeychain(std::shared_ptr<platform::Keychain> keychain,
                                 std::shared_ptr<platform::SystemLog> system_log)
    : keychain_(std::move(keychain)), system_log_(std::move(system_log)) {}

// Accounts that differ only in case share one item: "Office" and "office" both use the key
// "office". Each method that takes an account must go through here, or it would miss items stored
// by the others.
QString PelorinKeychain::accountKey(const QString& account) { return account.toLower(); }

// The protocol is compared without regard to case, and anything other than http or https counts as
// socks. User "Ann" with "HTTP", host "gate" and port 8080 gives "proxy/http-proxy/gate/8080/ann".
// The host keeps its case, so "Gate" would be a different key.
QString PelorinKeychain::proxyKey(const QString& user, const QString& protocol, const QString& host,
                                  std::uint16_t port) {
  const QString lowered = protocol.toLower();
  const QString kind = lowered == QLatin1String("http")    ? QStringLiteral("http-proxy")
                       : lowered == QLatin1String("https") ? QStringLiteral("https")
                                                           : QStringLiteral("socks");
  // Passing all the values in one arg call fills the places at once, so a "%1" inside a host or
  // user name is left as it is.
  return QStringLiteral("proxy/%1/%2/%3/%4").arg(kind, host, QString::number(port), user.toLower());
}

void PelorinKeychain::addPassword(const QString& password, const QString& account, Answer done) {
  if (password.isEmpty() || account.isEmpty()) return answerLater(done, false);
  const QString key = accountKey(account);
  keychain_->read(key, [ring = keychain_, log = system_log_, key, password,
                        done](const platform::Keychain::Result& existing) {
    // Only a clear "not found" lets the write go ahead. A successful read means a duplicate, and
    // any other error also stops here, as it does not show that the account is free.
    if (existing.status != platform::Keychain::Status::notFound) {
      logError(log,
               QStringLiteral("Unable to add item: %1").arg(existing.ok() ? kDuplicateItem : existing.error));
      if (done) done(false);
      return;
    }
    ring->write(key, password, [log, done](const platform::Keychain::Result& written) {
      if (!written.ok()) logError(log, QStringLiteral("Unable to add item: %1").arg(written.error));
      if (done) done(written.ok());
    });
  });
}

void PelorinKeychain::updatePassword(const QString& password, const QString& account, Answer done) {
  if (password.isEmpty() || account.isEmpty()) return answerLater(done, false);
  const QString key = accountKey(account);
  // Shared by the read and the write step, so either failure is logged and answered in the same
  // way. The message has the account as the caller wrote it, not the lowered key.
  auto fail = [log = system_log_, account, done](const QString& reason) {
    logError(log, QStringLiteral("Unable to update password for account (%1): %2").arg(account, reason));
    if (done) done(false);
  };
  // Only an existing item is updated, as the keyring's own update would do.
  keychain_->read(key,
                  [ring = keychain_, key, password, done, fail](const platform::Keychain::Result& existing) {
                    // A missing item ends here too, so this method does not create one.
                    if (!existing.ok()) return fail(existing.error);
                    ring->write(key, password, [done, fail](const platform::Keychain::Result& written) {
                      if (!written.ok()) return fail(written.error);
                      if (done) done(true);
                    });
                  });
}

// No value means failure, whatever the reason; the reason itself goes only to the log.
void PelorinKeychain::passwordForAccount(const QString& account, PasswordAnswer done) {
  if (account.isEmpty()) return answerLater(done);
  keychain_->read(
      accountKey(account), [log = system_log_, account, done](const platform::Keychain::Result& result) {
        if (!result.ok()) {
          logError(log,
                   QStringLiteral("Unable to find password for account (%1): %2").arg(account, result.error));
          if (done) done(std::nullopt);
          return;
        }
        if (done) done(result.secret);
      });
}

void PelorinKeychain::credentialsForAccountInKeychain(const QString& account, Answer done) {
  if (account.isEmpty()) return answerLater(done, false);
  // Passes on whether a password was found and drops the password itself. As it goes through
  // passwordForAccount, a failed lookup is logged there as an error, even when the caller only
  // wanted to know.
  passwordForAccount(account, [done](std::optional<QString> password) {
    if (done) done(password.has_value());
  });
}

void PelorinKeychain::removeAccount(const QString& account, Answer done) {
  if (account.isEmpty()) return answerLater(done, false);
  keychain_->remove(accountKey(account), [log = system_log_, account,
                                          done](const platform::Keychain::Result& result) {
    if (!result.ok()) {
      logError(
          log,
          QStringLiteral("Unable to delete keychain entry for account (%1): %2").arg(account, result.error));
    }
    // Reached after success and failure alike, so the caller gets one answer in both cases.
    if (done) done(result.ok());
  });
}

void PelorinKeychain::passwordForProxyAccount(const QString& user, const QString& protocol,
                                              const QString& host, std::uint16_t port, PasswordAnswer done) {
  if (user.isEmpty()) return answerLater(done);
  // User, protocol, host and port must all match those the item was stored under, because they are
  // all part of the key.
  keychain_->read(proxyKey(user, protocol, host, port),
                  [log = system_log_, user, host, done](const platform::Keychain::Result& result) {
                    if (!result.ok()) {
                      logError(log, QStringLiteral("Unable to find password for account (%1) server (%2): %3")
                                        .arg(user, host, result.error));
                      if (done) done(std::nullopt);
                      return;
                    }
                    if (done) done(result.secret);
                  });
}
