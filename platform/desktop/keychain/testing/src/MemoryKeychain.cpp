/*
 * Keeps secrets in a map and answers read, write and remove through deliver, which posts each
 * result to the event loop, so a callback never runs inside the call that asked for it. While
 * failure_ is set, each operation reports that status and leaves the map as it was.
 */
#include "platform/desktop/MemoryKeychain.h"

namespace platform {

void MemoryKeychain::deliver(Callback done, Result result) {
  // Queued on context_: results arrive in the order of the calls, and one still pending when
  // context_ is destroyed is dropped.
  QMetaObject::invokeMethod(
      &context_,
      [done = std::move(done), result] {
        if (done) done(result);
      },
      Qt::QueuedConnection);
}

void MemoryKeychain::read(const QString& key, Callback done) {
  if (failure_) return deliver(std::move(done), {*failure_, QStringLiteral("the test keychain fails"), {}});
  auto it = secrets_.find(key);
  if (it == secrets_.end()) {
    return deliver(std::move(done), {Status::notFound, QStringLiteral("Entry not found"), {}});
  }
  deliver(std::move(done), {Status::ok, {}, *it});
}

void MemoryKeychain::write(const QString& key, const QString& secret, Callback done) {
  if (failure_) return deliver(std::move(done), {*failure_, QStringLiteral("the test keychain fails"), {}});
  secrets_.insert(key, secret);
  deliver(std::move(done), {});
}

void MemoryKeychain::remove(const QString& key, Callback done) {
  if (failure_) return deliver(std::move(done), {*failure_, QStringLiteral("the test keychain fails"), {}});
  if (secrets_.remove(key) == 0) {
    return deliver(std::move(done), {Status::notFound, QStringLiteral("Entry not found"), {}});
  }
  deliver(std::move(done), {});
}

}  // namespace platform
