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
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Named, not anonymous: the manager's private state holds the search index.
namespace user_search {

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

  // Makes what the next search needs now (see match()).
  void prepareSearch() const { prepare(); }
  const std::vector<Entry>& byName() const { return names_; }

  // Marks, per entry of the search order, whether its folded name contains `needle` (kName) and
  // whether its folded handle starts with it (kHandle). The folded names lie end to end in one
  // buffer that memmem scans, skipping the entries without a match at memory speed; the folded
  // handles are kept sorted, so the handles that start with the needle are one range found by
  // binary search. Both are made again at the first search after a change. The name hits of
  // recent texts are kept (see nameHits). A needle that is empty, holds a NUL or is not valid
  // UTF-16 is compared entry by entry.
  static constexpr uint8_t kName = 1;
  static constexpr uint8_t kHandle = 2;
  void match(const QString& needle, std::vector<uint8_t>& marks) const {
    prepare();
    marks.assign(search_.size(), 0);
    if (needle.isEmpty() || needle.contains(QChar(u'\0')) || !needle.isValidUtf16()) {
      for (std::size_t i = 0; i < search_.size(); ++i) {
        if (search_[i].folded_name.contains(needle)) marks[i] |= kName;
        if (search_[i].folded_handle.startsWith(needle)) marks[i] |= kHandle;
      }
      return;
    }
    const std::string text = needle.toStdString();
    const std::vector<uint32_t>& name_hits = nameHits(text);
    for (uint32_t at : name_hits) marks[at] |= kName;
    auto first =
        std::lower_bound(handle_order_.begin(), handle_order_.end(), std::string_view(text),
                         [this](uint32_t at, std::string_view key) { return handles_text_.of(at) < key; });
    for (auto it = first; it != handle_order_.end() && handles_text_.of(*it).starts_with(text); ++it)
      marks[*it] |= kHandle;
  }

  // After match(): the flags of the entry at `at` of the search order as its record had them
  // (kDeleted, kFavorite, kContact). Kept here and read again from every record when any record's
  // flags changed since (see PelorinUser::flagChanges()), so that a search reads no record.
  static constexpr uint8_t kDeleted = 8;
  static constexpr uint8_t kFavorite = 4;
  static constexpr uint8_t kContact = 2;
  uint8_t flags(std::size_t at) const { return flags_[at]; }

  // After match(): the users of the search order, one snapshot shared by every answer given since
  // the index last changed. An answer's pointers share this snapshot's count: copying and dropping
  // them touches one counter, where each user's own counter would be a cache miss per user.
  const std::shared_ptr<const PelorinUserSearchResult::Users>& users() const { return users_; }

  // The answers to one-letter texts (a lowercase letter or a digit), which a first keystroke
  // asks for: the places in the answer's order, kept until the index or any record's flags
  // change. The letter's slot, or -1 for a text that is no such letter.
  using Answer = std::shared_ptr<const std::vector<uint32_t>>;
  static constexpr const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static int letterSlot(const QString& needle) {
    if (needle.size() != 1) return -1;
    const char16_t c = needle.front().unicode();
    if (c >= u'a' && c <= u'z') return c - u'a';
    if (c >= u'0' && c <= u'9') return 26 + (c - u'0');
    return -1;
  }
  // After prepare(): the kept answer of the slot, null when there is none yet.
  const Answer& letterAnswer(int slot) const {
    prepare();
    return letter_answers_[std::size_t(slot)];
  }
  void keepLetterAnswer(int slot, Answer answer) const {
    letter_answers_[std::size_t(slot)] = std::move(answer);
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
  // start inside a character; the same holds for a text that starts with the needle.
  struct Texts {
    std::string text;
    std::vector<std::size_t> starts;  // where each entry's text begins

    // The text of entry `at`.
    std::string_view of(std::size_t at) const {
      const std::size_t end = at + 1 < starts.size() ? starts[at + 1] - 1 : text.size();
      return std::string_view(text).substr(starts[at], end - starts[at]);
    }
  };

  void build(Texts& texts, QString Entry::*field) const {
    texts.text.clear();
    texts.starts.clear();
    texts.starts.reserve(search_.size());
    std::size_t units = 0;
    for (const auto& entry : search_) units += std::size_t((entry.*field).size()) + 1;
    texts.text.reserve(units);
    for (const auto& entry : search_) {
      texts.text.push_back('\0');
      texts.starts.push_back(texts.text.size());
      appendUtf8(texts.text, entry.*field);
    }
  }

  // Appends `from` in UTF-8 to `to` in place (no text made per entry): ASCII unit by unit, the
  // rest as QString::toUtf8 encodes it.
  static void appendUtf8(std::string& to, const QString& from) {
    const char16_t* units = reinterpret_cast<const char16_t*>(from.utf16());
    const qsizetype length = from.size();
    qsizetype ascii = 0;
    while (ascii < length && units[ascii] < 0x80) ++ascii;
    const std::size_t at = to.size();
    to.resize(at + std::size_t(ascii));
    for (qsizetype i = 0; i < ascii; ++i) to[at + std::size_t(i)] = static_cast<char>(units[i]);
    if (ascii < length) {
      const QByteArray rest = QStringView(from).mid(ascii).toUtf8();
      to.append(rest.constData(), std::size_t(rest.size()));
    }
  }

  // The search's texts, the handle order and the users' shared holder, made again at the first
  // search after a change, and the flags, read again after a change of any record's flags
  // (under the manager's lock).
  void prepare() const {
    const uint64_t flag_changes = PelorinUser::flagChanges();
    if (stale_ || flag_changes != flags_seen_) {
      for (auto& answer : letter_answers_) answer.reset();
      flags_.resize(search_.size());
      for (std::size_t i = 0; i < search_.size(); ++i) {
        const PelorinUser& user = *search_[i].user;
        flags_[i] = uint8_t((user.deleted() ? kDeleted : 0) | (user.favorite() ? kFavorite : 0) |
                            (user.swagger() ? kContact : 0));
      }
      flags_seen_ = flag_changes;
    }
    if (!stale_) return;
    levels_.clear();
    build(names_text_, &Entry::folded_name);
    build(handles_text_, &Entry::folded_handle);
    handle_order_.resize(search_.size());
    for (std::size_t i = 0; i < handle_order_.size(); ++i) handle_order_[i] = static_cast<uint32_t>(i);
    std::sort(handle_order_.begin(), handle_order_.end(),
              [this](uint32_t a, uint32_t b) { return handles_text_.of(a) < handles_text_.of(b); });
    letters_.assign(search_.size(), 0);
    for (std::size_t i = 0; i < search_.size(); ++i) {
      uint64_t letters = 0;
      for (const char c : names_text_.of(i)) {
        const int bit = letterBit(static_cast<unsigned char>(c));
        if (bit >= 0) letters |= uint64_t{1} << bit;
      }
      letters_[i] = letters;
    }
    auto users = std::make_shared<std::vector<std::shared_ptr<PelorinUser>>>();
    users->reserve(search_.size());
    for (const auto& entry : search_) users->push_back(entry.user);
    users_ = std::move(users);
    stale_ = false;
  }

  // The bit of a byte in an entry's set of letters (see letters_): the lowercase letters, the
  // digits and the space that folded names are mostly made of; -1 for any other byte.
  static int letterBit(unsigned char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '0' && c <= '9') return 26 + (c - '0');
    if (c == ' ') return 36;
    return -1;
  }

  // The entries whose folded name holds `text`, in order. While the user types, each text extends
  // the one before, whose hits hold every hit of the new text: only they are looked at again.
  // After a deletion the text is one typed before, whose hits are kept. Any other text is looked
  // for in every name.
  const std::vector<uint32_t>& nameHits(const std::string& text) const {
    while (!levels_.empty() && !text.starts_with(levels_.back().text)) levels_.pop_back();
    if (!levels_.empty() && levels_.back().text == text) return levels_.back().name_hits;
    Level level{text, {}};
    const int bit = text.size() == 1 ? letterBit(static_cast<unsigned char>(text.front())) : -1;
    if (levels_.empty() && bit >= 0) {
      // A first letter is in most names: the sets of letters answer without reading the texts.
      const uint64_t wanted = uint64_t{1} << bit;
      for (std::size_t i = 0; i < letters_.size(); ++i)
        if (letters_[i] & wanted) level.name_hits.push_back(static_cast<uint32_t>(i));
    } else if (levels_.empty()) {
      scan(names_text_, text, [&](std::size_t i) { level.name_hits.push_back(static_cast<uint32_t>(i)); });
    } else {
      // A name lacking one of the text's letters cannot hold it.
      uint64_t wanted = 0;
      for (const char c : text) {
        const int each = letterBit(static_cast<unsigned char>(c));
        if (each >= 0) wanted |= uint64_t{1} << each;
      }
      for (uint32_t at : levels_.back().name_hits) {
        if ((letters_[at] & wanted) == wanted && holds(names_text_.of(at), text))
          level.name_hits.push_back(at);
      }
    }
    if (levels_.size() == kMaxLevels) levels_.erase(levels_.begin());
    levels_.push_back(std::move(level));
    return levels_.back().name_hits;
  }

  // Whether `text` holds `needle` (not empty): names are short, so a plain loop beats a call per
  // candidate position.
  static bool holds(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    const char first = needle.front();
    const std::size_t last = text.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
      if (text[i] != first) continue;
      std::size_t k = 1;
      while (k < needle.size() && text[i + k] == needle[k]) ++k;
      if (k == needle.size()) return true;
    }
    return false;
  }

  // Calls found(i) once, in order, for every entry i whose text holds `needle` (not empty, without
  // a NUL). Sixteen positions at a time, those where the needle's first and last bytes both stand
  // are candidates, compared whole; after a hit the scan goes on at the next entry's text. A
  // match cannot span two entries, since the separators are NULs.
  template <class Found>
  static void scan(const Texts& texts, const std::string& needle, Found found) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    const char* base = texts.text.data();
    const std::size_t length = needle.size();
    const std::size_t count = texts.starts.size();
    if (count == 0 || length == 0 || length > texts.text.size()) return;
    // Positions from `end` on are too close to the end of the text for a match to start there.
    const std::size_t end = texts.text.size() - length + 1;
    const auto first = static_cast<uint8_t>(needle.front());
    const auto last = static_cast<uint8_t>(needle.back());
    const Bytes firsts = Bytes{} + first;
    const Bytes lasts = Bytes{} + last;
    std::size_t entry = 0;
    std::size_t at = 0;
    // A match at `position`: reports its entry and gives the next entry's start, or `end` when
    // it was the last entry.
    auto hit = [&](std::size_t position) {
      while (entry + 1 < count && texts.starts[entry + 1] <= position) ++entry;
      found(entry);
      return entry + 1 < count ? texts.starts[entry + 1] : end;
    };
    auto matches = [&](std::size_t position) {
      return length <= 2 || std::memcmp(base + position + 1, needle.data() + 1, length - 2) == 0;
    };
    while (at + 16 <= end) {
      Bytes heads;
      Bytes tails;
      std::memcpy(&heads, base + at, sizeof heads);
      std::memcpy(&tails, base + at + length - 1, sizeof tails);
      const auto both = (heads == firsts) & (tails == lasts);
      std::array<uint64_t, 2> halves;
      std::memcpy(halves.data(), &both, sizeof halves);
      std::size_t next = at + 16;
      for (std::size_t half = 0; half < 2 && next == at + 16; ++half) {
        // One bit per candidate byte, the byte's top bit.
        uint64_t candidates = halves[half] & 0x8080808080808080ull;
        while (candidates != 0) {
          const std::size_t offset = half * 8 + firstByte(candidates);
          if (matches(at + offset)) {
            next = hit(at + offset);
            break;
          }
        }
      }
      at = next;
    }
    for (; at < end; ++at) {
      if (static_cast<uint8_t>(base[at]) == first && static_cast<uint8_t>(base[at + length - 1]) == last &&
          matches(at))
        at = hit(at) - 1;
    }
  }

  // The index of the lowest-addressed byte whose top bit is set in `bits` (read from memory),
  // which is cleared.
  static std::size_t firstByte(uint64_t& bits) {
    if constexpr (std::endian::native == std::endian::little) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      return bit / 8;
    } else {
      const auto bit = static_cast<std::size_t>(std::countl_zero(bits));
      bits &= ~(uint64_t{1} << (63 - bit));
      return bit / 8;
    }
  }

  std::unordered_map<uint32_t, Keys> keys_;
  std::vector<Entry> search_;
  std::vector<Entry> names_;
  // What prepare() makes: stale after every change.
  mutable bool stale_ = true;
  mutable Texts names_text_;
  mutable Texts handles_text_;
  mutable std::vector<uint32_t> handle_order_;  // entries of the search order by folded handle
  mutable std::shared_ptr<const PelorinUserSearchResult::Users> users_;
  // The name hits of recent texts, each text extending the one below it, the last search's on top;
  // dropped when the index changes.
  struct Level {
    std::string text;
    std::vector<uint32_t> name_hits;  // entries whose folded name holds the text, in order
  };
  static constexpr std::size_t kMaxLevels = 32;
  mutable std::vector<Level> levels_;
  mutable std::vector<uint8_t> flags_;  // per entry of the search order
  // Per entry of the search order, the bytes of its folded name that have a bit (letterBit).
  mutable std::vector<uint64_t> letters_;
  mutable uint64_t flags_seen_ = 0;  // PelorinUser::flagChanges() when flags_ was read
  mutable std::array<Answer, sizeof kLetters - 1> letter_answers_;
};

}  // namespace user_search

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
  user_search::UserIndex index;
  // The search's working lists, kept between searches so that a keystroke allocates nothing for them.
  std::vector<uint8_t> search_marks;
  std::vector<uint32_t> search_hits;
  std::vector<uint8_t> search_hit_groups;

  // A new manager tied to the notification centre.
  static std::shared_ptr<PelorinUserManager> make() {
    auto manager = std::make_shared<PelorinUserManager>();
    manager->d->links.attach(manager);
    return manager;
  }

  // The places of the users `needle` (folded, not empty) finds, in the answer's order:
  // favourites, contacts matched by handle, other contacts, others; deleted users nowhere. Each
  // hit's group comes from its record's flags and how it matched; each group is in name order.
  // Under `lock`.
  user_search::UserIndex::Answer answer(const QString& needle) {
    index.match(needle, search_marks);
    const auto& marks = search_marks;
    constexpr uint8_t kDropped = 4;
    static constexpr std::array<uint8_t, 16> kGroup = [] {
      std::array<uint8_t, 16> group{};
      for (unsigned key = 0; key < group.size(); ++key) {
        if (key & user_search::UserIndex::kDeleted)
          group[key] = kDropped;
        else if (key & user_search::UserIndex::kFavorite)
          group[key] = 0;
        else if (!(key & user_search::UserIndex::kContact))
          group[key] = 3;
        else
          group[key] = (key & 1) ? 1 : 2;
      }
      return group;
    }();
    auto& hits = search_hits;
    auto& groups = search_hit_groups;
    hits.resize(marks.size());
    groups.resize(marks.size());
    std::size_t found_count = 0;
    std::array<std::size_t, 5> counts{};
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (marks[i] == 0) continue;
      const uint8_t group =
          kGroup[index.flags(i) | ((marks[i] & user_search::UserIndex::kHandle) != 0 ? 1 : 0)];
      hits[found_count] = static_cast<uint32_t>(i);
      groups[found_count++] = group;
      ++counts[group];
    }
    std::array<std::size_t, 5> next{};
    for (std::size_t g = 1; g < next.size(); ++g) next[g] = next[g - 1] + counts[g - 1];
    auto ordered = std::make_shared<std::vector<uint32_t>>(next[kDropped]);
    uint32_t* out = ordered->data();
    for (std::size_t k = 0; k < found_count; ++k) {
      const uint8_t group = groups[k];
      if (group != kDropped) out[next[group]++] = hits[k];
    }
    return ordered;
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

std::shared_ptr<PelorinUserManager> PelorinUserManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinUserManager>().instance();
}

void PelorinUserManager::clearModel() {
  // Whoever still holds the replaced manager finds it empty, and the log says why.
  if (auto replaced = pelorinInstanceSlot<PelorinUserManager>().reset()) {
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
  user_search::UserList found;
  std::lock_guard lock(d->lock);
  for (const auto& entry : d->index.byName()) {
    if (entry.user->favorite() && entry.id != self_id) found.append(entry.user);
  }
  return found;
}

QList<std::shared_ptr<PelorinUser>> PelorinUserManager::alphabetical_swaggers() const {
  const uint32_t self_id = const_cast<PelorinUserManager*>(this)->me()->id_();
  user_search::UserList found;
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
  user_search::UserList ordered;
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

void PelorinUserManager::prepareSearch() {
  {
    std::lock_guard lock(d->lock);
    d->index.prepareSearch();
  }
  // The answers a first letter asks for, one letter at a time so that merges wait little.
  for (int slot = 0; user_search::UserIndex::kLetters[slot] != '\0'; ++slot) {
    std::lock_guard lock(d->lock);
    if (d->index.letterAnswer(slot)) continue;
    d->index.keepLetterAnswer(slot, d->answer(QString(QLatin1Char(user_search::UserIndex::kLetters[slot]))));
  }
}

QList<std::shared_ptr<PelorinUser>> PelorinUserManager::searchLocalUsers(const QString& text) {
  return searchLocalUsersResult(text).toList();
}

PelorinUserSearchResult PelorinUserManager::searchLocalUsersResult(const QString& text) {
  // An empty text matches nobody.
  if (text.isEmpty()) return {};
  const QString needle = user_search::folded(text);
  std::lock_guard lock(d->lock);
  user_search::UserIndex::Answer answer;
  if (const int slot = user_search::UserIndex::letterSlot(needle); slot >= 0) {
    answer = d->index.letterAnswer(slot);
    if (!answer) {
      answer = d->answer(needle);
      d->index.keepLetterAnswer(slot, answer);
    }
  } else {
    answer = d->answer(needle);
  }
  if (answer->empty()) return {};
  return PelorinUserSearchResult(d->index.users(), std::move(answer));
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

void PelorinUserManager::connectionStatusChanged(bool connected) {
  if (!connected || d->filled_model.load()) return;
  // The whole fill is one step against the core's merges.
  std::lock_guard lock(d->lock);
  if (d->filled_model.load()) return;
  auto map = Private::Map::initWithName(QStringLiteral("UserModel"));
  d->user_map.set(map);
  auto state = PelorinStateManager::sharedInstance();
  if (state) {
    for (const auto& user : state->swaggers().value_or(user_search::UserList{})) {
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
