#pragma once

#include <QString>

#include <functional>

namespace platform {

// Secrets kept by the user's keyring, one per key. Every call returns at once and its callback
// runs later on the main thread (never inside the call), so nothing waits while the keyring asks
// the user to unlock it. Call from the main thread.
class Keychain {
 public:
  enum class Status { ok, notFound, accessDenied, noBackend, failed };

  struct Result {
    Status status = Status::ok;
    // Why the call failed, in the keyring's words; never holds the secret.
    QString error;
    // The secret, for a successful read.
    QString secret;

    bool ok() const { return status == Status::ok; }
  };

  using Callback = std::function<void(const Result&)>;

  virtual ~Keychain() = default;

  virtual void read(const QString& key, Callback done) = 0;
  // Stores the secret under the key, replacing any secret stored there.
  virtual void write(const QString& key, const QString& secret, Callback done) = 0;
  virtual void remove(const QString& key, Callback done) = 0;
};

}  // namespace platform
