// The panel end to end, driven as a user drives it: this program is account A, with the real
// framework on a shared service folder and the real pages in the real panel window on the desktop
// harness (Xvfb, a private session bus); account B is the peer program on the same service folder.
// A small stand-in for the application controller routes the pages' requests between them.

#include "EndToEndFiles.h"
#include "EndToEndPeer.h"
#include "EndToEndSession.h"
#include "RecordingFileManager.h"

#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PAWindowController.h"
#include "PelorinApp/PelorinConversationViewProtocol.h"
#include "PelorinApp/PelorinMainViewProtocol.h"
#include "PelorinPanel/PelorinAvatarBadgeView.h"
#include "PelorinPanel/PelorinConversationBubbleView.h"
#include "PelorinPanel/PelorinConversationCellView.h"
#include "PelorinPanel/PelorinConversationElement.h"
#include "PelorinPanel/PelorinConversationFileCellView.h"
#include "PelorinPanel/PelorinConversationProgressBar.h"
#include "PelorinPanel/PelorinConversationViewController.h"
#include "PelorinPanel/PelorinLinkCellView.h"
#include "PelorinPanel/PelorinLinkServices.h"
#include "PelorinPanel/PelorinMainCounterView.h"
#include "PelorinPanel/PelorinMainViewController.h"
#include "PelorinPanel/PelorinPanelTextView.h"
#include "PelorinPanel/PelorinTransactionCellView.h"

#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinUserManager.h>

#include <platform/desktop/DesktopWorkspace.h>
#include <platform/desktop/SystemClipboard.h>
#include <vorn/testing.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

// What the application controller does with the pages, reduced to the routing: the main page and
// the conversation replace each other in the panel window; a copied link goes to the clipboard.
class Router : public PAWindowControllerProtocol,
               public PelorinMainViewProtocol,
               public PelorinConversationViewProtocol {
 public:
  // The services hold pointers to this object's own workspace and clipboard and are filled here,
  // before showMain() can hand them to a page.
  Router() : window(this) {
    services.workspace = &workspace;
    services.clipboard = &clipboard;
    services.web_login_token = PelorinLinkServices::frameworkTokenRequest();
  }

  void open() {
    // The page has to exist before the window opens on it. The window is still closed at this
    // point, so swap() skips the change of view and just stores the page and activates it.
    showMain(true);
    window.openWithViewController(page.get(), PAPanelAnchor(QPointF(400, 30)));
  }
  // True starts the page on the people list, false on the links list. Each call builds a fresh
  // page, so pointers taken from an earlier main page don't carry over.
  void showMain(bool people) {
    auto next = std::make_unique<PelorinMainViewController>(this, people, services);
    swap(std::move(next));
  }
  // Puts a page on screen in place of the current one. The outgoing page hears of it first, the
  // window changes over while both pages are alive, and the new page is activated last, once it is
  // stored in page.
  void swap(std::unique_ptr<PAViewController> next) {
    if (page) page->aboutToChangeView();
    if (window.windowIsOpen()) window.changeToViewController(next.get());
    // A swap is asked for by the page on screen, through the protocol calls below, so that page
    // must outlive the call it is making. It is parked here and destroyed at the next swap: going
    // main, conversation, main, the second swap frees the first main page and parks the
    // conversation.
    old.reset(page.release());
    page = std::move(next);
    page->viewActive();
  }
  // Null while the page on screen is of another kind, or when there is none. The test polls this
  // and conversation() to learn that a click has changed the page.
  PelorinMainViewController* main() const { return qobject_cast<PelorinMainViewController*>(page.get()); }
  PelorinConversationViewController* conversation() const {
    return qobject_cast<PelorinConversationViewController*>(page.get());
  }

  void windowControllerWantsCloseWindow(PAWindowController*) override {}
  void windowController(PAWindowController*, PAViewController*) override {}
  void userGotClicked(std::shared_ptr<PelorinUser> user) override {
    swap(std::make_unique<PelorinConversationViewController>(
        this, std::move(user), PelorinConversationServices::application(&workspace)));
  }
  void sendGotClicked(PAViewController*) override {}
  void makeLinkGotClicked(PAViewController*) override {}
  void copyLinkToClipboard(std::shared_ptr<PelorinLinkTransaction> link) override {
    // Writes to the system clipboard, and the test later reads the text back through the same
    // member.
    clipboard.setText(link->link());
  }
  void settings(PAViewController*) override {}
  void reportAProblem(PAViewController*) override {}
  void logout(PAViewController*) override {}
  void quit(PAViewController*) override {}
  void conversationView(PAViewController*, std::shared_ptr<PelorinUser>) override {}
  void conversationViewWantsBack(PAViewController*) override { showMain(true); }

  // Members are destroyed in reverse order, so both pages go before the window, and the window
  // before the services, clipboard and workspace. Keep the pages declared last: they are built
  // with pointers into the members above them.
  platform::DesktopWorkspace workspace;
  platform::SystemClipboard clipboard;
  PelorinLinkServices services;
  PAWindowController window;
  std::unique_ptr<PAViewController> page;
  // The page shown before the current one, kept for one more swap; see swap().
  std::unique_ptr<PAViewController> old;
};

// The bubble row of a transfer in the conversation on screen, scrolled into view.
PelorinConversationCellView* bubbleOf(PelorinConversationViewController* page, uint32_t id) {
  // A missing page gives null rather than a crash, as does a transfer that has no row yet, so wait
  // conditions can call this repeatedly until the bubble turns up.
  if (!page) return nullptr;
  for (int row = 0; row < page->elements().size(); ++row) {
    const auto& t = page->elements()[row]->transaction();
    // An element may carry no transaction, hence the null check before the id is compared.
    if (t && t->id_() == id) {
      // The scroll comes before the cell is fetched, so the caller gets a row that is in view and
      // can be clicked. A later call for another transfer may scroll this one away again.
      page->table_view()->scrollRowToVisible(row);
      return page->cellForRow(row);
    }
  }
  return nullptr;
}

// One long scenario in which each stage builds on the state left by the one before, so stages
// can't be reordered freely. ASSERT guards what later lines dereference or depend on; EXPECT marks
// checks after which the run can still go on.
TEST(PanelEndToEnd, aUserReceivesRevealsFoldsSeesACancelAndManagesALink) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString service = dir.path() + QStringLiteral("/service");
  QDir().mkpath(service);
  // The session and the peer get separate directories of their own but the same service folder,
  // which is how the two accounts reach each other.
  e2e::Session session(dir.path() + QStringLiteral("/first"), service);
  auto state = session.manager();
  e2e::Peer peer(QStringLiteral(PELORIN_E2E_PEER_PATH), dir.path() + QStringLiteral("/second"), service);
  panel_test::RecordingFileManager file_manager;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The recorder takes the place of the desktop's file manager. The object is registered before
  // the bus name, so whoever finds the name also finds the object. Registering the name fails if
  // another program on this bus already owns it.
  ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &file_manager,
                                 QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  // Eight hex digits of a fresh UUID, put into both addresses so that accounts of different runs
  // don't share one.
  const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
  const QString a_email = QStringLiteral("ann.%1@example.org").arg(tag);
  const QString b_email = QStringLiteral("bob.%1@example.org").arg(tag);
  const QString password = QStringLiteral("open-sesame");
  const QStringList registered =
      peer.command(QStringLiteral("register %1 %2 Bob Peer").arg(b_email, password)).split(QLatin1Char(' '));
  // The reply reads "ok 1 <id>". Joining its first two words checks both at once, and value()
  // yields an empty string for a missing word, so a short reply fails here instead of reading out
  // of range.
  ASSERT_EQ(registered.value(0) + registered.value(1), QStringLiteral("ok1"));
  const uint32_t b_id = registered.value(2).toUInt();
  ASSERT_EQ(session.registerAccount(QStringLiteral("Ann Panel"), a_email, password), 1);
  const uint32_t a_id = state->self_id();
  ASSERT_NE(a_id, 0u);

  // B sends A a file with a note, a folder and three files in one transfer, slowly.
  const QString files = dir.path() + QStringLiteral("/b-files");
  // The largest of the files at 24576 bytes, so that its transfer lasts long enough for the
  // progress bar to be seen. The size is compared again after the download.
  e2e::writeFile(files + QStringLiteral("/notes.txt"), 24 * 1024);
  e2e::writeFile(files + QStringLiteral("/album/one.txt"), 100);
  e2e::writeFile(files + QStringLiteral("/album/two.txt"), 100);
  e2e::writeFile(files + QStringLiteral("/a.txt"), 100);
  e2e::writeFile(files + QStringLiteral("/b.txt"), 100);
  e2e::writeFile(files + QStringLiteral("/c.txt"), 100);
  // Set before the first send, so that the slow pace already holds when A accepts the file.
  ASSERT_EQ(peer.command(QStringLiteral("pace 1024 1")), QStringLiteral("ok"));
  const auto sent = [&](const QString& command) {
    const QStringList reply = peer.command(command).split(QLatin1Char(' '));
    // EXPECT is used because ASSERT can't return from a lambda that yields a value. A failed
    // command is reported with its whole reply, and a missing id comes back as 0.
    EXPECT_EQ(reply.value(0), QStringLiteral("ok")) << reply.join(QLatin1Char(' ')).toStdString();
    return reply.value(1).toUInt();
  };
  // The note is sent as "for_you" and shows in A's bubble as "for you"; the sends below put a dash
  // in its place. Each arg() call replaces all copies of the lowest marker left, so one files
  // argument serves several %2 paths.
  const uint32_t file_id = sent(QStringLiteral("send %1 for_you %2/notes.txt").arg(a_id).arg(files));
  const uint32_t folder_id = sent(QStringLiteral("send %1 - %2/album").arg(a_id).arg(files));
  const uint32_t three_id = sent(QStringLiteral("send %1 - %2/a.txt %2/b.txt %2/c.txt").arg(a_id).arg(files));
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  ASSERT_TRUE(waitUntil(
      [&] {
        // All three must have arrived before the panel opens, because the badge and counter checks
        // below expect exact numbers. A transfer that hasn't reached A yet is null here.
        for (uint32_t id : {file_id, folder_id, three_id}) {
          auto t = manager->transactionWithId(id);
          if (!t || t->status() != PelorinTransactionStatusWaitingAccept) return false;
        }
        return true;
      },
      60s, "the three transfers wait for acceptance"));

  // A opens the panel: B is on top of the people page, unread, with a badge.
  Router router;
  router.open();
  // Waiting for the animation to end as well keeps the clicks below from landing on a window that
  // is still moving.
  ASSERT_TRUE(waitUntil([&] { return router.window.windowIsOpen() && !router.window.animating(); }, 60s,
                        "the panel opens, its animation over"));
  PelorinMainViewController* main = router.main();
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !main->transaction_controller()->list().isEmpty(); }, 60s,
                        "the transfers list fills"));
  EXPECT_EQ(main->transaction_controller()->list()[0]->other_user_id(), b_id);
  auto* row =
      qobject_cast<PelorinTransactionCellView*>(main->transaction_controller()->table_view()->rowWidget(0));
  ASSERT_NE(row, nullptr);
  // The three waiting transfers come from one person and share one row: the row's badge says 3,
  // while the people counter in the selector says 1.
  EXPECT_EQ(row->badge()->count(), 3u);
  EXPECT_EQ(main->view_selector()->transaction_counter()->count(), 1u);

  // A clicks B's row: the panel shrinks and the conversation opens.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 30));
  // From here on main and row belong to the page parked in router.old, which the next swap
  // destroys. main is fetched again after the way back.
  ASSERT_TRUE(waitUntil([&] { return router.conversation() != nullptr; }, 60s, "the conversation opens"));
  PelorinConversationViewController* talk = router.conversation();
  EXPECT_EQ(talk->user()->id_(), b_id);

  // Accept the single file: the bar moves, then the finished mark shows.
  PelorinConversationCellView* bubble = bubbleOf(talk, file_id);
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->message()->text(), QStringLiteral("for you"));
  ASSERT_TRUE(bubble->top_button()->isVisible());
  EXPECT_EQ(bubble->top_button()->toolTip(), QStringLiteral("Accept"));
  QTest::mouseClick(bubble->top_button(), Qt::LeftButton);
  bool saw_progress = false;
  ASSERT_TRUE(waitUntil(
      [&] {
        // The bubble is looked up anew on each poll instead of trusting a pointer across updates.
        // The last one found stays in bubble and is clicked further down.
        bubble = bubbleOf(talk, file_id);
        if (!bubble) return false;
        // Progress is a passing state, so it is noted while polling for the end. Either an
        // indeterminate bar or a value above zero counts.
        if (bubble->progress()->isVisible() &&
            (bubble->progress()->isIndeterminate() || bubble->progress()->doubleValue() > 0))
          saw_progress = true;
        // Visibility alone wouldn't do: the same button also carries the "Canceled" mark, so its
        // tooltip decides.
        return bubble->transaction_status_button()->isVisible() &&
               bubble->transaction_status_button()->toolTip() == QStringLiteral("Finished");
      },
      60s, "the accepted file finishes"));
  EXPECT_TRUE(saw_progress);
  const QString received = QDir(session.downloads()).filePath(QStringLiteral("notes.txt"));
  EXPECT_EQ(QFileInfo(received).size(), 24 * 1024);

  // A click on the bubble shows the file in the file manager.
  ASSERT_TRUE(bubble->bubble_view()->clickable());
  QTest::mouseClick(bubble->bubble_view(), Qt::LeftButton);
  // The request travels over the session bus and is recorded when events are processed, hence the
  // wait before the address is read.
  ASSERT_TRUE(waitUntil([&] { return !file_manager.shown.isEmpty(); }, 60s, "the file manager is asked"));
  EXPECT_EQ(file_manager.shown.value(0), QUrl::fromLocalFile(received).toString(QUrl::FullyEncoded));

  // The three files fold out under their bubble and fold back.
  PelorinConversationCellView* three = bubbleOf(talk, three_id);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->file_name()->text(), QStringLiteral("3 files"));
  QTest::mouseClick(three->bubble_view(), Qt::LeftButton);
  three = bubbleOf(talk, three_id);
  ASSERT_NE(three, nullptr);
  EXPECT_TRUE(three->table_container()->isVisible());
  // Three files give 105, which comes to 35 for each. The height is read right after the click
  // without a wait, so it has to change while the click is being handled; folding back brings it
  // to 0 the same way.
  EXPECT_DOUBLE_EQ(three->table_height(), 105.0);
  QTest::mouseClick(three->bubble_view(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(bubbleOf(talk, three_id)->table_height(), 0.0);

  // B sends again and cancels while A waits: A's bubble shows the canceled mark.
  const uint32_t late_id = sent(QStringLiteral("send %1 - %2/notes.txt").arg(a_id).arg(files));
  // The bubble must be on screen before B cancels, so that the test sees an existing bubble change
  // rather than one that is created as canceled.
  ASSERT_TRUE(waitUntil([&] { return bubbleOf(talk, late_id) != nullptr; }, 60s, "the late transfer shows"));
  ASSERT_EQ(peer.command(QStringLiteral("cancel %1").arg(late_id)), QStringLiteral("ok"));
  ASSERT_TRUE(waitUntil(
      [&] {
        auto* late = bubbleOf(talk, late_id);
        return late && late->transaction_status_button()->toolTip() == QStringLiteral("Canceled");
      },
      60s, "the late transfer shows as cancelled"));

  // Decline the folder and the three files.
  for (const uint32_t id : {folder_id, three_id}) {
    PelorinConversationCellView* declined = bubbleOf(talk, id);
    ASSERT_NE(declined, nullptr);
    ASSERT_TRUE(declined->bottom_button()->isVisible());
    EXPECT_EQ(declined->bottom_button()->toolTip(), QStringLiteral("Decline"));
    QTest::mouseClick(declined->bottom_button(), Qt::LeftButton);
  }
  ASSERT_TRUE(waitUntil(
      [&] {
        auto* declined = bubbleOf(talk, three_id);
        // A declined transfer has the status Rejected, yet its bubble reads "Canceled". The three
        // files are checked through the bubble, the folder through its status.
        return declined && declined->transaction_status_button()->toolTip() == QStringLiteral("Canceled") &&
               manager->transactionWithId(folder_id)->status() == PelorinTransactionStatusRejected;
      },
      60s, "the declined transfer shows as cancelled"));

  // Back: the people page again, B's row with the newest transfer.
  QTest::mouseClick(talk->back_button(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return router.main() != nullptr; }, 60s, "the main page shows"));
  // The way back built a new main page, so the pointer from before the conversation must not be
  // used again.
  main = router.main();
  ASSERT_TRUE(waitUntil([&] { return !main->transaction_controller()->list().isEmpty(); }, 60s,
                        "the transfers list fills"));
  EXPECT_EQ(main->transaction_controller()->list()[0]->other_user_id(), b_id);

  // A sends B a file that moves slowly: once B accepts, B's row shows A's upload.
  vorn::testing::set_link_delivery(state->state(), false);
  // Slowed before the send, and the peer is slowed too before it accepts, so that the upload is
  // still running when the row is inspected.
  vorn::testing::set_transfer_pace(state->state(), 16, 1);
  // Each account's session keeps a clock of its own: this transfer must be the newest with B.
  vorn::testing::advance_clock(state->state(), std::chrono::hours(1));
  const QList<uint32_t> uploads = manager->sendFiles(
      {files + QStringLiteral("/notes.txt")},
      {PelorinRecipient(PelorinUserManager::sharedInstance()->userWithId(b_id))}, QString());
  // value(0) gives 0 for an empty list, so the check below covers both a refused send and a zero
  // id.
  const uint32_t upload_id = uploads.value(0);
  ASSERT_NE(upload_id, 0u);
  ASSERT_EQ(peer.command(QStringLiteral("pace 16 1")), QStringLiteral("ok"));
  EXPECT_EQ(peer.command(QStringLiteral("accept %1").arg(upload_id)), QStringLiteral("ok"));
  ASSERT_TRUE(waitUntil(
      [&] {
        auto* person = qobject_cast<PelorinTransactionCellView*>(
            main->transaction_controller()->table_view()->rowWidget(0));
        // The image name tells an upload from other indicators, and the hidden flag makes sure
        // that it is really showing.
        return person && !person->indicatorHidden() &&
               person->indicatorImage() == QStringLiteral("main-icon-upload");
      },
      60s, "the upload shows its indicator"))
      << [&] {
           // This lambda runs when the wait has failed, to describe the row and the transfer.
           // Missing parts print as -1 or empty text. arg() fills markers by number, not by place,
           // so %7 to %9 come first in the text but take the last three values.
           auto* person = qobject_cast<PelorinTransactionCellView*>(
               main->transaction_controller()->table_view()->rowWidget(0));
           auto t = manager->transactionWithId(upload_id);
           auto sender = t ? t->sender() : nullptr;
           return QStringLiteral(
                      "changing %7 mtimes %8 %9 row %1 image %2 hidden %3 status %4 listed %5 sender self %6")
               .arg(person != nullptr)
               .arg(person ? person->indicatorImage() : QString())
               .arg(person ? int(person->indicatorHidden()) : -1)
               .arg(t ? t->status() : -1)
               .arg(main->transaction_controller()->list().value(0)->id_())
               .arg(sender ? int(sender->is_self()) : -1)
               .arg(int(main->transaction_controller()->changing()))
               .arg(t ? t->mtime() : -1, 0, 'f', 0)
               .arg(main->transaction_controller()->list().value(0)->mtime(), 0, 'f', 0)
               .toStdString();
         }();
  EXPECT_EQ(
      qobject_cast<PelorinTransactionCellView*>(main->transaction_controller()->table_view()->rowWidget(0))
          ->indicatorTooltip(),
      QStringLiteral("Uploading"));
  // Both sides go back to a fast pace, 1 << 20 being the 1048576 sent to the peer, so that the
  // link below can finish within its wait.
  vorn::testing::set_transfer_pace(state->state(), 1 << 20, 0);
  ASSERT_EQ(peer.command(QStringLiteral("pace 1048576 0")), QStringLiteral("ok"));

  // Links: one uploads, is copied and deleted with two clicks.
  main->gotLinkClick(main->view_selector());
  ASSERT_TRUE(
      waitUntil([&] { return !main->peopleCurrent() && !main->isSwitching(); }, 60s, "the links page shows"));
  const auto link_id = PelorinLinkTransactionManager::sharedInstance()->createLinkWithFiles(
      {files + QStringLiteral("/a.txt")}, QString());
  // Two failures are told apart from success: no result at all, and a result holding the id 0.
  ASSERT_TRUE(link_id && *link_id != 0);
  PelorinLinkCellView* link_row = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        // The row is fetched on each poll and kept for the clicks below. It must show this very
        // link, finished, before its address is copied.
        link_row = qobject_cast<PelorinLinkCellView*>(main->link_controller()->table_view()->rowWidget(0));
        return link_row && link_row->transaction() && link_row->transaction()->id_() == *link_id &&
               link_row->transaction()->status() == PelorinTransactionStatusFinished;
      },
      60s, "the link row shows its upload"));
  // The click travels from the row through the page to the router's copyLinkToClipboard(). The
  // service is a local folder, so the link is a file address.
  QTest::mouseClick(link_row->clipboard(), Qt::LeftButton);
  EXPECT_TRUE(router.clipboard.text().startsWith(QStringLiteral("file://")));
  // Both clicks use the same pointer, so the row has to survive the first one.
  QTest::mouseClick(link_row->delete_link(), Qt::LeftButton);
  QTest::mouseClick(link_row->delete_link(), Qt::LeftButton);
  ASSERT_TRUE(
      waitUntil([&] { return main->link_controller()->list().isEmpty(); }, 60s, "the links list empties"));

  // The connection drops while a link uploads: its row says so.
  vorn::testing::set_link_delivery(state->state(), false);
  vorn::testing::set_transfer_pace(state->state(), 16, 1);
  const auto slow_id = PelorinLinkTransactionManager::sharedInstance()->createLinkWithFiles(
      {files + QStringLiteral("/notes.txt")}, QString());
  ASSERT_TRUE(slow_id && *slow_id != 0);
  // The upload must be under way before the connection is cut. The count is exactly 1 because the
  // earlier link was deleted.
  ASSERT_TRUE(
      waitUntil([&] { return main->link_controller()->links_running() == 1; }, 60s, "one link is running"));
  vorn::testing::set_connection(state->state(), vorn::testing::Connection::lost);
  ASSERT_TRUE(waitUntil(
      [&] {
        auto* uploading =
            qobject_cast<PelorinLinkCellView*>(main->link_controller()->table_view()->rowWidget(0));
        return uploading && uploading->information() == QStringLiteral("No connection. Upload paused.");
      },
      60s, "the link shows its upload paused"));

  // The page is told it is leaving before its window closes, the same order as in swap(). Closing
  // without animation leaves nothing moving when the router is destroyed at the end of the test.
  router.page->aboutToChangeView();
  router.window.closeWindowWithAnimation(false);
  EXPECT_EQ(peer.command(QStringLiteral("logout")), QStringLiteral("ok 1"));
}

}  // namespace
