#pragma once

#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinThreadSafeDictionary.h>

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class PelorinUserManager;

// Counts of the stored transfers with one other user, as the per-user calls give them.
struct PelorinPeerTransactionUserSummary {
  uint64_t incomplete = 0;
  uint64_t unread = 0;
  uint64_t transferring = 0;
  // Mean progress of the transferring ones; NaN when none is transferring.
  double progress = std::numeric_limits<double>::quiet_NaN();
};

// What the people page shows of the stored transfers, from one pass over them.
struct PelorinPeerTransactionPeople {
  // The newest transfer with each known person, newest first.
  QList<std::shared_ptr<PelorinPeerTransaction>> latest;
  // The counts per person, keyed by the person's identifier; a person without transfers has none.
  QHash<uint32_t, PelorinPeerTransactionUserSummary> summaries;
};

// The stored peer transfers, keyed by the core's identifier.
using PelorinPeerTransactionMap =
    PelorinThreadSafeDictionary<uint32_t, std::shared_ptr<PelorinPeerTransaction>>;

// What the stored transfers show per person: the counts and the newest transfer with each one.
// One pass over the transfers draws all of it, and the drawing is kept while no record changes
// (PelorinTransaction::changes()), nothing new is stored (noteStored()) and the same user is
// signed in: the people page asks at every opening, and a long history's records lie all over the
// heap. The progress of the transferring ones moves without a change, so it is read at each use.
//
// Threads: any; the kept drawing and the known-people check are guarded by one mutex, and the
// pass reads the records under the map's lock without copying the list.
class PelorinPeopleOverview {
 public:
  using TransactionList = QList<std::shared_ptr<PelorinPeerTransaction>>;

  // One pass's findings.
  struct Drawing {
    uint64_t record_changes = 0;
    uint64_t stored_changes = 0;
    uint32_t self = 0;
    // The summaries without the progress (NaN).
    QHash<uint32_t, PelorinPeerTransactionUserSummary> counts;
    // The newest transfer with each person, newest first, and the people it names.
    TransactionList latest;
    std::vector<uint32_t> people;
    // The transferring transfers with their people, in the map's order.
    std::vector<std::pair<uint32_t, std::shared_ptr<PelorinPeerTransaction>>> transferring;
  };

  // `owner` names the overview's owner in the log lines.
  explicit PelorinPeopleOverview(QString owner);
  PelorinPeopleOverview(const PelorinPeopleOverview&) = delete;
  PelorinPeopleOverview& operator=(const PelorinPeopleOverview&) = delete;

  // The other person of a transfer, where `self` is the signed-in user's identifier: the record
  // alone is read.
  static uint32_t otherOf(const PelorinPeerTransaction& transaction, uint32_t self) {
    const uint32_t sender = transaction.sender_id();
    return self != 0 && sender == self ? transaction.recipient_id() : sender;
  }

  // The current drawing of `map` for the signed-in user `self`: the kept one while it holds, else
  // a new pass (an empty drawing, not kept, when there is no map).
  std::shared_ptr<const Drawing> draw(const PelorinPeerTransactionMap::Pointer& map, uint32_t self) const;
  // The counts of a drawing with the progress read now.
  static QHash<uint32_t, PelorinPeerTransactionUserSummary> summaries(const Drawing& drawing);
  // The drawing's newest transfer per person when `users` knows every person of it (checked once
  // per drawing and user manager: a user manager never drops a user). Else the newest per person
  // found by walking `map` newest first, skipping (and logging) each transfer whose person is
  // unknown.
  TransactionList latestPerKnownPerson(const std::shared_ptr<const Drawing>& drawing,
                                       const std::shared_ptr<PelorinUserManager>& users,
                                       const PelorinPeerTransactionMap::Pointer& map) const;

  // Tells that the stored list changed (a new record, the fill): the next use draws again.
  void noteStored() { stored_changes_.fetch_add(1, std::memory_order_release); }
  // Forgets what was drawn (the owner was emptied).
  void clear();

 private:
  const QString owner_;
  std::atomic<uint64_t> stored_changes_{0};
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const Drawing> drawing_;
  // The drawing whose people the user manager `known_users_` knew, all of them.
  mutable std::shared_ptr<const Drawing> known_drawing_;
  mutable std::weak_ptr<PelorinUserManager> known_users_;
};
