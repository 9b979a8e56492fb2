/*
 * Condenses a peer transaction map into one row per other person: counts of unread, incomplete and
 * transferring records, and the newest record. draw() makes one pass over the map and keeps the
 * result as a shared, immutable Drawing, reused until the change numbers or the own user id
 * differ. summaries() then adds progress, read live from the records, and latestPerKnownPerson()
 * turns a drawing into a newest-first list, walking the whole map when some person has no user.
 * The mutex guards the remembered pointers only, so passes and lookups run outside it.
 */
#include <Vorn/PelorinPeopleOverview.h>

#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include "PelorinModelSupport.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

PelorinPeopleOverview::PelorinPeopleOverview(QString owner) : owner_(std::move(owner)) {}

std::shared_ptr<const PelorinPeopleOverview::Drawing> PelorinPeopleOverview::draw(
    const PelorinPeerTransactionMap::Pointer& map, uint32_t self) const {
  // What the drawing is drawn from, read before the pass: a change during it moves these on, so
  // the next use draws again.
  const uint64_t record_changes = PelorinTransaction::changes();
  const uint64_t stored = stored_changes_.load(std::memory_order_acquire);
  {
    std::lock_guard lock(mutex_);
    if (drawing_ && drawing_->record_changes == record_changes && drawing_->stored_changes == stored &&
        drawing_->self == self)
      return drawing_;
  }
  // An empty drawing for a null map is handed out but not remembered, so a kept drawing stays in
  // place.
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
    // NaN compares false with everything, so a first record with a NaN time could never be
    // replaced as newest; as minus infinity it loses to any real time.
    const double time = std::isnan(mtime) ? -std::numeric_limits<double>::infinity() : mtime;
    const uint32_t id = transaction.id_();
    // Equal times are settled by the higher id, so the choice does not depend on the map's order:
    // ids 7 and 9 at the same time give 9.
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
  // Two threads may draw at once; the last to get here is remembered, and each returns its own
  // result.
  std::lock_guard lock(mutex_);
  drawing_ = fresh;
  return fresh;
}

QHash<uint32_t, PelorinPeerTransactionUserSummary> PelorinPeopleOverview::summaries(const Drawing& drawing) {
  auto summaries = drawing.counts;
  if (drawing.transferring.empty()) return summaries;
  // Added in the map's order, as a pass reading each progress in turn adds them.
  QHash<uint32_t, double> sums;
  for (const auto& [person, record] : drawing.transferring) sums[person] += record->progress();
  for (auto it = sums.cbegin(); it != sums.cend(); ++it) {
    auto& summary = summaries[it.key()];
    // The mean over the person's running transfers: progress 0.2 and 0.6 give 0.8 / 2 = 0.4. The
    // divisor is at least 1, because draw() raises transferring for each entry it appends.
    summary.progress = it.value() / static_cast<double>(summary.transferring);
  }
  return summaries;
}

PelorinPeopleOverview::TransactionList PelorinPeopleOverview::latestPerKnownPerson(
    const std::shared_ptr<const Drawing>& drawing, const std::shared_ptr<PelorinUserManager>& users,
    const PelorinPeerTransactionMap::Pointer& map) const {
  {
    std::lock_guard lock(mutex_);
    if (known_drawing_ == drawing && known_users_.lock() == users) return drawing->latest;
  }
  // Each person looked up once.
  const bool all_known =
      users && std::all_of(drawing->people.begin(), drawing->people.end(),
                           [&users](uint32_t person) { return users->userWithId(person) != nullptr; });
  if (all_known) {
    std::lock_guard lock(mutex_);
    known_drawing_ = drawing;
    known_users_ = users;
    return drawing->latest;
  }
  // A person nobody knows: the full walk skips each of their transfers, saying so.
  TransactionList all = map ? map->allValues() : TransactionList{};
  PelorinTransaction::sortNewestFirst(all);
  TransactionList latest;
  std::unordered_set<uint32_t> met;
  for (const auto& transaction : std::as_const(all)) {
    auto other = transaction->other_user();
    if (!other) {
      VESK_WARN(kPeerTransactionManagerLog, "%s: skipping transaction with unknown peer: %s",
                pelorin_text(owner_), pelorin_text(transaction->description()));
      continue;
    }
    // The list is sorted newest first, so the first transfer met for a person is their newest and
    // later ones are dropped.
    if (met.insert(other->id_()).second) latest.append(transaction);
  }
  return latest;
}

void PelorinPeopleOverview::clear() {
  noteStored();
  std::lock_guard lock(mutex_);
  // Drawings already handed out stay usable, as their holders share ownership.
  drawing_.reset();
  known_drawing_.reset();
}
