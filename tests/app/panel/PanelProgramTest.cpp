// The panel in the running program, used as a user uses it: the program (account A) runs on the
// desktop harness docked in trayer, signed in from the keyring; account B is the framework's peer
// program on the same service folder. Everything A does is a click of xdotool on the screen, and
// everything checked is what the program shows or does: its windows and their pixels, the received
// file, the file manager's call on the session bus, the clipboard, and the service's records.

#include "EndToEndFiles.h"
#include "EndToEndPeer.h"
#include "RecordingFileManager.h"

#include <test_desktop/DesktopHarness.h>
#include <test_desktop/PanelOnScreen.h>
#include <test_desktop/RunningProgram.h>

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PAUserPrefs.h>
#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QUrl>

#include <sqlite3.h>

#include <optional>
#include <vector>

using test_desktop::DesktopHarness;
using test_desktop::RunningProgram;

namespace {

using namespace std::chrono_literals;
using test_wait::waitUntil;

std::string text(const QString& value) { return value.toStdString(); }

using namespace test_desktop::panel_layout;
using test_desktop::bubbleTops;
using test_desktop::kCanceledMark;
using test_desktop::kFinishedMark;
using test_desktop::pixelsOf;
using test_desktop::showsDrawing;
using test_desktop::showsMark;

constexpr int kEmptyList = 278;
constexpr QPoint kLinksTab(240, 20);
// A link row's buttons once the pointer is on the row.
constexpr QPoint kCopyLink(264, kHeader + kRow / 2);
constexpr QPoint kDeleteLink(296, kHeader + kRow / 2);

// The delete button after its first click.
const QColor kDeleteArmed(0xe8, 0x53, 0x4f);

// Whether the first row of the links list shows a link: its file icon, a coloured square at the
// row's left (the empty list's placeholder draws only grey text).
bool showsLinkRow(const QImage& image) {
  int coloured = 0;
  for (int y = kHeader + 16; y < kHeader + 56; ++y) {
    for (int x = 14; x < 54; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.blue() - c.red() > 80) ++coloured;
    }
  }
  return coloured > 300;
}

// The status of transfers in the service's own records, read beside the running program.
std::optional<int> serviceStatus(const QString& folder, const char* where, int64_t value) {
  sqlite3* db = nullptr;
  std::optional<int> status;
  const QByteArray path = (folder + QStringLiteral("/service.db")).toLocal8Bit();
  if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("SELECT status FROM transfers WHERE ") + where + " ORDER BY id DESC";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(statement, 1, value);
      if (sqlite3_step(statement) == SQLITE_ROW) status = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return status;
}

class PanelProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
    ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
    ASSERT_TRUE(harness.startDunst()) << text(harness.lastError());
    RunningProgram::Options options;
    options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
    program.emplace(options);
    on_screen.emplace(*program);
  }
  void TearDown() override {
    if (HasFailure() && program) {
      std::printf("program output:\n%s\nprogram log:\n%s\n", qPrintable(program->output()),
                  qPrintable(program->log()));
    }
  }

  std::optional<RunningProgram::Window> panel() { return on_screen->window(); }
  std::optional<QRect> panelSettledAt(int height) { return on_screen->settledAt(height); }
  QImage look() { return on_screen->look(); }
  bool waitToSee(const std::function<bool(const QImage&)>& seen, std::chrono::milliseconds limit = 30s) {
    return on_screen->waitToSee(seen, limit);
  }
  // A link row's buttons once they have slid in and hold still: during the slide, the copy
  // button's place is crossed by the open button, which a click there would hit.
  bool rowButtonsShown() {
    QImage previous;
    return waitToSee([&](const QImage& image) {
      const bool settled =
          image == previous && showsDrawing(image, kCopyLink) && showsDrawing(image, kDeleteLink);
      previous = image;
      return settled;
    });
  }
  void click(QPoint in_panel) { ASSERT_TRUE(on_screen->click(in_panel)) << "the panel is not open"; }
  void pointAt(QPoint in_panel) { ASSERT_TRUE(on_screen->pointAt(in_panel)) << "the panel is not open"; }
  // The status of A's newest link in the service's records.
  std::optional<int> linkStatus(uint32_t sender) {
    return serviceStatus(program->serviceFolder(), "kind = 1 AND sender_id = ?", sender);
  }
  DesktopHarness& harness = DesktopHarness::instance();
  std::optional<RunningProgram> program;
  std::optional<test_desktop::PanelOnScreen> on_screen;
};

TEST_F(PanelProgram, aUserOpensThePanelAcceptsRevealsDeclinesAndCopiesAndDeletesALink) {
  const QString password = QStringLiteral("open-sesame");
  QString error;
  const uint32_t ann = RunningProgram::registerAccount(
      QStringLiteral(PELORIN_E2E_PEER_PATH), program->serviceFolder(), QStringLiteral("ann@example.org"),
      password, QStringLiteral("Ann"), QStringLiteral("Panel"), &error);
  ASSERT_NE(ann, 0u) << text(error);
  ASSERT_TRUE(program->storeAccount(QStringLiteral("ann@example.org"), password))
      << text(program->lastError());
  // The address book's one-time question was answered before: asked after the sign-in, it could
  // open over the panel at any moment of the test and hold its clicks.
  ASSERT_TRUE(
      program->setPreference(PAPrefKeys::addressbook_consent.key(),
                             PAAddressBookSettings::consentText(PAAddressBookSettings::Consent::denied)));
  const QString downloads = program->home() + QStringLiteral("/Downloads");
  ASSERT_TRUE(QDir().mkpath(downloads));

  panel_test::RecordingFileManager file_manager;
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &file_manager,
                                 QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  ASSERT_TRUE(program->start()) << text(program->lastError());
  ASSERT_TRUE(program->waitUntilDocked()) << text(program->lastError());
  ASSERT_TRUE(program->waitForLog(QStringLiteral(": completed login"))) << text(program->lastError());

  // B sends A a file with a note, then a folder.
  e2e::Peer bob(QStringLiteral(PELORIN_E2E_PEER_PATH), harness.home() + QStringLiteral("/bob"),
                program->serviceFolder());
  const QStringList registered =
      bob.command(QStringLiteral("register bob@example.org %1 Bob Peer").arg(password))
          .split(QLatin1Char(' '));
  ASSERT_EQ(registered.value(0) + registered.value(1), QStringLiteral("ok1"));
  const QString files = harness.home() + QStringLiteral("/bob-files");
  const QString notes = e2e::writeFile(files + QStringLiteral("/notes.txt"), 24 * 1024);
  e2e::writeFile(files + QStringLiteral("/album/one.txt"), 100);
  e2e::writeFile(files + QStringLiteral("/album/two.txt"), 100);
  const auto sent = [&](const QString& command) {
    const QStringList reply = bob.command(command).split(QLatin1Char(' '));
    EXPECT_EQ(reply.value(0), QStringLiteral("ok")) << text(reply.join(QLatin1Char(' ')));
    return reply.value(1).toUInt();
  };
  const uint32_t file_id = sent(QStringLiteral("send %1 for_you %2").arg(ann).arg(notes));
  const uint32_t folder_id = sent(QStringLiteral("send %1 - %2/album").arg(ann).arg(files));
  ASSERT_TRUE(file_id != 0 && folder_id != 0);
  ASSERT_TRUE(program->waitForLog(QStringLiteral("with status: waiting_accept")))
      << text(program->lastError());

  // A click on the icon opens the panel under it, on the people list with B's row alone.
  const QRect icon = *program->iconGeometry();
  ASSERT_TRUE(program->clickIcon()) << text(program->lastError());
  const auto people = panelSettledAt(kHeader + kRow + kFooter);
  ASSERT_TRUE(people) << "the panel never showed one row";
  EXPECT_GE(people->top(), icon.bottom());
  EXPECT_LE(people->top() - icon.bottom(), 12) << "the panel is not under the icon";
  EXPECT_TRUE(people->left() <= icon.center().x() && icon.center().x() <= people->right());

  // B's row opens the conversation: a bubble for the file (with its note: the taller one) and
  // one for the folder.
  click(kFirstRow);
  std::vector<int> tops;
  ASSERT_TRUE(waitToSee([&](const QImage& image) {
    tops = bubbleTops(image);
    return image.height() > kHeader + kRow + kFooter && tops.size() == 2;
  })) << "the conversation never showed two bubbles";
  const int file_top = tops[0];
  const int folder_top = tops[1];

  // Accept the file: it arrives whole, and its bubble shows the finished mark.
  click(QPoint(kTheirButtonsX, file_top + kTopButtonY));
  const QPoint file_mark(kTheirButtonsX, file_top + kTopButtonY);
  EXPECT_TRUE(waitToSee([&](const QImage& image) { return showsMark(image, file_mark, kFinishedMark); }, 60s))
      << "the finished mark never showed";
  QFile received(downloads + QStringLiteral("/notes.txt"));
  QFile original(notes);
  ASSERT_TRUE(received.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
  EXPECT_EQ(received.readAll(), original.readAll());
  EXPECT_EQ(bob.command(QStringLiteral("wait %1 7").arg(file_id)), QStringLiteral("ok"));

  // A click on the bubble shows the file in the file manager.
  click(QPoint(160, file_top + 20));
  ASSERT_TRUE(waitUntil([&] { return !file_manager.shown.isEmpty(); }, 10s, "the file manager is asked"));
  EXPECT_EQ(file_manager.shown,
            QStringList{QUrl::fromLocalFile(received.fileName()).toString(QUrl::FullyEncoded)});

  // Decline the folder: its bubble shows the canceled mark and the service records the refusal.
  click(QPoint(kTheirButtonsX, folder_top + kBottomButtonY));
  const QPoint folder_mark(kTheirButtonsX, folder_top + kTopButtonY);
  EXPECT_TRUE(waitToSee([&](const QImage& image) { return showsMark(image, folder_mark, kCanceledMark); }))
      << "the canceled mark never showed";
  EXPECT_EQ(bob.command(QStringLiteral("wait %1 10").arg(folder_id)), QStringLiteral("ok"));
  EXPECT_EQ(serviceStatus(program->serviceFolder(), "id = ?", folder_id), std::optional<int>(10));
  EXPECT_FALSE(QFileInfo::exists(downloads + QStringLiteral("/album")));

  // Back to the people list, then to the links: a link the file manager's action makes shows
  // there (the list keeps its height) and is on the clipboard.
  click(kBackButton);
  ASSERT_TRUE(panelSettledAt(kHeader + kRow + kFooter)) << "the people list never came back";
  click(kLinksTab);
  ASSERT_TRUE(panelSettledAt(kHeader + kEmptyList + kFooter)) << "the empty links list never showed";
  EXPECT_FALSE(showsLinkRow(look()));
  QClipboard* clipboard = QGuiApplication::clipboard();
  const auto asked = program->secondStart({QStringLiteral("--link"), notes});
  ASSERT_EQ(asked.exit_code, 0) << asked.err;
  EXPECT_TRUE(waitToSee([](const QImage& image) { return showsLinkRow(image); }))
      << "the link's row never showed";
  ASSERT_TRUE(waitUntil([&] { return !clipboard->text().isEmpty(); }, 30s, "the link is on the clipboard"));
  const QString link = clipboard->text();
  EXPECT_TRUE(link.startsWith(QStringLiteral("file://"))) << text(link);
  // The small file is uploaded before the program hears of its start: it still says so.
  EXPECT_TRUE(program->waitForLog(QStringLiteral("show desktop notification for link ("), 10s))
      << text(program->lastError());
  EXPECT_TRUE(waitUntil(
      [&] {
        harness.dunstctl({QStringLiteral("close-all")});
        return harness.dunstctl({QStringLiteral("history")}).out.find("Link copied!") != std::string::npos;
      },
      10s, "the desktop shows the notice"));
  ASSERT_TRUE(waitUntil([&] { return linkStatus(ann) == std::optional<int>(7); }, 30s,
                        "the link finishes uploading"));

  // With the pointer on the row its buttons slide in: copy puts the link on the clipboard again,
  // and the panel closes.
  clipboard->setText(QStringLiteral("something else"));
  pointAt(kFirstRow);
  ASSERT_TRUE(rowButtonsShown()) << "no buttons";
  click(kCopyLink);
  EXPECT_TRUE(waitUntil([&] { return clipboard->text() == link; }, 10s, "the link is on the clipboard again"))
      << text(clipboard->text());
  EXPECT_TRUE(waitUntil([&] { return !panel(); }, 10s, "the panel closes"));

  // Open again, on the links: delete asks for a second click, then the row goes and the service
  // records the deletion.
  ASSERT_TRUE(program->clickIcon()) << text(program->lastError());
  ASSERT_TRUE(waitUntil([&] { return panel().has_value(); }, 20s, "the panel opens again"));
  click(kLinksTab);
  ASSERT_TRUE(waitToSee([](const QImage& image) { return showsLinkRow(image); })) << "the link's row is gone";
  pointAt(kFirstRow);
  ASSERT_TRUE(rowButtonsShown()) << "no buttons";
  click(kDeleteLink);
  EXPECT_TRUE(waitToSee([](const QImage& image) { return pixelsOf(image, kDeleteLink, kDeleteArmed) > 15; }))
      << "the delete button never turned red";
  EXPECT_TRUE(showsLinkRow(look())) << "the first click deleted";
  EXPECT_EQ(linkStatus(ann), std::optional<int>(7));
  // (xdotool's synchronous move waits for a motion: the pointer leaves the spot first, staying on
  // the button.)
  pointAt(kDeleteLink + QPoint(3, 0));
  click(kDeleteLink);
  EXPECT_TRUE(waitToSee([](const QImage& image) { return !showsLinkRow(image); }))
      << "the link's row never went";
  EXPECT_TRUE(panelSettledAt(kHeader + kEmptyList + kFooter)) << "the empty list's height never came back";
  EXPECT_TRUE(waitUntil([&] { return linkStatus(ann) == std::optional<int>(11); }, 30s,
                        "the service records the deletion"));

  EXPECT_EQ(program->terminate(), std::optional<int>(0));
}

}  // namespace
