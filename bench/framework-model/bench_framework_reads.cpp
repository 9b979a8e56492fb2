// (Built into bench_framework_model, whose main runs these too.)
// The reads the people list and the recipient field make on every refresh and keystroke, on
// managers filled without a signed-in session (the record predicates answer from the empty
// session at once):
// - the per-user transfer summary of 1,000 people over 10,000 transfers in one pass, against the
//   four per-user calls for one person and against the same pass over a plain vector of structs;
// - the local search over 50,000 users, one benchmark per keystroke of a typed name (as a list of
//   owning pointers and as the answer without a count per user) and per pasted prefix of it, against the
//   search that folds every name and sorts every hit on each call;
// - the contacts ordered by recent transfer, then by name, over 50,000 users.

#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <QCoreApplication>

#include <test_wait/WaitUntil.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kPeople = 1000;
constexpr uint32_t kTransfers = 10000;
constexpr uint32_t kUsers = 50000;
const char kTyped[] = "marianne";

// ---- Transfers per person --------------------------------------------------------------------

int32_t statusOf(uint32_t id) { return static_cast<int32_t>(2 + id % 6); }  // 2 to 7, 5 transferring

std::shared_ptr<PelorinPeerTransactionManager> filledTransfers() {
  PelorinPeerTransactionManager::clearModel();
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  manager->connectionStatusChanged(true);
  for (uint32_t id = 1; id <= kTransfers; ++id) {
    PelorinPeerTransaction::Init init;
    init.id_ = id;
    init.status = statusOf(id);
    init.mtime = 1'700'000'000 + id;
    init.sender = 1 + (id * 7919u) % kPeople;
    init.recipient = kPeople + 1;
    init.files = {QStringLiteral("a.txt")};
    manager->transactionUpdated(PelorinPeerTransaction::create(init));
  }
  test_wait::runPostedEvents();
  return manager;
}

void BM_SummaryPerUser(benchmark::State& state) {
  auto manager = filledTransfers();
  qsizetype people = 0;
  for (auto _ : state) {
    auto summaries = manager->summaryPerUser();
    people = summaries.size();
    benchmark::DoNotOptimize(summaries);
  }
  state.counters["people"] = static_cast<double>(people);
}

// What one row of the list costs with the per-user calls (the whole list costs 1,000 of these).
void BM_PerUserCallsForOnePerson(benchmark::State& state) {
  auto manager = filledTransfers();
  PelorinUser::Init init;
  init.id_ = 42;
  const auto person = PelorinUser::create(init);
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager->incompleteTransactionsWithUser(*person));
    benchmark::DoNotOptimize(manager->unreadTransactionsWithUser(*person));
    benchmark::DoNotOptimize(manager->transferringTransactionsWithUser(*person));
    benchmark::DoNotOptimize(manager->progressWithUser(*person));
  }
}

// The same one pass over plain structs.
void BM_SummaryVectorBaseline(benchmark::State& state) {
  struct Transfer {
    uint32_t other;
    int32_t status;
    bool unread;
    bool done;
    float progress;
  };
  std::vector<Transfer> transfers;
  for (uint32_t id = 1; id <= kTransfers; ++id) {
    const int32_t status = statusOf(id);
    transfers.push_back({1 + (id * 7919u) % kPeople, status, false, status == 7, 0.5f});
  }
  struct Summary {
    uint64_t incomplete = 0, unread = 0, transferring = 0;
    double progress = 0;
  };
  for (auto _ : state) {
    std::unordered_map<uint32_t, Summary> summaries;
    for (const auto& t : transfers) {
      auto& s = summaries[t.other];
      s.unread += t.unread;
      s.incomplete += !t.done;
      if (t.status == 5) {
        s.transferring += 1;
        s.progress += t.progress;
      }
    }
    for (auto& [id, s] : summaries) s.progress /= static_cast<double>(s.transferring);
    benchmark::DoNotOptimize(summaries);
  }
}

// ---- Users -----------------------------------------------------------------------------------

QString nameOf(uint32_t i) {
  static const char* const first[] = {"Maria",  "Marianne", "Jon", "Ángel", "Zoë",   "Anna", "Mark", "Li",
                                      "Marius", "Noor",     "Ola", "Sven",  "Marie", "Tom",  "Ève",  "Ian"};
  static const char* const last[] = {"Smith", "Øster",      "Marín", "Nakamura", "Okafor",
                                     "Meyer", "Ng",         "Rossi", "Dubois",   "Kowalski",
                                     "Silva", "Marianelli", "Berg",  "Costa",    "Haas"};
  return QString::fromUtf8(first[i % 16]) + QLatin1Char(' ') + QString::fromUtf8(last[(i / 16) % 15]) +
         QLatin1Char(' ') + QString::number(i);
}

std::shared_ptr<PelorinUserManager> filledUsers() {
  PelorinUserManager::clearModel();
  auto manager = PelorinUserManager::sharedInstance();
  manager->connectionStatusChanged(true);
  for (uint32_t i = 1; i <= kUsers; ++i) {
    PelorinUser::Init init;
    init.id_ = i;
    init.fullname = nameOf(i);
    init.handle = QStringLiteral("user%1").arg(i);
    init.swagger = i % 3 != 0;
    auto user = PelorinUser::create(init);
    if (i % 97 == 0) user->setFavorite(true);
    manager->updateUser(user);
  }
  test_wait::runPostedEvents();
  return manager;
}

std::shared_ptr<PelorinUserManager>& users() {
  static auto manager = filledUsers();
  return manager;
}

// One keystroke of the typed name: the search of its first N letters right after the search of
// its first N - 1 (untimed), as the recipient field asks while the user types; `search` is one of
// the manager's two forms of the search, and its answer is dropped within the timing.
template <class Search>
void searchAfter(benchmark::State& state, const QString& before, Search search) {
  auto manager = users();
  const QString query = QString::fromLatin1(kTyped).left(state.range(0));
  qsizetype hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    benchmark::DoNotOptimize(search(*manager, before));
    state.ResumeTiming();
    auto found = search(*manager, query);
    hits = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

QList<std::shared_ptr<PelorinUser>> listSearch(PelorinUserManager& manager, const QString& text) {
  return manager.searchLocalUsers(text);
}

PelorinUserSearchResult resultSearch(PelorinUserManager& manager, const QString& text) {
  return manager.searchLocalUsersResult(text);
}

QString typedBefore(const benchmark::State& state) {
  const auto letters = static_cast<qsizetype>(state.range(0));
  return letters > 1 ? QString::fromLatin1(kTyped).left(letters - 1) : QStringLiteral("#");
}

// The list of owning pointers.
void BM_SearchKeystroke(benchmark::State& state) { searchAfter(state, typedBefore(state), listSearch); }

// The answer without a count per user.
void BM_SearchKeystrokeResult(benchmark::State& state) {
  searchAfter(state, typedBefore(state), resultSearch);
}

// The first N letters at once (pasted, or typed again after a deletion), after a search they do
// not extend.
void BM_SearchPasted(benchmark::State& state) { searchAfter(state, QStringLiteral("#"), listSearch); }
void BM_SearchPastedResult(benchmark::State& state) { searchAfter(state, QStringLiteral("#"), resultSearch); }

// The first N letters after the first N + 1, typed letter by letter (the last letter deleted).
void BM_SearchBackspaceResult(benchmark::State& state) {
  auto manager = users();
  const QString typed = QString::fromLatin1(kTyped).left(state.range(0) + 1);
  for (qsizetype letters = 1; letters <= typed.size(); ++letters)
    benchmark::DoNotOptimize(manager->searchLocalUsersResult(typed.left(letters)));
  searchAfter(state, typed, resultSearch);
}

// The search that folds every name and handle and sorts every hit on each call.
void BM_SearchKeystrokeFoldingBaseline(benchmark::State& state) {
  auto manager = users();
  QList<std::shared_ptr<PelorinUser>> everyone;
  for (uint32_t i = 1; i <= kUsers; ++i) everyone.append(manager->userWithId(i));
  auto folded = [](const QString& text) {
    return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
  };
  const QString query = QString::fromLatin1(kTyped).left(state.range(0));
  for (auto _ : state) {
    const QString needle = folded(query);
    struct Key {
      QString folded_name;
      QString name;
      std::shared_ptr<PelorinUser> user;
    };
    std::vector<Key> keys;
    for (const auto& user : everyone) {
      if (user->deleted()) continue;
      if (folded(user->handle()).startsWith(needle) || folded(user->fullname()).contains(needle))
        keys.push_back({folded(user->fullname()), user->fullname(), user});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      if (a.folded_name != b.folded_name) return a.folded_name < b.folded_name;
      if (a.name != b.name) return a.name < b.name;
      return a.user->id_() < b.user->id_();
    });
    benchmark::DoNotOptimize(keys);
  }
}

void BM_TimeOrderedSwaggers(benchmark::State& state) {
  auto manager = users();
  PelorinPeerTransactionManager::clearModel();
  PelorinPeerTransactionManager::sharedInstance()->connectionStatusChanged(true);
  qsizetype listed = 0;
  for (auto _ : state) {
    auto list = manager->time_ordered_swaggers();
    listed = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["listed"] = static_cast<double>(listed);
}

BENCHMARK(BM_SummaryPerUser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryVectorBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerUserCallsForOnePerson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystrokeResult)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPasted)->DenseRange(2, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPastedResult)->DenseRange(2, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBackspaceResult)->DenseRange(1, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystrokeFoldingBaseline)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeOrderedSwaggers)->Unit(benchmark::kMillisecond);

}  // namespace
