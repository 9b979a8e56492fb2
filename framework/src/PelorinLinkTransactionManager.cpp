/*
 * Keeps the link transfers in a map by identifier and announces their changes as notifications.
 * connectionStatusChanged fills the map from the state manager once a connection is reported, and
 * transactionUpdated merges later reports into the stored records. Both hold the same lock, so a
 * merge waits until a running fill is done. Requests to create, pause, resume, cancel or delete go
 * to the state manager, and the map changes only through reports. clearModel detaches the shared
 * instance and retires its map for good.
 */
#include <Vorn/PelorinLinkTransactionManager.h>

#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinThreadSafeDictionary.h>

#include "PelorinModelSupport.h"

#include "PelorinInstanceSlot.h"

#include <platform/ResettableSingleton.h>

#include <atomic>

namespace {

using LinkList = QList<std::shared_ptr<PelorinLinkTransaction>>;

std::shared_ptr<PelorinStateManager> stateManager() { return PelorinStateManager::sharedInstance(); }

}  // namespace

struct PelorinLinkTransactionManager::Private {
  using Map = PelorinModelMap<uint32_t, PelorinLinkTransaction>::Map;

  // Makes a merge, a lookup-and-fetch and the fill each one step.
  std::recursive_mutex lock;
  // Holds no map until connectionStatusChanged sets one; until then lookups in it find nothing and
  // lists are empty.
  PelorinModelMap<uint32_t, PelorinLinkTransaction> transaction_map;
  // Atomic because filled_model() and the first check in connectionStatusChanged read it without
  // the lock.
  std::atomic<bool> filled_model{false};
  PelorinModelLinks<PelorinLinkTransactionManager> links;

  // A new manager tied to the notification centre.
  static std::shared_ptr<PelorinLinkTransactionManager> make() {
    auto manager = std::make_shared<PelorinLinkTransactionManager>();
    // attach keeps a weak reference to the manager, so it needs the finished shared pointer and
    // cannot be called from the constructor.
    manager->d->links.attach(manager);
    return manager;
  }

  LinkList stored() const { return transaction_map.values(); }
  void post(const platform::NotificationName& name,
            const std::shared_ptr<PelorinLinkTransaction>& transaction) const {
    // The identifier and status are read at this call, so a merge that follows does not alter a
    // notification already posted.
    links.post(name, pelorin_deferredTransactionUserInfo(*transaction));
  }
  // The completion of an action the core runs later: a refusal is announced. A link's status
  // follows the core's reports alone, so there is nothing to put back.
  PelorinStateManager::CompletionBlock outcome(const std::shared_ptr<PelorinLinkTransaction>& transaction,
                                               const char* action) const {
    return links.actionOutcome(kLinkTransactionManagerLog,
                               PELORIN_LINK_TRANSACTION_ACTION_FAILED_NOTIFICATION, action, transaction);
  }
};

template <>
platform::ResettableSingleton<PelorinLinkTransactionManager>&
pelorinInstanceSlot<PelorinLinkTransactionManager>() {
  // The factory goes through make(), because a manager built by its constructor alone has no
  // observers and would not hear of a connection.
  static platform::ResettableSingleton<PelorinLinkTransactionManager> singleton(
      [] { return PelorinLinkTransactionManager::Private::make(); });
  return singleton;
}

std::shared_ptr<PelorinLinkTransactionManager> PelorinLinkTransactionManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinLinkTransactionManager>().instance();
}

void PelorinLinkTransactionManager::clearModel() {
  // Whoever still holds the replaced manager finds it empty, and the log says why.
  if (auto replaced = pelorinInstanceSlot<PelorinLinkTransactionManager>().reset()) {
    replaced->d->filled_model.store(false);
    // From here on each use of the old map logs the report and finds nothing, so a late report
    // cannot fill it again.
    replaced->d->transaction_map.retire(
        pelorin_replacedManagerReport(kLinkTransactionManagerLog, replaced->description()));
  }
}

PelorinLinkTransactionManager::PelorinLinkTransactionManager() : d(std::make_unique<Private>()) {
  VESK_DUMP(kLinkTransactionManagerLog, "%s: instantiate instance", "PelorinLinkTransactionManager");
}

PelorinLinkTransactionManager::~PelorinLinkTransactionManager() = default;

// Tells which statuses take a link out of the model. Such a link is left out of the fill, passed
// over when first reported, removed when a merge changes it to one of them, and skipped by
// transactions().
bool PelorinLinkTransactionManager::ignoredStatus(PelorinTransactionStatus status) {
  return status == PelorinTransactionStatusFailed || status == PelorinTransactionStatusCanceled ||
         status == PelorinTransactionStatusDeleted || status == PelorinTransactionStatusPaymentRequired;
}

bool PelorinLinkTransactionManager::filled_model() const { return d->filled_model.load(); }

void PelorinLinkTransactionManager::connectionStatusChanged(bool connected) {
  if (!connected || d->filled_model.load()) return;
  // The whole fill is one step against the core's merges.
  std::lock_guard lock(d->lock);
  // Checked again because another thread may have finished the fill while this one waited for the
  // lock.
  if (d->filled_model.load()) return;
  auto map = Private::Map::initWithName(QStringLiteral("LinkTransactionModel"));
  // The map is set first and filled in place, so a reader that does not take the lock, such as
  // transactions(), can see part of the list. filled_model turns true only after the loop.
  d->transaction_map.set(map);
  auto state = stateManager();
  // With no state manager, or no list from it, the loop runs over an empty list.
  for (const auto& link : state ? state->linkTransactions().value_or(LinkList{}) : LinkList{}) {
    if (!ignoredStatus(link->status())) map->setObject(link, link->id_());
  }
  // A manager replaced meanwhile stays empty and unfilled.
  if (d->transaction_map.get()) d->filled_model.store(true);
}

// Compares the stored status before and after the merge to choose the notification. Same status
// posts the data notification, a change to another kept status posts the status one, and a change
// to an ignored status posts the deleted one and drops the record. For example, a stored link that
// is transferring and gets a Failed report posts deleted, then failed unless it is a screenshot,
// and leaves the map.
void PelorinLinkTransactionManager::transactionUpdated(
    const std::shared_ptr<PelorinLinkTransaction>& report) {
  if (!report) return;
  std::lock_guard lock(d->lock);
  // Comes before the lookup, so the quota notice goes out even for a report that is ignored
  // further down.
  if (report->status_info() == PelorinStatusInfoLinkQuotaExceeded)
    d->post(pelorin_notificationName<PELORIN_LINK_QUOTA_EXCEEDED>(), report);
  auto map = d->transaction_map.get();
  if (auto stored = map ? map->objectForKey(report->id_()) : nullptr) {
    // Must be read before the merge, which overwrites the status in the stored record.
    const PelorinTransactionStatus old = stored->status();
    // The record is updated in place, so whoever already holds a pointer to it sees the new
    // values.
    stored->updateWithTransaction(*report);
    const PelorinTransactionStatus now = stored->status();
    if (now == old) {
      d->post(pelorin_notificationName<PELORIN_LINK_TRANSACTION_DATA_NOTIFICATION>(), stored);
    } else if (ignoredStatus(now)) {
      d->post(pelorin_notificationName<PELORIN_LINK_TRANSACTION_DELETED_NOTIFICATION>(), stored);
      // A failed screenshot link is announced as deleted only.
      if (report->status() == PelorinTransactionStatusFailed && !report->screenshot()) {
        d->post(pelorin_notificationName<PELORIN_LINK_TRANSACTION_FAILED_NOTIFICATION>(), report);
      }
      map->removeObjectForKey(report->id_());
    } else {
      d->post(pelorin_notificationName<PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION>(), stored);
    }
    return;
  }
  // A second Failed report for a link that the first one removed ends here, without a
  // notification.
  if (ignoredStatus(report->status())) return;
  // Before the fill there is no map to store into, but the notification is still posted, so each
  // such report counts as new.
  if (map) map->setObject(report, report->id_());
  d->post(pelorin_notificationName<PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION>(), report);
}

LinkList PelorinLinkTransactionManager::transactions() const {
  LinkList kept;
  // stored() gives a list of shared records: filtering and sorting leave the map alone, while the
  // caller gets the live records and not copies.
  for (const auto& link : d->stored()) {
    if (!ignoredStatus(link->status())) kept.append(link);
  }
  PelorinTransaction::sortNewestFirst(kept);
  return kept;
}

bool PelorinLinkTransactionManager::running_transactions() const {
  // The pass stops at the first transferring link. While there is no map the answer is false.
  return d->transaction_map.firstWhere([](const PelorinTransaction& t) {
    return t.status() == PelorinTransactionStatusTransferring;
  }) != nullptr;
}

std::shared_ptr<PelorinLinkTransaction> PelorinLinkTransactionManager::transactionWithId(uint32_t id_) {
  if (auto stored = d->transaction_map.value(id_)) return stored;
  auto state = stateManager();
  // A link found only by the state manager is returned without being added to the map, and may
  // have an ignored status.
  return state ? state->linkTransactionById(id_) : nullptr;
}

std::shared_ptr<PelorinLinkTransaction> PelorinLinkTransactionManager::transactionWithMetaId(
    const QString& meta_id) {
  std::lock_guard lock(d->lock);
  // Searches the map alone, with no fallback to the state manager, so the result is null until the
  // fill.
  return d->transaction_map.firstWhere(
      [&meta_id](const PelorinTransaction& t) { return t.meta_id() == meta_id; });
}

std::optional<uint32_t> PelorinLinkTransactionManager::createLinkWithFiles(const QStringList& paths,
                                                                           const QString& message) {
  return _createLinkWithFiles(paths, message, false);
}

std::optional<uint32_t> PelorinLinkTransactionManager::createScreenshotLink(const QString& path) {
  return _createLinkWithFiles(QStringList{path}, QString(), true);
}

std::optional<uint32_t> PelorinLinkTransactionManager::_createLinkWithFiles(const QStringList& paths,
                                                                            const QString& message,
                                                                            bool screenshot) {
  auto state = stateManager();
  if (!state) return std::nullopt;
  const auto id = state->createLinkWithFiles(paths, message, screenshot);
  // An identifier of 0 is returned to the caller as it is, but no record is looked up or announced
  // for it.
  if (id && *id != 0) {
    if (auto created = state->linkTransactionById(*id)) {
      // Goes first so that the link's new or updated notification is posted ahead of the created
      // one.
      transactionUpdated(created);
      d->post(pelorin_notificationName<PELORIN_LINK_TRANSACTION_CREATED_NOTIFICATION>(), created);
    }
  }
  return id;
}

void PelorinLinkTransactionManager::pauseTransaction(
    const std::shared_ptr<PelorinLinkTransaction>& transaction) {
  // Without a state manager or a transaction nothing is requested, and no failure is announced
  // either.
  if (auto state = stateManager(); state && transaction)
    state->pauseTransactionWithId(transaction->id_(), d->outcome(transaction, "pause"));
}

void PelorinLinkTransactionManager::resumeTransaction(
    const std::shared_ptr<PelorinLinkTransaction>& transaction) {
  if (auto state = stateManager(); state && transaction)
    state->resumeTransactionWithId(transaction->id_(), d->outcome(transaction, "resume"));
}

void PelorinLinkTransactionManager::cancelTransaction(
    const std::shared_ptr<PelorinLinkTransaction>& transaction) {
  if (auto state = stateManager(); state && transaction)
    state->cancelTransactionWithId(transaction->id_(), d->outcome(transaction, "cancel"));
}

void PelorinLinkTransactionManager::deleteTransaction(
    const std::shared_ptr<PelorinLinkTransaction>& transaction) {
  // The record is not removed here. It stays in the map until a report with an ignored status
  // reaches transactionUpdated.
  if (auto state = stateManager(); state && transaction)
    state->deleteTransactionWithId(transaction->id_(), d->outcome(transaction, "delete"));
}

QString PelorinLinkTransactionManager::description() const {
  return pelorin_description("PelorinLinkTransactionManager", this);
}
