// The request router on its own, against the framework on the embedded core: the recording page
// factory's send flows, the panel through a navigator, the in-memory clipboard, the drop target
// without a drag watcher, time on the manual clock.
#include "ControllerParts.h"

#include <PelorinApp/PARequestRouter.h>
#include <PelorinApp/PelorinDropTarget.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinTransaction.h>
#include <vorn/testing.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>

using namespace std::chrono_literals;
using namespace controller_test;

namespace {

// Shows a send flow's composer as the controller does.
class ComposerToPanel : public PAGeneralSendControllerProtocol {
 public:
  void sendController(PAGeneralSendControllerInterface*, PAViewController* page) override {
    navigator->showSendView(page);
  }
  // Wishes to close or go back are ignored, so a composer stays in the panel until the test or the
  // router replaces it.
  void sendControllerWantsClose(PAGeneralSendControllerInterface*) override {}
  void sendControllerWantsBack(PAGeneralSendControllerInterface*) override {}
  QPointF sendControllerWantsMidpoint(PAGeneralSendControllerInterface*) override { return {}; }

  PAPanelNavigator* navigator = nullptr;
};

class RequestRouterTest : public ControllerPartFixture {
 protected:
  void SetUp() override {
    ControllerPartFixture::SetUp();
    // Set before the router exists, because the delegate uses this pointer unchecked as soon as a
    // flow hands it a page. The navigator itself comes from the base SetUp, which therefore runs
    // first.
    composers_.navigator = navigator_.get();
    router_ = std::make_unique<PARequestRouter>(PARequestRouter::Services{
        .page_factory = &factory_,
        .send_delegate = &composers_,
        .navigator = navigator_.get(),
        .clipboard = clipboard_,
        .alert = alertRecorder(),
        .status_item = status_item_.get(),
        .status_menu = &menu_,
        .description = QStringLiteral("<router>"),
    });
  }
  // The router was given plain pointers to the factory, the delegate, the navigator, the status
  // item and the menu, so it has to go before they do.
  void dropParts() override { router_.reset(); }

  // A file of a few bytes in the fixture's folder.
  QString file(const QString& name) {
    // The file is closed, and its bytes written out, when this object goes out of scope at the
    // return. At a byte a poll its 100 bytes last for 100 polls, so an upload does not finish by
    // itself during a test's few ticks.
    QFile out(dir_.filePath(name));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(100, 'p'));
    return out.fileName();
  }

  // Signed in, with uploads that move only as the test reports them (a byte a poll).
  void startUploads() {
    // A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_EQ(login(addUser(QStringLiteral("Ann"))), 1);
    tick();
    vorn::testing::set_transfer_pace(core(), 1, 1);
  }
  // The service reports the link in `status`; the router hears of it.
  void report(uint32_t id, int32_t status) {
    // The order matters: the core takes the status, the tick lets the framework catch up, and only
    // then is the router told. It is given just the id, so it has to look up the link's state
    // itself.
    ASSERT_EQ(vorn::testing::set_transaction_status(core(), id, status), 1);
    tick();
    router_->linkUpdated(id);
  }
  // The links of the "Link copied!" notices so far, in order.
  QList<uint32_t> linkNotices() const {
    QList<uint32_t> links;
    for (const auto& delivery : notices_->deliveries) {
      if (delivery.notification.title == QStringLiteral("Link copied!")) {
        // A notice without a link id would be listed as 0 and so fail the comparisons, rather than
        // being passed over.
        links << delivery.notification.user_info.value(QStringLiteral("link_id")).toUInt();
      }
    }
    return links;
  }

  ComposerToPanel composers_;
  QMenu menu_;
  std::unique_ptr<PARequestRouter> router_;
};

TEST_F(RequestRouterTest, requestsMadeOfflineKeepTheNewestOfEachKindAndRunInOrderOnce) {
  setConnected(false, /*still_trying=*/true);
  router_->handlePelorinLink(QStringLiteral("pelorin://share"));
  router_->handlePelorinLink(QStringLiteral("pelorin://open"));
  router_->handleContextualSendFiles({QStringLiteral("/tmp/a")});
  router_->handleContextualSendFiles({QStringLiteral("/tmp/b")});
  router_->handleContextualCreateLink({QStringLiteral("/tmp/missing-file")});
  // A later request of the same kind replaces the earlier one: "share" gives way to "open", and
  // /tmp/a to /tmp/b instead of both being sent.
  EXPECT_EQ(router_->pelorin_link(), QStringLiteral("pelorin://open"));
  EXPECT_EQ(router_->contextual_send_files(), QStringList{"/tmp/b"});
  EXPECT_EQ(takeLog(), QStringList{});
  // Requests that wait are not counted yet; their metrics come when they are released.
  EXPECT_EQ(metrics_, QStringList{});

  setConnected(true);
  router_->releasePendingRequests();
  // The pelorin link runs first, then the send with its newest file. The link request for a file
  // that does not exist leaves no line in the log, yet it is one of the two metrics.
  EXPECT_EQ(takeLog(),
            (QStringList{"make people page", "make composer", "composer files [/tmp/b] user none"}));
  EXPECT_EQ(metrics_.size(), 2) << "the send and the link request";
  EXPECT_TRUE(router_->pelorin_link().isEmpty());
  EXPECT_TRUE(router_->contextual_send_files().isEmpty());
  EXPECT_TRUE(router_->contextual_link_files().isEmpty());
  // The first release emptied all three slots, so a second one, as after another reconnect, must
  // neither open nor count anything.
  router_->releasePendingRequests();
  EXPECT_EQ(takeLog(), QStringList{});
  EXPECT_EQ(metrics_.size(), 2);
}

TEST_F(RequestRouterTest, filesForAShownComposerJoinItAndEveryOtherRequestStartsANewFlow) {
  setConnected(true);
  router_->handleContextualSendFiles({QStringLiteral("/tmp/a")});
  // The clock moves only by hand, so whatever the flow puts off for up to 200 ms happens in this
  // call, before the panel is asked about its view.
  advance(200ms);
  PAGeneralSendControllerInterface* flow = router_->general_send_controller();
  ASSERT_NE(flow, nullptr);
  ASSERT_TRUE(navigator_->sendViewShown());
  router_->dragDrop({QStringLiteral("/tmp/b")});
  router_->openSendViewForFiles({QStringLiteral("/tmp/c")});
  EXPECT_EQ(router_->general_send_controller(), flow);
  router_->compose(/*for_link=*/true);
  EXPECT_NE(router_->general_send_controller(), flow);
  // Three sets of files share the first "make composer"; the second belongs to the link, which did
  // not join the composer already shown.
  EXPECT_EQ(takeLog(), (QStringList{"make composer", "composer files [/tmp/a] user none",
                                    "composer files [/tmp/b] user none", "composer files [/tmp/c] user none",
                                    "make composer", "composer for a link"}));

  // Offline a drop opens nothing but still counts; a drop without files is no drop.
  setConnected(false, true);
  // The requests made while connected have counted already. From here on three calls are made and
  // just one metric is expected, that of the drop with a file.
  metrics_.clear();
  router_->dragDrop({QStringLiteral("/tmp/d")});
  router_->dragDrop({});
  router_->dragEntered();
  EXPECT_EQ(takeLog(), QStringList{});
  EXPECT_EQ(metrics_.size(), 1);
}

TEST_F(RequestRouterTest, aLinkMadeHereGoesOnTheClipboardOnceAsItsUploadStartsAndTheNoticeSaysSo) {
  startUploads();
  clipboard_->setText(QStringLiteral("what the user copied"));
  const auto link = router_->createLinkWithFiles({file(QStringLiteral("a.txt"))}, QString(), false);
  // Both an empty optional and the id 0 mean that no link was made.
  ASSERT_TRUE(link && *link != 0);
  router_->linkCreated(*link);
  report(*link, PelorinTransactionStatusTransferring);
  auto made = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(*link);
  ASSERT_NE(made, nullptr);
  const QString address = made->link();
  EXPECT_TRUE(address.startsWith(QStringLiteral("file://"))) << "the address is known as the upload starts";
  EXPECT_EQ(clipboard_->text(), address);
  EXPECT_EQ(linkNotices(), QList<uint32_t>{*link});
  // Pausing and resuming brings a second report of a running upload, which must not be taken for a
  // new start.
  report(*link, PelorinTransactionStatusPaused);
  report(*link, PelorinTransactionStatusTransferring);
  report(*link, PelorinTransactionStatusFinished);
  EXPECT_EQ(made->link(), address) << "the finished link is the one copied";
  // The clipboard's list also holds the text the test put there, so 2 means that text and a single
  // copy of the address, though the upload was reported running twice.
  EXPECT_EQ(clipboard_->copied().size(), 2) << "the resumed upload took the clipboard again";
  EXPECT_EQ(linkNotices(), QList<uint32_t>{*link});
}

TEST_F(RequestRouterTest, theNoticeOfAFoldersLinkSaysFolder) {
  startUploads();
  ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("Holiday")));
  QFile inside(dir_.filePath(QStringLiteral("Holiday/a.txt")));
  ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
  inside.write("photo");
  // Closed before the link is made, since the bytes may sit in the file's buffer until then.
  inside.close();
  const auto folder =
      router_->createLinkWithFiles({dir_.filePath(QStringLiteral("Holiday"))}, QString(), false);
  const auto plain = router_->createLinkWithFiles({file(QStringLiteral("d.txt"))}, QString(), false);
  ASSERT_TRUE(folder && plain);
  for (uint32_t id : {*folder, *plain}) {
    router_->linkCreated(id);
    report(id, PelorinTransactionStatusTransferring);
  }
  QStringList texts;
  // The bodies are taken from all notices, unfiltered and in order, so an extra notice would fail
  // the test as well as a wrong wording.
  for (const auto& delivery : notices_->deliveries) texts << delivery.notification.body;
  EXPECT_EQ(texts, (QStringList{QStringLiteral("A link to the folder has been copied to your clipboard"),
                                QStringLiteral("A link to the file has been copied to your clipboard")}));
}

TEST_F(RequestRouterTest, aLinkUploadedBetweenTwoReportsIsCopiedAtItsFirstWithTheNoticeIfMadeInThisRun) {
  startUploads();
  const auto quick = router_->createLinkWithFiles({file(QStringLiteral("b.txt"))}, QString(), false);
  const auto earlier = router_->createLinkWithFiles({file(QStringLiteral("c.txt"))}, QString(), false);
  ASSERT_TRUE(quick && earlier);
  // Both links were made the same way, but only this one is announced to the router. The other
  // goes straight to finished without having been announced or seen uploading, so it is neither
  // copied nor noticed.
  router_->linkCreated(*quick);
  report(*quick, PelorinTransactionStatusFinished);
  report(*earlier, PelorinTransactionStatusFinished);
  auto made = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(*quick);
  ASSERT_NE(made, nullptr);
  // Nothing else was put on the clipboard in this test, so the list holds just the one address.
  EXPECT_EQ(clipboard_->copied(), QStringList{made->link()});
  EXPECT_EQ(linkNotices(), QList<uint32_t>{*quick});
}

TEST_F(RequestRouterTest, aLinkWhoseAddressIsNotKnownYetLeavesTheClipboardUntilAReportBringsIt) {
  startUploads();
  auto manager = PelorinLinkTransactionManager::sharedInstance();
  // Built by hand instead of by the core, so that the upload can be running while the address is
  // still empty. Each change to these values needs a new transaction handed to the manager before
  // the router is told, because the router gets only the id.
  PelorinLinkTransaction::Init init;
  init.id_ = 900;
  init.meta_id = QStringLiteral("l900");
  init.status = PelorinTransactionStatusTransferring;
  // The link is sent from this device and first seen while uploading. That is enough for the copy
  // and the notice, although linkCreated is not called for 900.
  init.sender_device = PelorinStateManager::sharedInstance()->self_device_id();
  init.name = QStringLiteral("a.txt");
  clipboard_->setText(QStringLiteral("what the user copied"));
  manager->transactionUpdated(PelorinLinkTransaction::create(init));
  router_->linkUpdated(900);
  EXPECT_EQ(clipboard_->copied(), QStringList{"what the user copied"});
  EXPECT_EQ(linkNotices(), QList<uint32_t>{});

  // The address comes with a later report, the upload still running: it is copied then, once.
  init.link = QStringLiteral("https://example.org/l/900");
  manager->transactionUpdated(PelorinLinkTransaction::create(init));
  router_->linkUpdated(900);
  init.status = PelorinTransactionStatusFinished;
  manager->transactionUpdated(PelorinLinkTransaction::create(init));
  router_->linkUpdated(900);
  // Of the three reports only the second adds an entry: the first had no address, and the third
  // repeats one already copied.
  EXPECT_EQ(clipboard_->copied(), (QStringList{"what the user copied", "https://example.org/l/900"}));
  EXPECT_EQ(linkNotices(), QList<uint32_t>{900});
}

TEST_F(RequestRouterTest, theDropTargetIsOfferedInTheTrayMenu) {
  // The menu was empty when the router got it, so both entries are the router's. The check also
  // guards the two lookups by position that follow.
  ASSERT_EQ(menu_.actions().size(), 2);
  QAction* pin = menu_.actions()[0];
  QAction* while_dragging = menu_.actions()[1];
  EXPECT_EQ(pin->text(), QStringLiteral("Show drop target"));
  EXPECT_FALSE(while_dragging->isEnabled()) << "without a drag watcher only the pin works";
  pin->trigger();
  ASSERT_NE(router_->drop_target(), nullptr);
  EXPECT_TRUE(router_->drop_target()->isVisible());
}

}  // namespace
