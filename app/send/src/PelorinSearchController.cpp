#include <PelorinSend/PelorinAddressBookAccess.h>
#include <PelorinSend/PelorinAddressBookManager.h>
#include <PelorinSend/PelorinSearchController.h>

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

constexpr char kLog[] = "OSX.SearchController";
constexpr int64_t address_book_rank = 5;
// A batch of the first fill is aggregated this many results per turn of the event loop, so that
// tens of thousands of people never hold the main thread for long (the user may type meanwhile).
constexpr qsizetype install_slice = 8192;
// Between two slices: input and painting run first.
constexpr std::chrono::milliseconds slice_pause{1};

std::string text(const QString& s) { return s.toStdString(); }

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

bool fullnameLess(const std::shared_ptr<PelorinSearchPersonResult>& a,
                  const std::shared_ptr<PelorinSearchPersonResult>& b) {
  return a->fullname().compare(b->fullname(), Qt::CaseInsensitive) < 0;
}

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
  // The snapshot the address-book batch came from, and each of its people's cached result.
  std::shared_ptr<const platform::AddressBookSnapshot> snapshot;
  QHash<uint32_t, std::shared_ptr<PelorinSearchPersonResult>> cached_by_person;
  // The fill's result of each favourite and contact by user, reused by searches while the user
  // manager still hands out the same user.
  QHash<uint32_t, std::shared_ptr<PelorinSearchPersonResult>> cached_by_user;
  // Keeps the process-wide snapshot while this model lives.
  std::shared_ptr<void> address_book_use;
  std::atomic<bool> cancelled{false};

  // The aggregated list of a batch being installed, built a slice per turn; result_list keeps
  // what it held until the last slice.
  PersonList installing;
  std::array<PersonList, 3> installing_groups;
  qsizetype installing_group = 0;
  qsizetype installing_next = 0;

  void searchAddressBook(const QString& search);
  // Cancels every delayed call of the model, a batch's install included.
  void cancelPending();
  void aggregateInSlices(const std::shared_ptr<Private>& self);
  void installSlice(const std::weak_ptr<Private>& weak);

  void aggregate() {
    // One group alone (a name typed matches no device, most often) is shared, not copied.
    const int groups = int(!device_results.isEmpty()) + int(!swagger_results.isEmpty()) +
                       int(!address_book_results.isEmpty());
    if (groups <= 1) {
      result_list = !device_results.isEmpty()    ? device_results
                    : !swagger_results.isEmpty() ? swagger_results
                                                 : address_book_results;
    } else {
      result_list.clear();
      result_list.reserve(device_results.size() + swagger_results.size() + address_book_results.size());
      result_list += device_results;
      result_list += swagger_results;
      result_list += address_book_results;
    }
    if (delegate) delegate->searchControllerGotResults(q);
  }
};

void PelorinSearchController::Private::cancelPending() {
  platform::cancelDelayedCalls(q);
  installing = PersonList();
  installing_groups = {};
}

void PelorinSearchController::Private::aggregateInSlices(const std::shared_ptr<Private>& self) {
  const qsizetype total = device_results.size() + swagger_results.size() + address_book_results.size();
  cancelPending();
  if (total <= install_slice) {
    aggregate();
    return;
  }
  installing = PersonList();
  installing.reserve(total);
  installing_groups = {device_results, swagger_results, address_book_results};
  installing_group = 0;
  installing_next = 0;
  installSlice(self);
}

void PelorinSearchController::Private::installSlice(const std::weak_ptr<Private>& weak) {
  qsizetype room = install_slice;
  while (room > 0 && installing_group < qsizetype(installing_groups.size())) {
    const PersonList& group = installing_groups[std::size_t(installing_group)];
    const qsizetype count = std::min(room, group.size() - installing_next);
    for (qsizetype i = installing_next; i < installing_next + count; ++i) installing.append(group.at(i));
    installing_next += count;
    room -= count;
    if (installing_next == group.size()) {
      ++installing_group;
      installing_next = 0;
    }
  }
  if (installing_group < qsizetype(installing_groups.size())) {
    platform::postToMainAfter(
        slice_pause,
        [weak] {
          if (auto p = weak.lock()) p->installSlice(weak);
        },
        q);
    return;
  }
  installing_groups = {};
  result_list = std::move(installing);
  installing = PersonList();
  if (delegate) delegate->searchControllerGotResults(q);
}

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
      VESK_INFO(kLog, "%s: no access to addressbook", text(description));
    } else {
      VESK_DEBUG(kLog, "%s: addressbook accessible", text(description));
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
  fillPool().start([weak, self, description] {
    auto cancelled = [&weak] {
      auto p = weak.lock();
      return !p || p->cancelled.load() || fills_stopping.load();
    };
    auto users = PelorinUserManager::sharedInstance();
    PersonList swaggers;
    QHash<uint32_t, std::shared_ptr<PelorinSearchPersonResult>> by_user;
    for (const auto& list : {users->favorites(), users->time_ordered_swaggers()})
      for (const auto& user : list)
        if (user && !user->deleted()) {
          swaggers.append(PelorinSearchPersonResult::personWithPelorinUser(user, self));
          by_user.insert(user->id_(), swaggers.last());
        }
    auto devices_manager = PelorinDeviceManager::sharedInstance();
    devices_manager->updateDevices();
    PersonList devices;
    for (const auto& device : devices_manager->other_devices())
      devices.append(PelorinSearchPersonResult::personWithDevice(device, self));
    if (devices.isEmpty()) {
      auto me = PelorinSearchPersonResult::personWithPelorinUser(users->me(), self);
      const bool known =
          std::any_of(swaggers.begin(), swaggers.end(), [&](const auto& r) { return r->isEqual(*me); });
      if (!known) devices.append(me);
    }
    platform::postToMain([weak, swaggers, devices, by_user] {
      auto p = weak.lock();
      if (!p) return;
      p->all_swaggers = swaggers;
      p->cached_by_user = by_user;
      p->all_devices = devices;
      p->swagger_results = swaggers;
      p->device_results = devices;
      p->all_address_book.clear();
      p->address_book_results.clear();
      p->aggregateInSlices(p);
    });

    firstAddressbookAccess();
    if (cancelled() || !accessToAddressBook(description)) return;
    const auto snapshot = PelorinAddressBookAccess::sharedInstance()->snapshot();
    if (!snapshot) return;
    PersonList people;
    QHash<uint32_t, std::shared_ptr<PelorinSearchPersonResult>> by_person;
    const auto& all = snapshot->people();
    for (uint32_t i = 0; i < all.size(); ++i) {
      if (cancelled()) return;
      if (PelorinSearchPersonResult::usableEmails(all[i].emails).isEmpty()) continue;
      auto result = PelorinSearchPersonResult::personWithABPerson(snapshot, i, self);
      by_person.insert(i, result);
      people.append(std::move(result));
    }
    std::stable_sort(people.begin(), people.end(), fullnameLess);
    platform::postToMain([weak, people, by_person, snapshot] {
      auto p = weak.lock();
      if (!p) return;
      p->snapshot = snapshot;
      p->cached_by_person = by_person;
      p->all_address_book = people;
      if (!p->has_searched) {
        p->address_book_results = people;
        p->aggregateInSlices(p);
      }
    });
  });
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
  for (const auto& result : d->result_list) result->cancelCallbacks();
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
  d->result_list.clear();
  d->address_book_results.clear();
}

void PelorinSearchController::searchWithString(const QString& search) {
  d->has_searched = true;
  d->cancelPending();

  d->device_results.clear();
  const QString lowered = search.toLower();
  for (const auto& device : PelorinDeviceManager::sharedInstance()->other_devices())
    if (device && device->name().toLower().contains(lowered))
      d->device_results.append(PelorinSearchPersonResult::personWithDevice(device, this));

  // A first letter finds most contacts: per hit only a look-up of the fill's result and a copy
  // of its pointer (no count taken on the user, no result made while the manager hands out the
  // same user object).
  const PelorinUserSearchResult found = PelorinUserManager::sharedInstance()->searchLocalUsersResult(search);
  d->swagger_results.clear();
  d->swagger_results.reserve(found.size());
  for (const auto& user : found) {
    if (!user) continue;
    const auto cached = d->cached_by_user.constFind(user->id_());
    if (cached != d->cached_by_user.constEnd() && (*cached)->pelorin_user() == user)
      d->swagger_results.append(*cached);
    else
      d->swagger_results.append(PelorinSearchPersonResult::personWithPelorinUser(user, this));
  }

  if (!search.isEmpty() && accessToAddressBook(description())) d->searchAddressBook(search);
  d->aggregate();
}

void PelorinSearchController::Private::searchAddressBook(const QString& search) {
  VESK_DEBUG(kLog, "%s: search addressbook for: %s", text(q->description()), text(search));
  // Searches read the snapshot in memory; before the fill has brought one, only one already
  // loaded for another field is used (never a read of every card on this thread).
  const auto snap = snapshot ? snapshot : PelorinAddressBookAccess::sharedInstance()->loadedSnapshot();
  if (!snap) return;
  using Field = platform::AddressBookSnapshot::Field;
  QList<std::pair<Field, QString>> elements;
  for (const QString& part : search.split(QLatin1Char(' '))) {
    const QString word = part.trimmed();
    if (word.isEmpty()) continue;
    elements.append({Field::firstName, word});
    elements.append({Field::lastName, word});
  }
  struct Candidate {
    uint32_t person;
    int64_t rank;
  };
  std::vector<Candidate> candidates;
  // Two people of the same full name are one candidate.
  QHash<QString, std::size_t> by_name;
  const auto& people = snap->people();
  for (const auto& [field, word] : elements) {
    for (uint32_t index : snap->prefixSearch(field, word)) {
      const platform::AddressBookPerson& person = people[index];
      if (PelorinSearchPersonResult::usableEmails(person.emails).isEmpty()) continue;
      const QString name = PelorinSearchPersonResult::addressBookName(person.first_name, person.last_name);
      auto it = by_name.constFind(name);
      if (it == by_name.constEnd()) {
        by_name.insert(name, candidates.size());
        candidates.push_back({index, address_book_rank});
      } else {
        candidates[*it].rank += 1;
      }
    }
  }
  const auto threshold = static_cast<int64_t>(std::floor(static_cast<float>(elements.size()) * 0.5f + 4.0f));
  PersonList kept;
  for (const Candidate& candidate : candidates) {
    if (candidate.rank < threshold) continue;
    const auto cached = cached_by_person.value(candidate.person);
    auto result = cached ? std::make_shared<PelorinSearchPersonResult>(*cached)
                         : PelorinSearchPersonResult::personWithABPerson(snap, candidate.person, q);
    result->setRank(candidate.rank);
    kept.append(std::move(result));
  }
  std::stable_sort(kept.begin(), kept.end(), fullnameLess);
  address_book_results = kept;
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
