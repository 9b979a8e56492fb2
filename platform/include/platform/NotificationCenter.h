#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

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

// A notification name looked up once: posting by it hashes no string, since the centres keep
// their observers by the name's number. Names live as long as the process; make them once (a
// static) rather than per post.
class NotificationName {
 public:
  explicit NotificationName(const QString& name);
  explicit NotificationName(const char* latin1) : NotificationName(QString::fromLatin1(latin1)) {}

  const QString& string() const { return *string_; }
  std::uint32_t id() const { return id_; }

 private:
  std::uint32_t id_;
  const QString* string_;
};

// User information made only when an observer receives the notification: make(first, second),
// once per notification. Posting with it copies two numbers instead of building a map.
struct DeferredUserInfo {
  QVariantMap (*make)(std::uint64_t first, std::uint64_t second) = nullptr;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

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
//
// Notifications posted for the main thread while the last call queued there is this centre's
// delivery join that delivery, so a burst of posts costs one main-queue call; a call queued by
// anyone else in between starts a new one, so the order among all main-queue calls stays the
// order of posting.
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
  void postOnMain(const NotificationName& name, std::shared_ptr<void> object = {}, QVariantMap userInfo = {});
  void postOnMain(const NotificationName& name, std::shared_ptr<void> object, DeferredUserInfo userInfo);
  // Several notifications of one sender, queued in order as one step.
  struct DeferredPost {
    const NotificationName* name;
    DeferredUserInfo userInfo;
  };
  void postOnMain(const std::shared_ptr<void>& object, std::span<const DeferredPost> posts);

 private:
  std::shared_ptr<NotificationObserver::Shared> shared_;
};

}  // namespace platform
