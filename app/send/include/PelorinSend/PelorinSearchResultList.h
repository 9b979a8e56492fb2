#pragma once

#include <PelorinSend/PelorinIndexIterator.h>
#include <PelorinSend/PelorinSearchPersonResult.h>

#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinUserSearchResult.h>

#include <QHash>
#include <QList>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace platform {
class AddressBookSnapshot;
}

// A list of recipient candidates in their order, made of parts: results already made (devices,
// the first fill's caches), the users a search found and the address-book people a search kept
// with their ranks. A found user or person becomes a result only when it is asked for (a row is
// drawn, highlighted or chosen); until then a row reads what it needs (user, kind, address count)
// from the part. A first letter finds tens of thousands of candidates, of which a few are shown.
// Copies and joined lists share the parts and the results made so far. Main thread.
class PelorinSearchResultList {
 public:
  using Result = std::shared_ptr<PelorinSearchPersonResult>;
  // The first fill's result of each user, by identifier.
  using ResultsByUser = QHash<uint32_t, Result>;
  // The first fill's result of each address-book person with a usable address, by the person's
  // index in the snapshot (null for the others).
  using ResultsByPerson = std::vector<Result>;

  struct RankedPerson {
    uint32_t person = 0;
    int64_t rank = 0;
  };

  // Nothing.
  PelorinSearchResultList() = default;
  // The results, in their order.
  static PelorinSearchResultList ofResults(QList<Result> results);
  // The users `found`, in its order: the fill's result of a user (`cached`) while it holds the
  // same user object, else a result made for `delegate` when first asked for.
  static PelorinSearchResultList ofUsers(PelorinUserSearchResult found,
                                         std::shared_ptr<const ResultsByUser> cached,
                                         PelorinSearchController* delegate);
  // Address-book people of `snapshot`, in the given order, each result carrying its rank: a copy
  // of the fill's result of the person (`cached`, may be null) or one made for `delegate`.
  static PelorinSearchResultList ofPeople(std::vector<RankedPerson> people,
                                          std::shared_ptr<const platform::AddressBookSnapshot> snapshot,
                                          std::shared_ptr<const ResultsByPerson> cached,
                                          PelorinSearchController* delegate);
  // The lists one after the other, sharing their parts.
  static PelorinSearchResultList joined(std::initializer_list<const PelorinSearchResultList*> lists);

  qsizetype size() const { return size_; }
  bool isEmpty() const { return size_ == 0; }
  // The result at `i` (0 <= i < size()), made on first ask; the same object for as long as any
  // copy of the list lives.
  const Result& at(qsizetype i) const;
  const Result& operator[](qsizetype i) const { return at(i); }

  // Without making the result at `i`: its `pelorin_user()`, whether it is a device result, and
  // how many usable addresses it has.
  const std::shared_ptr<PelorinUser>& userAt(qsizetype i) const;
  bool isDeviceAt(qsizetype i) const;
  qsizetype emailCountAt(qsizetype i) const;
  // Without making the result at `i`: what a row of it names (PelorinSearchRowModel::destinationOf).
  PelorinRecipient destinationAt(qsizetype i, qsizetype email_index) const;

  // Clears the delegate of every result made so far and of those made later.
  void cancelCallbacks() const;

  using const_iterator = PelorinIndexIterator<PelorinSearchResultList, Result>;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  struct Part;

 private:
  // The part holding `i` and the place of `i` in it.
  std::pair<const Part*, qsizetype> locate(qsizetype i) const;

  std::vector<std::shared_ptr<const Part>> parts_;
  qsizetype size_ = 0;
};
