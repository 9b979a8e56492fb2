// Every page and window of the program in its main states, each checked for the layout faults a
// user sees at once (and pictured by `./dev screens`).
#include "ScreenWalk.h"

#include "LayoutCheck.h"

#include <PelorinApp/PAHoverButton.h>
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PAViewController.h>
#include <PelorinApp/PAWindowController.h>
#include <PelorinApp/PelorinTooltipViewController.h>
#include <PelorinLogin/PAReportProblemWindowController.h>
#include <PelorinLogin/PelorinLoginViewController.h>
#include <PelorinLogin/PelorinLoginViews.h>
#include <PelorinOnboarding/PelorinOnboardingWindowController.h>
#include <PelorinPanel/PelorinAvatarView.h>
#include <PelorinPanel/PelorinConversationCellView.h>
#include <PelorinPanel/PelorinConversationViewController.h>
#include <PelorinPanel/PelorinLinkCellView.h>
#include <PelorinPanel/PelorinLinkViewController.h>
#include <PelorinPanel/PelorinMainViewController.h>
#include <PelorinPanel/PelorinPanelList.h>
#include <PelorinPanel/PelorinTableView.h>
#include <PelorinPanel/PelorinTransactionViewController.h>
#include <PelorinSend/PAFavouritesSendViewController.h>
#include <PelorinSend/PAGeneralSendController.h>
#include <PelorinSend/PelorinSendViewController.h>
#include <PelorinSend/PelorinTokenField.h>
#include <PelorinSettings/PelorinSettingsAccountView.h>
#include <PelorinSettings/PelorinSettingsWindow.h>
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinTransaction.h>
#include <Vorn/PelorinUserManager.h>
#include <vorn/testing.h>
#include "PelorinAddressBookConsentDialog.h"

#include <gtest/gtest.h>
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/XConnection.h>
#include <test_wait/WaitUntil.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using namespace std::chrono_literals;

namespace screens {
namespace {

// The lines a word-wrapped label shows its text in, at its width.
QStringList wrappedLines(const QLabel& label) {
  QTextLayout layout(label.text(), label.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label.contentsRect().width());
    lines << label.text().mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  if (!lines.isEmpty()) lines.removeLast();  // the last line ends with the text
  return lines;
}

// The panel's list is as high as its page asks (the people and links lists: 278 empty, 72 a row
// up to four rows; the conversation: its rows up to 290), and shows whole in the panel.
void expectListHeight(const QString& name, PAViewController* page) {
  SCOPED_TRACE(name.toStdString());
  if (auto* main = dynamic_cast<PelorinMainViewController*>(page)) {
    PelorinPanelList* list = main->transaction_controller()->isVisible()
                                 ? static_cast<PelorinPanelList*>(main->transaction_controller())
                                 : static_cast<PelorinPanelList*>(main->link_controller());
    EXPECT_EQ(list->table_view()->height(), static_cast<int>(list->height()));
  } else if (auto* conversation = dynamic_cast<PelorinConversationViewController*>(page)) {
    EXPECT_EQ(conversation->table_view()->height(), static_cast<int>(conversation->tableHeight()));
  } else {
    ADD_FAILURE() << "not a list page";
  }
}

// Opens a menu as a click does. A popup that loses the race for the pointer grab on a desktop
// without a window manager closes at once; it is opened again, as a user clicks again.
void popUp(QMenu* menu, QPoint at) {
  for (int attempt = 0; attempt < 5 && !menu->isVisible(); ++attempt) {
    menu->popup(at);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
}

void type(QLineEdit* field, const QString& text) {
  field->clear();
  QTest::keyClicks(field, text);
}

TEST_F(ScreenWalk, signedOut) {
  startFromMenu();
  // The first start: the panel opens at once on the sign-up form.
  settleAll();
  settleAll();
  auto* form = dynamic_cast<PelorinLoginViewController*>(controller_->login_view_controller());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->mode(), PelorinLoginViewModeRegister) << "the first start does not show the sign-up form";
  shoot(QStringLiteral("first-start"), panel());

  struct Error {
    const char* name;
    PelorinLoginViewMode mode;
    const char* fullname;
    const char* email;
    const char* password;
  };
  const Error errors[] = {
      {"register-name-missing", PelorinLoginViewModeRegister, "", "new@example.org", "long-enough"},
      {"register-email-invalid", PelorinLoginViewModeRegister, "New Person", "new@", "long-enough"},
      {"register-password-short", PelorinLoginViewModeRegister, "New Person", "new@example.org", "ab"},
      {"register-email-taken", PelorinLoginViewModeRegister, "New Person", "ada@example.org", "long-enough"},
      {"login-email-invalid", PelorinLoginViewModeLogin, "", "ada@", "secret-pass"},
      {"login-wrong-password", PelorinLoginViewModeLogin, "", "ada@example.org", "wrong-pass"},
  };
  for (const Error& error : errors) {
    SCOPED_TRACE(error.name);
    if (error.mode == PelorinLoginViewModeLogin) {
      form->loginTabClicked();
    } else {
      form->registerTabClicked();
    }
    settleAll();
    if (error.mode == PelorinLoginViewModeRegister) type(form->fullname(), QString::fromUtf8(error.fullname));
    type(form->email_address(), QString::fromUtf8(error.email));
    type(form->password(), QString::fromUtf8(error.password));
    QTest::mouseClick(form->action_button(), Qt::LeftButton);
    for (int i = 0; i < 10 && form->running(); ++i) settleAll();
    settleAll();
    EXPECT_TRUE(form->error_message()->isVisible());
    shoot(QStringLiteral("sign-in-error-") + QString::fromLatin1(error.name), panel());
  }
  form->loginTabClicked();
  settleAll();
  shoot(QStringLiteral("sign-in-form"), panel());

  // A message longer than its two lines beside the forgot-password link: the row grows.
  form->showWithError(QStringLiteral("The service at https://10.55.0.1:8443 cannot be reached."), QString(),
                      QString());
  settleAll();
  EXPECT_LE(form->error_message()->heightForWidth(form->error_message()->width()),
            form->error_message()->height());
  shoot(QStringLiteral("sign-in-error-service-unreachable"), panel());
  form->setMode(PelorinLoginViewModeLogin);
  settleAll();

  // An address the service field refuses: the note under it, in the white band.
  type(form->service(), QStringLiteral("http://pelorin.example.org"));
  QTest::keyClick(form->service(), Qt::Key_Return);
  settleAll();
  EXPECT_TRUE(form->service_note()->isVisible());
  EXPECT_TRUE(form->use_service_button()->isVisible());
  shoot(QStringLiteral("sign-in-service-refused"), panel());
  form->service()->clear();

  // The service out of reach while signing in: the page that says it keeps trying.
  setConnected(false, true);
  controller_->sign_in_flow()->showNotLoggedInView();
  settleAll();
  shoot(QStringLiteral("signing-in-still-trying"), panel());
}

// A desktop without a tray: the panel as a window the window manager frames, on the first launch's
// form and, once signed in, on the people page.
TEST_F(ScreenWalk, windowWithoutTray) {
  ASSERT_TRUE(test_desktop::harness().startWindowManager())
      << test_desktop::harness().lastError().toStdString();
  tray_->present = false;
  // The address book's one-time question was answered before: it would cover the people page.
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("denied"), PAPrefKeys::addressbook_consent);
  startFromMenu();
  advance(PelorinStatusBarIcon::kDockWait);
  settleAll();
  settleAll();
  ASSERT_TRUE(controller_->window_controller()->framed()) << "the panel is not a window";
  auto* form = dynamic_cast<PelorinLoginViewController*>(controller_->login_view_controller());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->mode(), PelorinLoginViewModeRegister);
  shoot(QStringLiteral("no-tray-first-start"), panel());
  shootFramed(QStringLiteral("no-tray-first-start-framed"), panel());

  form->loginTabClicked();
  settleAll();
  type(form->email_address(), self_email_);
  type(form->password(), QStringLiteral("secret-pass"));
  QTest::mouseClick(form->action_button(), Qt::LeftButton);
  for (int i = 0; i < 40 && !PelorinConnectionManager::sharedInstance()->connected(); ++i) settleAll();
  ASSERT_TRUE(PelorinConnectionManager::sharedInstance()->connected()) << "never signed in";
  poll();
  controller_->handleShowPanel();
  settleAll();
  ASSERT_TRUE(controller_->navigator()->notificationViewOpen()) << "the people page is not shown";
  shoot(QStringLiteral("no-tray-people"), panel());
  shootFramed(QStringLiteral("no-tray-people-framed"), panel());
}

// The window manager's list of the windows it manages, bottom to top.
std::vector<uint32_t> stackingOrder() {
  test_desktop::XConnection x;
  const QByteArray raw = x.property(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  std::vector<uint32_t> windows(static_cast<size_t>(raw.size()) / sizeof(uint32_t));
  std::memcpy(windows.data(), raw.constData(), windows.size() * sizeof(uint32_t));
  return windows;
}

// Whether the window manager stacks `upper` above `lower`.
bool stackedAbove(const QWidget* upper, const QWidget* lower) {
  const std::vector<uint32_t> order = stackingOrder();
  const auto up = std::find(order.begin(), order.end(), static_cast<uint32_t>(upper->winId()));
  const auto down = std::find(order.begin(), order.end(), static_cast<uint32_t>(lower->winId()));
  return up != order.end() && down != order.end() && up > down;
}

// The last of the program's shown windows of type W that `matches`, or null.
template <typename W>
W* shownWindow(const std::function<bool(const W&)>& matches) {
  W* found = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* candidate = qobject_cast<W*>(window);
        candidate && candidate->isVisible() && matches(*candidate))
      found = candidate;
  return found;
}

// An alert as the window manager frames it: its whole title in the title bar, and above the panel,
// which stays above ordinary windows. The conversation's accept alert, for a transfer larger than
// the free space of the download folder's disk (a sparse file, whatever the disk's size).
TEST_F(ScreenWalk, alertWithItsTitleBar) {
  ASSERT_TRUE(test_desktop::harness().startWindowManager())
      << test_desktop::harness().lastError().toStdString();
  Peer& ken = addPeer(QStringLiteral("Ken Thompson"));
  startSignedIn();
  const auto larger_than_free =
      static_cast<qint64>(PelorinDirectoryManager::sharedInstance()->free_space()) + (qint64(1) << 30);
  receive(ken, {{QStringLiteral("disk-image.iso"), larger_than_free}}, PelorinTransactionStatusWaitingAccept);
  poll();
  controller_->navigator()->showConversationViewForUser(
      PelorinUserManager::sharedInstance()->userWithId(ken.id));
  settleAll();
  settleAll();
  PAHoverButton* accept = nullptr;
  for (auto* cell : panel()->findChildren<PelorinConversationCellView*>())
    if (cell->top_button()->isVisible()) accept = cell->top_button();
  ASSERT_NE(accept, nullptr) << "no accept button";
  accept->click();
  QMessageBox* alert = shownWindow<QMessageBox>(
      [](const QMessageBox& box) { return box.windowTitle() == QLatin1String("Unable to accept"); });
  ASSERT_NE(alert, nullptr) << "no alert for a transfer larger than the free disk";
  // Looked at before the clock moves: the panel, left without the focus, fades out then.
  EXPECT_TRUE(test_wait::waitUntil([&] { return stackedAbove(alert, panel()); }, 10s,
                                   "the alert lies above the panel"));
  settleAll();
  shootFramed(QStringLiteral("accept-alert"), alert);
  alert->close();
  settleAll();
}

// The sign-in form's alert on a desktop whose window manager stacks the windows: above the form's
// panel, which stays above ordinary windows. An account whose address is not confirmed yet signs in.
TEST_F(ScreenWalk, signInAlertAboveThePanel) {
  ASSERT_TRUE(test_desktop::harness().startWindowManager())
      << test_desktop::harness().lastError().toStdString();
  vorn::testing::NewUser unconfirmed;
  unconfirmed.fullname = "Una Reed";
  unconfirmed.email = "una@example.org";
  unconfirmed.password = "secret-pass";
  unconfirmed.confirmed = false;
  ASSERT_NE(vorn::testing::add_user(core(), unconfirmed), 0u);
  vorn::testing::set_email_confirmation_required(core(), true);
  start();
  settleAll();
  settleAll();
  auto* form = dynamic_cast<PelorinLoginViewController*>(controller_->login_view_controller());
  ASSERT_NE(form, nullptr);
  form->loginTabClicked();
  settleAll();
  type(form->email_address(), QString::fromStdString(unconfirmed.email));
  type(form->password(), QString::fromStdString(unconfirmed.password));
  QTest::mouseClick(form->action_button(), Qt::LeftButton);
  for (int i = 0; i < 10 && form->running(); ++i) settleAll();
  settleAll();
  QMessageBox* alert = shownWindow<QMessageBox>(
      [](const QMessageBox& box) { return box.objectName() == QLatin1String("PelorinLoginAlert"); });
  ASSERT_NE(alert, nullptr) << "no alert for an address not confirmed";
  EXPECT_EQ(alert->windowTitle(), QStringLiteral("Email not confirmed"));
  EXPECT_TRUE(test_wait::waitUntil([&] { return stackedAbove(alert, panel()); }, 10s,
                                   "the alert lies above the sign-in panel"));
  shootFramed(QStringLiteral("sign-in-alert"), alert);
  alert->accept();
  settleAll();
}

// The address-book question on a desktop whose window manager stacks the windows, asked while the
// settings window is open (at a sign-in): above it, though the settings window stays above
// ordinary windows.
TEST_F(ScreenWalk, theAddressBookQuestionStandsAboveTheSettingsWindow) {
  ASSERT_TRUE(test_desktop::harness().startWindowManager())
      << test_desktop::harness().lastError().toStdString();
  // The question the sign-in asked while no window was open is answered.
  PAUserPrefs::sharedInstance()->setPref(QStringLiteral("denied"), PAPrefKeys::addressbook_consent);
  startSignedIn();
  controller_->openPreferences();
  settleAll();
  auto* window = PelorinSettingsWindow::sharedInstance();
  ASSERT_TRUE(test_wait::waitUntil([&] { return window->isActiveWindow(); }, 10s,
                                   "the settings window has the focus"));
  PelorinAddressBookConsentDialog::ask([](PelorinAddressBookConsent) {});
  settleAll();
  auto* question = shownWindow<PelorinAddressBookConsentDialog>([](const auto&) { return true; });
  ASSERT_NE(question, nullptr) << "no address-book question";
  EXPECT_TRUE(test_wait::waitUntil([&] { return stackedAbove(question, window); }, 10s,
                                   "the question lies above the settings window"));
  shootScreen(QStringLiteral("address-book-question-over-settings-screen"),
              QGuiApplication::primaryScreen()->geometry());
  question->close();
  settleAll();
}

TEST_F(ScreenWalk, panelPages) {
  trayInTheTopRightCorner();
  startSignedIn();
  controller_->navigator()->showNotifications();
  settleAll();
  shoot(QStringLiteral("people-empty"), panel());
  expectListHeight(QStringLiteral("people-empty"), controller_->current_view_controller());
  controller_->navigator()->showLinks();
  settleAll();
  shoot(QStringLiteral("links-empty"), panel());
  expectListHeight(QStringLiteral("links-empty"), controller_->current_view_controller());

  Peer& grace = addPeer(QStringLiteral("Grace Hopper"));
  Peer& alan = addPeer(QStringLiteral("Alan Turing"));
  Peer& edsger = addPeer(QStringLiteral("Edsger Dijkstra"));
  receive(grace, {{QStringLiteral("holiday.jpg"), 6134169}}, PelorinTransactionStatusFinished);
  receive(alan, {{QStringLiteral("thesis.pdf"), 2100000}, {QStringLiteral("notes.txt"), 4000}},
          PelorinTransactionStatusFinished, QStringLiteral("The chapters you asked for"));
  receive(alan, {{QStringLiteral("machine.mov"), 620000000}}, PelorinTransactionStatusTransferring);
  receive(alan, {{QStringLiteral("slides.key"), 18000000}}, PelorinTransactionStatusWaitingAccept);
  send(edsger, {{QStringLiteral("goto.pdf"), 120000}}, PelorinTransactionStatusFinished);
  poll();
  controller_->navigator()->showNotifications();
  settleAll();
  shoot(QStringLiteral("people-rows"), panel(), {.rows = 3});
  expectListHeight(QStringLiteral("people-rows"), controller_->current_view_controller());

  // Every status a transfer shows, received and sent, and a long conversation.
  Peer& barbara = addPeer(QStringLiteral("Barbara Liskov"));
  Peer& donald = addPeer(QStringLiteral("Donald Knuth"));
  const int32_t statuses[] = {PelorinTransactionStatusNew,           PelorinTransactionStatusOnOtherDevice,
                              PelorinTransactionStatusWaitingAccept, PelorinTransactionStatusWaitingData,
                              PelorinTransactionStatusConnecting,    PelorinTransactionStatusTransferring,
                              PelorinTransactionStatusCloudBuffered, PelorinTransactionStatusFinished,
                              PelorinTransactionStatusFailed,        PelorinTransactionStatusCanceled,
                              PelorinTransactionStatusRejected,      PelorinTransactionStatusPaused,
                              PelorinTransactionStatusGhostUploaded};
  for (const int32_t status : statuses) {
    const QString name = QStringLiteral("status-%1.pdf").arg(status);
    receive(barbara, {{name, 5850000}}, status,
            status == PelorinTransactionStatusFinished ? QStringLiteral("A note") : QString());
    send(barbara, {{name, 5850000}}, status);
  }
  for (int i = 0; i < 20; ++i) {
    receive(donald, {{QStringLiteral("volume-%1.tex").arg(i + 1), 300000 + i * 1000}},
            PelorinTransactionStatusFinished);
  }
  // Unread transfers: the badges on the rows.
  receive(grace, {{QStringLiteral("unread-1.png"), 40000}}, PelorinTransactionStatusWaitingAccept);
  receive(grace, {{QStringLiteral("unread-2.png"), 40000}}, PelorinTransactionStatusWaitingAccept);
  poll();
  controller_->navigator()->showNotifications();
  settleAll();
  shoot(QStringLiteral("people-unread"), panel(), {.rows = 4});
  expectListHeight(QStringLiteral("people-unread"), controller_->current_view_controller());

  struct Conversation {
    const char* name;
    Peer* peer;
    int rows;  // the rows it shows at least
  };
  const Conversation conversations[] = {{"conversation-1", &edsger, 1},
                                        {"conversation-3", &alan, 3},
                                        {"conversation-20", &donald, 2},
                                        {"conversation-statuses", &barbara, 2}};
  for (const auto& [name, peer, rows] : conversations) {
    controller_->navigator()->showConversationViewForUser(
        PelorinUserManager::sharedInstance()->userWithId(peer->id));
    settleAll();
    settleAll();
    shoot(QString::fromLatin1(name), panel(), {.rows = rows});
    expectListHeight(QString::fromLatin1(name), controller_->current_view_controller());
  }
  // The statuses page from its top too.
  auto* table = panel()->findChild<PelorinTableView*>();
  ASSERT_NE(table, nullptr);
  table->verticalScrollBar()->setValue(0);
  settleAll();
  shoot(QStringLiteral("conversation-statuses-top"), panel());

  // Links, in their statuses (a failed one leaves the list).
  const int32_t link_statuses[] = {PelorinTransactionStatusTransferring, PelorinTransactionStatusFinished,
                                   PelorinTransactionStatusPaused, PelorinTransactionStatusFailed};
  uint32_t uploading = 0;
  for (const int32_t status : link_statuses) {
    const std::string path = fixtureFile(QStringLiteral("link-%1.png").arg(status), 2400000).toStdString();
    const uint32_t id = vorn_create_link_transaction(core(), {path}, std::string(), false);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(vorn::testing::set_transaction_status(core(), id, status), 1);
    if (status == PelorinTransactionStatusTransferring) uploading = id;
  }
  notices_->deliveries.clear();
  poll();
  controller_->navigator()->showLinks();
  settleAll();
  shoot(QStringLiteral("links-rows"), panel(), {.rows = 3});
  expectListHeight(QStringLiteral("links-rows"), controller_->current_view_controller());
  // The uploading link went onto the clipboard with its address, and the desktop notice says so.
  auto copied = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(uploading);
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(copied->link().startsWith(QStringLiteral("file://")));
  EXPECT_EQ(clipboard_->copied(), QStringList{copied->link()});
  ASSERT_EQ(notices_->deliveries.size(), 1);
  EXPECT_EQ(notices_->last().title, QStringLiteral("Link copied!"));

  // The first click on a link row's delete button asks for a second one in a tooltip beside the
  // button, which lies near the screen's right edge with the panel: the tooltip stays on the
  // screen (shoot checks every tooltip open).
  auto* main_page = dynamic_cast<PelorinMainViewController*>(controller_->current_view_controller());
  ASSERT_NE(main_page, nullptr);
  PelorinLinkViewController* links = main_page->link_controller();
  auto* row = qobject_cast<PelorinLinkCellView*>(links->table_view()->rowWidget(0));
  ASSERT_NE(row, nullptr);
  row->setButtonsHidden(false, 0, true);
  settleAll();
  row->deleteLinkClicked();
  settleAll();
  ASSERT_NE(links->tooltip_controller(), nullptr);
  ASSERT_TRUE(links->tooltip_controller()->showing());
  QWidget* confirmation = links->tooltip_controller()->popover();
  const QRect button(row->delete_link()->mapToGlobal(QPoint(0, 0)), row->delete_link()->size());
  EXPECT_FALSE(confirmation->frameGeometry().intersects(button)) << "the tooltip covers its button";
  EXPECT_LE(std::abs(confirmation->frameGeometry().center().y() - button.center().y()), 1)
      << "the tooltip is not beside its button";
  shoot(QStringLiteral("links-delete-confirm"), panel());
  shootScreen(QStringLiteral("links-delete-confirm-screen"),
              panel()->frameGeometry().united(confirmation->frameGeometry()).adjusted(-20, -20, 20, 20));
  links->tooltip_controller()->close();
  settleAll();

  // The connection lost: the offline page.
  setConnected(false, true);
  controller_->navigator()->showNotConnectedView();
  settleAll();
  shoot(QStringLiteral("offline"), panel());
}

// A transfer above the copy-ahead size of its sender, accepted: while the sender copies it, its row
// and its bubble show it running, with the share copied so far.
TEST_F(ScreenWalk, transferCopiedAfterAcceptance) {
  startSignedIn();
  Peer& katherine = addPeer(QStringLiteral("Katherine Johnson"));
  vorn::testing::set_buffer_limit(katherine.state, 1 << 20);
  vorn::testing::set_transfer_pace(katherine.state, 1 << 20, 1);
  const std::string path = fixtureFile(QStringLiteral("orbit.mov"), 8 << 20).toStdString();
  const uint32_t id = vorn_send_files(katherine.state, self_id_, {path}, std::string());
  ASSERT_NE(id, 0u);
  poll();
  ASSERT_EQ(vorn_accept_transaction(core(), id), 1);
  for (int i = 0; i < 3; ++i) {
    vorn_poll(katherine.state);
    poll(1);
  }
  auto transfer = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(id);
  ASSERT_NE(transfer, nullptr);
  EXPECT_EQ(transfer->status(), PelorinTransactionStatusTransferring);
  EXPECT_GT(transfer->progress(), 0.0f);
  EXPECT_LT(transfer->progress(), 1.0f);

  controller_->navigator()->showNotifications();
  // The list's progress round (each second) and the ring's animation to it.
  for (int i = 0; i < 8; ++i) settleAll();
  const auto rings = panel()->findChildren<PelorinAvatarView*>();
  ASSERT_EQ(rings.size(), 1);
  EXPECT_FLOAT_EQ(rings.front()->progress(), transfer->progress());
  shoot(QStringLiteral("people-transfer-copied-after-acceptance"), panel());
  controller_->navigator()->showConversationViewForUser(
      PelorinUserManager::sharedInstance()->userWithId(katherine.id));
  settleAll();
  settleAll();
  shoot(QStringLiteral("conversation-transfer-copied-after-acceptance"), panel());
}

TEST_F(ScreenWalk, composer) {
  Peer& grace = addPeer(QStringLiteral("Grace Hopper"));
  Peer& alan = addPeer(QStringLiteral("Alan Turing"));
  addPeer(QStringLiteral("Edsger Dijkstra"));
  favourite(grace);
  favourite(alan);
  startSignedIn();
  controller_->sendGotClicked(nullptr);
  settleAll();
  shoot(QStringLiteral("composer-empty"), panel());

  controller_->handleContextualSendFiles(
      {fixtureFile(QStringLiteral("holiday.jpg"), 6134169),
       fixtureFile(QStringLiteral("thesis.pdf"), 2100000),
       fixtureFile(QStringLiteral("a rather long file name for one line.txt"), 1000)});
  settleAll();
  shoot(QStringLiteral("composer-files"), panel());
  auto* tokens = panel()->findChild<PelorinTokenField*>();
  ASSERT_NE(tokens, nullptr);
  tokens->setFocus();
  // A token longer than the field, shown from its start, then taken away again.
  QTest::keyClicks(tokens, QStringLiteral("a.rather.long.address.of.the.recipient@mail.example.org"));
  QTest::keyClick(tokens, Qt::Key_Return);
  settleAll();
  shoot(QStringLiteral("composer-long-token"), panel());
  QTest::keyClick(tokens, Qt::Key_Backspace);
  settleAll();
  ASSERT_EQ(tokens->objectCount(), 0);
  QTest::keyClicks(tokens, QStringLiteral("grace.hopper@example.org"));
  QTest::keyClick(tokens, Qt::Key_Return);
  settleAll();
  QTest::keyClicks(tokens, QStringLiteral("alan"));
  // The results come from the service's search and the contacts' first fill, on threads of their
  // own, and the list opens under the field: the picture is taken once they show.
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        settleAll();
        return contentFaults(*panel(), panel()->grab().toImage(), 1).isEmpty();
      },
      20s, "the search shows its results"));
  shoot(QStringLiteral("composer-search"), panel(), {.rows = 1});
  QTest::keyClick(tokens, Qt::Key_Return);
  settleAll();
  auto* composer = dynamic_cast<PelorinSendViewController*>(controller_->current_view_controller());
  ASSERT_NE(composer, nullptr);
  auto* note = composer->note_view()->findChild<QLineEdit*>();
  ASSERT_NE(note, nullptr);
  note->setFocus();
  QTest::keyClicks(note, QStringLiteral("Here are the files from Tuesday."));
  settleAll();
  shoot(QStringLiteral("composer-tokens-note"), panel());

  // The favourites overlay, as a drag over the drop target brings it.
  controller_->navigator()->closeNotificationWindow();
  settleAll();
  controller_->statusBarIconDragEntered(controller_->drop_target());
  settleAll();
  settleAll();
  auto* flow = dynamic_cast<PAGeneralSendController*>(controller_->general_send_controller());
  ASSERT_NE(flow, nullptr);
  ASSERT_NE(flow->favourites_send_controller(), nullptr);
  shoot(QStringLiteral("favourites"), flow->favourites_send_controller()->window());
}

TEST_F(ScreenWalk, windowsAndMenus) {
  startSignedIn();
  // The tray icon's menu and the drop target it pins.
  QMenu* menu = controller_->status_menu();
  ASSERT_NE(menu, nullptr);
  popUp(menu, QPoint(200, 40));
  shoot(QStringLiteral("tray-menu"), menu);
  menu->hide();
  menu->actions().first()->trigger();
  settleAll();
  shoot(QStringLiteral("drop-target"), controller_->drop_target());

  // The report dialog.
  controller_->reportAProblem(nullptr);
  settleAll();
  auto* report = dynamic_cast<PAReportProblemWindowController*>(controller_->report_problem_controller());
  ASSERT_NE(report, nullptr);
  shoot(QStringLiteral("report-problem"), report->window());
  report->window()->close();
  settleAll();

  // The one-time address-book question, asked while the panel is open (the composer's search
  // asks it): it opens over the panel, and the contacts folder breaks only between its parts.
  controller_->navigator()->showNotifications();
  settleAll();
  ASSERT_TRUE(panel()->isVisible());
  PAUserPrefs::sharedInstance()->setPref(
      QStringLiteral(
          "/home/someone/Documents/2024/12/contacts-exported/2025/addressbook-of-the-previous-computer"),
      PAPrefKeys::addressbook_folder);
  PelorinAddressBookConsentDialog::ask([](PelorinAddressBookConsent) {});
  settleAll();
  PelorinAddressBookConsentDialog* question = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // The one asked now: the upload at sign-in asked too, while no panel was open.
    auto* found = qobject_cast<PelorinAddressBookConsentDialog*>(window);
    if (found && found->isVisible() && found->parentWidget() == panel()) question = found;
  }
  ASSERT_NE(question, nullptr);
  shoot(QStringLiteral("address-book-question"), question);
  const QRect over = panel()->geometry();
  EXPECT_LE(std::abs(question->geometry().center().x() - over.center().x()), 1) << "centred on the panel";
  EXPECT_EQ(question->geometry().top(),
            std::max(0, std::min(over.top(),
                                 question->screen()->availableGeometry().bottom() + 1 - question->height())))
      << "its top on the panel's";
  for (const QString& line : wrappedLines(*question->findChild<QLabel*>())) {
    const QChar last = line.back();
    EXPECT_TRUE(last.isSpace() || last == QLatin1Char('/') || last == QChar(0x200B) || last.isPunct())
        << "a line ends inside a word: " << line.toStdString();
  }
  question->close();
  settleAll();

  // The panel's gear menu.
  controller_->navigator()->showNotifications();
  settleAll();
  auto* main_page = dynamic_cast<PelorinMainViewController*>(controller_->current_view_controller());
  ASSERT_NE(main_page, nullptr);
  popUp(main_page->gear_menu(), panel()->geometry().bottomRight() - QPoint(40, 40));
  shoot(QStringLiteral("gear-menu"), main_page->gear_menu());
  main_page->gear_menu()->hide();
  settleAll();

  // The tutorial's five pages.
  auto tutorial = PelorinOnboardingWindowController::create();
  tutorial->showWindow();
  settleAll();
  for (int page = 1; page <= 5; ++page) {
    advance(600ms);
    settleAll();
    shoot(QStringLiteral("tutorial-%1").arg(page), tutorial.get());
    if (page < 5) tutorial->nextClicked();
  }
  tutorial->close();
  settleAll();
}

// The settings panes: each pane's window lies inside the screen, also when it was low on the screen
// before a pane grew it. (Under openbox the first pane's picture was taken, in a loaded suite,
// before the window manager had placed the window: the walk runs without one, and
// WindowManagerTest opens the real program's settings under openbox.)
TEST_F(ScreenWalk, settingsPanes) {
  startSignedIn();
  controller_->openPreferences();
  settleAll();
  auto* window = PelorinSettingsWindow::sharedInstance();
  const int toolbar = window->toolbar()->height();
  const auto pane = [&](const char* name, auto click, PelorinSettingsViewController* view) {
    (window->*click)()->trigger();
    settleAll();
    const QSize size = view->startSize().toSize();
    // The window manager answers the last steps of the resize a moment later.
    test_wait::waitUntil([&] { return window->height() == toolbar + size.height(); }, 10s,
                         "the window has the pane's height");
    shoot(QString::fromLatin1(name), window, {.size = QSize(size.width(), toolbar + size.height())});
  };
  pane("settings-general", &PelorinSettingsWindow::general_button, window->general_view());
  pane("settings-account", &PelorinSettingsWindow::account_button, window->account_view());
  pane("settings-screenshots", &PelorinSettingsWindow::screenshot_button, window->screenshot_view());

  // A new name, offered for saving, then saved: the fields stay where they were.
  pane("settings-account", &PelorinSettingsWindow::account_button, window->account_view());
  PelorinSettingsAccountView* account = window->account_view();
  const QSize size = account->startSize().toSize();
  account->name()->setFocus();
  account->name()->selectAll();
  QTest::keyClicks(account->name(), QStringLiteral("Ada King"));
  settleAll();
  shoot(QStringLiteral("settings-account-name-edited"), window,
        {.size = QSize(size.width(), toolbar + size.height())});
  account->save_fullname()->click();
  settleAll();
  settleAll();
  shoot(QStringLiteral("settings-account-name-saved"), window,
        {.size = QSize(size.width(), toolbar + size.height())});

  // The window low on the screen, as when it was centred at a lower height than it took later: the
  // account pane moves it up rather than growing it past the bottom.
  pane("settings-general", &PelorinSettingsWindow::general_button, window->general_view());
  const int low = window->screen()->availableGeometry().center().y();
  window->move(window->frameGeometry().left(), low);
  ASSERT_TRUE(test_wait::waitUntil([&] { return window->frameGeometry().top() == low; }, 10s,
                                   "the window moves down"));
  pane("settings-account-moved-up", &PelorinSettingsWindow::account_button, window->account_view());
}

// "Check for Updates" in the settings window, on a desktop whose window manager stacks the
// windows: the settings window stays above the others, and the answer must come above it, with
// the keyboard focus.
TEST_F(ScreenWalk, settingsUpdateAnswer) {
  ASSERT_TRUE(test_desktop::harness().startWindowManager())
      << test_desktop::harness().lastError().toStdString();
  startSignedIn();
  controller_->openPreferences();
  settleAll();
  auto* window = PelorinSettingsWindow::sharedInstance();
  ASSERT_TRUE(test_wait::waitUntil([&] { return window->isActiveWindow(); }, 10s,
                                   "the settings window has the focus"));
  QTest::mouseClick(window->general_view()->check_for_updates_button(), Qt::LeftButton);
  QMessageBox* answer = nullptr;
  ASSERT_TRUE(test_wait::waitUntil(
      [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) answer = box;
        }
        return answer && answer->isActiveWindow();
      },
      10s, "the answer shows with the keyboard focus"));
  EXPECT_EQ(answer->text(), QString::fromUtf8(platform::NullUpdater::kUpToDateTitle));
  EXPECT_EQ(answer->parentWidget(), window) << "the answer is not a dialog of the settings window";
  EXPECT_TRUE(test_wait::waitUntil([&] { return stackedAbove(answer, window); }, 10s,
                                   "the answer lies above the settings window"));
  shoot(QStringLiteral("settings-update-answer"), answer);
  // The whole screen: where the window manager put each window, and which lies above which.
  shootScreen(QStringLiteral("settings-update-answer-screen"), QGuiApplication::primaryScreen()->geometry());
  answer->accept();
  settleAll();
}

}  // namespace
}  // namespace screens
