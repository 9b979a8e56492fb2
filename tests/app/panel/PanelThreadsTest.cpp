// The panel's one crossing of threads: the web-login token's completion runs on the framework's
// queue thread and must only hand the address to the main thread (run under ThreadSanitizer).

#include "MainPanelSupport.h"

#include "PelorinApp/PAServiceWebHost.h"
#include "PelorinPanel/PelorinLinkCellView.h"

#include <Vorn/PelorinStateResult.h>

#include <platform/MainThread.h>

#include <thread>

namespace {

using test_wait::runPostedEvents;

class PanelThreads : public panel_test::MainPanelFixture {
 protected:
  void SetUp() override {
    MainPanelFixture::SetUp();
    ASSERT_TRUE(PAServiceWebHost::setHost(QUrl(QStringLiteral("https://web.example"))));
  }
  void TearDown() override {
    PAServiceWebHost::setHost(QUrl());
    MainPanelFixture::TearDown();
  }
};

TEST_F(PanelThreads, aTokenPageOpensOnTheMainThreadAfterTheQueueThreadAnswered) {
  auto page = make(true);
  page->onWebProfileClick();
  ASSERT_TRUE(pending_token);
  bool opened_on_main = false;
  std::thread queue(
      [&] { pending_token(PelorinStateResult(1), QStringLiteral("t0k"), QStringLiteral("a%40b.org")); });
  queue.join();
  // Nothing opened on the queue's thread.
  EXPECT_TRUE(workspace.opened().isEmpty());
  platform::postToMain([&] { opened_on_main = platform::isMainThread(); });
  runPostedEvents();
  ASSERT_EQ(workspace.opened().size(), 1);
  EXPECT_TRUE(opened_on_main);
  // The page may be gone by the time the answer comes: the completion holds nothing of it.
  page->onGetMoreStorageClicked();
  auto late = std::move(pending_token);
  page.reset();
  std::thread again([&] { late(PelorinStateResult(1), QStringLiteral("t0k"), QStringLiteral("a%40b.org")); });
  again.join();
  runPostedEvents();
  EXPECT_EQ(workspace.opened().size(), 2);
}

TEST_F(PanelThreads, aLinkRowsAdministerPageOpensOnTheMainThread) {
  model.link(1, PelorinTransactionStatusFinished, 1);
  auto page = make(false);
  auto* cell = qobject_cast<PelorinLinkCellView*>(page->link_controller()->table_view()->rowWidget(0));
  ASSERT_NE(cell, nullptr);
  cell->administerLinkClicked();
  ASSERT_TRUE(pending_token);
  std::thread queue(
      [&] { pending_token(PelorinStateResult(1), QStringLiteral("t0k"), QStringLiteral("a%40b.org")); });
  queue.join();
  EXPECT_TRUE(workspace.opened().isEmpty());
  runPostedEvents();
  ASSERT_EQ(workspace.opened().size(), 1);
  EXPECT_EQ(workspace.opened()[0].toString(QUrl::FullyEncoded),
            QStringLiteral("https://web.example/l/abc?login_token=t0k&email=a%40b.org"));
}

}  // namespace
