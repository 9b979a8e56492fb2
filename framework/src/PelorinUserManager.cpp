#include <Vorn/PelorinUserManager.h>

#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinThreadSafeDictionary.h>

#include "PelorinModelSupport.h"

#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>

namespace {

using UserList = QList<std::shared_ptr<PelorinUser>>;

// Case- and width-insensitive form of a text for matching and ordering.
QString folded(const QString& text) { return text.normalized(QString::NormalizationForm_KC).toCaseFolded(); }

void sortByName(UserList& users) {
  struct Key {
    QString name;
    std::shared_ptr<PelorinUser> user;
  };
  std::vector<Key> keys;
  keys.reserve(static_cast<size_t>(users.size()));
  for (auto& user : users) keys.push_back({user->fullname(), std::move(user)});
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    const int order = a.name.compare(b.name, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a.user->id_() < b.user->id_();
  });
  for (qsizetype i = 0; i < users.size(); ++i) users[i] = std::move(keys[static_cast<size_t>(i)].user);
}

// An ordered set of users: each keeps its first place.
class OrderedUsers {
 public:
  void add(const std::shared_ptr<PelorinUser>& user) {
    if (user && m_seen.insert(user->id_()).second) m_users.append(user);
  }
  UserList without(const std::function<bool(const PelorinUser&)>& excluded) const {
    UserList kept;
    for (const auto& user : m_users) {
      if (!excluded(*user)) kept.append(user);
    }
    return kept;
  }

 private:
  UserList m_users;
  std::unordered_set<uint32_t> m_seen;
};

}  // namespace

struct PelorinUserManager::Private {
  using Map = PelorinModelMap<uint32_t, PelorinUser>::Map;

  // Makes a lookup-and-store, a merge and the fill each one step.
  std::recursive_mutex lock;
  PelorinModelMap<uint32_t, PelorinUser> user_map;
  std::atomic<bool> filled_model{false};
  std::mutex me_mutex;
  std::shared_ptr<PelorinUser> me;
  PelorinModelLinks<PelorinUserManager> links;

  // A new manager tied to the notification centre.
  static std::shared_ptr<PelorinUserManager> make() {
    auto manager = std::make_shared<PelorinUserManager>();
    manager->d->links.attach(manager);
    return manager;
  }

  void post(const char* name, uint32_t id) const {
    links.post(name, QVariantMap{{QStringLiteral("id"), QVariant::fromValue<uint>(id)}});
  }
};

template <>
platform::ResettableSingleton<PelorinUserManager>& pelorinInstanceSlot<PelorinUserManager>() {
  static platform::ResettableSingleton<PelorinUserManager> singleton(
      [] { return PelorinUserManager::Private::make(); });
  return singleton;
}

namespace {

platform::ResettableSingleton<PelorinUserManager>& slot() {
  return pelorinInstanceSlot<PelorinUserManager>();
}

}  // namespace

std::shared_ptr<PelorinUserManager> PelorinUserManager::sharedInstance() { return slot().instance(); }

void PelorinUserManager::clearModel() { slot().reset(); }

PelorinUserManager::PelorinUserManager() : d(std::make_unique<Private>()) {}

PelorinUserManager::~PelorinUserManager() = default;

bool PelorinUserManager::filled_model() const { return d->filled_model.load(); }

std::shared_ptr<PelorinUser> PelorinUserManager::userWithId(uint32_t id_) {
  if (id_ == 0) return PelorinUser::initNullUser();
  if (auto stored = d->user_map.value(id_)) return stored;
  // The core is asked without the manager's lock; a merge that stored the user meanwhile wins.
  auto state = PelorinStateManager::sharedInstance();
  auto user = state ? state->userById(id_) : nullptr;
  if (!user) return nullptr;
  std::lock_guard lock(d->lock);
  auto map = d->user_map.get();
  if (!map) return user;
  if (auto stored = map->objectForKey(id_)) return stored;
  map->setObject(user, id_);
  return user;
}

std::shared_ptr<PelorinUser> PelorinUserManager::me() {
  {
    std::lock_guard lock(d->me_mutex);
    if (d->me) return d->me;
  }
  auto state = PelorinStateManager::sharedInstance();
  auto user = userWithId(state ? state->self_id() : 0);
  if (user && user->id_() != 0) {
    std::lock_guard lock(d->me_mutex);
    d->me = user;
    return user;
  }
  VESK_ERR(kUserManagerLog, "%s: got invalid self user", pelorin_text(description()));
  return user;
}

QList<std::shared_ptr<PelorinUser>> PelorinUserManager::favorites() const {
  const auto self = const_cast<PelorinUserManager*>(this)->me();
  UserList found;
  for (const auto& user : d->user_map.values()) {
    if (user->favorite() && user->id_() != self->id_()) found.append(user);
  }
  sortByName(found);
  return found;
}

QList<std::shared_ptr<PelorinUser>> PelorinUserManager::alphabetical_swaggers() const {
  const auto self = const_cast<PelorinUserManager*>(this)->me();
  UserList found;
  for (const auto& user : d->user_map.values()) {
    if (user->swagger() && !user->favorite() && user->id_() != self->id_()) found.append(user);
  }
  sortByName(found);
  return found;
}

QList<std::shared_ptr<PelorinUser>> PelorinUserManager::time_ordered_swaggers() const {
  const auto self = const_cast<PelorinUserManager*>(this)->me();
  OrderedUsers ordered;
  // Recent peers first, in the order of their latest transfer.
  for (const auto& transaction : PelorinPeerTransactionManager::sharedInstance()->transactions()) {
    auto other = transaction->other_user();
    if (other && !other->is_self()) ordered.add(other);
  }
  // Then the remaining contacts by name.
  UserList everyone = d->user_map.values();
  sortByName(everyone);
  for (const auto& user : everyone) {
    if (user->swagger()) ordered.add(user);
  }
  const uint32_t self_id = self->id_();
  return ordered.without(
      [self_id](const PelorinUser& user) { return user.id_() == self_id || user.favorite(); });
}

void PelorinUserManager::addFavorite(const std::shared_ptr<PelorinUser>& user) {
  if (!user) return;
  user->setFavorite(true);
  if (auto state = PelorinStateManager::sharedInstance()) state->addFavorite(user);
}

void PelorinUserManager::removeFavorite(const std::shared_ptr<PelorinUser>& user) {
  if (!user) return;
  user->setFavorite(false);
  if (auto state = PelorinStateManager::sharedInstance()) state->removeFavorite(user);
}

QList<std::shared_ptr<PelorinUser>> PelorinUserManager::searchLocalUsers(const QString& text) {
  // An empty text matches nobody.
  if (text.isEmpty()) return {};
  const QString needle = folded(text);
  auto handleMatches = [&needle](const PelorinUser& user) {
    return folded(user.handle()).startsWith(needle);
  };
  UserList hits;
  {
    std::lock_guard lock(d->lock);
    for (const auto& user : d->user_map.values()) {
      if (user->deleted()) continue;
      if (handleMatches(*user) || folded(user->fullname()).contains(needle)) hits.append(user);
    }
  }
  // Name order: folded names, then the names themselves, so the order is total.
  struct Key {
    QString folded_name;
    QString name;
    std::shared_ptr<PelorinUser> user;
  };
  std::vector<Key> keys;
  for (const auto& user : hits) keys.push_back({folded(user->fullname()), user->fullname(), user});
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.folded_name != b.folded_name) return a.folded_name < b.folded_name;
    if (a.name != b.name) return a.name < b.name;
    return a.user->id_() < b.user->id_();
  });
  OrderedUsers ordered;
  for (const auto& key : keys) {
    if (key.user->favorite()) ordered.add(key.user);
  }
  for (const auto& key : keys) {
    if (key.user->swagger() && handleMatches(*key.user)) ordered.add(key.user);
  }
  for (const auto& key : keys) {
    if (key.user->swagger()) ordered.add(key.user);
  }
  for (const auto& key : keys) ordered.add(key.user);
  return ordered.without([](const PelorinUser&) { return false; });
}

std::shared_ptr<PelorinUser> PelorinUserManager::localUserWithMetaId(const QString& meta_id) const {
  // An empty server identifier names nobody.
  if (meta_id.isEmpty()) return nullptr;
  return d->user_map.firstWhere([&meta_id](const PelorinUser& user) { return user.meta_id() == meta_id; });
}

void PelorinUserManager::updateUser(const std::shared_ptr<PelorinUser>& user) {
  if (!user) {
    VESK_WARN(kUserManagerLog, "%s: ignoring update without a user", pelorin_text(description()));
    return;
  }
  std::lock_guard lock(d->lock);
  auto map = d->user_map.get();
  auto stored = map ? map->objectForKey(user->id_()) : nullptr;
  if (stored) {
    stored->updateWithUser(*user);
    return;
  }
  if (map) map->setObject(user, user->id_());
  d->post(PELORIN_NEW_USER_NOTIFICATION, user->id_());
}

void PelorinUserManager::userWithId(uint32_t id_, bool statusUpdated) {
  auto user = userWithId(id_);
  if (!user) return;
  user->setStatus(statusUpdated);
  d->post(PELORIN_USER_STATUS_NOTIFICATION, id_);
}

void PelorinUserManager::userDeletedWithId(uint32_t id_) {
  auto user = userWithId(id_);
  if (!user) return;
  user->setDeleted(true);
  d->post(PELORIN_USER_DELETED_NOTIFICATION, id_);
}

void PelorinUserManager::contactJoined(uint32_t id_, const QString& contact) {
  pelorin_postOnMain(PELORIN_CONTACT_JOINED_NOTIFICATION, nullptr,
                     QVariantMap{{QStringLiteral("id"), QVariant::fromValue<uint>(id_)},
                                 {QStringLiteral("contact"), contact}});
}

void PelorinUserManager::_upsertUsersToModel(const QList<std::shared_ptr<PelorinUser>>& users) {
  for (const auto& user : users) updateUser(user);
}

void PelorinUserManager::connectionStatusChanged(bool connected) {
  if (!connected || d->filled_model.load()) return;
  // The whole fill is one step against the core's merges.
  std::lock_guard lock(d->lock);
  if (d->filled_model.load()) return;
  auto map = Private::Map::initWithName(QStringLiteral("UserModel"));
  d->user_map.set(map);
  auto state = PelorinStateManager::sharedInstance();
  if (state) {
    for (const auto& user : state->swaggers().value_or(UserList{})) {
      user->setFavorite(false);
      map->setObject(user, user->id_());
    }
    for (uint32_t id : state->favorites().value_or(QList<uint32_t>{})) {
      auto user = userWithId(id);
      if (!user) {
        VESK_WARN(kUserManagerLog, "%s: skipping favorite %u that the core does not know",
                  pelorin_text(description()), id);
        continue;
      }
      user->setFavorite(true);
      updateUser(user);
    }
  }
  d->filled_model.store(true);
}

QString PelorinUserManager::description() const { return pelorin_description("PelorinUserManager", this); }
