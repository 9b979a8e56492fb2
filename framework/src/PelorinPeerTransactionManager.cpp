/*
 * Keeps the peer transfers known to the signed-in user in one shared in-memory map, and tells the
 * rest of the program when they change. A connection fills the map once from the state manager's
 * list; later reports are merged into it one at a time or as a burst, and notifications go out
 * only after the records are stored. The list, count and summary queries read that map, while the
 * action methods set a status locally first and let the core's answer undo it. Merges and the fill
 * share one lock, so neither sees the other half done. Replacing the shared instance empties the
 * old one.
 */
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

#include <Vorn/PelorinPeopleOverview.h>
#include <Vorn/PelorinTransactionArchive.h>

#include "PelorinBurstRecords.h"
#include "PelorinModelSupport.h"

#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

#include <malloc.h>

#include <array>
#include <atomic>
#include <span>

namespace {

using TransactionList = QList<std::shared_ptr<PelorinPeerTransaction>>;

}  // namespace

// The map does its own locking for single reads and writes; `lock` is the outer lock that makes
// several of them one step. Take `lock` before touching the map in a merge, never from inside a
// callback that runs under the map's lock.
struct PelorinPeerTransactionManager::Private {
  using Map = PelorinModelMap<uint32_t, PelorinPeerTransaction>::Map;

  // Loads nothing into the map: it has no inner map until the first fill sets one, and the code
  // below treats that as a state of its own.
  explicit Private(const QString& owner)
      : archive(PelorinTransactionArchive::defaultFile(), owner), people(owner) {}

  // Makes a merge, a lookup-and-fetch and the fill each one step.
  std::recursive_mutex lock;
  PelorinModelMap<uint32_t, PelorinPeerTransaction> transaction_map;
  // Atomic because it is read without `lock`, both by the getter and by the quick check at the
  // start of a fill.
  std::atomic<bool> filled_model{false};
  PelorinTransactionArchive archive;
  // Draws the per-person views from the map. It has to be told through noteStored() after records
  // are put into the map.
  PelorinPeopleOverview people;
  PelorinModelLinks<PelorinPeerTransactionManager> links;

  // A new manager tied to the notification centre.
  static std::shared_ptr<PelorinPeerTransactionManager> make() {
    // Attaching needs the finished shared pointer, so it can't happen in the constructor. A
    // manager constructed directly, without this step, is not attached to its links.
    auto manager = std::make_shared<PelorinPeerTransactionManager>();
    manager->d->links.attach(manager);
    return manager;
  }

  // The list is a copy in no promised order, but its records are the shared ones: changing a
  // record changes what the map holds.
  TransactionList stored() const { return transaction_map.values(); }

  // The signed-in user's identifier, read once for a pass.
  static uint32_t selfId();
  static uint32_t otherOf(const PelorinPeerTransaction& transaction, uint32_t self) {
    return PelorinPeopleOverview::otherOf(transaction, self);
  }
  void noteStored() { people.noteStored(); }

  using Post = platform::NotificationCenter::DeferredPost;
  // Announces in order, once every report of a merge is stored; the caller holds `lock`, so the
  // announcements of two merges keep their order.
  void announce(std::span<const Post> posts) const {
    // Most merges change nothing worth telling: no reference to ourselves is taken for them.
    if (posts.empty()) return;
    // The manager is passed as a strong reference taken from the weak one in `links`, which is why
    // the records must already be stored: main-thread listeners may look them up at once.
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
    // Limit notices come first and don't depend on the status, so a report that changes nothing
    // else still announces its limit. This is the one announcement that can precede either of the
    // two paths below.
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
    // A known transfer is updated in place, so everyone holding the stored record sees the change,
    // and the report object itself is not kept.
    if (stored) {
      const auto [old, now] = stored->updateWithTransaction(*report, self);
      // Covers a transfer to this device whose acceptance first shows up in a report. After
      // acceptTransaction() the record is already Connecting, so a Connecting report gives old ==
      // now here and the start is not signalled twice.
      if (old == PelorinTransactionStatusWaitingAccept && now == PelorinTransactionStatusConnecting &&
          stored->to_device(self)) {
        manager.onReceiveStarted(stored);
      }
      // Ends the merge for progress-only reports: with Transferring before and after, the fields
      // are updated but no status notification is made.
      if (now == old) return;
      // Back to waiting for one particular device: nothing to tell.
      if (now == PelorinTransactionStatusWaitingAccept && !stored->recipient_device().isEmpty()) return;
      announce(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), *stored);
      // Leaving WaitingAccept counts as accepted only if the new status is not a done one. For
      // example, WaitingAccept to Transferring announces status and then accepted, while a move
      // straight to a done status announces status alone.
      if (old == PelorinTransactionStatusWaitingAccept && !PelorinTransaction::isDoneStatus(now)) {
        announce(pelorin_notificationName<PELORIN_PEER_TRANSACTION_ACCEPTED_NOTIFICATION>(), *stored);
      }
      return;
    }
    // A new transfer that still requires payment is neither stored nor announced as new. Since it
    // leaves no record behind, the first later report with another status takes the new-transfer
    // path.
    if (report->status() == PelorinTransactionStatusPaymentRequired) return;
    // Without a map the report is still announced as new, but nothing is kept, so a second report
    // of the same transfer would be announced as new again until the fill.
    if (map) store(report);
    announce(pelorin_notificationName<PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION>(), *report);
    // The extra notice is for a transfer this device sends that is already running when first
    // seen, to a recipient marked as ghost. The recipient can be null, so it is checked before
    // use.
    if (report->status() == PelorinTransactionStatusTransferring && report->from_device(self)) {
      auto recipient = report->recipient();
      if (recipient && recipient->ghost())
        announce(pelorin_notificationName<PELORIN_PEER_GHOST_TRANSACTION_NOTIFICATION>(), *report);
    }
  }
  // Sends one notification with no merge around it. A null transaction gives empty user info, as
  // used for notices about the model as a whole.
  void post(const platform::NotificationName& name,
            const std::shared_ptr<PelorinPeerTransaction>& transaction) const {
    links.post(
        name, transaction ? pelorin_deferredTransactionUserInfo(*transaction) : platform::DeferredUserInfo{});
  }

  // Sets the status an action leads to ahead of the core, and gives the completion of the core's
  // call: when the core refuses, the record goes back to the status it had (unless a report moved
  // it on meanwhile) and the refusal is announced.
  PelorinStateManager::CompletionBlock act(const std::shared_ptr<PelorinPeerTransaction>& transaction,
                                           const char* action, PelorinTransactionStatus status) {
    // The old status has to be read before it is overwritten, since the undo needs it. The caller
    // passes act() as an argument of the core call, so the new status is set before that call
    // begins.
    const PelorinTransactionStatus before = transaction->status();
    transaction->setStatus(status);
    // Holds the transaction strongly but the manager weakly: a pending core call doesn't keep a
    // replaced manager alive, and the status is still restored when the manager is gone, only
    // without a notification.
    auto undo = [weak = links.self, transaction, before, status] {
      // Example: pausing a Transferring record sets Paused. On refusal it returns to Transferring
      // if it is still Paused, but if a report has made it Canceled meanwhile, Canceled stays.
      if (transaction->status() != status) return;
      transaction->setStatus(before);
      if (auto manager = weak.lock())
        manager->d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(),
                         transaction);
    };
    return links.actionOutcome(kPeerTransactionManagerLog,
                               PELORIN_PEER_TRANSACTION_ACTION_FAILED_NOTIFICATION, action, transaction,
                               std::move(undo));
  }
};

// The one slot that both sharedInstance() and clearModel() go through, so a reset there is seen by
// the next caller.
template <>
platform::ResettableSingleton<PelorinPeerTransactionManager>&
pelorinInstanceSlot<PelorinPeerTransactionManager>() {
  // A function-local static is initialised once, even when several threads arrive together. The
  // slot builds its manager through make(), so the shared instance is attached to its links.
  static platform::ResettableSingleton<PelorinPeerTransactionManager> singleton(
      [] { return PelorinPeerTransactionManager::Private::make(); });
  return singleton;
}

namespace {

// The result can be null, so callers test it before use; holding it in a local keeps the state
// manager alive for the whole operation.
std::shared_ptr<PelorinStateManager> stateManager() { return PelorinStateManager::sharedInstance(); }

}  // namespace

// Gives 0 when there is no state manager, the same value that sendFiles() treats as an invalid
// user id.
uint32_t PelorinPeerTransactionManager::Private::selfId() {
  auto state = stateManager();
  return state ? state->self_id() : 0;
}

std::shared_ptr<PelorinPeerTransactionManager> PelorinPeerTransactionManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinPeerTransactionManager>().instance();
}

// Takes the current manager out of the slot and empties that object, which need not be the one a
// later sharedInstance() call returns. With nothing in the slot there is nothing to empty.
void PelorinPeerTransactionManager::clearModel() {
  // Whoever still holds the replaced manager finds it empty, and the log says why.
  if (auto replaced = pelorinInstanceSlot<PelorinPeerTransactionManager>().reset()) {
    replaced->d->filled_model.store(false);
    replaced->d->transaction_map.retire(
        pelorin_replacedManagerReport(kPeerTransactionManagerLog, replaced->description()));
    replaced->d->people.clear();
  }
}

// description() runs here while `d` is still being constructed, so it must not use `d`.
PelorinPeerTransactionManager::PelorinPeerTransactionManager()
    : d(std::make_unique<Private>(description())) {}

PelorinPeerTransactionManager::~PelorinPeerTransactionManager() = default;

bool PelorinPeerTransactionManager::filled_model() const { return d->filled_model.load(); }

// Fills the model on the first connection. Losing the connection keeps the records, and
// reconnecting doesn't read the list again while the model counts as filled.
void PelorinPeerTransactionManager::connectionStatusChanged(bool connected) {
  if (!connected || d->filled_model.load()) return;
  {
    // The whole fill is one step against the core's merges, so no report slips between the
    // new map and the core's list.
    std::lock_guard lock(d->lock);
    // Checked again under the lock, because two threads can both pass the first check; the second
    // one then finds the work done and leaves.
    if (d->filled_model.load()) return;
    auto map = Private::Map::initWithName(QStringLiteral("PeerTransactionModel"));
    // The map is set before it is filled, so lookups that don't take the manager's lock can see
    // part of it. Readers that need the whole list should wait for filled_model() or the ready
    // notification.
    d->transaction_map.set(map);
    auto state = stateManager();
    const QStringList archived = archived_transaction_meta_ids();
    // A missing state manager or a missing list counts as an empty list, and the fill still
    // completes.
    for (const auto& transaction :
         state ? state->peerTransactions().value_or(TransactionList{}) : TransactionList{}) {
      // The archived flag is set from the local archive by meta id, which is how it carries over
      // to records newly read from the core.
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
  // Posted after the lock is released, so listeners don't run under it on this path.
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_MODEL_READY_NOTIFICATION>(), nullptr);
}

// Merges a single report. The sending methods also pass fetched records through here, so a
// transfer this user creates is stored and announced like one reported by the core.
void PelorinPeerTransactionManager::transactionUpdated(
    const std::shared_ptr<PelorinPeerTransaction>& report) {
  if (!report) return;
  // At most three announcements per report: a limit, then status and accepted, or new and ghost.
  std::array<Private::Post, 3> posts;
  size_t count = 0;
  // Held from the lookup to the announcement. The mutex is recursive, so code reached from the
  // merge on this thread can call back into methods that lock it.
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

// Does the work of transactionUpdated() for many reports with one map lookup, one store and one
// round of announcements, instead of one of each per report.
void PelorinPeerTransactionManager::transactionsUpdated(
    QList<std::shared_ptr<PelorinPeerTransaction>> reports) {
  std::vector<Private::Post> posts;
  posts.reserve(static_cast<size_t>(reports.size()));
  std::vector<uint32_t> ids;
  ids.reserve(static_cast<size_t>(reports.size()));
  // A null report takes the placeholder 0 so that `ids`, `stored` and `reports` share the same
  // index; the loop below skips it.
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
      // Each slot is used once, so it can be moved from. Example: if two reports name a new
      // transfer 7, both slots are null; the first adds 7 to `added`, and the second finds it
      // there and updates it instead of announcing it as new again.
      record = std::move(stored[static_cast<size_t>(i)]);
      if (!record) record = added.find(id);
    }
    d->merge(
        *this, report, self, map, record,
        [&](const platform::NotificationName& name, const PelorinTransaction& transaction) {
          // The user info is made at this point in the merge, while the list of posts keeps the
          // order of the reports.
          posts.push_back({&name, pelorin_deferredTransactionUserInfo(transaction)});
        },
        [&added, id](const std::shared_ptr<PelorinPeerTransaction>& record) { added.add(id, record); });
  }
  // The new records must be in the map before announce(), or a listener told of a new transfer
  // might not find it. noteStored() is needed once for the whole burst, and not at all if only
  // known records changed.
  if (map) {
    auto records = added.take();
    if (!records.empty()) {
      map->setObjects(std::move(records));
      d->noteStored();
    }
  }
  d->announce(posts);
}

// Sorts a copy, so the map isn't held during the sort and later additions don't appear in a list
// already handed out.
TransactionList PelorinPeerTransactionManager::transactions() const {
  TransactionList list = d->stored();
  PelorinTransaction::sortNewestFirst(list);
  return list;
}

// Falls back to the core for a transfer the map doesn't hold. The fetched record is returned
// without being stored, and the result is null if neither side knows the id.
std::shared_ptr<PelorinPeerTransaction> PelorinPeerTransactionManager::transactionWithId(uint32_t id_) {
  if (auto stored = d->transaction_map.value(id_)) return stored;
  auto state = stateManager();
  return state ? state->peerTransactionById(id_) : nullptr;
}

std::shared_ptr<PelorinPeerTransaction> PelorinPeerTransactionManager::transactionWithMetaId(
    const QString& meta_id) {
  // Waits for a merge or fill in progress, so a record a burst has merged but not yet stored isn't
  // missed. Unlike the lookup by id, this one never asks the core.
  std::lock_guard lock(d->lock);
  return d->transaction_map.firstWhere(
      [&meta_id](const PelorinTransaction& t) { return t.meta_id() == meta_id; });
}

// Counts transfers waiting for this user to accept, leaving out those sent from this same device.
uint64_t PelorinPeerTransactionManager::receivable_transaction_count() const {
  // receivable(), with the signed-in user and device read once for the pass.
  const auto self = PelorinPeerTransaction::Self::current();
  uint64_t count = 0;
  d->transaction_map.forEachValue([&](const std::shared_ptr<PelorinPeerTransaction>& transaction) {
    // The test for id 0 matters when no user is known: otherwise a record with recipient id 0
    // would match.
    count += transaction->status() == PelorinTransactionStatusWaitingAccept && self.id != 0 &&
                     transaction->recipient_id() == self.id && !transaction->from_device(self)
                 ? 1
                 : 0;
  });
  return count;
}

// Only Transferring counts as running; a transfer that is Connecting or Paused does not.
bool PelorinPeerTransactionManager::running_transactions() const {
  return d->transaction_map.firstWhere([](const PelorinTransaction& t) {
    return t.status() == PelorinTransactionStatusTransferring;
  }) != nullptr;
}

bool PelorinPeerTransactionManager::unread_transactions() const {
  return d->transaction_map.firstWhere([](const PelorinPeerTransaction& t) { return t.unread(); }) != nullptr;
}

// The other side is worked out relative to the signed-in user, so sent and received transfers with
// this person both match. The user id is read once, so the whole pass uses the same one.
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

// Counts whatever is not done, which includes waiting and paused transfers, so it can be larger
// than the count of transferring ones.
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

// Plain average over the transfers running with this user, not weighted by size: progress values
// of 0.5 and 1.0 give 0.75, however large each file is.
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
  // With no running transfer this is 0.0 / 0, which in floating point gives NaN and not 0; check
  // transferringTransactionsWithUser() first where a number is needed.
  return sum / static_cast<double>(running.size());
}

QHash<uint32_t, PelorinPeerTransactionUserSummary> PelorinPeerTransactionManager::summaryPerUser() const {
  return PelorinPeopleOverview::summaries(*d->people.draw(d->transaction_map.get(), d->selfId()));
}

TransactionList PelorinPeerTransactionManager::latestTransactionPerSwagger() const {
  // The same map pointer serves the drawing and the choice of the latest transfers, so both work
  // on one model even if the manager is replaced in between.
  const auto map = d->transaction_map.get();
  return d->people.latestPerKnownPerson(d->people.draw(map, d->selfId()),
                                        PelorinUserManager::sharedInstance(), map);
}

PelorinPeerTransactionPeople PelorinPeerTransactionManager::peopleOverview() const {
  const auto map = d->transaction_map.get();
  // One drawing feeds both halves of the result, so the latest transfers and the summaries agree
  // with each other. Calling the two separate methods could give views from different moments.
  const auto drawing = d->people.draw(map, d->selfId());
  return {d->people.latestPerKnownPerson(drawing, PelorinUserManager::sharedInstance(), map),
          PelorinPeopleOverview::summaries(*drawing)};
}

// Each flag only removes entries, and the newest-first order of transactions() is kept. Archived
// entries are recognised by the archive's meta ids, read once before the loop, not by the flag on
// the record.
TransactionList PelorinPeerTransactionManager::transactionsIncludingArchived(bool includeArchived,
                                                                             bool thisDeviceOnly,
                                                                             bool excludeReceivable) const {
  const QStringList archived = archived_transaction_meta_ids();
  TransactionList kept;
  for (const auto& transaction : transactions()) {
    if (!includeArchived && archived.contains(transaction->meta_id())) continue;
    if (thisDeviceOnly && !transaction->concerns_device()) continue;
    // Drops transfers that name no recipient device and were not sent from this one; a transfer
    // this device sent stays even without a recipient device.
    if (excludeReceivable && transaction->recipient_device().isEmpty() && !transaction->from_device())
      continue;
    kept.append(transaction);
  }
  return kept;
}

QStringList PelorinPeerTransactionManager::archived_transaction_meta_ids() const {
  return d->archive.meta_ids();
}

void PelorinPeerTransactionManager::markTransactionRead(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  // Looks the record up by id, so the stored one is changed even when the caller holds a different
  // object for the same transfer.
  if (auto found = transactionWithId(transaction->id_())) found->setUnread(false);
}

void PelorinPeerTransactionManager::markTransactionsWithUserRead(const PelorinUser& user) {
  const uint32_t self = d->selfId();
  // The flag is changed on the shared records while the map is being walked, so the callback
  // should stay short and not go back to the map.
  d->transaction_map.forEachValue([&](const std::shared_ptr<PelorinPeerTransaction>& transaction) {
    if (Private::otherOf(*transaction, self) == user.id_()) transaction->setUnread(false);
  });
}

// Starts one transfer per recipient and returns the ids in the same order, with 0 for each one
// that could not be started. For example, a valid user followed by a malformed address gives {id,
// 0}; one failure doesn't stop the rest.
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
      // The pointer is tested before the id is read. A user with id 0 can't be addressed and is
      // logged and skipped.
      if (!*user || (*user)->id_() == 0) {
        VESK_ERR(kPeerTransactionManagerLog, "%s: unable to send, invalid user id: %s", self,
                 pelorin_text(pelorin_describe(*user)));
      } else if (state) {
        id = state->sendFiles(paths, *user, message).value_or(0);
        fetch = true;
      }
    } else if (auto device = std::get_if<std::shared_ptr<PelorinDevice>>(&recipient)) {
      // A device must also be known to the device manager; holding an object for it is not enough.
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
    // `fetch` is set only where `state` was found to be non-null, so it can be used here without
    // another check. Merging the record now makes it available from the map without waiting for a
    // report.
    if (id != 0 && fetch) {
      if (auto created = state->peerTransactionById(id)) transactionUpdated(created);
    }
    identifiers.append(id);
  }
  // Posted once per call, after the loop, and also when no transfer could be started; the returned
  // ids tell which ones were.
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_CREATED_NOTIFICATION>(), nullptr);
  return identifiers;
}

// Gives no value without a state manager and otherwise passes on the core's answer, which can
// itself be empty or 0. A null device is sent as an empty device id, and only a non-zero id is
// fetched and merged.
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

// Returns false for a null transfer, too little space or no session; `error` is filled in only for
// the lack of space and may be null. A transfer that is no longer waiting returns true without a
// second accept.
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
  // Free space equal to the size is enough. With 400 bytes free, a transfer of 500 is refused and
  // its status stays WaitingAccept, so it can be accepted later.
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
  if (!state || !state->logged_in()) {
    VESK_WARN(kPeerTransactionManagerLog, "%s: unable to accept while signed out: %s", self,
              pelorin_text(transaction->description()));
    return false;
  }
  // The core is called only after the checks above, because act() changes the record's status as
  // soon as its arguments are evaluated.
  state->acceptTransactionWithId(transaction->id_(),
                                 d->act(transaction, "accept", PelorinTransactionStatusConnecting));
  transaction->locallyAccepted();
  // Announced here because the status was already changed locally: a later report of Connecting
  // finds nothing new and merge() stays silent.
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), transaction);
  onReceiveStarted(transaction);
  return true;
}

namespace {

// Whether a user is signed in to act on a transfer; logs the refusal otherwise.
bool canAct(const std::shared_ptr<PelorinStateManager>& state, const PelorinPeerTransactionManager& manager,
            const char* action, const PelorinPeerTransaction& transaction) {
  // A true result also means that `state` is non-null, which the action methods rely on when they
  // use it right after.
  if (state && state->logged_in()) return true;
  VESK_WARN(kPeerTransactionManagerLog, "%s: unable to %s while signed out: %s",
            pelorin_text(manager.description()), action, pelorin_text(transaction.description()));
  return false;
}

}  // namespace

// The pattern shared by the four actions that follow: a null transfer or a missing session changes
// nothing, otherwise the new status shows at once and is announced, and a refusal by the core
// restores the old one.
void PelorinPeerTransactionManager::rejectTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  auto state = stateManager();
  if (!canAct(state, *this, "reject", *transaction)) return;
  state->rejectTransactionWithId(transaction->id_(),
                                 d->act(transaction, "reject", PelorinTransactionStatusRejected));
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), transaction);
}

// Doesn't check the current status; whether a transfer can be paused is left to the core, whose
// refusal undoes the change.
void PelorinPeerTransactionManager::pauseTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  auto state = stateManager();
  if (!canAct(state, *this, "pause", *transaction)) return;
  state->pauseTransactionWithId(transaction->id_(),
                                d->act(transaction, "pause", PelorinTransactionStatusPaused));
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), transaction);
}

void PelorinPeerTransactionManager::resumeTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  auto state = stateManager();
  if (!canAct(state, *this, "resume", *transaction)) return;
  // The record goes to Connecting, not straight to Transferring; a later report moves it on once
  // data flows.
  state->resumeTransactionWithId(transaction->id_(),
                                 d->act(transaction, "resume", PelorinTransactionStatusConnecting));
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), transaction);
}

void PelorinPeerTransactionManager::cancelTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction) return;
  auto state = stateManager();
  if (!canAct(state, *this, "cancel", *transaction)) return;
  state->cancelTransactionWithId(transaction->id_(),
                                 d->act(transaction, "cancel", PelorinTransactionStatusCanceled));
  transaction->locallyCanceled();
  d->post(pelorin_notificationName<PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION>(), transaction);
}

// Called from acceptTransaction() and from merge(), in the second case with the manager's lock
// held, so anything added here should be quick.
void PelorinPeerTransactionManager::onReceiveStarted(const std::shared_ptr<PelorinPeerTransaction>&) {}

// Only finished transfers can be archived; null gives false, which lets archiveTransaction() rely
// on this one check.
bool PelorinPeerTransactionManager::canArchiveTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) const {
  return transaction && transaction->done();
}

void PelorinPeerTransactionManager::archiveTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!canArchiveTransaction(transaction)) return;
  transaction->setArchived(true);
  const QString meta_id = transaction->meta_id();
  // Without a meta id the record is flagged in memory only: the archive is keyed by meta id, so
  // there is nothing to write to it.
  if (meta_id.isEmpty()) return;
  d->archive.add({meta_id});
}

// Clears both the flag and the archive entry, since a remaining entry would set the flag again at
// the next fill. There is no test for done here, unlike when archiving.
void PelorinPeerTransactionManager::unarchiveTransaction(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (!transaction || !transaction->archived()) return;
  transaction->setArchived(false);
  d->archive.remove(transaction->meta_id());
}

// Archives every finished transfer, but only if the user has other devices; with none it leaves
// the list alone.
void PelorinPeerTransactionManager::archiveIrrelevantTransactions() {
  if (PelorinDeviceManager::sharedInstance()->other_devices().isEmpty()) return;
  QStringList meta_ids;
  for (const auto& transaction : transactions()) {
    if (!transaction->done()) continue;
    transaction->setArchived(true);
    meta_ids.append(transaction->meta_id());
  }
  // The ids are gathered first and handed to the archive in one call instead of one per transfer.
  d->archive.add(meta_ids);
}

// Must depend on nothing but the object's address, as the constructor calls it before `d` is
// ready.
QString PelorinPeerTransactionManager::description() const {
  return pelorin_description("PelorinPeerTransactionManager", this);
}
