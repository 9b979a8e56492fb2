// The panel's pages against QListViews in the same run, offscreen: the conversation with one person
// (1,000 and 10,000 transfers) against a QListView of as many rows of uneven heights, and the whole
// people page (1,000 people with 10,000 transfers, and 5,000 with 50,000) against a QListView of
// as many names.
// The long conversation: 5,000 transfers with one person, of one to three files, one in
// nine with a note, ended in the ways a history ends, scrolled through its whole length a wheel
// notch (72 points) and a page (290 points) a frame, against a QListView of rows of the same
// heights scrolled the same way; every frame timed. Goal: every frame under 8 ms.
//
// The framework's managers are filled through their merge methods, without a core and with nobody
// signed in. Frame times are wall-clock times of one change and one full render.

#include "PelorinApp/PelorinConversationViewProtocol.h"
#include "PelorinApp/PelorinMainViewProtocol.h"
#include "PelorinPanel/PelorinConversationCellView.h"
#include "PelorinPanel/PelorinConversationViewController.h"
#include "PelorinPanel/PelorinLinkServices.h"
#include "PelorinPanel/PelorinMainViewController.h"

#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinUserManager.h>

#include <QAbstractListModel>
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
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using panel_bench::firstPaint;
using panel_bench::paint;
using panel_bench::reportScrollThrough;
using panel_bench::scroll;

constexpr uint32_t kPerson = 50;
constexpr int kLongConversation = 5000;
constexpr uint32_t kSelf = 1;
const QSize kPageSize(320, 334);

void clear() {
  PelorinUserManager::clearModel();
  PelorinPeerTransactionManager::clearModel();
  PelorinLinkTransactionManager::clearModel();
  PelorinUserManager::sharedInstance()->connectionStatusChanged(true);
  PelorinPeerTransactionManager::sharedInstance()->connectionStatusChanged(true);
  PelorinLinkTransactionManager::sharedInstance()->connectionStatusChanged(true);
  test_wait::runPostedEvents();
}

void addUser(uint32_t id, const QString& name) {
  PelorinUser::Init init;
  init.id_ = id;
  init.fullname = name;
  PelorinUserManager::sharedInstance()->updateUser(PelorinUser::create(init));
}

void addTransfer(uint32_t id, uint32_t sender, int i) {
  PelorinPeerTransaction::Init init;
  init.id_ = id;
  init.meta_id = QStringLiteral("meta-%1").arg(id);
  init.status = i % 10 == 0 ? PelorinTransactionStatusTransferring : PelorinTransactionStatusFinished;
  init.sender = sender;
  init.recipient = 1;
  init.files = {QStringLiteral("file-%1.txt").arg(i)};
  init.mtime = 1'700'000'000 + i;
  init.size = 4096;
  if (i % 3 == 0)
    init.message = QStringLiteral("a note about the file, long enough to wrap onto a second line");
  PelorinPeerTransactionManager::sharedInstance()->transactionUpdated(PelorinPeerTransaction::create(init));
}

// One person with `count` transfers.
void seedConversation(int count) {
  clear();
  addUser(kPerson, QStringLiteral("Person"));
  for (int i = 0; i < count; ++i) addTransfer(static_cast<uint32_t>(1 + i), kPerson, i);
  test_wait::runPostedEvents();
}

// One person with kLongConversation transfers, as a long history holds them (all received: nobody
// is signed in to have sent any, and a row costs the same on either side): one file or sometimes
// two or three, one in nine with a note, most finished and some cancelled, rejected
// or failed.
void seedLongConversation() {
  clear();
  addUser(kPerson, QStringLiteral("Person"));
  static const PelorinTransactionStatus kEndings[] = {
      PelorinTransactionStatusCanceled, PelorinTransactionStatusRejected, PelorinTransactionStatusFailed};
  for (int i = 0; i < kLongConversation; ++i) {
    PelorinPeerTransaction::Init init;
    init.id_ = static_cast<uint32_t>(1 + i);
    init.meta_id = QStringLiteral("meta-%1").arg(i);
    init.status = i % 25 == 3 || i % 25 == 8 || i % 25 == 17 ? kEndings[(i % 25) % 3]
                                                             : PelorinTransactionStatusFinished;
    init.sender = kPerson;
    init.recipient = kSelf;
    init.files = {QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))};
    if (i % 5 == 0) init.files << QStringLiteral("report-%1.pdf").arg(i);
    if (i % 11 == 0) init.files << QStringLiteral("notes %1.txt").arg(i);
    init.mtime = 1'700'000'000 + i * 60;
    init.size = 4096 + i;
    if (i % 9 == 0) init.message = QStringLiteral("here you go, number %1").arg(i);
    PelorinPeerTransactionManager::sharedInstance()->transactionUpdated(PelorinPeerTransaction::create(init));
  }
  test_wait::runPostedEvents();
}

QStringList g_names;

// `people` people sharing `transfers` transfers.
void seedPeople(int people, int transfers) {
  clear();
  g_names.clear();
  for (int i = 0; i < people; ++i) {
    g_names << QStringLiteral("Person %1").arg(i);
    addUser(static_cast<uint32_t>(100 + i), g_names.last());
  }
  for (int i = 0; i < transfers; ++i)
    addTransfer(static_cast<uint32_t>(1 + i), static_cast<uint32_t>(100 + (i * 7919) % people), i);
  test_wait::runPostedEvents();
}

struct NoController : PelorinConversationViewProtocol, PelorinMainViewProtocol {
  void conversationView(PAViewController*, std::shared_ptr<PelorinUser>) override {}
  void conversationViewWantsBack(PAViewController*) override {}
  void userGotClicked(std::shared_ptr<PelorinUser>) override {}
  void sendGotClicked(PAViewController*) override {}
  void makeLinkGotClicked(PAViewController*) override {}
  void copyLinkToClipboard(std::shared_ptr<PelorinLinkTransaction>) override {}
  void settings(PAViewController*) override {}
  void reportAProblem(PAViewController*) override {}
  void logout(PAViewController*) override {}
  void quit(PAViewController*) override {}
} g_controller;

// Rows of the heights the conversation's rows have (86, or more with a note), and their texts.
class UnevenRows : public QAbstractListModel {
 public:
  explicit UnevenRows(int count) : count_(count) {}
  int rowCount(const QModelIndex&) const override { return count_; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole) return QStringLiteral("file-%1.txt").arg(index.row());
    if (role == Qt::SizeHintRole) return QSize(320, index.row() % 3 == 0 ? 86 + 36 : 86);
    return {};
  }

 private:
  int count_;
};

std::unique_ptr<QListView> unevenList(int count) {
  auto view = std::make_unique<QListView>();
  view->setModel(new UnevenRows(count));
  view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->resize(320, 290);
  return view;
}

// Rows of the given heights, with a text each.
class RowsOfHeights : public QAbstractListModel {
 public:
  explicit RowsOfHeights(std::vector<int> heights) : heights_(std::move(heights)) {}
  int rowCount(const QModelIndex&) const override { return static_cast<int>(heights_.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole) return QStringLiteral("IMG_%1.jpg").arg(index.row());
    if (role == Qt::SizeHintRole) return QSize(320, heights_[static_cast<size_t>(index.row())]);
    return {};
  }

 private:
  std::vector<int> heights_;
};

std::unique_ptr<PelorinConversationViewController> conversation() {
  auto page = std::make_unique<PelorinConversationViewController>(
      &g_controller, PelorinUserManager::sharedInstance()->userWithId(kPerson),
      PelorinConversationServices{});
  page->setContent_height(PelorinConversationViewController::kMaxTableHeight);
  page->resize(kPageSize);
  return page;
}

void BM_ConversationFirstPaint(benchmark::State& state) {
  seedConversation(static_cast<int>(state.range(0)));
  firstPaint(state, conversation);
}

void BM_QListViewUnevenFirstPaint(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  firstPaint(state, [count] { return unevenList(count); });
}

void BM_ConversationScroll(benchmark::State& state) {
  seedConversation(1000);
  auto page = conversation();
  page->table_view()->verticalScrollBar()->setValue(0);
  scroll(state, *page->table_view(), *page, 86);
}

void BM_QListViewUnevenScroll(benchmark::State& state) {
  auto view = unevenList(1000);
  scroll(state, *view, *view, 86);
}

void BM_LongConversationFirstPaint(benchmark::State& state) {
  seedLongConversation();
  firstPaint(state, conversation);
}

void BM_LongConversationScroll(benchmark::State& state) {
  seedLongConversation();
  auto page = conversation();
  reportScrollThrough(state, "conversation of 5,000 transfers, scrolled through", *page->table_view(), *page,
                      static_cast<int>(state.range(0)));
}

// The same rows' heights as the conversation gives them once measured.
void BM_QListViewLongScroll(benchmark::State& state) {
  seedLongConversation();
  std::vector<int> heights;
  {
    auto page = conversation();
    for (const auto& element : page->elements())
      heights.push_back(
          static_cast<int>(std::lround(PelorinConversationCellView::heightOfCellForElement(*element))));
  }
  QListView view;
  view.setModel(new RowsOfHeights(std::move(heights)));
  view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view.resize(320, 290);
  reportScrollThrough(state, "QListView of the same rows, scrolled through", view, view,
                      static_cast<int>(state.range(0)));
}

void BM_PeoplePageFirstPaint(benchmark::State& state) {
  seedPeople(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  firstPaint(state, [] {
    auto page = std::make_unique<PelorinMainViewController>(&g_controller, true, PelorinLinkServices{});
    page->resize(320, 40 + 288 + 44);
    return page;
  });
}

void BM_QListViewPeopleFirstPaint(benchmark::State& state) {
  g_names.clear();
  for (int i = 0; i < state.range(0); ++i) g_names << QStringLiteral("Person %1").arg(i);
  firstPaint(state, [] {
    auto view = std::make_unique<QListView>();
    view->setModel(new QStringListModel(g_names, view.get()));
    view->setUniformItemSizes(true);
    view->resize(320, 40 + 288 + 44);
    return view;
  });
}

}  // namespace

BENCHMARK(BM_ConversationFirstPaint)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QListViewUnevenFirstPaint)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversationScroll)->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK(BM_QListViewUnevenScroll)->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK(BM_LongConversationFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongConversationScroll)->Arg(72)->Arg(290)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QListViewLongScroll)->Arg(72)->Arg(290)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeoplePageFirstPaint)->Args({1000, 10000})->Args({5000, 50000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QListViewPeopleFirstPaint)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  const auto runs = bench_support::runRecorded();
  using Time = bench_support::RecordedRuns::Time;
  runs.msAtMost("conversation first paint, 1,000 transfers", "BM_ConversationFirstPaint/1000", 50, Time::Cpu);
  runs.msAtMost("conversation first paint, 10,000 transfers", "BM_ConversationFirstPaint/10000", 150,
                Time::Cpu);
  runs.counterAtMost("conversation scroll, 95th percentile frame, wall", "BM_ConversationScroll", "p95_ms",
                     16, " ms");
  for (const char* step : {"72", "290"})
    runs.counterAtMost(
        std::string("every frame of 5,000 transfers scrolled ") + step + " points a frame, wall",
        std::string("BM_LongConversationScroll/") + step, "worst_ms", 8, " ms");
  runs.msAtMost("people page first paint, 1,000 people", "BM_PeoplePageFirstPaint/1000/10000", 50, Time::Cpu);
  benchmark::Shutdown();
  return 0;
}
