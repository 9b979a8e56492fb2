#include "platform/NotificationCenter.h"

#include "foundation/GuardedCallback.h"
#include "foundation/MainQueueBatch.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// Named, not anonymous: the centre's shared state holds these.
namespace notification_center {

struct Observer {
  Observer(std::uint64_t id, const void* sender, NotificationCenter::Handler handler)
      : id(id), sender(sender), handler(std::move(handler)) {}

  std::uint64_t id;
  const void* sender;
  detail::GuardedCallback<const Notification&> handler;
};

using ObserverList = std::vector<std::shared_ptr<Observer>>;

// The process-wide table of names: a name's number is its place in the table.
struct NameTable {
  std::mutex mutex;
  QHash<QString, std::uint32_t> numbers;
  std::deque<QString> names;  // a deque: the strings never move

  std::pair<std::uint32_t, const QString*> intern(const QString& name) {
    std::lock_guard lock(mutex);
    auto const found = numbers.constFind(name);
    if (found != numbers.cend()) return {*found, &names[*found]};
    auto const number = static_cast<std::uint32_t>(names.size());
    names.push_back(name);
    numbers.insert(name, number);
    return {number, &names.back()};
  }
  std::optional<std::uint32_t> find(const QString& name) {
    std::lock_guard lock(mutex);
    auto const found = numbers.constFind(name);
    if (found == numbers.cend()) return std::nullopt;
    return *found;
  }
};

NameTable& nameTable() {
  static auto* table = new NameTable;  // never destroyed: threads may post during exit
  return *table;
}

// A notification waiting for the main thread; its sender is kept once per run of posts that
// share it (Batch::objects).
struct Pending {
  const QString* name;
  std::uint32_t number;
  std::uint32_t object;
  QVariantMap userInfo;
  DeferredUserInfo deferred;
};

// The notifications of one main-queue call, in order, and their senders.
struct Batch {
  std::vector<Pending> entries;
  std::vector<std::shared_ptr<void>> objects;

  // The place of `object` in `objects`: the last one again when the last post had the same sender.
  // Copied (or moved) in only when it starts a run.
  template <class Object>
  std::uint32_t sender(Object&& object) {
    if (!objects.empty()) {
      auto const& last = objects.back();
      if (last.get() == object.get() && !last.owner_before(object) && !object.owner_before(last))
        return static_cast<std::uint32_t>(objects.size() - 1);
    }
    objects.push_back(std::forward<Object>(object));
    return static_cast<std::uint32_t>(objects.size() - 1);
  }
  void add(const NotificationName& name, std::shared_ptr<void> object, QVariantMap userInfo,
           DeferredUserInfo deferred) {
    entries.push_back(
        Pending{&name.string(), name.id(), sender(std::move(object)), std::move(userInfo), deferred});
  }
};

}  // namespace notification_center

NotificationName::NotificationName(const QString& name) {
  std::tie(id_, string_) = notification_center::nameTable().intern(name);
}

// The observers of one centre, by the number of their name. Each name's list is
// replaced, never changed in place, so a post walks a snapshot without holding the
// lock.
struct NotificationObserver::Shared {
  std::mutex mutex;
  std::vector<std::shared_ptr<const notification_center::ObserverList>> byName;
  QHash<std::uint64_t, std::uint32_t> names;
  std::uint64_t lastId = 0;
  // Changed with every addition and removal, so a batch's delivery may keep a list while it
  // stays the same.
  std::atomic<std::uint64_t> version{0};
  // The batch that the last main-queue call of this centre delivers, while it may still
  // grow; only touched under the main queue's lock (postToMainBatched).
  std::shared_ptr<notification_center::Batch> openBatch;

  std::uint64_t add(std::uint32_t name, const void* sender, NotificationCenter::Handler handler) {
    std::lock_guard lock(mutex);
    auto observer = std::make_shared<notification_center::Observer>(++lastId, sender, std::move(handler));
    auto list = std::make_shared<notification_center::ObserverList>();
    if (name >= byName.size()) byName.resize(name + 1);
    if (auto const& current = byName[name]) *list = *current;
    list->push_back(std::move(observer));
    byName[name] = std::move(list);
    names.insert(lastId, name);
    version.fetch_add(1, std::memory_order_release);
    return lastId;
  }

  void remove(std::uint64_t id) {
    std::shared_ptr<notification_center::Observer> removed;
    {
      std::lock_guard lock(mutex);
      auto const found = names.constFind(id);
      if (found == names.cend()) return;
      auto const name = *found;
      names.erase(found);
      auto const current = byName[name];
      if (!current) return;
      auto list = std::make_shared<notification_center::ObserverList>();
      list->reserve(current->size());
      for (auto const& observer : *current) {
        if (observer->id == id)
          removed = observer;
        else
          list->push_back(observer);
      }
      byName[name] = list->empty() ? nullptr : std::move(list);
      version.fetch_add(1, std::memory_order_release);
    }
    if (removed) removed->handler.close();
  }

  std::shared_ptr<const notification_center::ObserverList> observers(std::uint32_t name) {
    std::lock_guard lock(mutex);
    return name < byName.size() ? byName[name] : nullptr;
  }

  static void run(const notification_center::ObserverList& list, const Notification& notification) {
    for (auto const& observer : list) {
      if (observer->sender && observer->sender != notification.sender()) continue;
      observer->handler.run(notification);
    }
  }

  void post(const Notification& notification) {
    auto const name = notification_center::nameTable().find(notification.name);
    if (!name) return;  // nobody ever observed it
    if (auto const list = observers(*name)) run(*list, notification);
  }

  // Delivers a batch on the main thread, each notification to the observers registered
  // when its turn comes; the user information is made only for a notification somebody
  // receives.
  void deliver(notification_center::Batch& batch) {
    std::optional<std::uint32_t> cachedName;
    std::shared_ptr<const notification_center::ObserverList> cached;
    std::uint64_t cachedVersion = 0;
    for (auto& pending : batch.entries) {
      if (pending.number != cachedName || version.load(std::memory_order_acquire) != cachedVersion) {
        std::lock_guard lock(mutex);
        cachedVersion = version.load(std::memory_order_relaxed);
        cached = pending.number < byName.size() ? byName[pending.number] : nullptr;
        cachedName = pending.number;
      }
      auto const list = cached;
      if (!list) continue;
      if (pending.deferred.make)
        pending.userInfo = pending.deferred.make(pending.deferred.first, pending.deferred.second);
      run(*list, Notification{*pending.name, batch.objects[pending.object], std::move(pending.userInfo)});
    }
  }

  // Adds notifications to the batch of this centre's last main-queue call, or queues a
  // new call for them; `add` appends them to the batch it is given.
  template <class Add>
  void postOnMain(const std::shared_ptr<Shared>& self, Add&& add) {
    detail::postToMainBatched(
        this,
        [&] {
          if (!openBatch) return false;
          add(*openBatch);
          return true;
        },
        [&] {
          openBatch = std::make_shared<notification_center::Batch>();
          add(*openBatch);
          return [center = std::weak_ptr(self), batch = openBatch] {
            if (auto shared = center.lock()) shared->deliver(*batch);
          };
        });
  }
  void postOnMain(const std::shared_ptr<Shared>& self, const NotificationName& name,
                  std::shared_ptr<void> object, QVariantMap userInfo, DeferredUserInfo deferred) {
    postOnMain(self, [&](notification_center::Batch& batch) {
      batch.add(name, std::move(object), std::move(userInfo), deferred);
    });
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
  return NotificationObserver(shared_, shared_->add(NotificationName(name).id(), sender, std::move(handler)));
}

void NotificationCenter::post(const Notification& notification) { shared_->post(notification); }

void NotificationCenter::postOnMain(Notification notification) {
  // Named now, so that an observer added before the delivery still receives it.
  NotificationName const name(notification.name);
  shared_->postOnMain(shared_, name, std::move(notification.object), std::move(notification.userInfo), {});
}

void NotificationCenter::postOnMain(const NotificationName& name, std::shared_ptr<void> object,
                                    QVariantMap userInfo) {
  shared_->postOnMain(shared_, name, std::move(object), std::move(userInfo), {});
}

void NotificationCenter::postOnMain(const std::shared_ptr<void>& object,
                                    std::span<const DeferredPost> posts) {
  if (posts.empty()) return;
  shared_->postOnMain(shared_, [&](notification_center::Batch& batch) {
    auto& entries = batch.entries;
    if (entries.capacity() < entries.size() + posts.size())
      entries.reserve(std::max(2 * entries.capacity(), entries.size() + posts.size()));
    auto const sender = batch.sender(object);
    for (auto const& post : posts)
      entries.push_back(
          notification_center::Pending{&post.name->string(), post.name->id(), sender, {}, post.userInfo});
  });
}

void NotificationCenter::postOnMain(const NotificationName& name, std::shared_ptr<void> object,
                                    DeferredUserInfo userInfo) {
  shared_->postOnMain(shared_, name, std::move(object), {}, userInfo);
}

}  // namespace platform
