// The panel's pages against QListViews in the same run, offscreen: the conversation with one person
// (1,000 and 10,000 transfers) against a QListView of as many rows of uneven heights, and the whole
// people page (1,000 people, 10,000 transfers) against a QListView of the 1,000 names.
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

#include <benchmark/benchmark.h>

#include "PanelBench.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using panel_bench::firstPaint;
using panel_bench::paint;
using panel_bench::scroll;

constexpr uint32_t kPerson = 50;
constexpr int kPeople = 1000;
constexpr int kPeopleTransfers = 10000;
const QSize kPageSize(320, 334);

void drainMain() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

void clear() {
  PelorinUserManager::clearModel();
  PelorinPeerTransactionManager::clearModel();
  PelorinLinkTransactionManager::clearModel();
  PelorinUserManager::sharedInstance()->connectionStatusChanged(true);
  PelorinPeerTransactionManager::sharedInstance()->connectionStatusChanged(true);
  PelorinLinkTransactionManager::sharedInstance()->connectionStatusChanged(true);
  drainMain();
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
  drainMain();
}

QStringList g_names;

void seedPeople() {
  clear();
  g_names.clear();
  for (int i = 0; i < kPeople; ++i) {
    g_names << QStringLiteral("Person %1").arg(i);
    addUser(static_cast<uint32_t>(100 + i), g_names.last());
  }
  for (int i = 0; i < kPeopleTransfers; ++i)
    addTransfer(static_cast<uint32_t>(1 + i), static_cast<uint32_t>(100 + (i * 7919) % kPeople), i);
  drainMain();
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

void BM_PeoplePageFirstPaint(benchmark::State& state) {
  seedPeople();
  firstPaint(state, [] {
    auto page = std::make_unique<PelorinMainViewController>(&g_controller, true, PelorinLinkServices{});
    page->resize(320, 40 + 288 + 44);
    return page;
  });
}

void BM_QListViewPeopleFirstPaint(benchmark::State& state) {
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
BENCHMARK(BM_PeoplePageFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QListViewPeopleFirstPaint)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
