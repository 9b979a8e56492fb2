// The send flow in the running program, driven as a user would on the harness's desktop: the
// address book's question at the first sign-in, a file dragged from another program onto the drop
// target (held there the favourites appear, dropped the composer opens with it), and a send link
// handed over by a second start.
#include <PelorinApp/PAUserPrefs.h>
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QUuid>

#include <optional>

using test_desktop::ChildProcess;
using test_desktop::DesktopHarness;
using test_desktop::RunningProgram;

namespace {

const QString kPassword = QStringLiteral("open-sesame");
const QString kConsentTitle = QStringLiteral("Contacts from your address book");
constexpr QSize kDropTargetSize(64, 64);
constexpr QSize kFavouritesSize(460, 300);

std::string text(const QString& value) { return value.toStdString(); }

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
  static QString consent(const RunningProgram& program) {
    return PAUserPrefs(program.preferencesPath()).prefsForKey(PAPrefKeys::addressbook_consent).toString();
  }
};

TEST_F(SendProgramTest, aFileDraggedOntoTheDropTargetOffersTheFavouritesAndADropOpensTheComposer) {
  ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
  ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
  RunningProgram::Options options;
  options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
  // The send flow's own lines say when the favourites show and the composer opens.
  options.environment = {QStringLiteral("VESK_LOG=OSX.GeneralSendController=trace")};
  RunningProgram program(options);
  const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
  const QString bea = QStringLiteral("bea.%1@example.org").arg(tag);
  QString error;
  ASSERT_NE(
      RunningProgram::registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), program.serviceFolder(), bea,
                                      kPassword, QStringLiteral("Bea"), QStringLiteral("Fox"), &error),
      0u)
      << text(error);
  ASSERT_NE(RunningProgram::registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), program.serviceFolder(),
                                            QStringLiteral("cy.%1@example.org").arg(tag), kPassword,
                                            QStringLiteral("Cy"), QStringLiteral("Gale"), &error),
            0u)
      << text(error);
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
  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return !program.findWindow({.title = kConsentTitle}); }));
  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return !consent(program).isEmpty(); }));

  // Another program's window to drag a file from.
  const QString file = harness.home() + QStringLiteral("/holiday.txt");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("sand and sea\n");
  }
  const QString source_output = harness.home() + QStringLiteral("/drag-source.out");
  std::string start_error;
  auto source = ChildProcess::start(
      {{PELORIN_DRAG_SOURCE_PATH, "40", "500", "120", text(file)}, text(source_output)}, &start_error);
  ASSERT_TRUE(source) << start_error;
  xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
           QStringLiteral("--name"), QStringLiteral("Drag source")});
  EXPECT_FALSE(windowOfSize(program, kDropTargetSize)) << "no drag yet, no drop target";

  // The press and the first moves start the drag: the drop target comes up by itself.
  xdotool(moveTo({100, 560}) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")});
  for (QPoint step : {QPoint(110, 570), QPoint(125, 585), QPoint(140, 600)}) xdotool(moveTo(step));
  std::optional<RunningProgram::Window> target;
  ASSERT_TRUE(DesktopHarness::waitUntil([&] {
    return (target = windowOfSize(program, kDropTargetSize)).has_value();
  })) << text(program.log());
  const QPoint middle = target->geometry.center();

  // Held over it, the favourites appear under it a moment later; the panel stays closed.
  xdotool(moveTo(middle - QPoint(8, 8)));
  xdotool(moveTo(middle));
  ASSERT_TRUE(program.waitForLog(QStringLiteral(": show favourites"), std::chrono::seconds(10)))
      << text(program.log());
  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return windowOfSize(program, kFavouritesSize).has_value(); }));
  const auto favourites = windowOfSize(program, kFavouritesSize);
  EXPECT_FALSE(favourites->geometry.contains(middle)) << "the target stays free to drop on";
  EXPECT_FALSE(program.log().contains(QStringLiteral(": open send view")));

  // Dropped there, the composer opens with the file; the favourites go.
  xdotool(moveTo(middle + QPoint(1, 1)));
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  ASSERT_TRUE(program.waitForLog(QStringLiteral(": open send view for no user"), std::chrono::seconds(10)))
      << text(program.log());
  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return !windowOfSize(program, kFavouritesSize); }));
  ASSERT_TRUE(DesktopHarness::waitUntil([&] {
    QFile out(source_output);
    return out.open(QIODevice::ReadOnly) && out.readAll().contains("drag ended: copied");
  })) << "the source hears that the drop was taken";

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

}  // namespace
