// Two accounts on one service folder: this program is Ada, whose composer is driven as a user
// would; the framework's peer program is Ben, who accepts what arrives. The composer sends a file
// and a folder chosen in the open dialog, with a note, to Ben, found by typing part of his name, and
// to an address without an account picked from the address book's vCards; then a dropped file
// becomes a link.

#include "../../framework/e2e/EndToEndFiles.h"
#include "../../framework/e2e/EndToEndPeer.h"
#include "../../framework/e2e/EndToEndSession.h"
#include "SendFlowSupport.h"
#include "SendTestSupport.h"

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PAViewController.h>
#include <PelorinSend/PAGeneralSendController.h>
#include <PelorinSend/PAUserSearchViewController.h>
#include <PelorinSend/PelorinSearchController.h>
#include <PelorinSend/PelorinSendButtonCell.h>
#include <PelorinSend/PelorinTokenField.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinResultHandler.h>
#include <Vorn/PelorinTransaction.h>
#include <Vorn/PelorinUserManager.h>
#include <platform/desktop/VCardAddressBook.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

namespace {

using e2e::writeFile;
using namespace std::chrono_literals;
using test_wait::waitUntil;

// A file that cannot be opened gives an empty array. A real digest has 32 bytes, so a download
// that never arrived fails the comparison with a readable original.
QByteArray sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result();
}

// The application controller's side: it shows the composer and closes the panel.
struct Panel : PAGeneralSendControllerProtocol {
  // The pages in the order they were shown. The panel does not own them; they must not be used
  // after their controller is gone.
  QList<PAViewController*> shown;
  int closes = 0;
  // The page is given a size and shown at once, because the typed keys and clicks of the test go
  // to real widgets and the row's rectangle comes from a laid-out list.
  void sendController(PAGeneralSendControllerInterface*, PAViewController* page) override {
    shown.append(page);
    page->resize(317, 500);
    page->show();
  }
  // Counted rather than acted on: one panel serves both flows, so the count is 1 after the send
  // and 2 after the link.
  void sendControllerWantsClose(PAGeneralSendControllerInterface*) override { ++closes; }
  void sendControllerWantsBack(PAGeneralSendControllerInterface*) override {}
  QPointF sendControllerWantsMidpoint(PAGeneralSendControllerInterface*) override { return {400, 40}; }
};

// Hidden dialogs are passed over, and null means that no file dialog is showing.
QFileDialog* openDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Types `text` into the recipient field and clicks the row named `name` once it shows.
void chooseRecipient(PAUserSearchViewController* search, const QString& text, const QString& name) {
  search->search_field()->setFocus();
  QTest::keyClicks(search->search_field(), text);
  // Stays -1 until a row matches. The scan does not stop at the first match, so of several rows
  // with one name the last is clicked.
  qsizetype row = -1;
  // An assertion that fails here leaves only this function and the test runs on, so the caller
  // checks the tokens afterwards.
  ASSERT_TRUE(waitUntil(
      [&] {
        const PelorinSearchRowList& rows = search->search_results();
        for (qsizetype i = 0; i < rows.size(); ++i) {
          if (rows[i].fullname() == name) row = i;
        }
        return row >= 0;
      },
      60s, "the search lists the person"))
      << "no row for " << name.toStdString();
  auto* table = search->view()->findChild<QListView*>();
  ASSERT_TRUE(table);
  // The index found in the search results is used directly as the table's row, which relies on
  // both having the same order.
  const QRect rect = table->visualRect(table->model()->index(static_cast<int>(row), 0));
  // visualRect is in viewport coordinates, so the click goes to the viewport and not to the table
  // itself.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
}

TEST(SendEndToEnd, theComposerSendsFilesAndAFolderWithANoteAndMakesALink) {
  // The accounts, the service and the files to send are all kept under this folder. It is declared
  // first so that it is removed last.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PAUserPrefs::setSharedInstance(std::make_shared<PAUserPrefs>(dir.filePath("preferences.plist")));
  // Eight hex digits that differ from run to run, so the addresses built with them do not repeat.
  const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
  // The address book: a vCard folder, read for suggestions.
  const QString stranger = QStringLiteral("carl.%1@example.net").arg(tag);
  ASSERT_TRUE(QDir().mkpath(dir.filePath("contacts")));
  {
    // The inner block closes the file at its end, so the card is completely written before the
    // address book is made over the folder.
    QFile card(dir.filePath("contacts/carl.vcf"));
    ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    // A vCard's N field puts the family name first, hence "Stranger;Carl" for the person the
    // search lists as Carl Stranger.
    card.write(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Stranger;Carl;;;\r\nFN:Carl Stranger\r\n"
                              "EMAIL;TYPE=home:%1\r\nEND:VCARD\r\n")
                   .arg(stranger)
                   .toUtf8());
  }
  auto address_book = std::make_shared<PelorinAddressBookAccess>(
      std::make_shared<platform::VCardAddressBook>(dir.filePath("contacts")));
  // Consent is in place before the object becomes the shared one, so the composer finds an address
  // book it may read.
  address_book->setConsent(PelorinAddressBookConsent::suggestions);
  PelorinAddressBookAccess::setSharedInstance(address_book);
  const QString service = dir.filePath("service");
  QDir().mkpath(service);
  e2e::Session session(dir.filePath("ada"), service);
  e2e::Peer ben(QStringLiteral(PELORIN_E2E_PEER_PATH), dir.filePath("ben"), service);

  const QString ben_email = QStringLiteral("ben.%1@example.org").arg(tag);
  const QStringList registered =
      ben.command(QStringLiteral("register %1 open-sesame Ben Second").arg(ben_email))
          .split(QLatin1Char(' '));
  // The reply reads "ok 1 <id>". value() gives an empty string past the end, so a short reply
  // fails here instead of being read out of range.
  ASSERT_EQ(registered.value(0) + registered.value(1), QStringLiteral("ok1"));
  const uint32_t ben_id = registered.value(2).toUInt();
  ASSERT_EQ(
      session.registerAccount(QStringLiteral("Ada First"), QStringLiteral("ada.%1@example.org").arg(tag),
                              QStringLiteral("open-sesame")),
      1);
  // Atomic, so the handler may set it from another thread while this one polls. The lookup must
  // finish before userWithId is asked for Ben.
  std::atomic<bool> found{false};
  session.manager()->userByEmail(
      ben_email,
      PelorinResultHandler::fromFunction(QStringLiteral("test"), QStringLiteral("found:"),
                                         [&](const PelorinStateResult&) { found = true; }),
      std::make_shared<QVariantMap>());
  ASSERT_TRUE(waitUntil([&] { return found.load(); }, 60s, "the peer is found"));
  auto ben_user = PelorinUserManager::sharedInstance()->userWithId(ben_id);
  ASSERT_TRUE(ben_user);

  // The framework's real send and link, with the identifiers kept for the checks.
  QList<uint32_t> sent;
  std::optional<uint32_t> linked;
  PAGeneralSendController::Services services = PAGeneralSendController::Services::defaults();
  // The original function is taken out before its slot is replaced. Calling services.send_files
  // from inside the wrapper would call the wrapper again.
  const auto send_files = services.send_files;
  services.send_files = [&](const QStringList& files, const QList<PelorinRecipient>& to,
                            const QString& note) {
    sent = send_files(files, to, note);
    return sent;
  };
  const auto create_link = services.create_link;
  // `linked` stays empty until the wrapper runs, so a click that creates no link can be told from
  // a returned identifier of 0.
  services.create_link = [&](const QStringList& files, const QString& note) {
    linked = create_link(files, note);
    return linked;
  };

  // The panel's send button: an empty composer.
  Panel panel;
  auto coordinator = std::make_unique<PAGeneralSendController>(&panel, services);
  coordinator->openWithFiles({}, nullptr);
  ASSERT_EQ(panel.shown.size(), 1);
  PelorinSendViewController* composer = coordinator->send_controller();
  ASSERT_TRUE(waitUntil([&] { return composer->files_controller()->file_list().size() == 1; }, 60s,
                        "the composer holds the file"));
  // Neither a file nor a recipient has been chosen yet. The same button is checked again once both
  // are there.
  EXPECT_FALSE(composer->send_button()->isEnabled());

  // Ben found by part of his name, and the stranger's address from the vCard, each chosen from the
  // rows the field offers.
  PAUserSearchViewController* search = composer->search_controller();
  chooseRecipient(search, QStringLiteral("Ben Se"), QStringLiteral("Ben Second"));
  chooseRecipient(search, QStringLiteral("Carl"), QStringLiteral("Carl Stranger"));
  ASSERT_EQ(send_test::tokenTexts(search->recipientList()),
            QStringList({QStringLiteral("[Ben Second]"), QStringLiteral("[Carl Stranger]")}));
  // Held in a variable of its own because `carl` is a reference into it. Index 1 follows from the
  // order of the two choices above.
  const auto recipients = search->recipientList();
  const auto& carl = std::get<PelorinSearchRowModel>(recipients[1]);
  EXPECT_EQ(std::get<QString>(carl.destination()), stranger);

  // The note, typed.
  QTest::keyClicks(composer->note_controller()->note_field(), QStringLiteral("Holiday pictures"));

  // A folder and a file through the open dialog.
  const QString album = dir.filePath("album");
  // The sizes differ so that the total shows what was counted: 5000 + 7000 + 3000 = 15000 only if
  // the nested folder is included.
  writeFile(album + QStringLiteral("/one.jpg"), 5000);
  writeFile(album + QStringLiteral("/inner/two.jpg"), 7000);
  const QString notes = writeFile(dir.filePath("notes.txt"), 3000);
  // This call has to return with the dialog still open, since the dialog is looked up and filled
  // in afterwards.
  composer->fileListGotAddFilesClicked(composer->files_controller());
  QFileDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  dialog->setDirectory(dir.path());
  // Several names go in as the dialog's name field writes them, each in quotes and relative to the
  // directory just set.
  dialog->selectFile(QStringLiteral("\"album\" \"notes.txt\""));
  // accept is a protected slot of QFileDialog, so it is invoked by name through the meta-object.
  QMetaObject::invokeMethod(dialog, "accept");
  QStringList files = *coordinator->files();
  // Sorted so that the comparison does not depend on the order in which the dialog returns its
  // picks.
  files.sort();
  EXPECT_EQ(files, QStringList({album, notes}));
  ASSERT_TRUE(waitUntil([&] { return composer->files_controller()->file_size() == 15000; }, 60s,
                        "the composer counts the size"));
  ASSERT_TRUE(composer->send_button()->isEnabled());

  composer->send_button()->click();
  EXPECT_EQ(panel.closes, 1);
  // One identifier for each recipient. They are checked without waiting, so the send must have run
  // within the click.
  ASSERT_EQ(sent.size(), 2);
  ASSERT_NE(sent[0], 0u);
  ASSERT_NE(sent[1], 0u);
  // Ben's transaction is found by its recipient's identifier, so nothing depends on the order of
  // `sent`.
  uint32_t to_ben = 0;
  for (uint32_t id : sent) {
    auto transaction = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(id);
    ASSERT_TRUE(transaction);
    EXPECT_EQ(transaction->message(), QStringLiteral("Holiday pictures"));
    if (transaction->recipient() && transaction->recipient()->id_() == ben_id) to_ben = id;
  }
  ASSERT_NE(to_ben, 0u);
  // Ben is told the identifier from Ada's side, so both accounts must know the transaction by the
  // same number.
  EXPECT_EQ(ben.command(QStringLiteral("accept %1").arg(to_ben)), QStringLiteral("ok"));
  EXPECT_EQ(ben.command(QStringLiteral("wait %1 %2").arg(to_ben).arg(PelorinTransactionStatusFinished)),
            QStringLiteral("ok"));
  const QString ben_downloads = dir.filePath("ben/Downloads");
  EXPECT_EQ(sha256(ben_downloads + QStringLiteral("/notes.txt")), sha256(notes));
  EXPECT_EQ(sha256(ben_downloads + QStringLiteral("/album/one.jpg")),
            sha256(album + QStringLiteral("/one.jpg")));
  EXPECT_EQ(sha256(ben_downloads + QStringLiteral("/album/inner/two.jpg")),
            sha256(album + QStringLiteral("/inner/two.jpg")));

  // The main panel's link button, and a file dropped on the composer.
  auto link_flow = std::make_unique<PAGeneralSendController>(&panel, services);
  link_flow->openWithNoFileForLink(true);
  PelorinSendViewController* link_composer = link_flow->send_controller();
  link_composer->gotDroppedFiles({notes});
  ASSERT_TRUE(link_composer->send_button()->isEnabled());
  link_composer->send_button()->click();
  EXPECT_EQ(panel.closes, 2);
  ASSERT_TRUE(linked && *linked != 0);
  auto links = PelorinLinkTransactionManager::sharedInstance();
  ASSERT_TRUE(waitUntil(
      [&] {
        // Fetched anew at each poll. A finished status alone is not enough, as the address is read
        // right after the wait.
        auto link = links->transactionWithId(*linked);
        return link && link->status() == PelorinTransactionStatusFinished && !link->link().isEmpty();
      },
      60s, "the link finishes with its address"));
  const QUrl url(links->transactionWithId(*linked)->link());
  ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
  QString linked_path = url.toLocalFile();
  // The link may lead to the file itself or to a folder holding it, and both are accepted.
  if (QFileInfo(linked_path).isDir()) linked_path += QStringLiteral("/notes.txt");
  EXPECT_EQ(sha256(linked_path), sha256(notes));
  // Lets search work still running come to its end before the session and the temporary folder are
  // torn down.
  PelorinSearchController::waitForFills();
}

}  // namespace
