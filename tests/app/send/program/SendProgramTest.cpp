// The send flow in the running program, driven as a user would on the harness's desktop: the
// address book's question at the first sign-in, a file dragged from another program onto the drop
// target (held there the favourites appear, dropped the composer opens with it), a send link
// handed over by a second start; a file released on a person in the favourites, and the notice of
// a contact from the address book who joined.
#include "EndToEndFiles.h"
#include "EndToEndPeer.h"

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinSend/PAFavouritesGeometry.h>
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QUuid>

#include <sqlite3.h>

#include <initializer_list>
#include <optional>

using namespace std::chrono_literals;
using test_desktop::ChildProcess;
using test_desktop::DesktopHarness;
using test_desktop::RunningProgram;
using test_wait::waitUntil;

namespace {

const QString kPassword = QStringLiteral("open-sesame");
const QString kConsentTitle = QStringLiteral("Contacts from your address book");
constexpr QSize kDropTargetSize(64, 64);
constexpr QSize kFavouritesSize(460, 300);
// The overlay's backdrop where no compositor runs (the harness runs none).
const QColor kBackdrop(40, 40, 40);

std::string text(const QString& value) { return value.toStdString(); }

// One number the local service holds (the first column of the first row of `sql`, its `?` bound
// to `values` in order), or nothing.
std::optional<int64_t> serviceNumber(const QString& folder, const char* sql,
                                     std::initializer_list<int64_t> values) {
  sqlite3* db = nullptr;
  std::optional<int64_t> number;
  const QByteArray path = (folder + QStringLiteral("/service.db")).toLocal8Bit();
  if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      int index = 0;
      for (int64_t value : values) sqlite3_bind_int64(statement, ++index, value);
      if (sqlite3_step(statement) == SQLITE_ROW) number = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return number;
}

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SendProgramTest : public ::testing::Test {
 protected:
  DesktopHarness& harness = DesktopHarness::instance();

  // xdotool with the harness's display; each argument as given.
  void xdotool(const QStringList& arguments) {
    const auto result = harness.run(QStringList{QStringLiteral("xdotool")} + arguments);
    ASSERT_EQ(result.exit_code, 0) << text(arguments.join(' ')) << result.err;
  }
  static QStringList moveTo(QPoint point) {
    return {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
  }
  // The program's viewable top-level window of this size.
  std::optional<RunningProgram::Window> windowOfSize(RunningProgram& program, QSize size) {
    for (const auto& window : program.windows()) {
      if (window.geometry.size() == size) return window;
    }
    return std::nullopt;
  }
  // The send flow's own lines say when the favourites show and the composer opens.
  static RunningProgram::Options programOptions() {
    RunningProgram::Options options;
    options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
    options.environment = {QStringLiteral("VESK_LOG=OSX.GeneralSendController=trace")};
    return options;
  }
  // An account on the program's service; its user id, or 0 (the failure said in the test).
  static uint32_t registerAccount(const RunningProgram& program, const QString& email, const QString& first,
                                  const QString& last) {
    QString error;
    const uint32_t id =
        RunningProgram::registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), program.serviceFolder(), email,
                                        kPassword, first, last, &error);
    EXPECT_NE(id, 0u) << text(error);
    return id;
  }
  static QString consent(const RunningProgram& program) {
    return PAUserPrefs(program.preferencesPath()).prefsForKey(PAPrefKeys::addressbook_consent).toString();
  }
  // Another program's window at (40, 500) to drag `file` from; its output says how the drag ended.
  std::unique_ptr<ChildProcess> startDragSource(const QString& file, const QString& output) {
    std::string start_error;
    auto source = ChildProcess::start(
        {{PELORIN_DRAG_SOURCE_PATH, "40", "500", "120", text(file)}, text(output)}, &start_error);
    EXPECT_TRUE(source) << start_error;
    xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--name"), QStringLiteral("Drag source")});
    return source;
  }
  // Presses on the drag source and moves away: the drag starts and the drop target comes up by
  // itself. Returns the drop target's window.
  std::optional<RunningProgram::Window> startDrag(RunningProgram& program) {
    xdotool(moveTo({100, 560}) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")});
    for (QPoint step : {QPoint(110, 570), QPoint(125, 585), QPoint(140, 600)}) xdotool(moveTo(step));
    std::optional<RunningProgram::Window> target;
    waitUntil([&] { return (target = windowOfSize(program, kDropTargetSize)).has_value(); }, 10s,
              "the drop target comes up during the drag");
    return target;
  }
  static QColor pixelAt(QPoint point) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, point.x(), point.y(), 1, 1)
        .toImage()
        .pixelColor(0, 0);
  }
};

TEST_F(SendProgramTest, aFileDraggedOntoTheDropTargetOffersTheFavouritesAndADropOpensTheComposer) {
  ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
  ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
  const RunningProgram::Options options = programOptions();
  RunningProgram program(options);
  const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
  const QString bea = QStringLiteral("bea.%1@example.org").arg(tag);
  ASSERT_NE(registerAccount(program, bea, QStringLiteral("Bea"), QStringLiteral("Fox")), 0u);
  ASSERT_NE(registerAccount(program, QStringLiteral("cy.%1@example.org").arg(tag), QStringLiteral("Cy"),
                            QStringLiteral("Gale")),
            0u);
  ASSERT_TRUE(program.storeAccount(bea, kPassword)) << text(program.lastError());
  ASSERT_TRUE(program.start()) << text(program.lastError());
  ASSERT_TRUE(program.waitUntilDocked()) << text(program.lastError());
  ASSERT_TRUE(program.waitForLog(QStringLiteral(": completed login"))) << text(program.log());

  // The address book's question comes with the first sign-in; Return takes the focused answer,
  // which is kept.
  const auto question = program.waitForWindow({.title = kConsentTitle});
  ASSERT_TRUE(question) << text(program.lastError());
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(question->id)});
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  ASSERT_TRUE(waitUntil([&] { return !program.findWindow({.title = kConsentTitle}); }, 10s,
                        "the consent question closes"));
  ASSERT_TRUE(waitUntil([&] { return !consent(program).isEmpty(); }, 10s, "the consent is stored"));

  // Another program's window to drag a file from.
  const QString file = harness.home() + QStringLiteral("/holiday.txt");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("sand and sea\n");
  }
  const QString source_output = harness.home() + QStringLiteral("/drag-source.out");
  auto source = startDragSource(file, source_output);
  ASSERT_TRUE(source);
  EXPECT_FALSE(windowOfSize(program, kDropTargetSize)) << "no drag yet, no drop target";

  // The press and the first moves start the drag: the drop target comes up by itself.
  const auto target = startDrag(program);
  ASSERT_TRUE(target) << text(program.log());
  const QPoint middle = target->geometry.center();

  // Held over it, the favourites appear under it a moment later; the panel stays closed.
  xdotool(moveTo(middle - QPoint(8, 8)));
  xdotool(moveTo(middle));
  ASSERT_TRUE(program.waitForLog(QStringLiteral(": show favourites"), std::chrono::seconds(10)))
      << text(program.log());
  ASSERT_TRUE(waitUntil([&] { return windowOfSize(program, kFavouritesSize).has_value(); }, 10s,
                        "the favourites show"));
  const auto favourites = windowOfSize(program, kFavouritesSize);
  EXPECT_FALSE(favourites->geometry.contains(middle)) << "the target stays free to drop on";
  EXPECT_FALSE(program.log().contains(QStringLiteral(": open send view")));

  // Dropped there, the composer opens with the file; the favourites go.
  xdotool(moveTo(middle + QPoint(1, 1)));
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  ASSERT_TRUE(program.waitForLog(QStringLiteral(": open send view for no user"), std::chrono::seconds(10)))
      << text(program.log());
  ASSERT_TRUE(waitUntil([&] { return !windowOfSize(program, kFavouritesSize); }, 10s, "the favourites go"));
  ASSERT_TRUE(waitUntil(
      [&] {
        QFile out(source_output);
        return out.open(QIODevice::ReadOnly) && out.readAll().contains("drag ended: copied");
      },
      10s, "the source hears that the drop was taken"));

  // A send link from a second start opens the composer for the user with that handle.
  const auto handed = program.secondStart({QStringLiteral("pelorin://send/user/cy.gale")});
  EXPECT_EQ(handed.exit_code, 0) << handed.err;
  EXPECT_TRUE(
      program.waitForLog(QStringLiteral(": open send view for user: Cy Gale"), std::chrono::seconds(20)))
      << text(program.log());

  // The question is not asked again at the next start.
  ASSERT_EQ(program.terminate(), std::optional<int>(0));
  RunningProgram::Options again_options = options;
  again_options.home = program.home();
  again_options.service_folder = program.serviceFolder();
  RunningProgram again(again_options);
  ASSERT_TRUE(again.start()) << text(again.lastError());
  ASSERT_TRUE(again.waitUntilDocked()) << text(again.lastError());
  ASSERT_TRUE(again.waitForLog(QStringLiteral(": completed login"))) << text(again.log());
  EXPECT_FALSE(again.waitForWindow({.title = kConsentTitle}, std::chrono::seconds(3)));
  EXPECT_EQ(again.terminate(), std::optional<int>(0));
}

TEST_F(SendProgramTest, aFileReleasedOnAPersonInTheFavouritesGoesToThemAndAContactWhoJoinsIsAnnounced) {
  ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
  ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
  ASSERT_TRUE(harness.startRecorder(QStringLiteral("notifications"), {QStringLiteral("body")}))
      << text(harness.lastError());
  RunningProgram program(programOptions());
  const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
  const QString bea = QStringLiteral("bea.%1@example.org").arg(tag);
  const uint32_t bea_id = registerAccount(program, bea, QStringLiteral("Bea"), QStringLiteral("Fox"));
  ASSERT_NE(bea_id, 0u);

  // Cy sent Bea a file before: they are contacts, and Cy is among Bea's favourites.
  e2e::Peer cy(QStringLiteral(PELORIN_E2E_PEER_PATH), harness.home() + QStringLiteral("/cy"),
               program.serviceFolder());
  const QStringList registered =
      cy.command(QStringLiteral("register cy.%1@example.org %2 Cy Gale").arg(tag, kPassword)).split(' ');
  ASSERT_EQ(registered.value(0), QStringLiteral("ok")) << text(registered.join(' '));
  const int64_t cy_id = registered.value(2).toLongLong();
  const QString greeting = e2e::writeFile(harness.home() + QStringLiteral("/cy-files/hello.txt"), 100);
  ASSERT_TRUE(cy.command(QStringLiteral("send %1 - %2").arg(bea_id).arg(greeting)).startsWith("ok"));

  // Bea allowed suggestions and the upload at an earlier start; her contacts folder holds Dan's
  // card.
  ASSERT_TRUE(program.storeAccount(bea, kPassword)) << text(program.lastError());
  ASSERT_TRUE(program.setPreference(PAPrefKeys::addressbook_consent.key(), QStringLiteral("upload")));
  const QString dan = QStringLiteral("dan.%1@example.org").arg(tag);
  {
    const QString contacts = program.home() + QStringLiteral("/.local/share/contacts");
    ASSERT_TRUE(QDir().mkpath(contacts));
    QFile card(contacts + QStringLiteral("/dan.vcf"));
    ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    card.write(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rowe;Dan;;;\r\nFN:Dan Rowe\r\n"
                              "EMAIL;TYPE=home:%1\r\nEND:VCARD\r\n")
                   .arg(dan)
                   .toUtf8());
  }
  ASSERT_TRUE(program.start()) << text(program.lastError());
  ASSERT_TRUE(program.waitUntilDocked()) << text(program.lastError());
  ASSERT_TRUE(program.waitForLog(QStringLiteral(": completed login"))) << text(program.log());
  EXPECT_FALSE(program.waitForWindow({.title = kConsentTitle}, 1s)) << "answered before";

  // The contacts reach the service after the sign-in; then Dan joins, and Bea hears of it.
  ASSERT_TRUE(waitUntil(
      [&] {
        return serviceNumber(program.serviceFolder(), "SELECT count(*) FROM address_book WHERE user_id = ?",
                             {bea_id})
                   .value_or(0) > 0;
      },
      30s, "the contacts reach the service"))
      << "the contacts never reached the service\n"
      << text(program.log());
  ASSERT_NE(registerAccount(program, dan, QStringLiteral("Daniel"), QStringLiteral("R")), 0u);
  QStringList notice;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const QString& line : harness.recorderEvents(QStringLiteral("notifications"))) {
          const QStringList call = line.split(QLatin1Char('\t'));
          if (call.value(0) == QLatin1String("Notify") && call.value(4).contains(QLatin1String("joined"))) {
            notice = call;
            return true;
          }
        }
        return false;
      },
      30s, "Bea hears that Dan joined"))
      << text(harness.recorderEvents(QStringLiteral("notifications")).join('\n'));
  // Named as the card names the person, with the address the card gave.
  EXPECT_EQ(notice.value(4), QStringLiteral("Dan Rowe joined!"));
  EXPECT_EQ(notice.value(5), QStringLiteral("Your contact Dan Rowe (%1) just joined Pelorin!").arg(dan));

  // A file dragged over the drop target and held: the favourites show Cy.
  const QString file = harness.home() + QStringLiteral("/postcard.txt");
  e2e::writeFile(file, 64 * 1024);
  const QString source_output = harness.home() + QStringLiteral("/drag-source.out");
  auto source = startDragSource(file, source_output);
  ASSERT_TRUE(source);
  const auto target = startDrag(program);
  ASSERT_TRUE(target) << text(program.log());
  const QPoint middle = target->geometry.center();
  xdotool(moveTo(middle - QPoint(8, 8)));
  xdotool(moveTo(middle));
  ASSERT_TRUE(program.waitForLog(QStringLiteral(": show favourites"), 10s)) << text(program.log());
  std::optional<RunningProgram::Window> favourites;
  ASSERT_TRUE(waitUntil([&] { return (favourites = windowOfSize(program, kFavouritesSize)).has_value(); },
                        10s, "the favourites show"));

  // Cy, the only person, flies out to the arc (mirrored when the overlay stands above the target);
  // once the picture is there the file is released on it.
  using namespace PAFavouritesGeometry;
  QRectF frame = favouritePosition(0, 1);
  if (favourites->geometry.top() < middle.y()) frame = mirrored(frame);
  const QPoint cy_avatar =
      favourites->geometry.topLeft() +
      QPoint(static_cast<int>(frame.center().x()), static_cast<int>(frame.top() + (frame.width() - 15) / 2));
  // Settled: the backdrop painted, and the picture's middle the same for a while.
  const QPoint backdrop_only = favourites->geometry.topLeft() + QPoint(40, 150);
  QColor seen;
  auto seen_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil(
      [&] {
        const QColor now = pixelAt(cy_avatar);
        if (now != seen) {
          seen = now;
          seen_since = std::chrono::steady_clock::now();
        }
        return pixelAt(backdrop_only) == kBackdrop && now != kBackdrop &&
               std::chrono::steady_clock::now() - seen_since > 150ms;
      },
      5s, "Cy's picture reaches its place"));
  xdotool(moveTo(cy_avatar - QPoint(6, 6)));
  xdotool(moveTo(cy_avatar));
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});

  // The file lands with Cy, byte for byte; the panel never opened.
  std::optional<int64_t> sent;
  ASSERT_TRUE(waitUntil(
      [&] {
        sent = serviceNumber(program.serviceFolder(),
                             "SELECT id FROM transfers WHERE sender_id = ? AND recipient_id = ?",
                             {bea_id, cy_id});
        return sent.has_value();
      },
      30s, "the file is sent to Cy"))
      << "nothing was sent to Cy\n"
      << text(program.log());
  EXPECT_EQ(cy.command(QStringLiteral("accept %1").arg(*sent)), QStringLiteral("ok"));
  EXPECT_EQ(cy.command(QStringLiteral("wait %1 7").arg(*sent)), QStringLiteral("ok"));
  EXPECT_EQ(contents(harness.home() + QStringLiteral("/cy/Downloads/postcard.txt")), contents(file));
  EXPECT_TRUE(waitUntil([&] { return contents(source_output).contains("drag ended: copied"); }, 10s,
                        "the source hears that the drop was taken"));
  EXPECT_FALSE(program.log().contains(QStringLiteral(": open send view"))) << text(program.log());
  EXPECT_TRUE(waitUntil([&] { return !windowOfSize(program, kFavouritesSize); }, 10s, "the favourites go"));
  EXPECT_EQ(program.terminate(), std::optional<int>(0));
}

}  // namespace
