#pragma once

#include "platform/desktop/Keychain.h"
#include "platform/desktop/SystemLog.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The account password and proxy passwords in the user's keyring. Account items are kept under
// the service "Pelorin" with the e-mail address in lower case as their key, so an address typed
// with capitals finds the same item. Every call answers later through its callback on the main
// thread (never inside the call, never through a nested event loop); failures are written to the
// system log with the keyring's reason and answered as false or no password. No password ever
// reaches a log. Main thread.
class PelorinKeychain {
 public:
  using Answer = std::function<void(bool)>;
  using PasswordAnswer = std::function<void(std::optional<QString>)>;

  // The service name of account items, the product word.
  static const QString kService;

  // The shared instance on the session's keyring and the system log, made at first use.
  static std::shared_ptr<PelorinKeychain> sharedInstance();
  // Replaces the shared instance (a test's, on fakes); nullptr makes the next sharedInstance()
  // a real one again.
  static void setSharedInstance(std::shared_ptr<PelorinKeychain> keychain);

  PelorinKeychain(std::shared_ptr<platform::Keychain> keychain,
                  std::shared_ptr<platform::SystemLog> system_log);

  // Adds the account's item; false at once when either is empty, and false when the account
  // already has an item (the keyring would silently replace it, so that case is checked first).
  void addPassword(const QString& password, const QString& account, Answer done);
  // Replaces the password of the account's existing item; false when there is none.
  void updatePassword(const QString& password, const QString& account, Answer done);
  void passwordForAccount(const QString& account, PasswordAnswer done);
  // True when the account is not empty and a password is stored for it.
  void credentialsForAccountInKeychain(const QString& account, Answer done);
  void removeAccount(const QString& account, Answer done);
  // A proxy password kept under "proxy/<kind>/<host>/<port>/<user in lower case>", where the kind
  // is "http-proxy" for "http", "https" for "https" and "socks" for any other protocol text.
  void passwordForProxyAccount(const QString& user, const QString& protocol, const QString& host,
                               std::uint16_t port, PasswordAnswer done);

  static QString accountKey(const QString& account);
  static QString proxyKey(const QString& user, const QString& protocol, const QString& host,
                          std::uint16_t port);

 private:
  std::shared_ptr<platform::Keychain> keychain_;
  std::shared_ptr<platform::SystemLog> system_log_;
};
