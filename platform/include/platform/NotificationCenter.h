#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

struct Notification {
  QString name;
  // The sender, may be null. Observers that filter on a sender compare its
  // address, object.get(), with the one they registered.
  std::shared_ptr<void> object;
  QVariantMap userInfo;

  const void* sender() const { return object.get(); }
};

// Wraps an object that is not owned by a shared_ptr (or must not be kept alive by
// the notification) so that it can be posted as a sender.
inline std::shared_ptr<void> unownedSender(const void* sender) {
  return std::shared_ptr<void>(std::shared_ptr<void>(), const_cast<void*>(sender));
}

class NotificationCenter;

// Registration of one observer. Move-only; destroying or resetting it removes the
// observer, which is safe from inside any handler and from any thread: once
// removal returns the handler is never called again, and a call that was running
// on another thread has finished. (Do not remove an observer while holding a lock
// its handler takes.) A token may outlive its centre.
class NotificationObserver {
 public:
  NotificationObserver() = default;
  NotificationObserver(NotificationObserver&& other) noexcept;
  NotificationObserver& operator=(NotificationObserver&& other) noexcept;
  ~NotificationObserver();

  void reset();
  explicit operator bool() const { return id_ != 0; }

 private:
  friend class NotificationCenter;
  struct Shared;
  NotificationObserver(std::weak_ptr<Shared> center, std::uint64_t id)
      : center_(std::move(center)), id_(id) {}

  std::weak_ptr<Shared> center_;
  std::uint64_t id_ = 0;
};

// Name-based notification centre. post() runs the matching observers
// synchronously on the posting thread, in the order they were added, holding no
// lock while a handler runs: a handler may post, add or remove observers.
// An exception from a handler reaches the poster, and the observers after it miss
// that post. postOnMain() delivers on the main thread, later, to the observers
// registered then. All members are callable from any thread.
class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide centre.
  static NotificationCenter& defaultCenter();

  // Observes `name` (must not be empty); with a non-null `sender`, only the
  // notifications whose object has that address.
  [[nodiscard]] NotificationObserver addObserver(const QString& name, const void* sender, Handler handler);
  [[nodiscard]] NotificationObserver addObserver(const QString& name, Handler handler) {
    return addObserver(name, nullptr, std::move(handler));
  }
  void removeObserver(NotificationObserver& observer) { observer.reset(); }

  void post(const Notification& notification);
  void post(const QString& name, std::shared_ptr<void> object = {}, QVariantMap userInfo = {}) {
    post(Notification{name, std::move(object), std::move(userInfo)});
  }

  void postOnMain(Notification notification);
  void postOnMain(const QString& name, std::shared_ptr<void> object = {}, QVariantMap userInfo = {}) {
    postOnMain(Notification{name, std::move(object), std::move(userInfo)});
  }

 private:
  std::shared_ptr<NotificationObserver::Shared> shared_;
};

}  // namespace platform
