#pragma once

#include "platform/desktop/Keychain.h"

#include <QMap>
#include <QObject>

#include <optional>

namespace platform {

// A keychain in memory for unit tests. Callbacks run through the main thread's event loop, as the
// real one's do; failWith() makes every later call fail with that status.
class MemoryKeychain : public Keychain {
 public:
  void read(const QString& key, Callback done) override;
  void write(const QString& key, const QString& secret, Callback done) override;
  void remove(const QString& key, Callback done) override;

  const QMap<QString, QString>& secrets() const { return secrets_; }
  void failWith(std::optional<Status> status) { failure_ = status; }

 private:
  void deliver(Callback done, Result result);

  QMap<QString, QString> secrets_;
  std::optional<Status> failure_;
  QObject context_;
};

}  // namespace platform
