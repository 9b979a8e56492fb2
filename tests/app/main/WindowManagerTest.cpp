// The program on a desktop with a window manager (openbox), as users have one: where its windows
// go, which one has the keyboard focus, the panel closing when another window takes the focus or
// on Escape, and the settings and tutorial windows closing through the window manager. Everything
// is done as a user does it: clicks and keys of xdotool.
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>

#include <PelorinApp/PAAddressBookSettings.h>
#include <PelorinApp/PAUserPrefs.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <optional>
#include <string>

using test_desktop::DesktopHarness;
using test_desktop::RunningProgram;

namespace {

using namespace std::chrono_literals;
using test_wait::waitUntil;

std::string text(const QString& value) { return value.toStdString(); }

const QString kPassword = QStringLiteral("b-secret-pass");

// The panel's layout, in points from its top left.
constexpr int kPanelWidth = 320;
constexpr int kHeader = 40;
constexpr int kFooter = 44;
// The empty people list's "How does it work?" button, and the gear button in the footer.
constexpr QPoint kTutorialButton(160, kHeader + 208 + 15);
constexpr int kGearX = 296;
// The settings window's "Account" button, first in the row under its title bar.
constexpr QPoint kAccountButton(36, 14);
// The tutorial window's width, and the drop target's side.
constexpr int kTutorialWidth = 560;
constexpr int kDropTargetSize = 64;

class WindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.startWindowManager()) << text(harness.lastError());
    ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
    RunningProgram::Options options;
    options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
    program.emplace(options);
    screen = QGuiApplication::primaryScreen()->geometry();
  }
  void TearDown() override {
    if (HasFailure() && program) {
      std::printf("program output:\n%s\nprogram log:\n%s\n", qPrintable(program->output()),
                  qPrintable(program->log()));
    }
  }

  // Signed in from the keyring with an account that has nobody to show yet.
  void startSignedIn() {
    ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
    QString error;
    ASSERT_NE(RunningProgram::registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH), program->serviceFolder(),
                                              QStringLiteral("bea@example.org"), kPassword,
                                              QStringLiteral("Bea"), QStringLiteral("Fox"), &error),
              0u)
        << text(error);
    ASSERT_TRUE(program->storeAccount(QStringLiteral("bea@example.org"), kPassword))
        << text(program->lastError());
    // The address book's one-time question was answered before.
    ASSERT_TRUE(
        program->setPreference(PAPrefKeys::addressbook_consent.key(),
                               PAAddressBookSettings::consentText(PAAddressBookSettings::Consent::denied)));
    ASSERT_TRUE(program->start()) << text(program->lastError());
    ASSERT_TRUE(program->waitUntilDocked()) << text(program->lastError());
    ASSERT_TRUE(program->waitForLog(QStringLiteral(": completed login"))) << text(program->log());
  }

  // Another program's window, out of the panel's way in the lower left of the screen.
  void showOtherWindow() {
    other.setWindowTitle(QStringLiteral("Another program"));
    other.setGeometry(40, 420, 360, 240);
    other.show();
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }, 10s, "the other window takes the focus"));
  }
  void clickOtherWindow() {
    ASSERT_TRUE(program->clickAt(other.geometry().center())) << text(program->lastError());
  }

  // The window that has the keyboard focus, as the window manager tells it.
  std::uint32_t activeWindow() {
    const auto result = harness.run({QStringLiteral("xdotool"), QStringLiteral("getactivewindow")});
    return result.exit_code == 0 ? static_cast<std::uint32_t>(std::strtoul(result.out.c_str(), nullptr, 10))
                                 : 0;
  }
  bool becomesActive(std::uint32_t window) {
    return waitUntil([&] { return activeWindow() == window; }, 10s, "the window takes the keyboard");
  }
  bool key(const QString& keys) {
    return harness.run({QStringLiteral("xdotool"), QStringLiteral("key"), keys}).exit_code == 0;
  }

  // The panel: the program's window as wide as the panel, once it holds still.
  std::optional<RunningProgram::Window> waitForPanel() {
    std::optional<RunningProgram::Window> found;
    waitUntil(
        [&] {
          const auto window = program->waitForWindow({}, 1s);
          if (window && window->geometry.width() == kPanelWidth) found = window;
          return found.has_value();
        },
        20s, "the panel shows, holding still");
    return found;
  }
  bool clickInPanel(const RunningProgram::Window& panel, QPoint at) {
    return program->clickAt(panel.geometry.topLeft() + at);
  }

  // The height of the title bar the window manager put above a window (0: none).
  int titleBarHeight(std::uint32_t window) {
    const auto result = harness.run({QStringLiteral("xprop"), QStringLiteral("-id"), QString::number(window),
                                     QStringLiteral("_NET_FRAME_EXTENTS")});
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const QStringList values =
        QString::fromStdString(result.out).section(QLatin1Char('='), 1).split(QLatin1Char(','));
    return values.size() == 4 ? values[2].trimmed().toInt() : 0;
  }
  // The program's windows, for a failure's message.
  std::string windowList() {
    QStringList lines;
    for (const auto& window : program->windows())
      lines << QStringLiteral("%1 \"%2\" %3x%4+%5+%6")
                   .arg(window.id)
                   .arg(window.title)
                   .arg(window.geometry.width())
                   .arg(window.geometry.height())
                   .arg(window.geometry.x())
                   .arg(window.geometry.y());
    return text(lines.join(QStringLiteral("; ")));
  }
  std::optional<RunningProgram::Window> windowOfWidth(int width) {
    for (const auto& window : program->windows())
      if (window.geometry.width() == width) return window;
    return std::nullopt;
  }

  DesktopHarness& harness = DesktopHarness::instance();
  std::optional<RunningProgram> program;
  QWidget other;
  QRect screen;
};

TEST_F(WindowManagerTest,
       theSignInPanelHangsUnderTheIconHasTheFocusKeepsOpenWhileTheUserLooksElsewhereAndEscapeClosesIt) {
  showOtherWindow();
  ASSERT_TRUE(program->start()) << text(program->lastError());
  ASSERT_TRUE(program->waitUntilDocked()) << text(program->lastError());
  const QRect icon = *program->iconGeometry();

  // Nobody signed in: the sign-in panel opens by itself under the icon, where the window manager
  // leaves it, and takes the keyboard focus.
  const auto panel = waitForPanel();
  ASSERT_TRUE(panel.has_value()) << "no panel opened: " << windowList();
  EXPECT_GE(panel->geometry.top(), icon.bottom());
  EXPECT_LE(panel->geometry.left(), icon.center().x());
  EXPECT_GE(panel->geometry.right(), icon.center().x());
  EXPECT_TRUE(screen.contains(panel->geometry));
  EXPECT_TRUE(becomesActive(panel->id)) << "the panel never became the active window";

  // The user goes to look up a password in another window: the form stays for when they come back.
  clickOtherWindow();
  ASSERT_TRUE(becomesActive(static_cast<std::uint32_t>(other.winId())));
  EXPECT_FALSE(program->waitForNoWindow({}, 1s)) << "the sign-in form closed when it lost the focus";

  // Back on the form (its logo), and Escape closes it.
  ASSERT_TRUE(clickInPanel(*panel, QPoint(kPanelWidth / 2, 30)));
  ASSERT_TRUE(becomesActive(panel->id)) << "a click on the panel did not give it the focus";
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  EXPECT_TRUE(program->waitForNoWindow()) << "Escape did not close the panel";
  EXPECT_TRUE(becomesActive(static_cast<std::uint32_t>(other.winId())))
      << "the focus did not go back to the other window";
}

TEST_F(WindowManagerTest, thePeopleListClosesWhenAnotherWindowTakesTheFocusAndOnEscape) {
  showOtherWindow();
  startSignedIn();

  ASSERT_TRUE(program->clickIcon()) << text(program->lastError());
  auto panel = waitForPanel();
  ASSERT_TRUE(panel.has_value()) << "no panel opened: " << windowList();
  EXPECT_TRUE(becomesActive(panel->id)) << "the panel never became the active window";

  clickOtherWindow();
  EXPECT_TRUE(program->waitForNoWindow()) << "the panel stayed open behind the window the user went to";
  EXPECT_TRUE(becomesActive(static_cast<std::uint32_t>(other.winId())));

  ASSERT_TRUE(program->clickIcon()) << text(program->lastError());
  panel = waitForPanel();
  ASSERT_TRUE(panel.has_value()) << "the panel did not open again";
  ASSERT_TRUE(becomesActive(panel->id)) << "the panel opened again without the focus";
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  EXPECT_TRUE(program->waitForNoWindow()) << "Escape did not close the panel";
}

TEST_F(WindowManagerTest,
       settingsOpensCentredFromTheGearMenuTheTutorialFromTheEmptyListAndBothCloseAsWindowsDo) {
  startSignedIn();

  // The gear menu's "Settings...": the panel gives way to the settings window, centred on the
  // screen, framed and focused.
  ASSERT_TRUE(program->clickIcon()) << text(program->lastError());
  auto panel = waitForPanel();
  ASSERT_TRUE(panel.has_value()) << "no panel opened: " << windowList();
  EXPECT_EQ(titleBarHeight(panel->id), 0) << "the panel has a title bar";
  ASSERT_TRUE(clickInPanel(*panel, QPoint(kGearX, panel->geometry.height() - kFooter / 2)));
  ASSERT_TRUE(waitUntil([&] { return program->windows().size() >= 2; }, 10s, "the gear menu opens"));
  // The first item the menu lets the user pick (the version and the web items are greyed out).
  ASSERT_TRUE(key(QStringLiteral("Down")) && key(QStringLiteral("Return")));
  const auto settings = program->waitForWindow({.title = QStringLiteral("Preferences")});
  ASSERT_TRUE(settings.has_value()) << "no settings window";
  EXPECT_GT(titleBarHeight(settings->id), 0) << "the settings window has no title bar";
  EXPECT_TRUE(waitUntil([&] { return !windowOfWidth(kPanelWidth); }, 10s,
                        "the panel closes under the settings window"));
  EXPECT_LE(std::abs(settings->geometry.center().x() - screen.center().x()), 2);
  // The title bar above it moves it down a little from the middle.
  EXPECT_LE(std::abs(settings->geometry.center().y() - screen.center().y()), 20);
  EXPECT_TRUE(becomesActive(settings->id)) << "the settings window did not get the focus";

  // The account pane, the tallest: the window grows downwards to it, and stays inside the screen.
  ASSERT_TRUE(program->clickAt(settings->geometry.topLeft() + kAccountButton)) << text(program->lastError());
  std::optional<RunningProgram::Window> grown;
  EXPECT_TRUE(waitUntil(
      [&] {
        grown = program->findWindow({.title = QStringLiteral("Preferences")});
        return grown && grown->geometry.height() > settings->geometry.height();
      },
      10s, "the settings window grows to the account pane"))
      << windowList();
  ASSERT_TRUE(grown.has_value());
  EXPECT_TRUE(screen.contains(grown->geometry.adjusted(0, -titleBarHeight(grown->id), 0, 0)))
      << "the account pane passes the screen's edge: " << windowList();

  // Alt+F4, the window manager's close.
  ASSERT_TRUE(key(QStringLiteral("alt+F4")));
  EXPECT_TRUE(program->waitForNoWindow({.title = QStringLiteral("Preferences")}))
      << "the settings window stayed";

  // The empty list's "How does it work?" opens the tutorial in a window of its own, wholly on the
  // screen and focused.
  ASSERT_TRUE(program->clickIcon()) << text(program->lastError());
  panel = waitForPanel();
  ASSERT_TRUE(panel.has_value()) << "the panel did not open again";
  ASSERT_TRUE(clickInPanel(*panel, kTutorialButton));
  std::optional<RunningProgram::Window> tutorial;
  ASSERT_TRUE(waitUntil([&] { return (tutorial = windowOfWidth(kTutorialWidth)).has_value(); }, 10s,
                        "the tutorial window shows"));
  EXPECT_GT(titleBarHeight(tutorial->id), 0) << "the tutorial has no title bar";
  EXPECT_TRUE(screen.contains(tutorial->geometry));
  EXPECT_TRUE(becomesActive(tutorial->id)) << "the tutorial did not get the focus";
  EXPECT_TRUE(
      waitUntil([&] { return !windowOfWidth(kPanelWidth); }, 10s, "the panel closes under the tutorial"));

  // Closed by the window manager, it opens again from the same button.
  ASSERT_TRUE(key(QStringLiteral("alt+F4")));
  EXPECT_TRUE(waitUntil([&] { return !windowOfWidth(kTutorialWidth); }, 10s, "the tutorial closes"));
  ASSERT_TRUE(program->clickIcon()) << text(program->lastError());
  panel = waitForPanel();
  ASSERT_TRUE(panel.has_value()) << "the panel did not open again";
  ASSERT_TRUE(clickInPanel(*panel, kTutorialButton));
  EXPECT_TRUE(
      waitUntil([&] { return windowOfWidth(kTutorialWidth).has_value(); }, 10s, "the tutorial opens again"))
      << "the tutorial did not open again: " << windowList();
}

// "Show drop target" in the icon's menu pins the drop target beside the icon: under it, clear
// of the tray and the icons beside it.
TEST_F(WindowManagerTest, showDropTargetPinsTheTargetUnderTheIconClearOfTheTray) {
  startSignedIn();
  const QRect icon = *program->iconGeometry();
  ASSERT_TRUE(program->clickIcon(3)) << text(program->lastError());
  ASSERT_TRUE(waitUntil([&] { return !program->windows().empty(); }, 10s, "the menu opens"));
  ASSERT_TRUE(key(QStringLiteral("Down")) && key(QStringLiteral("Return")));
  std::optional<RunningProgram::Window> target;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto& window : program->windows())
          if (window.geometry.size() == QSize(kDropTargetSize, kDropTargetSize)) target = window;
        return target.has_value();
      },
      10s, "the drop target shows"))
      << "no drop target: " << windowList();
  EXPECT_GT(target->geometry.top(), icon.bottom()) << "the target covers the tray";
  EXPECT_LE(target->geometry.left(), icon.center().x());
  EXPECT_GE(target->geometry.right(), icon.center().x());
  EXPECT_TRUE(screen.contains(target->geometry));
}

}  // namespace
