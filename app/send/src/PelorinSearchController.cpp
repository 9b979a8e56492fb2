#include <PelorinSend/PelorinAddressBookAccess.h>
#include <PelorinSend/PelorinAddressBookManager.h>
#include <PelorinSend/PelorinSearchController.h>
#include <Vorn/PelorinString.h>

#include "PelorinSearchPicture.h"

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinMetricsManager.h>

#include <platform/MainThread.h>
#include <platform/desktop/AddressBook.h>

#include <Vorn/PelorinDevice.h>
#include <Vorn/PelorinDeviceManager.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <vesk/log.h>

#include <QCoreApplication>
#include <QHash>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

constexpr char kSearchLog[] = "OSX.SearchController";
constexpr int64_t address_book_rank = 5;

using Result = PelorinSearchResultList::Result;

// The fills run on their own pool so that quitting can stop and wait for them. A fill reads the
// framework's singletons, the address book and Qt's images: none may still run once the
// application is being destroyed (its objects and the process's statics go then), so the pool is
// stopped and drained from the application's destructor, whoever made the fill.
QThreadPool& fillPool() {
  static QThreadPool pool;
  static const bool drained_at_exit = [] {
    qAddPostRoutine(&PelorinSearchController::stopFillsAndWait);
    return true;
  }();
  (void)drained_at_exit;
  return pool;
}
std::atomic<bool> fills_stopping{false};

// Which of two models asked first does not matter: the first-access report and the upload
// request happen once per process.
std::mutex first_access_mutex;
std::once_flag decided_access_once;

// Models alive (main thread): the shared pictures go with the last one.
int live_models = 0;

}  // namespace

struct PelorinSearchController::Private {
  PelorinSearchController* q = nullptr;
  PelorinSearchControllerProtocol* delegate = nullptr;
  bool has_searched = false;
  PersonList result_list;
  PersonList all_devices, device_results;
  PersonList all_swaggers, swagger_results;
  PersonList all_address_book, address_book_results;
  // The snapshot the address-book batch came from, each of its people's cached result (by index)
  // and each person's place among them by name (people whose names differ only in case share
  // the first one's place), with which a search orders what it keeps without comparing names.
  std::shared_ptr<const platform::AddressBookSnapshot> snapshot;
  std::shared_ptr<const PelorinSearchResultList::ResultsByPerson> cached_by_person;
  std::shared_ptr<const std::vector<uint32_t>> name_places;
  // Per person of the snapshot, the first person (in name order) of exactly the same full name:
  // a search counts people of one name as one candidate without comparing names. And per such
  // person, the candidate a search made for that name, -1 between searches.
  std::shared_ptr<const std::vector<uint32_t>> same_names;
  std::vector<int32_t> candidate_of_name;
  // The fill's result of each favourite and contact by user, reused by searches while the user
  // manager still hands out the same user.
  std::shared_ptr<const PelorinSearchResultList::ResultsByUser> cached_by_user;
  // Keeps the process-wide snapshot while this model lives.
  std::shared_ptr<void> address_book_use;
  std::atomic<bool> cancelled{false};

  void searchAddressBook(const QString& search);
  // searchAddressBook() over the fill's results of the snapshot's people.
  std::vector<PelorinSearchResultList::RankedPerson> searchFilled(
      const platform::AddressBookSnapshot& snap, const QList<std::pair<int, QString>>& elements);
  // Cancels every delayed call of the model.
  void cancelPending() { platform::cancelDelayedCalls(q); }

  // The fill of a new model and its two batches, on a thread of the fill pool; fillCancelled()
  // when the model went or the fills stop.
  static void fill(const std::weak_ptr<Private>& weak, PelorinSearchController* self,
                   const QString& description);
  static bool fillCancelled(const std::weak_ptr<Private>& weak);
  static void fillPeople(const std::weak_ptr<Private>& weak, PelorinSearchController* self);
  static void fillAddressBook(const std::weak_ptr<Private>& weak, PelorinSearchController* self,
                              const QString& description);

  void aggregate() {
    result_list = PersonList::joined({&device_results, &swagger_results, &address_book_results});
    if (delegate) delegate->searchControllerGotResults(q);
  }
};

namespace {

QString describe(const void* model) { return QString::asprintf("<PelorinSearchController: %p>", model); }

// YES when the address book may be read now. Asks the user first while the choice is open; the
// log line and the upload request come once per process once the choice is made.
bool accessToAddressBook(const QString& description) {
  auto access = PelorinAddressBookAccess::sharedInstance();
  if (access->consent() == PelorinAddressBookConsent::undecided) {
    std::weak_ptr<PelorinAddressBookAccess> weak = access;
    platform::postToMain([weak] {
      if (auto a = weak.lock()) a->askIfUndecided();
    });
    return false;
  }
  const bool accessible = access->accessible();
  std::call_once(decided_access_once, [&] {
    if (!accessible) {
      VESK_INFO(kSearchLog, "%s: no access to addressbook", pelorin_text(description));
    } else {
      VESK_DEBUG(kSearchLog, "%s: addressbook accessible", pelorin_text(description));
      PelorinAddressBookManager::sharedInstance()->uploadContacts();
    }
  });
  return accessible;
}

void firstAddressbookAccess() {
  auto access = PelorinAddressBookAccess::sharedInstance();
  // Until the user has chosen, whether the address book can be had is not known yet.
  if (access->consent() == PelorinAddressBookConsent::undecided) return;
  auto prefs = PAUserPrefs::sharedInstance();
  std::lock_guard lock(first_access_mutex);
  if (prefs->prefsForKey(PAPrefKeys::accessed_addressbook).toString() == QLatin1String("1")) return;
  prefs->setPref(QStringLiteral("1"), PAPrefKeys::accessed_addressbook);
  const auto snapshot = access->snapshot();
  if (!snapshot) {
    PelorinMetricsManager::sendMetric(PelorinMetricAddressBookInaccessible);
    return;
  }
  qlonglong with_email = 0;
  for (const auto& person : snapshot->people())
    if (!person.emails.isEmpty()) ++with_email;
  PelorinMetricsManager::sendMetric(PelorinMetricAddressBookAccessible,
                                    QVariantMap{{QStringLiteral("people_with_email"), with_email}});
}

}  // namespace

// The model's first lists, read on a thread of the fill pool (never the main thread): the
// people and this user's devices, then the address book. Each batch is posted to the main
// thread, where it reaches the model through `weak` while the model lives.
void PelorinSearchController::Private::fill(const std::weak_ptr<Private>& weak, PelorinSearchController* self,
                                            const QString& description) {
  fillPeople(weak, self);
  fillAddressBook(weak, self, description);
}

bool PelorinSearchController::Private::fillCancelled(const std::weak_ptr<Private>& weak) {
  auto p = weak.lock();
  return !p || p->cancelled.load() || fills_stopping.load();
}

// The favourites and contacts, and the devices (this user when there is none); on the fill pool.
void PelorinSearchController::Private::fillPeople(const std::weak_ptr<Private>& weak,
                                                  PelorinSearchController* self) {
  auto users = PelorinUserManager::sharedInstance();
  QList<Result> swaggers;
  auto by_user = std::make_shared<PelorinSearchResultList::ResultsByUser>();
  for (const auto& list : {users->favorites(), users->time_ordered_swaggers()})
    for (const auto& user : list)
      if (user && !user->deleted()) {
        swaggers.append(PelorinSearchPersonResult::personWithPelorinUser(user, self));
        by_user->insert(user->id_(), swaggers.last());
      }
  auto devices_manager = PelorinDeviceManager::sharedInstance();
  devices_manager->updateDevices();
  QList<Result> devices;
  for (const auto& device : devices_manager->other_devices())
    devices.append(PelorinSearchPersonResult::personWithDevice(device, self));
  if (devices.isEmpty()) {
    auto me = PelorinSearchPersonResult::personWithPelorinUser(users->me(), self);
    const bool known =
        std::any_of(swaggers.begin(), swaggers.end(), [&](const auto& r) { return r->isEqual(*me); });
    if (!known) devices.append(me);
  }
  platform::postToMain(
      [weak, swaggers = PersonList::ofResults(std::move(swaggers)),
       devices = PersonList::ofResults(std::move(devices)),
       by_user = std::shared_ptr<const PelorinSearchResultList::ResultsByUser>(std::move(by_user))] {
        auto p = weak.lock();
        if (!p) return;
        p->all_swaggers = swaggers;
        p->cached_by_user = by_user;
        p->all_devices = devices;
        p->swagger_results = swaggers;
        p->device_results = devices;
        p->all_address_book = PersonList();
        p->address_book_results = PersonList();
        p->aggregate();
      });
  // The first letter typed otherwise makes the search's index for the users merged since the
  // last search: made here, off the main thread, while the user reads the initial list.
  if (!fillCancelled(weak)) users->prepareSearch();
}

// The address book's people with a usable e-mail address, in name order; on the fill pool.
void PelorinSearchController::Private::fillAddressBook(const std::weak_ptr<Private>& weak,
                                                       PelorinSearchController* self,
                                                       const QString& description) {
  firstAddressbookAccess();
  if (fillCancelled(weak) || !accessToAddressBook(description)) return;
  const auto snapshot = PelorinAddressBookAccess::sharedInstance()->snapshot();
  if (!snapshot) return;
  const auto& all = snapshot->people();
  auto by_person = std::make_shared<PelorinSearchResultList::ResultsByPerson>(all.size());
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < all.size(); ++i) {
    if (fillCancelled(weak)) return;
    if (PelorinSearchPersonResult::usableEmailCount(all[i].emails) == 0) continue;
    (*by_person)[i] = PelorinSearchPersonResult::personWithABPerson(snapshot, i, self);
    order.push_back(i);
  }
  auto fullnameLess = [&by_person](uint32_t a, uint32_t b) {
    return (*by_person)[a]->fullname().compare((*by_person)[b]->fullname(), Qt::CaseInsensitive) < 0;
  };
  std::stable_sort(order.begin(), order.end(), fullnameLess);
  QList<Result> people;
  people.reserve(qsizetype(order.size()));
  auto places = std::make_shared<std::vector<uint32_t>>(all.size(), 0);
  auto same_names = std::make_shared<std::vector<uint32_t>>(all.size(), 0);
  uint32_t place = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && fullnameLess(order[k - 1], order[k])) place = uint32_t(k);
    (*places)[order[k]] = place;
    // Names exactly alike are alike but for case too: the first of them lies in this place's run.
    const QString& name = (*by_person)[order[k]]->fullname();
    std::size_t first = place;
    while ((*by_person)[order[first]]->fullname() != name) ++first;
    (*same_names)[order[k]] = order[first];
    people.append((*by_person)[order[k]]);
  }
  platform::postToMain(
      [weak, people = PersonList::ofResults(std::move(people)),
       by_person = std::shared_ptr<const PelorinSearchResultList::ResultsByPerson>(std::move(by_person)),
       places = std::shared_ptr<const std::vector<uint32_t>>(std::move(places)),
       same_names = std::shared_ptr<const std::vector<uint32_t>>(std::move(same_names)), snapshot] {
        auto p = weak.lock();
        if (!p) return;
        p->snapshot = snapshot;
        p->cached_by_person = by_person;
        p->name_places = places;
        p->same_names = same_names;
        p->candidate_of_name.assign(same_names->size(), -1);
        p->all_address_book = people;
        if (!p->has_searched) {
          p->address_book_results = people;
          p->aggregate();
        }
      });
}

PelorinSearchController::PelorinSearchController(PelorinSearchControllerProtocol* delegate)
    : d(std::make_shared<Private>()) {
  ++live_models;
  d->q = this;
  d->delegate = delegate;
  d->address_book_use = PelorinAddressBookAccess::sharedInstance()->use();
  const QString description = this->description();
  std::weak_ptr<Private> weak = d;
  PelorinSearchController* self = this;
  // The fill holds only what it reads; its batches find the model through a weak handle.
  fillPool().start([weak, self, description] { Private::fill(weak, self, description); });
}

PelorinSearchController::~PelorinSearchController() {
  cancelCallbacks();
  if (--live_models == 0) PelorinSearchPicture::dropInitialsAvatars();
}

QString PelorinSearchController::description() const { return describe(this); }

void PelorinSearchController::cancelCallbacks() {
  d->delegate = nullptr;
  d->cancelled = true;
  d->cancelPending();
  d->result_list.cancelCallbacks();
}

void PelorinSearchController::emptyResults() {
  d->cancelPending();
  d->device_results = d->all_devices;
  d->swagger_results = d->all_swaggers;
  d->address_book_results = d->all_address_book;
  d->aggregate();
}

void PelorinSearchController::clearResults() {
  d->cancelPending();
  d->result_list = PersonList();
  d->address_book_results = PersonList();
}

void PelorinSearchController::searchWithString(const QString& search) {
  d->has_searched = true;
  d->cancelPending();

  QList<Result> devices;
  const QString lowered = search.toLower();
  for (const auto& device : PelorinDeviceManager::sharedInstance()->other_devices())
    if (device && device->name().toLower().contains(lowered))
      devices.append(PelorinSearchPersonResult::personWithDevice(device, this));
  d->device_results = PersonList::ofResults(std::move(devices));

  // A first letter finds most contacts: the list keeps what the user manager found, and a row
  // read finds the fill's result of its user or makes one.
  d->swagger_results = PersonList::ofUsers(
      PelorinUserManager::sharedInstance()->searchLocalUsersResult(search), d->cached_by_user, this);

  if (!search.isEmpty() && accessToAddressBook(description())) d->searchAddressBook(search);
  d->aggregate();
}

void PelorinSearchController::Private::searchAddressBook(const QString& search) {
  VESK_DEBUG(kSearchLog, "%s: search addressbook for: %s", pelorin_text(q->description()),
             pelorin_text(search));
  // Searches read the snapshot in memory; before the fill has brought one, only one already
  // loaded for another field is used (never a read of every card on this thread).
  const auto snap = snapshot ? snapshot : PelorinAddressBookAccess::sharedInstance()->loadedSnapshot();
  if (!snap) return;
  using Field = platform::AddressBookSnapshot::Field;
  QList<std::pair<int, QString>> elements;
  for (const QString& part : search.split(QLatin1Char(' '))) {
    const QString word = part.trimmed();
    if (word.isEmpty()) continue;
    elements.append({int(Field::firstName), word});
    elements.append({int(Field::lastName), word});
  }
  // The fill's results of the snapshot's people: their names and addresses, and their places by name.
  if (snap == snapshot && cached_by_person && name_places && same_names) {
    address_book_results = PersonList::ofPeople(searchFilled(*snap, elements), snap, cached_by_person, q);
    return;
  }
  struct Candidate {
    PelorinSearchResultList::RankedPerson ranked;
    QString name;
  };
  std::vector<Candidate> candidates;
  // Two people of the same full name are one candidate.
  QHash<QString, std::size_t> by_name;
  const auto& people = snap->people();
  for (const auto& [field, word] : elements) {
    for (uint32_t index : snap->prefixSearch(Field(field), word)) {
      const platform::AddressBookPerson& person = people[index];
      if (PelorinSearchPersonResult::usableEmailCount(person.emails) == 0) continue;
      QString name = PelorinSearchPersonResult::addressBookName(person.first_name, person.last_name);
      auto it = by_name.constFind(name);
      if (it == by_name.constEnd()) {
        by_name.insert(name, candidates.size());
        candidates.push_back({{index, address_book_rank}, std::move(name)});
      } else {
        candidates[*it].ranked.rank += 1;
      }
    }
  }
  const auto threshold = static_cast<int64_t>(std::floor(static_cast<float>(elements.size()) * 0.5f + 4.0f));
  std::vector<Candidate> kept;
  for (Candidate& candidate : candidates)
    if (candidate.ranked.rank >= threshold) kept.push_back(std::move(candidate));
  // By name, case-insensitively; candidates of names equal but for case in the order found.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
  });
  std::vector<PelorinSearchResultList::RankedPerson> ranked;
  ranked.reserve(kept.size());
  for (const Candidate& candidate : kept) ranked.push_back(candidate.ranked);
  address_book_results = PersonList::ofPeople(std::move(ranked), snap, nullptr, q);
}

std::vector<PelorinSearchResultList::RankedPerson> PelorinSearchController::Private::searchFilled(
    const platform::AddressBookSnapshot& snap, const QList<std::pair<int, QString>>& elements) {
  using Field = platform::AddressBookSnapshot::Field;
  const PelorinSearchResultList::ResultsByPerson& cached = *cached_by_person;
  const std::vector<uint32_t>& same = *same_names;
  std::vector<PelorinSearchResultList::RankedPerson> candidates;
  for (const auto& [field, word] : elements) {
    for (uint32_t index : snap.prefixSearch(Field(field), word)) {
      // The fill made a result of every person with a usable address.
      if (index >= cached.size() || !cached[index]) continue;
      int32_t& candidate = candidate_of_name[same[index]];
      if (candidate < 0) {
        candidate = int32_t(candidates.size());
        candidates.push_back({index, address_book_rank});
      } else {
        candidates[std::size_t(candidate)].rank += 1;
      }
    }
  }
  for (const auto& candidate : candidates) candidate_of_name[same[candidate.person]] = -1;
  const auto threshold = static_cast<int64_t>(std::floor(static_cast<float>(elements.size()) * 0.5f + 4.0f));
  std::erase_if(candidates, [threshold](const auto& candidate) { return candidate.rank < threshold; });
  // By name, case-insensitively (each person's place); names equal but for case in the order found.
  const std::vector<uint32_t>& places = *name_places;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&places](const auto& a, const auto& b) { return places[a.person] < places[b.person]; });
  return candidates;
}

bool PelorinSearchController::has_searched() const { return d->has_searched; }
const PelorinSearchController::PersonList& PelorinSearchController::result_list() const {
  return d->result_list;
}
const PelorinSearchController::PersonList& PelorinSearchController::all_devices() const {
  return d->all_devices;
}
const PelorinSearchController::PersonList& PelorinSearchController::device_results() const {
  return d->device_results;
}
const PelorinSearchController::PersonList& PelorinSearchController::all_swaggers() const {
  return d->all_swaggers;
}
const PelorinSearchController::PersonList& PelorinSearchController::swagger_results() const {
  return d->swagger_results;
}
const PelorinSearchController::PersonList& PelorinSearchController::all_address_book() const {
  return d->all_address_book;
}
const PelorinSearchController::PersonList& PelorinSearchController::address_book_results() const {
  return d->address_book_results;
}

void PelorinSearchController::stopFillsAndWait() {
  fills_stopping = true;
  fillPool().waitForDone();
  fills_stopping = false;
}

void PelorinSearchController::waitForFills() { fillPool().waitForDone(); }
