/*
 * Holds a search's results as a list of parts and turns a found user or person into a result
 * object only when that row is asked for. A lookup by position first finds the part, then either
 * answers from the raw data, as for users, email counts and destinations, or makes the result and
 * keeps it. Parts are shared between the lists joined from them, so a result made through one list
 * is seen by the others. Cancelling the callbacks reaches the results that exist and also those
 * made afterwards.
 */
#include <PelorinSend/PelorinSearchResultList.h>
#include <PelorinSend/PelorinSearchRowModel.h>

#include <platform/desktop/AddressBook.h>

#include <Vorn/PelorinUser.h>

#include <unordered_map>

// One run of results from a single source; `kind` tells which group of fields is in use. After it
// is built only `delegate` and `made` change, and they are mutable because the lists hand out
// results from const methods.
struct PelorinSearchResultList::Part {
  enum class Kind { results, users, people };
  Kind kind = Kind::results;
  // Kind::results
  QList<Result> results;
  // Kind::users
  PelorinUserSearchResult users;
  // Results that already exist, looked up by user id; may be null.
  std::shared_ptr<const ResultsByUser> by_user;
  // Kind::people
  std::vector<RankedPerson> people;
  // The card indexes in `people` refer to this snapshot, so it is held as long as they are.
  std::shared_ptr<const platform::AddressBookSnapshot> snapshot;
  // Indexed by card, not by place in `people`; an empty slot means that card has no result yet.
  std::shared_ptr<const ResultsByPerson> by_person;

  // Handed to results made later. Null once the callbacks are cancelled.
  mutable PelorinSearchController* delegate = nullptr;
  // The results made for users and people so far, by place; node-based, so a reference handed
  // out stays valid while others are made.
  mutable std::unordered_map<qsizetype, Result> made;

  qsizetype size() const {
    switch (kind) {
      case Kind::results:
        return results.size();
      case Kind::users:
        return users.size();
      case Kind::people:
        return qsizetype(people.size());
    }
    return 0;
  }

  // The fill's result of the person at `i`, if any.
  const Result* cachedPerson(qsizetype i) const {
    // Two indexes are in play: `i` is the place in this part, `person` the card it stands for.
    const uint32_t person = people[std::size_t(i)].person;
    if (!by_person || person >= by_person->size() || !(*by_person)[person]) return nullptr;
    return &(*by_person)[person];
  }

  // Looks among the results made before, then among the existing ones, and builds a new one last.
  // Repeated calls for a place in `made` return the same object, so changes to it last.
  const Result& at(qsizetype i) const {
    if (kind == Kind::results) return results.at(i);
    if (auto it = made.find(i); it != made.end()) return it->second;
    Result made_result;
    if (kind == Kind::users) {
      const std::shared_ptr<PelorinUser>& user = users.at(i);
      if (by_user) {
        // The fill's result while the manager still hands out the same user object.
        const auto cached = by_user->constFind(user->id_());
        if (cached != by_user->constEnd() && (*cached)->pelorin_user() == user) return *cached;
      }
      made_result = PelorinSearchPersonResult::personWithPelorinUser(user, delegate);
    } else {
      const RankedPerson& ranked = people[std::size_t(i)];
      const Result* cached = cachedPerson(i);
      // An existing result is copied rather than used directly, because the rank set below belongs
      // to this search and would otherwise change the shared object.
      made_result = cached ? std::make_shared<PelorinSearchPersonResult>(**cached)
                           : PelorinSearchPersonResult::personWithABPerson(snapshot, ranked.person, delegate);
      made_result->setRank(ranked.rank);
      // The copy brings along the delegate of its original, so it has to be cut off here when the
      // callbacks were cancelled before this row was made.
      if (!delegate) made_result->cancelCallbacks();
    }
    return made.emplace(i, std::move(made_result)).first->second;
  }

  // The usable addresses of the person at `i` (a made or cached result's, else the card's).
  QStringList personEmails(qsizetype i) const {
    // Answers without making a result. All three sources have gone through the same filter, so an
    // address index means the same before and after the result is made.
    if (auto it = made.find(i); it != made.end()) return it->second->emails();
    if (const Result* cached = cachedPerson(i)) return (*cached)->emails();
    const uint32_t person = people[std::size_t(i)].person;
    if (!snapshot || person >= snapshot->people().size()) return {};
    return PelorinSearchPersonResult::usableEmails(snapshot->people()[person].emails);
  }
};

PelorinSearchResultList PelorinSearchResultList::ofResults(QList<Result> results) {
  PelorinSearchResultList list;
  // Empty input adds no part, here and in the other two factories.
  if (results.isEmpty()) return list;
  auto part = std::make_shared<Part>();
  part->results = std::move(results);
  // Read from the part, since the argument has just been moved from.
  list.size_ = part->size();
  list.parts_.push_back(std::move(part));
  return list;
}

// Takes over the found users as they are; no result is made until at() asks for one.
PelorinSearchResultList PelorinSearchResultList::ofUsers(PelorinUserSearchResult found,
                                                         std::shared_ptr<const ResultsByUser> cached,
                                                         PelorinSearchController* delegate) {
  PelorinSearchResultList list;
  if (found.isEmpty()) return list;
  auto part = std::make_shared<Part>();
  part->kind = Part::Kind::users;
  part->users = std::move(found);
  part->by_user = std::move(cached);
  part->delegate = delegate;
  list.size_ = part->size();
  list.parts_.push_back(std::move(part));
  return list;
}

// `people` carries the rank of each match next to its card index, as the rank depends on the
// search and not on the card.
PelorinSearchResultList PelorinSearchResultList::ofPeople(
    std::vector<RankedPerson> people, std::shared_ptr<const platform::AddressBookSnapshot> snapshot,
    std::shared_ptr<const ResultsByPerson> cached, PelorinSearchController* delegate) {
  PelorinSearchResultList list;
  if (people.empty()) return list;
  auto part = std::make_shared<Part>();
  part->kind = Part::Kind::people;
  part->people = std::move(people);
  part->snapshot = std::move(snapshot);
  part->by_person = std::move(cached);
  part->delegate = delegate;
  list.size_ = part->size();
  list.parts_.push_back(std::move(part));
  return list;
}

// Copies only the pointers to the parts, so joining costs little however many results they hold.
// The order of the arguments is the order of the rows.
PelorinSearchResultList PelorinSearchResultList::joined(
    std::initializer_list<const PelorinSearchResultList*> lists) {
  PelorinSearchResultList list;
  for (const PelorinSearchResultList* each : lists) {
    list.parts_.insert(list.parts_.end(), each->parts_.begin(), each->parts_.end());
    list.size_ += each->size_;
  }
  return list;
}

// Takes the size of each part off the index until it fits: with parts of 3 and 2, index 4 becomes
// index 1 of the second part. The index must lie within the list.
std::pair<const PelorinSearchResultList::Part*, qsizetype> PelorinSearchResultList::locate(
    qsizetype i) const {
  Q_ASSERT(i >= 0 && i < size_);
  for (const auto& part : parts_) {
    const qsizetype size = part->size();
    if (i < size) return {part.get(), i};
    i -= size;
  }
  return {nullptr, 0};
}

const PelorinSearchResultList::Result& PelorinSearchResultList::at(qsizetype i) const {
  const auto [part, at] = locate(i);
  return part->at(at);
}

// Returns a reference, hence the static null pointer for rows of people, which have no user. Does
// not make a result.
const std::shared_ptr<PelorinUser>& PelorinSearchResultList::userAt(qsizetype i) const {
  static const std::shared_ptr<PelorinUser> nobody;
  const auto [part, at] = locate(i);
  switch (part->kind) {
    case Part::Kind::results:
      return part->results.at(at)->pelorin_user();
    case Part::Kind::users:
      return part->users.at(at);
    case Part::Kind::people:
      return nobody;
  }
  return nobody;
}

// Devices come only in ready-made results, so the other two kinds need no look.
bool PelorinSearchResultList::isDeviceAt(qsizetype i) const {
  const auto [part, at] = locate(i);
  return part->kind == Part::Kind::results && part->results.at(at)->device();
}

qsizetype PelorinSearchResultList::emailCountAt(qsizetype i) const {
  const auto [part, at] = locate(i);
  switch (part->kind) {
    case Part::Kind::results:
      return part->results.at(at)->emails().size();
    case Part::Kind::users:
      // A found user is itself the destination, so it offers no addresses to choose from.
      return 0;
    case Part::Kind::people:
      return part->personEmails(at).size();
  }
  return 0;
}

// For a person `email_index` picks one of the usable addresses; an index outside them gives a
// default-constructed recipient. For a found user it is ignored.
PelorinRecipient PelorinSearchResultList::destinationAt(qsizetype i, qsizetype email_index) const {
  const auto [part, at] = locate(i);
  switch (part->kind) {
    case Part::Kind::results:
      return PelorinSearchRowModel::destinationOf(*part->results.at(at), email_index);
    case Part::Kind::users:
      return part->users.at(at);
    case Part::Kind::people: {
      const QStringList emails = part->personEmails(at);
      if (email_index >= 0 && email_index < emails.size()) return emails.at(email_index);
      return {};
    }
  }
  return {};
}

// Const, as it changes only the mutable delegate and the shared results. Since parts are shared,
// it also affects other lists joined from them.
void PelorinSearchResultList::cancelCallbacks() const {
  for (const auto& part : parts_) {
    part->delegate = nullptr;
    for (const Result& result : part->results) result->cancelCallbacks();
    for (const auto& [at, result] : part->made) result->cancelCallbacks();
    // The fill's results that found users stand for.
    if (part->by_user) {
      // at() returns these objects directly without entering them in `made`, so the loop above
      // misses them. The test for the same user object matches the one in at(), and leaves alone
      // results that do not stand for a row here.
      for (const auto& user : part->users) {
        const auto cached = part->by_user->constFind(user->id_());
        if (cached != part->by_user->constEnd() && (*cached)->pelorin_user() == user)
          (*cached)->cancelCallbacks();
      }
    }
  }
}
