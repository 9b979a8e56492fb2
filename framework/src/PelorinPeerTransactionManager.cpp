#include <Vorn/PelorinPeerTransactionManager.h>

#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinDeviceManager.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinFileSystemError.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinNumber.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinThreadSafeDictionary.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include "PelorinModelSupport.h"
#include "PelorinPropertyList.h"

#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

#include <QDir>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace {

using TransactionList = QList<std::shared_ptr<PelorinPeerTransaction>>;

constexpr const char kArchiveFileName[] = "archived_transactions";

// Where a burst's new records wait to be stored, by identifier, for the later reports of the same
// burst: a table of identifiers and places without removals, with room for every report of the
// burst, made at the first new record.
class BurstRecords {
 public:
  explicit BurstRecords(size_t reports) : reports_(reports) {}

  std::shared_ptr<PelorinPeerTransaction> find(uint32_t id) const {
    if (records_.empty()) return nullptr;
    for (size_t slot = first(id);; slot = (slot + 1) & mask_) {
      const auto [key, place] = slots_[slot];
      if (place == 0) return nullptr;
      if (key == id) return records_[place - 1].second;
    }
  }
  // Only for an identifier not added yet.
  void add(uint32_t id, const std::shared_ptr<PelorinPeerTransaction>& record) {
    if (slots_.empty()) {
      size_t size = 16;
      while (size < 2 * reports_) size *= 2;
      slots_.assign(size, {0, 0});
      mask_ = size - 1;
      shift_ = 32 - std::countr_zero(size);
      records_.reserve(reports_);
    }
    size_t slot = first(id);
    while (slots_[slot].second != 0) slot = (slot + 1) & mask_;
    records_.emplace_back(id, record);
    slots_[slot] = {id, static_cast<uint32_t>(records_.size())};
  }
  std::vector<std::pair<uint32_t, std::shared_ptr<PelorinPeerTransaction>>> take() {
    return std::move(records_);
  }

 private:
  size_t first(uint32_t id) const { return (id * 0x9E3779B1u) >> shift_; }

  size_t reports_;
  // (identifier, place in records_ + 1); a place of 0 is an empty slot.
  std::vector<std::pair<uint32_t, uint32_t>> slots_;
  size_t mask_ = 0;
  int shift_ = 0;
  std::vector<std::pair<uint32_t, std::shared_ptr<PelorinPeerTransaction>>> records_;
};

}  // namespace

struct PelorinPeerTransactionManager::Private {
  using Map = PelorinModelMap<uint32_t, PelorinPeerTransaction>::Map;

  // Makes a merge, a lookup-and-fetch and the fill each one step.
  std::recursive_mutex lock;
  PelorinModelMap<uint32_t, PelorinPeerTransaction> transaction_map;
  std::atomic<bool> filled_model{false};
  QString archived_transactions_file;
  mutable std::mutex archive_mutex;
  QStringList archived_transaction_ids;
  PelorinModelLinks<PelorinPeerTransactionManager> links;

  // A new manager tied to the notification centre.
  static std::shared_ptr<PelorinPeerTransactionManager> make() {
    auto manager = std::make_shared<PelorinPeerTransactionManager>();
    manager->d->links.attach(manager);
    return manager;
  }

  TransactionList stored() const { return transaction_map.values(); }

  // The signed-in user's identifier, read once for a pass.
  static uint32_t selfId();
  // other_user_id() with the signed-in user's identifier given: it reads the record alone.
  static uint32_t otherOf(const PelorinPeerTransaction& transaction, uint32_t self) {
    const uint32_t sender = transaction.sender_id();
    return self != 0 && sender == self ? transaction.recipient_id() : sender;
  }

  // What one pass over the stored transfers finds for each person, kept while no record and no
  // stored list changes (PelorinTransaction::changes(), stored_changes) and the same user is signed
  // in: the people page asks it at every opening, and a long history's records lie all over the
  // heap. The progress of the transferring ones is read at each use, as it moves without a change.
  struct Drawing {
    uint64_t record_changes = 0;
    uint64_t stored_changes = 0;
    uint32_t self = 0;
    // summaryPerUser()'s figures without the progress (NaN).
    QHash<uint32_t, PelorinPeerTransactionUserSummary> counts;
    // The newest transfer with each person, newest first, and the people it names.
    TransactionList latest;
    std::vector<uint32_t> people;
    // The transferring transfers with their people, in the map's order.
    std::vector<std::pair<uint32_t, std::shared_ptr<PelorinPeerTransaction>>> transferring;
  };
  // Moved after every change of the stored list (a new record, the fill).
  std::atomic<uint64_t> stored_changes{0};
  mutable std::mutex drawing_mutex;
  mutable std::shared_ptr<const Drawing> drawing;

  // The current drawing: the kept one when it still holds, else a new pass.
  std::shared_ptr<const Drawing> draw() const;
  void noteStored() { stored_changes.fetch_add(1, std::memory_order_release); }
  // The drawing whose people the user manager `known_users` knew, all of them: a user manager
  // never drops a user, so they stay known while it is the shared one. Under drawing_mutex.
  mutable std::shared_ptr<const Drawing> known_drawing;
  mutable std::weak_ptr<PelorinUserManager> known_users;
  // latestTransactionPerSwagger() from a drawing.
  TransactionList latestPerKnownPerson(const PelorinPeerTransactionManager& manager,
                                       const std::shared_ptr<const Drawing>& drawing) const;
  // summaryPerUser() from a drawing, with the progress read now.
  static QHash<uint32_t, PelorinPeerTransactionUserSummary> summaries(const Drawing& drawing);

  using Post = platform::NotificationCenter::DeferredPost;
  // Announces in order, once every report of a merge is stored; the caller holds `lock`, so the
  // announcements of two merges keep their order.
  void announce(std::span<const Post> posts) const {
    // Most merges change nothing worth telling: no reference to ourselves is taken for them.
    if (posts.empty()) return;
    platform::NotificationCenter::defaultCenter().postOnMain(links.self.lock(), posts);
  }

  // Merges one report into the map (null before the first fill), where `stored` is the record the
  // map holds under the report's identifier (null when none); the caller holds `lock`.
  // `announce(name, record)` collects the notifications the merge makes, in order; `store(report)`
  // keeps a new record for the map.
  template <class Announce, class Store>
  void merge(PelorinPeerTransactionManager& manager, const std::shared_ptr<PelorinPeerTransaction>& report,
             const PelorinPeerTransaction::Self& self, const Map::Pointer& map,
             const std::shared_ptr<PelorinPeerTransaction>& stored, Announce&& announce, Store&& store) {
    switch (report->status_info()) {
      case PelorinStatusInfoSendToSelfLimited:
        announce(pelorin_notificationName<PELORIN_SEND_TO_SELF_LIMITED>(), *report);
        break;
      case PelorinStatusInfoTransferSizeLimited:
        announce(pelorin_notificationName<PELORIN_PEER_TRANSFER_SIZE_LIMITED>(), *report);
        break;
      case PelorinStatusInfoGhostDownloadLimited:
        announce(pelorin_notificationName<PELORIN_GHOST_DOWNLOAD_LIMITED>(), *report);
        break;
      default:
        break;
    }
    if (stored) {
      const auto [old, now] = stored->updateWithTransaction(*report, self);
      if (old == PelorinTransactionStatusWaitingAccept && now == PelorinTransactionStatusConnecting &&
          stored->to_device(self)) {
        manager.onReceiveStarted(stored);
      }
      if (now == old) return;
      // Back to waiting for one particular device: nothing to tell.
      if (now == PelorinTransactionStatusWaitingAccept && !stored->recipient_device().isEmpty()) return;
      announce(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), *stored);
      if (old == PelorinTransactionStatusWaitingAccept && !PelorinTransaction::isDoneStatus(now)) {
        announce(pelorin_notificationName<PELORIN_PEER_TRANSACTION_ACCEPTED_NOTIFICATION>(), *stored);
      }
      return;
    }
    if (report->status() == PelorinTransactionStatusPaymentRequired) return;
    if (map) store(report);
    announce(pelorin_notificationName<PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION>(), *report);
    if (report->status() == PelorinTransactionStatusTransferring && report->from_device(self)) {
      auto recipient = report->recipient();
      if (recipient && recipient->ghost())
        announce(pelorin_notificationName<PELORIN_PEER_GHOST_TRANSACTION_NOTIFICATION>(), *report);
    }
  }
  void post(const platform::NotificationName& name,
            const std::shared_ptr<PelorinPeerTransaction>& transaction) const {
    links.post(
        name, transaction ? pelorin_deferredTransactionUserInfo(*transaction) : platform::DeferredUserInfo{});
  }
  // Writes the whole list; the caller holds archive_mutex.
  void writeArchiveLocked(const PelorinPeerTransactionManager& manager) {
    if (archived_transactions_file.isEmpty() ||
        !pelorin_writeStringArrayPlist(archived_transactions_file, archived_transaction_ids)) {
      VESK_ERR(kPeerTransactionManagerLog, "%s: unable to write archived transactions to disk",
               pelorin_text(manager.description()));
    }
  }
};

template <>
platform::ResettableSingleton<PelorinPeerTransactionManager>&
pelorinInstanceSlot<PelorinPeerTransactionManager>() {
  static platform::ResettableSingleton<PelorinPeerTransactionManager> singleton(
      [] { return PelorinPeerTransactionManager::Private::make(); });
  return singleton;
}

namespace {

platform::ResettableSingleton<PelorinPeerTransactionManager>& peerTransactionSlot() {
  return pelorinInstanceSlot<PelorinPeerTransactionManager>();
}

std::shared_ptr<PelorinStateManager> stateManager() { return PelorinStateManager::sharedInstance(); }

}  // namespace

uint32_t PelorinPeerTransactionManager::Private::selfId() {
  auto state = stateManager();
  return state ? state->self_id() : 0;
}

std::shared_ptr<const PelorinPeerTransactionManager::Private::Drawing>
PelorinPeerTransactionManager::Private::draw() const {
  // What the drawing is drawn from, read before the pass: a change during it moves these on, so
  // the next use draws again.
  const uint64_t record_changes = PelorinTransaction::changes();
  const uint64_t stored = stored_changes.load(std::memory_order_acquire);
  const uint32_t self = selfId();
  {
    std::lock_guard lock(drawing_mutex);
    if (drawing && drawing->record_changes == record_changes && drawing->stored_changes == stored &&
        drawing->self == self)
      return drawing;
  }
  const auto map = transaction_map.get();
  if (!map) return std::make_shared<const Drawing>();
  // Each record is read once, under the map's lock and without a copy of the list.
  struct Person {
    PelorinPeerTransactionUserSummary summary;
    double time = 0;
    uint32_t id = 0;
    std::shared_ptr<PelorinPeerTransaction> newest;
  };
  std::unordered_map<uint32_t, Person> found;
  auto fresh = std::make_shared<Drawing>();
  map->forEachEntry([&](const uint32_t&, const std::shared_ptr<PelorinPeerTransaction>& record) {
    const PelorinPeerTransaction& transaction = *record;
    const uint32_t other = otherOf(transaction, self);
    Person& person = found[other];
    const PelorinTransactionStatus status = transaction.status();
    person.summary.unread += transaction.unread() ? 1 : 0;
    person.summary.incomplete += PelorinTransaction::isDoneStatus(status) ? 0 : 1;
    if (status == PelorinTransactionStatusTransferring) {
      person.summary.transferring += 1;
      fresh->transferring.emplace_back(other, record);
    }
    const double mtime = transaction.mtime();
    const double time = std::isnan(mtime) ? -std::numeric_limits<double>::infinity() : mtime;
    const uint32_t id = transaction.id_();
    if (!person.newest || time > person.time || (time == person.time && id > person.id)) {
      person.time = time;
      person.id = id;
      person.newest = record;
    }
  });
  fresh->record_changes = record_changes;
  fresh->stored_changes = stored;
  fresh->self = self;
  fresh->counts.reserve(static_cast<qsizetype>(found.size()));
  fresh->latest.reserve(static_cast<qsizetype>(found.size()));
  fresh->people.reserve(found.size());
  for (auto& [id, person] : found) {
    fresh->counts.insert(id, person.summary);
    fresh->latest.append(std::move(person.newest));
    fresh->people.push_back(id);
  }
  PelorinTransaction::sortNewestFirst(fresh->latest);
  std::lock_guard lock(drawing_mutex);
  drawing = fresh;
  return fresh;
}

QHash<uint32_t, PelorinPeerTransactionUserSummary> PelorinPeerTransactionManager::Private::summaries(
    const Drawing& drawing) {
  auto summaries = drawing.counts;
  if (drawing.transferring.empty()) return summaries;
  // Added in the map's order, as a pass reading each progress in turn adds them.
  QHash<uint32_t, double> sums;
  for (const auto& [person, record] : drawing.transferring) sums[person] += record->progress();
  for (auto it = sums.cbegin(); it != sums.cend(); ++it) {
    auto& summary = summaries[it.key()];
    summary.progress = it.value() / static_cast<double>(summary.transferring);
  }
  return summaries;
}

std::shared_ptr<PelorinPeerTransactionManager> PelorinPeerTransactionManager::sharedInstance() {
  return peerTransactionSlot().instance();
}

void PelorinPeerTransactionManager::clearModel() {
  // Whoever still holds the replaced manager finds it empty, and the log says why.
  if (auto replaced = peerTransactionSlot().reset()) {
    replaced->d->filled_model.store(false);
    replaced->d->transaction_map.retire(
        pelorin_replacedManagerReport(kPeerTransactionManagerLog, replaced->description()));
    replaced->d->noteStored();
    std::lock_guard lock(replaced->d->drawing_mutex);
    replaced->d->drawing.reset();
    replaced->d->known_drawing.reset();
  }
}

PelorinPeerTransactionManager::PelorinPeerTransactionManager() : d(std::make_unique<Private>()) {
  // Without the persistent folder there is no archive file; a bare name would land in the
  // working directory.
  const QString folder = PelorinDirectoryManager::sharedInstance()->persistent_directory();
  if (!folder.isEmpty())
    d->archived_transactions_file = QDir(folder).filePath(QString::fromLatin1(kArchiveFileName));
  if (d->archived_transactions_file.isEmpty() || !QFile::exists(d->archived_transactions_file)) return;
  if (auto ids = pelorin_readStringArrayPlist(d->archived_transactions_file)) {
    d->archived_transaction_ids = *ids;
    return;
  }
  VESK_ERR(kPeerTransactionManagerLog, "%s: unable to read archived transactions file, removing",
           pelorin_text(description()));
  QFile::remove(d->archived_transactions_file);
}

PelorinPeerTransactionManager::~PelorinPeerTransactionManager() = default;

bool PelorinPeerTransactionManager::filled_model() const { return d->filled_model.load(); }

void PelorinPeerTransactionManager::connectionStatusChanged(bool connected) {
  if (!connected || d->filled_model.load()) return;
  {
    // The whole fill is one step against the core's merges, so no report slips between the
    // new map and the core's list.
    std::lock_guard lock(d->lock);
    if (d->filled_model.load()) return;
    auto map = Private::Map::initWithName(QStringLiteral("PeerTransactionModel"));
    d->transaction_map.set(map);
    auto state = stateManager();
    const QStringList archived = archived_transaction_meta_ids();
    for (const auto& transaction :
         state ? state->peerTransactions().value_or(TransactionList{}) : TransactionList{}) {
      if (archived.contains(transaction->meta_id())) transaction->setArchived(true);
      map->setObject(transaction, transaction->id_());
    }
    d->noteStored();
    // A manager replaced meanwhile stays empty and unfilled.
    if (d->transaction_map.get()) d->filled_model.store(true);
  }
  // The core's list of every transfer was read into memory and converted, its texts allocated
  // between the records that stay: the pages it freed go back to the system now, or a long history
  // would keep its size resident as holes.
  malloc_trim(0);
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_MODEL_READY_NOTIFICATION>(), nullptr);
}

void PelorinPeerTransactionManager::transactionUpdated(
    const std::shared_ptr<PelorinPeerTransaction>& report) {
  if (!report) return;
  // At most three announcements per report: a limit, then status and accepted, or new and ghost.
  std::array<Private::Post, 3> posts;
  size_t count = 0;
  std::lock_guard lock(d->lock);
  const auto map = d->transaction_map.get();
  d->merge(
      *this, report, PelorinPeerTransaction::Self::current(), map,
      map ? map->objectForKey(report->id_()) : nullptr,
      [&](const platform::NotificationName& name, const PelorinTransaction& transaction) {
        posts[count++] = {&name, pelorin_deferredTransactionUserInfo(transaction)};
      },
      [this, &map](const std::shared_ptr<PelorinPeerTransaction>& record) {
        map->setObject(record, record->id_());
        d->noteStored();
      });
  d->announce(std::span(posts.data(), count));
}

void PelorinPeerTransactionManager::transactionsUpdated(
    QList<std::shared_ptr<PelorinPeerTransaction>> reports) {
  std::vector<Private::Post> posts;
  posts.reserve(static_cast<size_t>(reports.size()));
  std::vector<uint32_t> ids;
  ids.reserve(static_cast<size_t>(reports.size()));
  for (const auto& report : std::as_const(reports)) ids.push_back(report ? report->id_() : 0);
  std::lock_guard lock(d->lock);
  const auto self = PelorinPeerTransaction::Self::current();
  const auto map = d->transaction_map.get();
  // The records the burst names, looked up under one lock of the map. The burst's new records
  // are stored together once every report is merged (under the manager's lock, before anything is
  // announced), so what is found here stays the stored record for the whole burst; a report of a
  // transfer that the burst itself added merges into that new record.
  auto stored = map ? map->objectsForKeys(ids) : std::vector<std::shared_ptr<PelorinPeerTransaction>>();
  BurstRecords added(static_cast<size_t>(reports.size()));
  for (qsizetype i = 0; i < reports.size(); ++i) {
    const auto& report = reports.at(i);
    if (!report) continue;
    const uint32_t id = ids[static_cast<size_t>(i)];
    std::shared_ptr<PelorinPeerTransaction> record;
    if (map) {
      record = std::move(stored[static_cast<size_t>(i)]);
      if (!record) record = added.find(id);
    }
    d->merge(
        *this, report, self, map, record,
        [&](const platform::NotificationName& name, const PelorinTransaction& transaction) {
          posts.push_back({&name, pelorin_deferredTransactionUserInfo(transaction)});
        },
        [&added, id](const std::shared_ptr<PelorinPeerTransaction>& record) { added.add(id, record); });
  }
  if (map) {
    auto records = added.take();
    if (!records.empty()) {
      map->setObjects(std::move(records));
      d->noteStored();
    }
  }
  d->announce(posts);
}

TransactionList PelorinPeerTransactionManager::transactions() const {
  TransactionList list = d->stored();
  PelorinTransaction::sortNewestFirst(list);
  return list;
}

std::shared_ptr<PelorinPeerTransaction> PelorinPeerTransactionManager::transactionWithId(uint32_t id_) {
  if (auto stored = d->transaction_map.value(id_)) return stored;
  auto state = stateManager();
  return state ? state->peerTransactionById(id_) : nullptr;
}

std::shared_ptr<PelorinPeerTransaction> PelorinPeerTransactionManager::transactionWithMetaId(
    const QString& meta_id) {
  std::lock_guard lock(d->lock);
  return d->transaction_map.firstWhere(
      [&meta_id](const PelorinTransaction& t) { return t.meta_id() == meta_id; });
}

uint64_t PelorinPeerTransactionManager::receivable_transaction_count() const {
  // receivable(), with the signed-in user and device read once for the pass.
  const auto self = PelorinPeerTransaction::Self::current();
  uint64_t count = 0;
  d->transaction_map.forEachValue([&](const std::shared_ptr<PelorinPeerTransaction>& transaction) {
    count += transaction->status() == PelorinTransactionStatusWaitingAccept && self.id != 0 &&
                     transaction->recipient_id() == self.id && !transaction->from_device(self)
                 ? 1
                 : 0;
  });
  return count;
}

bool PelorinPeerTransactionManager::running_transactions() const {
  return d->transaction_map.firstWhere([](const PelorinTransaction& t) {
    return t.status() == PelorinTransactionStatusTransferring;
  }) != nullptr;
}

bool PelorinPeerTransactionManager::unread_transactions() const {
  return d->transaction_map.firstWhere([](const PelorinPeerTransaction& t) { return t.unread(); }) != nullptr;
}

TransactionList PelorinPeerTransactionManager::transactionsInvolvingUser(const PelorinUser& user) const {
  // Picked out before sorting: a conversation is a small part of a long history.
  const uint32_t self = d->selfId();
  TransactionList involving;
  d->transaction_map.forEachValue([&](const std::shared_ptr<PelorinPeerTransaction>& transaction) {
    if (Private::otherOf(*transaction, self) == user.id_()) involving.append(transaction);
  });
  PelorinTransaction::sortNewestFirst(involving);
  return involving;
}

uint64_t PelorinPeerTransactionManager::unreadTransactionsWithUser(const PelorinUser& user) const {
  const uint32_t self = d->selfId();
  uint64_t count = 0;
  d->transaction_map.forEachValue([&](const std::shared_ptr<PelorinPeerTransaction>& transaction) {
    count += Private::otherOf(*transaction, self) == user.id_() && transaction->unread() ? 1 : 0;
  });
  return count;
}

uint64_t PelorinPeerTransactionManager::incompleteTransactionsWithUser(const PelorinUser& user) const {
  const uint32_t self = d->selfId();
  uint64_t count = 0;
  d->transaction_map.forEachValue([&](const std::shared_ptr<PelorinPeerTransaction>& transaction) {
    count += Private::otherOf(*transaction, self) == user.id_() && !transaction->done() ? 1 : 0;
  });
  return count;
}

uint64_t PelorinPeerTransactionManager::transferringTransactionsWithUser(const PelorinUser& user) const {
  const uint32_t self = d->selfId();
  uint64_t count = 0;
  d->transaction_map.forEachValue([&](const std::shared_ptr<PelorinPeerTransaction>& transaction) {
    count += Private::otherOf(*transaction, self) == user.id_() &&
                     transaction->status() == PelorinTransactionStatusTransferring
                 ? 1
                 : 0;
  });
  return count;
}

double PelorinPeerTransactionManager::progressWithUser(const PelorinUser& user) const {
  const uint32_t self = d->selfId();
  // Picked out under the map's lock; their progress, which may ask the core, read after it.
  TransactionList running;
  d->transaction_map.forEachValue([&](const std::shared_ptr<PelorinPeerTransaction>& transaction) {
    if (Private::otherOf(*transaction, self) == user.id_() &&
        transaction->status() == PelorinTransactionStatusTransferring)
      running.append(transaction);
  });
  double sum = 0;
  for (const auto& transaction : std::as_const(running)) sum += transaction->progress();
  return sum / static_cast<double>(running.size());
}

QHash<uint32_t, PelorinPeerTransactionUserSummary> PelorinPeerTransactionManager::summaryPerUser() const {
  return Private::summaries(*d->draw());
}

TransactionList PelorinPeerTransactionManager::latestTransactionPerSwagger() const {
  return d->latestPerKnownPerson(*this, d->draw());
}

PelorinPeerTransactionPeople PelorinPeerTransactionManager::peopleOverview() const {
  const auto drawing = d->draw();
  return {d->latestPerKnownPerson(*this, drawing), Private::summaries(*drawing)};
}

TransactionList PelorinPeerTransactionManager::Private::latestPerKnownPerson(
    const PelorinPeerTransactionManager& manager, const std::shared_ptr<const Drawing>& drawing) const {
  const auto users = PelorinUserManager::sharedInstance();
  {
    std::lock_guard lock(drawing_mutex);
    if (known_drawing == drawing && known_users.lock() == users) return drawing->latest;
  }
  // Each person looked up once. A person nobody knows: the full walk skips each of their
  // transfers, saying so.
  const bool all_known =
      std::all_of(drawing->people.begin(), drawing->people.end(),
                  [&users](uint32_t person) { return users->userWithId(person) != nullptr; });
  if (!all_known) return manager.latestTransactionPerKnownPerson();
  std::lock_guard lock(drawing_mutex);
  known_drawing = drawing;
  known_users = users;
  return drawing->latest;
}

TransactionList PelorinPeerTransactionManager::latestTransactionPerKnownPerson() const {
  TransactionList latest;
  std::unordered_set<uint32_t> met;
  for (const auto& transaction : transactionsIncludingArchived(true, false)) {
    auto other = transaction->other_user();
    if (!other) {
      VESK_WARN(kPeerTransactionManagerLog, "%s: skipping transaction with unknown peer: %s",
                pelorin_text(description()), pelorin_text(transaction->description()));
      continue;
    }
    if (met.insert(other->id_()).second) latest.append(transaction);
  }
  return latest;
}

TransactionList PelorinPeerTransactionManager::transactionsIncludingArchived(bool includeArchived,
                                                                             bool thisDeviceOnly,
                                                                             bool excludeReceivable) const {
  const QStringList archived = archived_transaction_meta_ids();
  TransactionList kept;
  for (const auto& transaction : transactions()) {
    if (!includeArchived && archived.contains(transaction->meta_id())) continue;
    if (thisDeviceOnly && !transaction->concerns_device()) continue;
    if (excludeReceivable && transaction->recipient_device().isEmpty() && !transaction->from_device())
      continue;
    kept.append(transaction);
  }
  return kept;
}

QStringList PelorinPeerTransactionManager::archived_transaction_meta_ids() const {
  std::lock_guard lock(d->archive_mutex);
  return d->archived_transaction_ids;
}

void PelorinPeerTransactionManager::markTransactionRead(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  if (auto found = transactionWithId(transaction->id_())) found->setUnread(false);
}

void PelorinPeerTransactionManager::markTransactionsWithUserRead(const PelorinUser& user) {
  const uint32_t self = d->selfId();
  d->transaction_map.forEachValue([&](const std::shared_ptr<PelorinPeerTransaction>& transaction) {
    if (Private::otherOf(*transaction, self) == user.id_()) transaction->setUnread(false);
  });
}

QList<uint32_t> PelorinPeerTransactionManager::sendFiles(const QStringList& paths,
                                                         const QList<PelorinRecipient>& recipients,
                                                         const QString& message) {
  const std::string self = pelorin_text(description());
  VESK_TRACE(kPeerTransactionManagerLog, "%s: send %lu files to %lu recipients", self,
             static_cast<unsigned long>(paths.size()), static_cast<unsigned long>(recipients.size()));
  QList<uint32_t> identifiers;
  auto state = stateManager();
  for (const auto& recipient : recipients) {
    uint32_t id = 0;
    bool fetch = false;
    if (auto user = std::get_if<std::shared_ptr<PelorinUser>>(&recipient)) {
      if (!*user || (*user)->id_() == 0) {
        VESK_ERR(kPeerTransactionManagerLog, "%s: unable to send, invalid user id: %s", self,
                 pelorin_text(pelorin_describe(*user)));
      } else if (state) {
        id = state->sendFiles(paths, *user, message).value_or(0);
        fetch = true;
      }
    } else if (auto device = std::get_if<std::shared_ptr<PelorinDevice>>(&recipient)) {
      if (!*device || !PelorinDeviceManager::sharedInstance()->deviceWithId((*device)->id_())) {
        VESK_ERR(kPeerTransactionManagerLog, "%s: unable to send, unknown user device: %s", self,
                 pelorin_text(pelorin_describe(*device)));
      } else if (state) {
        id = state->sendFiles(paths, *device, message).value_or(0);
        fetch = true;
      }
    } else if (auto text = std::get_if<QString>(&recipient)) {
      if (!pelorin_isEmail(*text) && !pelorin_isPhoneNumber(*text)) {
        VESK_ERR(kPeerTransactionManagerLog,
                 "%s: unable to send, string is not valid email or phone number: %s", self,
                 pelorin_text(*text));
      } else if (state) {
        // The core's report brings the transfer to an address or number.
        id = state->sendFiles(paths, *text, message).value_or(0);
      }
    } else {
      VESK_ERR(kPeerTransactionManagerLog, "%s: unable to send, recipient is not user, device or email",
               self);
    }
    if (id != 0 && fetch) {
      if (auto created = state->peerTransactionById(id)) transactionUpdated(created);
    }
    identifiers.append(id);
  }
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION>(), nullptr);
  return identifiers;
}

std::optional<uint32_t> PelorinPeerTransactionManager::sendFiles(
    const QStringList& paths, const std::shared_ptr<PelorinUser>& recipient,
    const std::shared_ptr<PelorinDevice>& device, const QString& message) {
  auto state = stateManager();
  if (!state) return std::nullopt;
  const auto id = state->sendFiles(paths, recipient, device ? device->id_() : QString(), message);
  if (id && *id != 0) {
    if (auto created = state->peerTransactionById(*id)) transactionUpdated(created);
  }
  return id;
}

bool PelorinPeerTransactionManager::acceptTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction, PelorinFileSystemError* error) {
  if (!transaction) return false;
  const std::string self = pelorin_text(description());
  if (transaction->status() != PelorinTransactionStatusWaitingAccept) {
    VESK_WARN(kPeerTransactionManagerLog, "%s: ignoring accept for status: %s", self,
              pelorin_text(transaction->status_text()));
    return true;
  }
  const uint64_t free = PelorinDirectoryManager::sharedInstance()->free_space();
  const uint64_t size = static_cast<uint64_t>(transaction->size());
  if (free < size) {
    VESK_WARN(kPeerTransactionManagerLog, "%s: insufficient free space to accept: %s < %s", self,
              pelorin_text(pelorin_fileSize(static_cast<double>(free))),
              pelorin_text(pelorin_fileSize(static_cast<double>(size))));
    if (error) {
      *error = PelorinFileSystemError{QString::fromLatin1(PelorinFileSystemError::kDomain),
                                      PelorinFileSystemError::NotEnoughFreeSpace,
                                      {}};
    }
    return false;
  }
  // Without a session the core would never hear of it: the record stays as it is.
  auto state = stateManager();
  if (!state || !state->acceptTransactionWithId(transaction->id_())) {
    VESK_WARN(kPeerTransactionManagerLog, "%s: unable to accept while signed out: %s", self,
              pelorin_text(transaction->description()));
    return false;
  }
  transaction->setStatus(PelorinTransactionStatusConnecting);
  transaction->locallyAccepted();
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), transaction);
  onReceiveStarted(transaction);
  return true;
}

namespace {

// Whether a user is signed in to act on a transfer; logs the refusal otherwise.
bool canAct(const std::shared_ptr<PelorinStateManager>& state, const PelorinPeerTransactionManager& manager,
            const char* action, const PelorinPeerTransaction& transaction) {
  if (state && state->logged_in()) return true;
  VESK_WARN(kPeerTransactionManagerLog, "%s: unable to %s while signed out: %s",
            pelorin_text(manager.description()), action, pelorin_text(transaction.description()));
  return false;
}

}  // namespace

void PelorinPeerTransactionManager::rejectTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  auto state = stateManager();
  if (!canAct(state, *this, "reject", *transaction) || !state->rejectTransactionWithId(transaction->id_()))
    return;
  transaction->setStatus(PelorinTransactionStatusRejected);
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), transaction);
}

void PelorinPeerTransactionManager::pauseTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  auto state = stateManager();
  if (!canAct(state, *this, "pause", *transaction)) return;
  transaction->setStatus(PelorinTransactionStatusPaused);
  state->pauseTransactionWithId(transaction->id_());
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), transaction);
}

void PelorinPeerTransactionManager::resumeTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  auto state = stateManager();
  if (!canAct(state, *this, "resume", *transaction)) return;
  transaction->setStatus(PelorinTransactionStatusConnecting);
  state->resumeTransactionWithId(transaction->id_());
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), transaction);
}

void PelorinPeerTransactionManager::cancelTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  auto state = stateManager();
  if (!canAct(state, *this, "cancel", *transaction)) return;
  transaction->setStatus(PelorinTransactionStatusCanceled);
  transaction->locallyCanceled();
  state->cancelTransactionWithId(transaction->id_());
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), transaction);
}

void PelorinPeerTransactionManager::onReceiveStarted(const std::shared_ptr<PelorinPeerTransaction>&) {}

bool PelorinPeerTransactionManager::canArchiveTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) const {
  return transaction && transaction->done();
}

void PelorinPeerTransactionManager::archiveTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!canArchiveTransaction(transaction)) return;
  transaction->setArchived(true);
  const QString meta_id = transaction->meta_id();
  if (meta_id.isEmpty()) return;
  std::lock_guard lock(d->archive_mutex);
  d->archived_transaction_ids.append(meta_id);
  d->writeArchiveLocked(*this);
}

void PelorinPeerTransactionManager::unarchiveTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction || !transaction->archived()) return;
  transaction->setArchived(false);
  std::lock_guard lock(d->archive_mutex);
  d->archived_transaction_ids.removeAll(transaction->meta_id());
  d->writeArchiveLocked(*this);
}

void PelorinPeerTransactionManager::archiveIrrelevantTransactions() {
  if (PelorinDeviceManager::sharedInstance()->other_devices().isEmpty()) return;
  QStringList meta_ids;
  for (const auto& transaction : transactions()) {
    if (!transaction->done()) continue;
    transaction->setArchived(true);
    meta_ids.append(transaction->meta_id());
  }
  std::lock_guard lock(d->archive_mutex);
  d->archived_transaction_ids.append(meta_ids);
  d->writeArchiveLocked(*this);
}

QString PelorinPeerTransactionManager::description() const {
  return pelorin_description("PelorinPeerTransactionManager", this);
}
