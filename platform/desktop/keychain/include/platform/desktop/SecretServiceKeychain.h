#pragma once

#include "platform/desktop/Keychain.h"

#include <QObject>

namespace platform {

// The keyring of the desktop session (the Secret Service, or KWallet on KDE) through QtKeychain,
// every secret under one service name. QtKeychain's plain-file fallback stays off: without a
// keyring every call fails with Status::noBackend or Status::failed and nothing is written
// anywhere. Lives on the main thread; calls still running when it is destroyed never call back.
class SecretServiceKeychain : public Keychain {
 public:
  explicit SecretServiceKeychain(QString service);
  ~SecretServiceKeychain() override;

  void read(const QString& key, Callback done) override;
  void write(const QString& key, const QString& secret, Callback done) override;
  void remove(const QString& key, Callback done) override;

 private:
  QString service_;
  // Parent of the running jobs, so that they end with this object.
  QObject jobs_;
};

}  // namespace platform
