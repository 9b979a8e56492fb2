// The panel's lists against a QListView of the same names in the same run, offscreen.
//
// The framework's managers are filled through their merge methods, without a core and with nobody
// signed in: 1,000 people, 10,000 transfers (one in ten transferring, a third with a note), and
// 1,000 links. Frame times are wall-clock times of one change and one full render of the list.

#include "PelorinPanel/PelorinLinkServices.h"
#include "PelorinPanel/PelorinLinkViewController.h"
#include "PelorinPanel/PelorinTransactionViewController.h"

#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinUserManager.h>

#include <platform/ManualClock.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <bench_support/Goals.h>
#include <test_wait/WaitUntil.h>

#include <benchmark/benchmark.h>

#include "PanelBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using panel_bench::firstPaint;
using panel_bench::paint;
using panel_bench::scroll;

constexpr int kPeople = 1000;
constexpr int kTransfers = 10000;
constexpr int kLinks = 1000;
// Four of the baseline's 72-point rows high.
const QSize kListSize(320, 288);
// Filled by seed() with the people's names in order; the baseline list shows the same ones.
QStringList g_names;

void seed() {
  for (auto clear : {&PelorinUserManager::clearModel, &PelorinPeerTransactionManager::clearModel,
                     &PelorinLinkTransactionManager::clearModel}) {
    clear();
  }
  auto users = PelorinUserManager::sharedInstance();
  auto peers = PelorinPeerTransactionManager::sharedInstance();
  auto links = PelorinLinkTransactionManager::sharedInstance();
  users->connectionStatusChanged(true);
  peers->connectionStatusChanged(true);
  links->connectionStatusChanged(true);
  test_wait::runPostedEvents();
  // Users first: the newest transfer per person skips peers the user manager cannot name.
  for (int i = 0; i < kPeople; ++i) {
    PelorinUser::Init init;
    // Ids run from 100 to 1099. The transfers' senders and BM_LiteralPerPersonCounts count on this
    // range, and the recipient, 1, lies outside it.
    init.id_ = static_cast<uint32_t>(100 + i);
    init.fullname = QStringLiteral("Person %1").arg(i);
    g_names << init.fullname;
    users->updateUser(PelorinUser::create(init));
  }
  for (int i = 0; i < kTransfers; ++i) {
    PelorinPeerTransaction::Init init;
    init.id_ = static_cast<uint32_t>(1 + i);
    init.meta_id = QStringLiteral("meta-%1").arg(i);
    init.status = i % 10 == 0 ? PelorinTransactionStatusTransferring : PelorinTransactionStatusFinished;
    // 7919 shares no factor with 1,000, so each thousand transfers in a row reach every person
    // once, and each person gets ten: i = 1 gives 919, user 1019, and i = 2 gives 838, user 938. A
    // person's transfers lie 1,000 apart and so share the last digit of i. The running ones
    // therefore belong to 100 people, with all ten of theirs running, while the other 900 have
    // none.
    init.sender = static_cast<uint32_t>(100 + (i * 7919) % kPeople);
    init.recipient = 1;
    init.files = {QStringLiteral("file-%1.txt").arg(i)};
    // Rises with i, so a person's newest transfer is the one from the last thousand.
    init.mtime = 1'700'000'000 + i;
    init.size = 4096;
    if (i % 3 == 0) init.message = QStringLiteral("a note");
    peers->transactionUpdated(PelorinPeerTransaction::create(init));
  }
  for (int i = 0; i < kLinks; ++i) {
    PelorinLinkTransaction::Init init;
    // Overlaps the ids of the peer transfers, which are held by another manager.
    init.id_ = static_cast<uint32_t>(1 + i);
    init.meta_id = QStringLiteral("link-%1").arg(i);
    init.status = i % 10 == 0 ? PelorinTransactionStatusTransferring : PelorinTransactionStatusFinished;
    init.name = QStringLiteral("picture-%1.png").arg(i);
    init.link = QStringLiteral("https://web.example/l/%1").arg(i);
    init.mtime = 1'700'000'000 + i;
    init.size = 100'000;
    links->transactionUpdated(PelorinLinkTransaction::create(init));
  }
  // Delivers what the updates posted now, so that the first benchmark does not pay for it.
  test_wait::runPostedEvents();
}

// Takes the callbacks of both lists and does nothing with them. One global object serves all
// lists, so the pointer they are given outlives them.
struct NoPanel : PelorinTransactionViewProtocol, PelorinLinkViewProtocol {
  void transactionsViewResizeToHeight(double) override {}
  void userGotClicked(std::shared_ptr<PelorinUser>) override {}
  void copyLinkToPasteBoard(std::shared_ptr<PelorinLinkTransaction>) override {}
  void linksViewResizeToHeight(double) override {}
} g_panel;

std::unique_ptr<QListView> baselineList() {
  auto view = std::make_unique<QListView>();
  // The view is the model's parent and deletes it, so opening and closing the list leaves no model
  // behind.
  view->setModel(new QStringListModel(g_names, view.get()));
  // Lets the view measure one row and use its size for the rest, which holds because the style
  // sheet gives each row the same height.
  view->setUniformItemSizes(true);
  view->setStyleSheet(QStringLiteral("QListView::item { height: 72px; }"));
  view->resize(kListSize);
  return view;
}

std::unique_ptr<PelorinTransactionViewController> peopleList() {
  auto list = std::make_unique<PelorinTransactionViewController>(&g_panel);
  list->resize(kListSize);
  return list;
}

std::unique_ptr<PelorinLinkViewController> linksList() {
  auto list = std::make_unique<PelorinLinkViewController>(&g_panel, PelorinLinkServices{});
  list->resize(kListSize);
  return list;
}

void BM_PeopleListFirstPaint(benchmark::State& state) { firstPaint(state, peopleList); }
void BM_LinksListFirstPaint(benchmark::State& state) { firstPaint(state, linksList); }
void BM_QListViewFirstPaint(benchmark::State& state) { firstPaint(state, baselineList); }

void BM_PeopleListScroll(benchmark::State& state) {
  auto list = peopleList();
  // The inner table is scrolled, but the whole list widget is rendered for each frame.
  scroll(state, *list->table_view(), *list, 72);
}

void BM_LinksListScroll(benchmark::State& state) {
  auto list = linksList();
  scroll(state, *list->table_view(), *list, 72);
}

void BM_QListViewScroll(benchmark::State& state) {
  auto view = baselineList();
  // The baseline scrolls by item: one row per step.
  scroll(state, *view, *view, 1);
}

// One status change of a listed person's transfer, as the main panel forwards it.
void BM_PeopleStatusNotification(benchmark::State& state) {
  auto list = peopleList();
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  // Id 5,000 is i = 4,999 in seed(): a finished transfer without a note from user 181, whose
  // newest is i = 9,999.
  const auto transfer = manager->transactionWithId(kTransfers / 2);
  for (auto _ : state) list->transactionUpdated(transfer);
}

// One tick of the progress timer over the rows of people with running transfers.
void BM_PeopleProgressTick(benchmark::State& state) {
  auto clock = std::make_shared<platform::ManualClock>();
  // Installed before the list is made, and removed after it is destroyed, since locals go in
  // reverse order. The list thus lives wholly on the manual clock.
  platform::ScopedClock scoped(clock);
  auto list = peopleList();
  // Moves time by exactly one interval, so an iteration costs one tick and no real waiting.
  for (auto _ : state) clock->advance(PelorinTransactionViewController::kProgressInterval);
}

// The counts as each row would ask them of the framework, once per person.
void BM_LiteralPerPersonCounts(benchmark::State& state) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  auto users = PelorinUserManager::sharedInstance();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int i = 0; i < kPeople; ++i) {
      // The result is dereferenced unchecked below, so the ids asked for must be ones that seed()
      // made.
      const auto user = users->userWithId(static_cast<uint32_t>(100 + i));
      sum += manager->incompleteTransactionsWithUser(*user) + manager->unreadTransactionsWithUser(*user) +
             manager->transferringTransactionsWithUser(*user);
      benchmark::DoNotOptimize(manager->progressWithUser(*user));
    }
    benchmark::DoNotOptimize(sum);
  }
}

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  // The second field is the resident set in pages, taken as 4,096 bytes each: 25,600 pages give
  // 100 MB. If the file cannot be read the result is 0.
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096 / (1024.0 * 1024.0);
}

// Opening and closing the list ten times; the growth of the resident set as a counter.
template <class Make>
void openClose(benchmark::State& state, Make make) {
  for (auto _ : state) {
    // One uncounted round first, so that what is set up once and kept, such as the image in
    // paint(), is not taken for growth.
    auto warm = make();
    paint(*warm);
    warm.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double before = residentMegabytes();
    for (int i = 0; i < 10; ++i) {
      auto widget = make();
      paint(*widget);
      widget.reset();
      // No event loop runs here, so deletions put off with deleteLater() happen only when asked
      // for; without this they would count as memory kept.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Each iteration overwrites the counter, and the benchmarks using it are registered for a
    // single one.
    state.counters["rss_growth_MB"] = residentMegabytes() - before;
  }
}

void BM_PeopleListOpenClose(benchmark::State& state) { openClose(state, peopleList); }
void BM_QListViewOpenClose(benchmark::State& state) { openClose(state, baselineList); }

}  // namespace

BENCHMARK(BM_PeopleListFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinksListFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QListViewFirstPaint)->Unit(benchmark::kMillisecond);
// A thousand steps of 72 points cover 72,000 points, the height of a thousand 72-point rows. With
// 1,000 frames the p95 is the one at index 950 once sorted.
BENCHMARK(BM_PeopleListScroll)->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK(BM_LinksListScroll)->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK(BM_QListViewScroll)->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK(BM_PeopleStatusNotification)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeopleProgressTick)->Unit(benchmark::kMillisecond);
// One iteration already asks the framework four questions about each of 1,000 people.
BENCHMARK(BM_LiteralPerPersonCounts)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PeopleListOpenClose)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QListViewOpenClose)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  // Has to be set before QApplication is constructed, which picks the platform plugin. A value
  // already in the environment is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  seed();
  // QApplication has by now taken its own options out of the arguments, leaving the rest for the
  // benchmark library.
  benchmark::Initialize(&argc, argv);
  const auto runs = bench_support::runRecorded();
  using Time = bench_support::RecordedRuns::Time;
  // Held to CPU time, so waiting for a busy processor does not count against the goal; the scroll
  // goals below use wall-clock frames. The QListView runs have no goal and serve as comparison.
  runs.msAtMost("people list first paint", "BM_PeopleListFirstPaint", 50, Time::Cpu);
  runs.msAtMost("links list first paint", "BM_LinksListFirstPaint", 50, Time::Cpu);
  runs.counterAtMost("people list scroll, 95th percentile frame, wall", "BM_PeopleListScroll", "p95_ms", 16,
                     " ms");
  runs.counterAtMost("links list scroll, 95th percentile frame, wall", "BM_LinksListScroll", "p95_ms", 16,
                     " ms");
  runs.msAtMost("one status notification, 1,000 people", "BM_PeopleStatusNotification", 5, Time::Cpu);
  runs.msAtMost("one progress tick, 1,000 people", "BM_PeopleProgressTick", 5, Time::Cpu);
  runs.counterAtMost("people list opened and closed 10 times", "BM_PeopleListOpenClose", "rss_growth_MB", 3,
                     " MB kept");
  benchmark::Shutdown();
  return 0;
}
