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
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using UserList = QList<std::shared_ptr<PelorinUser>>;

// Case- and width-insensitive form of a text for matching and ordering.
QString folded(const QString& text) { return text.normalized(QString::NormalizationForm_KC).toCaseFolded(); }

// The stored users in two orders, each a vector kept sorted as users are merged: by folded name
// (then name, then identifier) for the search, with each user's name and handle folded once when
// the user is merged; and by name compared without case (then identifier), as the lists of users are ordered.
// Names and handles are those the manager merged; the flags are read from the records.
class UserIndex {
 public:
  struct Entry {
    QString folded_name;
    QString name;
    QString folded_handle;
    uint32_t id = 0;
    std::shared_ptr<PelorinUser> user;
  };

  // Puts the user in its places, or moves it when its name or handle changed.
  void update(const std::shared_ptr<PelorinUser>& user) {
    QString name = user->fullname();
    QString handle = user->handle();
    const uint32_t id = user->id_();
    auto known = keys_.find(id);
    if (known != keys_.end()) {
      if (known->second.name == name && known->second.handle == handle && known->second.user == user) return;
      erase(id, known->second);
    }
    Entry entry{folded(name), name, folded(handle), id, user};
    stale_ = true;
    keys_[id] = Keys{entry.folded_name, name, handle, user};
    search_.insert(std::upper_bound(search_.begin(), search_.end(), entry, searchOrder), entry);
    names_.insert(std::upper_bound(names_.begin(), names_.end(), entry, nameOrder), std::move(entry));
  }

  // Every user of `users` in its places at once (the fill).
  void reset(const UserList& users) {
    stale_ = true;
    keys_.clear();
    search_.clear();
    names_.clear();
    for (const auto& user : users) {
      Entry entry{folded(user->fullname()), user->fullname(), folded(user->handle()), user->id_(), user};
      keys_[entry.id] = Keys{entry.folded_name, entry.name, user->handle(), user};
      search_.push_back(std::move(entry));
    }
    std::sort(search_.begin(), search_.end(), searchOrder);
    names_ = search_;
    std::sort(names_.begin(), names_.end(), nameOrder);
  }

  const std::vector<Entry>& bySearchOrder() const { return search_; }
  const std::vector<Entry>& byName() const { return names_; }

  // Marks, per entry of the search order, whether its folded name contains `needle` (kName) and
  // whether its folded handle starts with it (kHandle). The folded texts lie end to end in two
  // buffers, made again at the first search after a change, and are searched with memmem, which
  // skips the entries without a match at memory speed; a needle that is empty, holds a NUL or is
  // not valid UTF-16 is compared entry by entry.
  static constexpr uint8_t kName = 1;
  static constexpr uint8_t kHandle = 2;
  void match(const QString& needle, std::vector<uint8_t>& marks) const {
    marks.assign(search_.size(), 0);
    if (needle.isEmpty() || needle.contains(QChar(u'\0')) || !needle.isValidUtf16()) {
      for (std::size_t i = 0; i < search_.size(); ++i) {
        if (search_[i].folded_name.contains(needle)) marks[i] |= kName;
        if (search_[i].folded_handle.startsWith(needle)) marks[i] |= kHandle;
      }
      return;
    }
    if (stale_) {
      build(names_text_, &Entry::folded_name);
      build(handles_text_, &Entry::folded_handle);
      stale_ = false;
    }
    std::string text = needle.toStdString();
    scan(names_text_, text, 0, [&](std::size_t i) { marks[i] |= kName; });
    // A handle that starts with the needle: the needle right after an entry's separator.
    text.insert(text.begin(), '\0');
    scan(handles_text_, text, 1, [&](std::size_t i) { marks[i] |= kHandle; });
  }

 private:
  struct Keys {
    QString folded_name;
    QString name;
    QString handle;
    std::shared_ptr<PelorinUser> user;
  };

  static bool searchOrder(const Entry& a, const Entry& b) {
    if (a.folded_name != b.folded_name) return a.folded_name < b.folded_name;
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  }
  static bool nameOrder(const Entry& a, const Entry& b) {
    const int order = a.name.compare(b.name, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a.id < b.id;
  }

  void erase(uint32_t id, const Keys& keys) {
    stale_ = true;
    Entry probe{keys.folded_name, keys.name, {}, id, nullptr};
    auto s = std::lower_bound(search_.begin(), search_.end(), probe, searchOrder);
    if (s != search_.end() && s->id == id) search_.erase(s);
    auto n = std::lower_bound(names_.begin(), names_.end(), probe, nameOrder);
    if (n != names_.end() && n->id == id) names_.erase(n);
  }

  // One folded text per entry of the search order in UTF-8, each after a NUL. A text holds the
  // needle exactly when its UTF-8 bytes hold the needle's, so bytes are matched and no match can
  // start inside a character.
  struct Texts {
    std::string text;
    std::vector<std::size_t> starts;  // where each entry's text begins
  };

  void build(Texts& texts, QString Entry::*field) const {
    texts.text.clear();
    texts.starts.clear();
    texts.starts.reserve(search_.size());
    for (const auto& entry : search_) {
      texts.text.push_back('\0');
      texts.starts.push_back(texts.text.size());
      texts.text.append((entry.*field).toStdString());
    }
  }

  // Calls found(i) once, in order, for every entry i whose text holds `needle`; `lead` is how many
  // bytes of the needle come before the entry's text (its separator, for a prefix search).
  template <class Found>
  static void scan(const Texts& texts, const std::string& needle, std::size_t lead, Found found) {
    const char* base = texts.text.data();
    const std::size_t bytes = texts.text.size();
    const std::size_t count = texts.starts.size();
    std::size_t from = 0;
    std::size_t entry = 0;
    while (from < bytes && count > 0) {
      const void* hit = ::memmem(base + from, bytes - from, needle.data(), needle.size());
      if (!hit) return;
      const std::size_t position = static_cast<std::size_t>(static_cast<const char*>(hit) - base) + lead;
      while (entry + 1 < count && texts.starts[entry + 1] <= position) ++entry;
      found(entry);
      if (entry + 1 == count) return;
      // On from the next entry's separator.
      from = texts.starts[entry + 1] - 1;
    }
  }

  std::unordered_map<uint32_t, Keys> keys_;
  std::vector<Entry> search_;
  std::vector<Entry> names_;
  // The search texts, made again at the first search after a change (under the manager's lock).
  mutable bool stale_ = true;
  mutable Texts names_text_;
  mutable Texts handles_text_;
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
  // The stored users in the orders the lists and the search give them, kept with every merge
  // (under `lock`); see UserIndex.
  UserIndex index;
  // The search's marks, kept between searches so that a keystroke allocates nothing for them.
  std::vector<uint8_t> search_marks;
  std::array<std::vector<uint32_t>, 4> search_groups;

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

void PelorinUserManager::clearModel() {
  // Whoever still holds the replaced manager finds it empty, and the log says why.
  if (auto replaced = slot().reset()) {
    replaced->d->filled_model.store(false);
    replaced->d->user_map.retire(pelorin_replacedManagerReport(kUserManagerLog, replaced->description()));
    std::lock_guard lock(replaced->d->lock);
    replaced->d->index.reset({});
  }
}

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
  d->index.update(user);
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
  const uint32_t self_id = const_cast<PelorinUserManager*>(this)->me()->id_();
  UserList found;
  std::lock_guard lock(d->lock);
  for (const auto& entry : d->index.byName()) {
    if (entry.user->favorite() && entry.id != self_id) found.append(entry.user);
  }
  return found;
}

QList<std::shared_ptr<PelorinUser>> PelorinUserManager::alphabetical_swaggers() const {
  const uint32_t self_id = const_cast<PelorinUserManager*>(this)->me()->id_();
  UserList found;
  std::lock_guard lock(d->lock);
  for (const auto& entry : d->index.byName()) {
    const auto& user = *entry.user;
    if (user.swagger() && !user.favorite() && entry.id != self_id) found.append(entry.user);
  }
  return found;
}

QList<std::shared_ptr<PelorinUser>> PelorinUserManager::time_ordered_swaggers() const {
  const uint32_t self_id = const_cast<PelorinUserManager*>(this)->me()->id_();
  auto listed = [self_id](const PelorinUser& user) { return user.id_() != self_id && !user.favorite(); };
  UserList ordered;
  std::unordered_set<uint32_t> seen;
  // Recent peers first, in the order of their latest transfer.
  for (const auto& transaction : PelorinPeerTransactionManager::sharedInstance()->transactions()) {
    auto other = transaction->other_user();
    if (!other || other->is_self() || !seen.insert(other->id_()).second) continue;
    if (listed(*other)) ordered.append(other);
  }
  // Then the remaining contacts by name.
  std::lock_guard lock(d->lock);
  for (const auto& entry : d->index.byName()) {
    const auto& user = *entry.user;
    if (user.swagger() && listed(user) && !seen.count(entry.id)) ordered.append(entry.user);
  }
  return ordered;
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
  std::lock_guard lock(d->lock);
  const auto& entries = d->index.bySearchOrder();
  d->index.match(needle, d->search_marks);
  // One pass in name order sorts the hits into the four groups of the answer by position
  // (favourites, contacts matched by handle, other contacts, others); the answer is then made
  // once, each user copied into it once.
  auto& groups = d->search_groups;
  for (auto& group : groups) group.clear();
  const auto& marks = d->search_marks;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const uint8_t mark = marks[i];
    if (mark == 0) continue;
    const auto& user = *entries[i].user;
    if (user.deleted()) continue;
    const uint32_t at = static_cast<uint32_t>(i);
    if (user.favorite())
      groups[0].push_back(at);
    else if (!user.swagger())
      groups[3].push_back(at);
    else
      groups[(mark & UserIndex::kHandle) != 0 ? 1 : 2].push_back(at);
  }
  UserList found;
  found.reserve(
      static_cast<qsizetype>(groups[0].size() + groups[1].size() + groups[2].size() + groups[3].size()));
  for (const auto& group : groups) {
    for (uint32_t at : group) found.append(entries[at].user);
  }
  return found;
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
    d->index.update(stored);
    return;
  }
  if (map) {
    map->setObject(user, user->id_());
    d->index.update(user);
  }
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
  d->index.reset(map->allValues());
  // A manager replaced meanwhile stays empty and unfilled.
  if (d->user_map.get()) d->filled_model.store(true);
}

QString PelorinUserManager::description() const { return pelorin_description("PelorinUserManager", this); }
