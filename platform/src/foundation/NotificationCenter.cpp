#include "platform/NotificationCenter.h"

#include "foundation/GuardedCallback.h"
#include "platform/MainThread.h"

#include <QHash>

#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Observer {
  Observer(std::uint64_t id, const void* sender, NotificationCenter::Handler handler)
      : id(id), sender(sender), handler(std::move(handler)) {}

  std::uint64_t id;
  const void* sender;
  detail::GuardedCallback<const Notification&> handler;
};

using ObserverList = std::vector<std::shared_ptr<Observer>>;

}  // namespace

// The observers of one centre. Each name's list is replaced, never changed in
// place, so a post walks a snapshot without holding the lock.
struct NotificationObserver::Shared {
  std::mutex mutex;
  QHash<QString, std::shared_ptr<const ObserverList>> byName;
  QHash<std::uint64_t, QString> names;
  std::uint64_t lastId = 0;

  std::uint64_t add(const QString& name, const void* sender, NotificationCenter::Handler handler) {
    std::lock_guard lock(mutex);
    auto observer = std::make_shared<Observer>(++lastId, sender, std::move(handler));
    auto list = std::make_shared<ObserverList>();
    if (auto const current = byName.value(name)) *list = *current;
    list->push_back(std::move(observer));
    byName.insert(name, std::move(list));
    names.insert(lastId, name);
    return lastId;
  }

  void remove(std::uint64_t id) {
    std::shared_ptr<Observer> removed;
    {
      std::lock_guard lock(mutex);
      auto const name = names.take(id);
      auto const current = byName.value(name);
      if (!current) return;
      auto list = std::make_shared<ObserverList>();
      list->reserve(current->size());
      for (auto const& observer : *current) {
        if (observer->id == id)
          removed = observer;
        else
          list->push_back(observer);
      }
      if (list->empty())
        byName.remove(name);
      else
        byName.insert(name, std::move(list));
    }
    if (removed) removed->handler.close();
  }

  void post(const Notification& notification) {
    std::shared_ptr<const ObserverList> list;
    {
      std::lock_guard lock(mutex);
      list = byName.value(notification.name);
    }
    if (!list) return;
    for (auto const& observer : *list) {
      if (observer->sender && observer->sender != notification.sender()) continue;
      observer->handler.run(notification);
    }
  }
};

NotificationObserver::NotificationObserver(NotificationObserver&& other) noexcept
    : center_(std::move(other.center_)), id_(std::exchange(other.id_, 0)) {}

NotificationObserver& NotificationObserver::operator=(NotificationObserver&& other) noexcept {
  if (this != &other) {
    reset();
    center_ = std::move(other.center_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

NotificationObserver::~NotificationObserver() { reset(); }

void NotificationObserver::reset() {
  auto const id = std::exchange(id_, 0);
  if (auto center = std::exchange(center_, {}).lock(); center && id != 0) center->remove(id);
}

NotificationCenter::NotificationCenter() : shared_(std::make_shared<NotificationObserver::Shared>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter;  // never destroyed: threads may post during exit
  return *center;
}

NotificationObserver NotificationCenter::addObserver(const QString& name, const void* sender,
                                                     Handler handler) {
  Q_ASSERT(!name.isEmpty());
  return NotificationObserver(shared_, shared_->add(name, sender, std::move(handler)));
}

void NotificationCenter::post(const Notification& notification) { shared_->post(notification); }

void NotificationCenter::postOnMain(Notification notification) {
  postToMain([center = std::weak_ptr(shared_), notification = std::move(notification)] {
    if (auto shared = center.lock()) shared->post(notification);
  });
}

}  // namespace platform
