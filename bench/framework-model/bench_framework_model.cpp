// Merging transfer reports into the peer transfer manager and listing its transfers newest first,
// against a plain vector of structs with an index doing the same updates and the same sort.
//
// Each run merges 10,000 reports (2,000 transfers, five reports each: statuses 2, 4, 5, 5, 7 with a
// later time every time) into an emptied, filled manager, lets the main thread deliver the
// announcements, and sorts once. No user is signed in, so the record predicates answer from the
// empty session at once. The reports are converted from the core's records as the state manager
// converts them.

#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>

#include <vorn/records.h>

#include <platform/NotificationCenter.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <bench_support/Goals.h>
#include <test_wait/WaitUntil.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kTransfers = 2000;
constexpr int kReportsPerTransfer = 5;
constexpr int32_t kStatuses[kReportsPerTransfer] = {2, 4, 5, 5, 7};

struct Report {
  uint32_t id;
  int32_t status;
  double mtime;
  std::string meta_id;
  std::string message;
  int64_t size;
  uint32_t sender;
  uint32_t recipient;
  std::string recipient_device;
};

std::vector<Report> reports() {
  std::vector<Report> list;
  list.reserve(kTransfers * kReportsPerTransfer);
  double time = 1'700'000'000;
  for (int round = 0; round < kReportsPerTransfer; ++round) {
    for (uint32_t id = 1; id <= kTransfers; ++id) {
      // Transfers move at different times, so the order changes from round to round.
      const double mtime = time + round * 10'000 + static_cast<double>((id * 7919u) % kTransfers);
      list.push_back(
          {id, kStatuses[round], mtime, "meta-" + std::to_string(id), "note", 4096 + id, 7, 8, ""});
    }
  }
  return list;
}

// The core's record of a report.
surface::vorn::PeerTransaction coreRecord(const Report& r) {
  surface::vorn::PeerTransaction t;
  t.id = r.id;
  t.status = r.status;
  t.sender_id = r.sender;
  t.recipient_id = r.recipient;
  t.recipient_device_id = r.recipient_device;
  t.mtime = r.mtime;
  t.files = {"a.txt"};
  t.total_size = r.size;
  t.message = r.message;
  t.meta_id = r.meta_id;
  return t;
}

std::shared_ptr<PelorinPeerTransaction> record(const Report& r) {
  return PelorinStateManager::_convertPeerTransaction(coreRecord(r));
}

void BM_PeerTransactionManager(benchmark::State& state) {
  const auto plain = reports();
  std::vector<std::shared_ptr<PelorinPeerTransaction>> converted;
  size_t listed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Reports arrive already converted from the core's records.
    converted.clear();
    for (const auto& r : plain) converted.push_back(record(r));
    PelorinPeerTransactionManager::clearModel();
    auto manager = PelorinPeerTransactionManager::sharedInstance();
    manager->connectionStatusChanged(true);
    test_wait::runPostedEvents();
    state.ResumeTiming();

    for (const auto& report : converted) manager->transactionUpdated(report);
    test_wait::runPostedEvents();
    listed = static_cast<size_t>(manager->transactions().size());
    benchmark::DoNotOptimize(listed);
  }
  state.counters["transfers"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}

// The same reports handed over in bursts: one transactionsUpdated per round of 2,000 reports. The
// reports are kept (and freed) outside the timed part, as above.
void BM_PeerTransactionManagerBursts(benchmark::State& state) {
  const auto plain = reports();
  std::vector<std::shared_ptr<PelorinPeerTransaction>> converted;
  std::vector<QList<std::shared_ptr<PelorinPeerTransaction>>> bursts;
  size_t listed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    converted.clear();
    for (const auto& r : plain) converted.push_back(record(r));
    bursts.assign(kReportsPerTransfer, {});
    for (size_t i = 0; i < converted.size(); ++i) bursts[i / kTransfers].append(converted[i]);
    PelorinPeerTransactionManager::clearModel();
    auto manager = PelorinPeerTransactionManager::sharedInstance();
    manager->connectionStatusChanged(true);
    test_wait::runPostedEvents();
    state.ResumeTiming();

    for (auto& burst : bursts) manager->transactionsUpdated(std::move(burst));
    test_wait::runPostedEvents();
    listed = static_cast<size_t>(manager->transactions().size());
    benchmark::DoNotOptimize(listed);
  }
  state.counters["transfers"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}

// The bursts again as the program has them: the core's records converted, merged and the reports
// freed, all timed (what a poll's reports cost the core's thread).
void BM_PeerTransactionManagerBurstsFromCore(benchmark::State& state) {
  const auto plain = reports();
  std::vector<std::vector<surface::vorn::PeerTransaction>> core(kReportsPerTransfer);
  for (size_t i = 0; i < plain.size(); ++i) core[i / kTransfers].push_back(coreRecord(plain[i]));
  size_t listed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PelorinPeerTransactionManager::clearModel();
    auto manager = PelorinPeerTransactionManager::sharedInstance();
    manager->connectionStatusChanged(true);
    test_wait::runPostedEvents();
    state.ResumeTiming();

    for (size_t round = 0; round < core.size(); ++round) {
      QList<std::shared_ptr<PelorinPeerTransaction>> burst;
      burst.reserve(static_cast<qsizetype>(core[round].size()));
      for (const auto& t : core[round]) burst.append(PelorinStateManager::_convertPeerTransaction(t));
      manager->transactionsUpdated(std::move(burst));
    }
    test_wait::runPostedEvents();
    listed = static_cast<size_t>(manager->transactions().size());
    benchmark::DoNotOptimize(listed);
  }
  state.counters["transfers"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}

// The least a merge of these reports one at a time can cost with these records: the same converted
// reports merged into a plain table of the same records (each record's own merge, no manager, no
// thread-safe dictionary), listed newest first. With `Guarded`, as the manager must at the least:
// one lock per report (merges come from any thread) and each change announced when it is made
// (one main-queue notification per change, delivered before the list is read).
template <bool Guarded>
void BM_LeastOneByOne(benchmark::State& state) {
  const auto plain = reports();
  std::vector<std::shared_ptr<PelorinPeerTransaction>> converted;
  static const platform::NotificationName name(
      QString::fromLatin1(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION));
  auto& center = platform::NotificationCenter::defaultCenter();
  const auto sender = std::make_shared<int>(0);
  std::mutex mutex;
  size_t listed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    converted.clear();
    for (const auto& r : plain) converted.push_back(record(r));
    std::unordered_map<uint32_t, std::shared_ptr<PelorinPeerTransaction>> table;
    QList<std::shared_ptr<PelorinPeerTransaction>> list;
    state.ResumeTiming();

    for (const auto& report : converted) {
      std::unique_lock lock(mutex, std::defer_lock);
      if constexpr (Guarded) lock.lock();
      const auto self = PelorinPeerTransaction::Self::current();
      auto [place, added] = table.try_emplace(report->id_(), report);
      bool changed = added;
      if (!added) {
        const auto merged = place->second->updateWithTransaction(*report, self);
        changed = merged.before != merged.after;
      }
      if (Guarded && changed) {
        const platform::NotificationCenter::DeferredPost post{
            &name,
            platform::DeferredUserInfo{nullptr, report->id_(), static_cast<uint32_t>(report->status())}};
        center.postOnMain(sender, std::span(&post, 1));
      }
    }
    test_wait::runPostedEvents();
    list.reserve(static_cast<qsizetype>(table.size()));
    for (const auto& entry : table) list.append(entry.second);
    PelorinTransaction::sortNewestFirst(list);
    listed = static_cast<size_t>(list.size());
    benchmark::DoNotOptimize(list.data());

    state.PauseTiming();
    list.clear();
    table.clear();
    state.ResumeTiming();
  }
  state.counters["transfers"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}

// Listing alone: transactions() of the 2,000 merged transfers, newest first; against
// SortVectorOfStructs, the same sort over pointers to plain structs.
void BM_ListTransactions(benchmark::State& state) {
  PelorinPeerTransactionManager::clearModel();
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  manager->connectionStatusChanged(true);
  for (const auto& r : reports()) manager->transactionUpdated(record(r));
  test_wait::runPostedEvents();
  for (auto _ : state) benchmark::DoNotOptimize(manager->transactions().size());
}

void BM_SortVectorOfStructs(benchmark::State& state) {
  std::unordered_map<uint32_t, Report> latest;
  for (const auto& r : reports()) latest[r.id] = r;
  std::vector<Report> stored;
  for (const auto& entry : latest) stored.push_back(entry.second);
  for (auto _ : state) {
    std::vector<const Report*> order;
    order.reserve(stored.size());
    for (const auto& s : stored) order.push_back(&s);
    std::sort(order.begin(), order.end(), [](const Report* a, const Report* b) {
      return a->mtime != b->mtime ? a->mtime > b->mtime : a->id > b->id;
    });
    benchmark::DoNotOptimize(order.data());
  }
}

// The announcements alone: as many main-queue notifications with an "id" and a "status" as the
// merges of one run post (new, status and accepted), delivered by the main thread.
void BM_AnnouncementsAlone(benchmark::State& state) {
  constexpr int kPosts = static_cast<int>(kTransfers) * 5;
  auto& center = platform::NotificationCenter::defaultCenter();
  const QString name = QString::fromLatin1(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION);
  for (auto _ : state) {
    for (int i = 0; i < kPosts; ++i) {
      center.postOnMain(name, nullptr,
                        QVariantMap{{QStringLiteral("id"), QVariant::fromValue<uint>(static_cast<uint>(i))},
                                    {QStringLiteral("status"), QVariant::fromValue<uint>(5)}});
    }
    test_wait::runPostedEvents();
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}

// The baseline keeps the reports themselves.
using Stored = Report;

void BM_VectorOfStructs(benchmark::State& state) {
  const auto plain = reports();
  size_t listed = 0;
  for (auto _ : state) {
    std::vector<Stored> stored;
    std::unordered_map<uint32_t, size_t> index;
    size_t changes = 0;
    for (const auto& r : plain) {
      auto found = index.find(r.id);
      if (found == index.end()) {
        index.emplace(r.id, stored.size());
        stored.push_back(r);
        ++changes;
        continue;
      }
      Stored& s = stored[found->second];
      changes += s.status != r.status;
      s.status = r.status;
      s.mtime = r.mtime;
      s.meta_id = r.meta_id;
      s.message = r.message;
      s.size = r.size;
      s.recipient = r.recipient;
      s.recipient_device = r.recipient_device;
    }
    std::vector<const Stored*> order;
    order.reserve(stored.size());
    for (const auto& s : stored) order.push_back(&s);
    std::sort(order.begin(), order.end(), [](const Stored* a, const Stored* b) {
      return a->mtime != b->mtime ? a->mtime > b->mtime : a->id > b->id;
    });
    listed = order.size();
    benchmark::DoNotOptimize(changes);
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["transfers"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}

BENCHMARK(BM_PeerTransactionManager)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerTransactionManagerBursts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerTransactionManagerBurstsFromCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeastOneByOne<false>)->Name("BM_LeastOneByOneMergeOnly")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeastOneByOne<true>)->Name("BM_LeastOneByOne")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorOfStructs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnouncementsAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTransactions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortVectorOfStructs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The manager keeps its archive in the home folder: a temporary one here.
  QTemporaryDir home;
  setenv("HOME", qPrintable(home.path()), 1);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  const auto runs = bench_support::runRecorded();
  using Time = bench_support::RecordedRuns::Time;
  runs.ratioAtMost("10,000 reports merged one by one, delivered and listed, CPU", "BM_PeerTransactionManager",
                   "BM_VectorOfStructs", 3, "plain structs", Time::Cpu);
  runs.ratioAtMost("10,000 reports merged in five bursts, delivered and listed, CPU",
                   "BM_PeerTransactionManagerBursts", "BM_VectorOfStructs", 3, "plain structs", Time::Cpu);
  runs.ratioAtMost("2,000 transfers listed, CPU", "BM_ListTransactions", "BM_SortVectorOfStructs", 3,
                   "sorting plain structs", Time::Cpu);
  runs.msAtMost("summary per user of 1,000 people, CPU", "BM_SummaryPerUser", 5, Time::Cpu);
  runs.msAtMost("contacts by recent transfer of 50,000 users, CPU", "BM_TimeOrderedSwaggers", 5, Time::Cpu);
  // Every query of a typed name, whichever letter, as the recipient field asks it.
  for (auto [family, first, last, how] :
       {std::tuple{"BM_SearchKeystrokeResult", 1, 8, "typed"},
        std::tuple{"BM_SearchPastedResult", 2, 8, "pasted"},
        std::tuple{"BM_SearchBackspaceResult", 1, 7, "after a deleted letter"}}) {
    std::optional<double> worst;
    for (int letters = first; letters <= last; ++letters)
      if (auto ms = runs.ms(std::string(family) + "/" + std::to_string(letters), Time::Cpu))
        worst = std::max(worst.value_or(0), *ms);
    if (worst)
      bench_support::goalAtMost(std::string("slowest search of 50,000 users, ") + how + ", CPU", *worst, 1,
                                " ms");
  }
  benchmark::Shutdown();
  return 0;
}
