// The program driven as a user would: started as an account whose password is in the keyring,
// docked in a real tray, asked for a link by a second start as the file manager's action does,
// taking screenshots with its own hot keys and picking up the desktop's, and ended by SIGTERM, which
// it answers with status 0 whenever it comes and without touching memory it freed.
#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>

#include <gtest/gtest.h>
#include <test_wait/WaitUntil.h>

#include <PelorinApp/PAUserPrefs.h>

#include <QBuffer>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <optional>

using test_desktop::DesktopHarness;
using test_desktop::RunningProgram;
using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

const QString kPassword = QStringLiteral("b-secret-pass");

std::string text(const QString& value) { return value.toStdString(); }

class ProgramTest : public ::testing::Test {
 protected:
  DesktopHarness& harness = DesktopHarness::instance();

  void SetUp() override {
    RunningProgram::Options options;
    options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
    program_ = std::make_unique<RunningProgram>(options);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::printf("program output:\n%s\n", qPrintable(program_->output()));
      std::printf("program log:\n%s\n", qPrintable(program_->log()));
    }
    program_.reset();
  }

  // Registers the account on the service through a framework peer and stores it as the program's
  // signed-in account: the program signs in by itself.
  uint32_t storeAccount(const QString& email) {
    QString error;
    const uint32_t id = RunningProgram::registerAccount(QStringLiteral(PELORIN_E2E_PEER_PATH),
                                                        program_->serviceFolder(), email, kPassword,
                                                        QStringLiteral("Bea"), QStringLiteral("Fox"), &error);
    EXPECT_NE(id, 0u) << text(error);
    EXPECT_TRUE(program_->storeAccount(email, kPassword)) << text(program_->lastError());
    return id;
  }

  void startProgram() { ASSERT_TRUE(program_->start()) << text(program_->lastError()); }
  QString stateLog() const { return program_->log(); }
  bool iconDockedInTrayer() { return program_->icon().has_value(); }

  // SIGTERM: the program ends with status 0 and removes its socket.
  void endWithSigterm() {
    const std::optional<int> status = program_->terminate();
    ASSERT_TRUE(status.has_value()) << "still running 20 s after SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(QFile::exists(program_->socketPath()));
  }

  // Signed in from the keyring, docked in trayer, its screenshot hot keys grabbed.
  void startSignedIn() {
    ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
    ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
    ASSERT_NE(storeAccount(QStringLiteral("bea@example.org")), 0u);
    startProgram();
    ASSERT_TRUE(program_->waitUntilDocked()) << text(program_->lastError());
    ASSERT_TRUE(program_->waitForLog(QStringLiteral(": completed login"))) << text(stateLog());
    ASSERT_TRUE(program_->waitForLog(QStringLiteral("watching for screenshots"))) << text(stateLog());
  }

  // Another account (Ann) sends `bea` a file of that name and content; Bea accepts it from the
  // desktop notice's menu and it arrives whole in her downloads. Returns the sent file.
  QString acceptFromTheNotice(uint32_t bea, const QString& name, const QByteArray& payload) {
    const QString sent_file = harness.home() + QStringLiteral("/outbox/") + name;
    EXPECT_TRUE(QDir().mkpath(harness.home() + QStringLiteral("/outbox")));
    QFile outgoing(sent_file);
    EXPECT_TRUE(outgoing.open(QIODevice::WriteOnly));
    outgoing.write(payload);
    outgoing.close();
    [&] {
      annSends(QStringLiteral("register ann@example.org ann-pass Ann Lee\nsend %1 - %2\nwait 1 6\n")
                   .arg(bea)
                   .arg(sent_file),
               "ok 1");
      if (HasFatalFailure()) return;
      harness.setDunstMenuChoice(QStringLiteral("ccept"));
      ASSERT_EQ(harness.dunstctl({QStringLiteral("context")}).exit_code, 0);
      const QString received = harness.home() + QStringLiteral("/Downloads/") + name;
      ASSERT_TRUE(waitUntil(
          [&] {
            QFile file(received);
            return file.open(QIODevice::ReadOnly) && file.readAll() == payload;
          },
          std::chrono::seconds(60), "the file arrives whole"))
          << "the file never arrived whole" << text(stateLog());
    }();
    return sent_file;
  }

  // Ann, registered by acceptFromTheNotice() before, sends `bea` another file and leaves its
  // notice for the test (the file waits on the service for Bea to accept it).
  void sendAnotherFile(uint32_t bea, const QString& file) {
    // The service numbers transfers from 1: this is the second.
    annSends(QStringLiteral("login ann@example.org ann-pass\nsend %1 - %2\nwait 2 6\n").arg(bea).arg(file),
             "ok 2\n");
  }

  // Ann, in a peer folder of her own on Bea's service, runs `commands`; their answers must hold
  // `expected`, and dunst then shows Bea's notice of the file.
  void annSends(const QString& commands, const std::string& expected) {
    const auto sender =
        test_desktop::run({PELORIN_E2E_PEER_PATH, text(harness.home() + QStringLiteral("/ann")),
                           text(program_->serviceFolder())},
                          std::chrono::seconds(90), text(commands));
    ASSERT_NE(sender.out.find(expected), std::string::npos) << sender.out << sender.err;
    ASSERT_TRUE(waitUntil(
        [&] {
          return harness.dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).out != "0\n";
        },
        std::chrono::seconds(60), "dunst shows a notice"))
        << "no incoming notice" << text(stateLog());
  }

  bool xdotool(const QStringList& arguments) {
    return harness.run(QStringList{QStringLiteral("xdotool")} + arguments).exit_code == 0;
  }

  // The next link the program puts on the clipboard (read by this test, another X client), other
  // than `before`.
  QString waitForClipboardLink(const QString& before) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    waitUntil(
        [&] {
          const QString link = clipboard->text();
          return !link.isEmpty() && link != before;
        },
        std::chrono::seconds(60), "a new link is on the clipboard");
    const QString link = clipboard->text();
    return link == before ? QString() : link;
  }

  // The file a link shares, once the service holds all of it.
  QImage waitForSharedPicture(const QString& link) {
    const QString path = QUrl(link).toLocalFile();
    QImage picture;
    waitUntil(
        [&] {
          picture = QImage(path);
          return !picture.isNull();
        },
        std::chrono::seconds(60), "the picture is written");
    EXPECT_TRUE(path.startsWith(program_->serviceFolder() + QLatin1Char('/'))) << text(link);
    return picture;
  }

  // The private copies of screenshots being uploaded.
  QStringList screenshotCopies() const {
    return QDir(program_->runtimeFolder() + QStringLiteral("/pelorin/Screen Shots")).entryList(QDir::Files);
  }

  // The program's windows titled "Pelorin" that are not `known` (the first-screenshot question;
  // the address-book question of the sign-in has a title of its own).
  std::vector<RunningProgram::Window> newWindows(const std::vector<RunningProgram::Window>& known) {
    std::vector<RunningProgram::Window> found;
    RunningProgram::WindowQuery query;
    query.title = QStringLiteral("Pelorin");
    for (const RunningProgram::Window& window : program_->windows(query)) {
      if (window.title != query.title) continue;
      bool old = false;
      for (const RunningProgram::Window& k : known) old = old || k.id == window.id;
      if (!old) found.push_back(window);
    }
    return found;
  }

  // The desktop keeps its screenshots in Pictures/Screenshots.
  QString screenshotFolder() const { return harness.home() + QStringLiteral("/Pictures/Screenshots"); }
  // Its screenshot tool saves a picture there.
  void saveDesktopScreenshot(const QString& name, const QByteArray& png) {
    QFile file(screenshotFolder() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
  }
  // The first-screenshot question, once it shows (`before`: the windows from before).
  std::optional<RunningProgram::Window> waitForQuestion(const std::vector<RunningProgram::Window>& before) {
    std::optional<RunningProgram::Window> question;
    waitUntil(
        [&] {
          const auto found = newWindows(before);
          if (!found.empty()) question = found.front();
          return question.has_value();
        },
        std::chrono::seconds(30), "the question shows");
    return question;
  }

  std::unique_ptr<RunningProgram> program_;
};

// A picture as the desktop's screenshot tool saves it.
QByteArray pngOf(QColor colour, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QPainter(&image).fillRect(QRect(QPoint(0, 0), size / 2), Qt::white);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

TEST_F(ProgramTest, theDesktopEntriesAreValidAndStartTheProgramAsTheFileManagerActionsNeedIt) {
  for (const char* name : {"org.pelorin.Pelorin.desktop", "org.pelorin.Pelorin.Send.desktop"}) {
    const QString path = QStringLiteral(PELORIN_DESKTOP_DIR "/") + QLatin1String(name);
    const auto result = harness.run({QStringLiteral("desktop-file-validate"), path});
    EXPECT_EQ(result.exit_code, 0) << name << result.out << result.err;
  }
  QFile scheme(QStringLiteral(PELORIN_DESKTOP_DIR "/org.pelorin.Pelorin.desktop"));
  ASSERT_TRUE(scheme.open(QIODevice::ReadOnly));
  const QString entry = QString::fromUtf8(scheme.readAll());
  EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=pelorin %u\n")));
  EXPECT_TRUE(entry.contains(QStringLiteral("\nMimeType=x-scheme-handler/pelorin;\n")));
  // The menu's actions: show the panel, quit.
  EXPECT_TRUE(entry.contains(QStringLiteral("\nActions=show;quit;\n")));
  EXPECT_TRUE(
      entry.contains(QStringLiteral("\n[Desktop Action show]\nName=Show Pelorin\nExec=pelorin --show\n")));
  EXPECT_TRUE(
      entry.contains(QStringLiteral("\n[Desktop Action quit]\nName=Quit Pelorin\nExec=pelorin --quit\n")));
  QFile send(QStringLiteral(PELORIN_DESKTOP_DIR "/org.pelorin.Pelorin.Send.desktop"));
  ASSERT_TRUE(send.open(QIODevice::ReadOnly));
  const QString actions = QString::fromUtf8(send.readAll());
  EXPECT_TRUE(actions.contains(QStringLiteral("\nName=Send with Pelorin\n")));
  EXPECT_TRUE(actions.contains(QStringLiteral("\nExec=pelorin --send %F\n")));
  EXPECT_TRUE(actions.contains(QStringLiteral("\nName=Copy a Pelorin link\n")));
  EXPECT_TRUE(actions.contains(QStringLiteral("\nExec=pelorin --link %F\n")));
}

TEST_F(ProgramTest, signedInFromTheKeyringItDocksCopiesALinkAskedByASecondStartAndEndsOnSigterm) {
  ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
  ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
  ASSERT_TRUE(harness.startDunst()) << text(harness.lastError());
  const uint32_t bea = storeAccount(QStringLiteral("bea@example.org"));
  ASSERT_NE(bea, 0u);
  startProgram();

  ASSERT_TRUE(program_->waitUntilDocked()) << text(program_->lastError());
  const auto icon = program_->iconGeometry();
  ASSERT_TRUE(icon.has_value());
  EXPECT_FALSE(icon->isEmpty());
  ASSERT_TRUE(program_->waitForLog(QStringLiteral(": completed login"))) << text(stateLog());

  // Another account sends Bea a file; she accepts it from the desktop notice's menu.
  acceptFromTheNotice(bea, QStringLiteral("figures.bin"), QByteArray("figures ").repeated(64 * 1024));
  if (HasFatalFailure()) return;

  // A second start hands the request over and ends at once.
  const QString file = harness.home() + QStringLiteral("/report.txt");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("quarterly figures\n");
  f.close();
  const auto second = program_->secondStart({QStringLiteral("--link"), file});
  EXPECT_EQ(second.exit_code, 0) << second.err;

  // The link goes onto the clipboard as its upload starts, read here by another X client.
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_TRUE(waitUntil([&] { return !clipboard->text().isEmpty(); }, std::chrono::seconds(60),
                        "the link is on the clipboard"))
      << text(stateLog());
  EXPECT_TRUE(clipboard->text().startsWith(QStringLiteral("file://"))) << text(clipboard->text());

  // A request that cannot be made is refused by the second start itself.
  const auto refused =
      program_->secondStart({QStringLiteral("--send"), harness.home() + QStringLiteral("/missing.txt")});
  EXPECT_NE(refused.exit_code, 0);

  endWithSigterm();
  EXPECT_FALSE(iconDockedInTrayer());
}

// A quit of the signed-in program under valgrind's memcheck, which sees every read or write of freed memory
// where a crash shows only some: the signed-in program ends with status 0 and touches nothing it freed (the
// screenshot hot keys given back on the X connection freed with the application did, at every quit).
TEST_F(ProgramTest, aQuitSignedInTouchesNoFreedMemory) {
  const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
  ASSERT_FALSE(valgrind.isEmpty()) << "valgrind is not installed (./dev installs it)";
  ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
  ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
  ASSERT_NE(storeAccount(QStringLiteral("bea@example.org")), 0u);
  RunningProgram::Options options;
  options.program = valgrind;
  options.arguments = {QStringLiteral("--tool=memcheck"), QStringLiteral(PELORIN_PROGRAM_PATH)};
  program_ = std::make_unique<RunningProgram>(options);
  startProgram();
  ASSERT_TRUE(program_->waitForLog(QStringLiteral("watching for screenshots"), 180s)) << text(stateLog());
  const std::optional<int> status = program_->terminate(120s);
  ASSERT_TRUE(status.has_value()) << "still running 120 s after SIGTERM";
  EXPECT_EQ(*status, 0);
  const QString output = program_->output();
  for (const char* fault : {"Invalid read", "Invalid write", "Invalid free", "Process terminating"}) {
    EXPECT_FALSE(output.contains(QLatin1String(fault))) << fault << "\n" << text(output);
  }
}

TEST_F(ProgramTest, signedOutItOpensTheSignInPanelUnderItsIconAndAClickOrAStartFromTheMenuToggleIt) {
  ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
  startProgram();
  ASSERT_TRUE(program_->waitUntilDocked()) << text(program_->lastError());
  const QRect icon = *program_->iconGeometry();
  // Whoever started it from a terminal reads where it is and how to stop it.
  EXPECT_TRUE(
      waitUntil([&] { return program_->output().contains(QLatin1String("its icon is in the system tray")); },
                20s, "the program says where its icon is"))
      << text(program_->output());
  EXPECT_TRUE(program_->output().contains(QLatin1String(" --quit, or Ctrl-C"))) << text(program_->output());

  // Nobody to sign in: the panel opens by itself with the sign-in form, hanging under the icon of
  // the tray at the top of the screen.
  auto panel = program_->waitForWindow();
  ASSERT_TRUE(panel.has_value()) << "no panel opened";
  EXPECT_GE(panel->geometry.top(), icon.bottom());
  EXPECT_LE(panel->geometry.left(), icon.center().x());
  EXPECT_GE(panel->geometry.right(), icon.center().x());

  ASSERT_TRUE(program_->clickIcon()) << text(program_->lastError());
  EXPECT_TRUE(program_->waitForNoWindow()) << "the panel stayed open";
  ASSERT_TRUE(program_->clickIcon()) << text(program_->lastError());
  EXPECT_TRUE(program_->waitForWindow().has_value()) << "the panel did not open again";

  // A start from the menu (no arguments) opens the closed panel under the icon, and leaves an
  // open one open.
  ASSERT_TRUE(program_->clickIcon()) << text(program_->lastError());
  ASSERT_TRUE(program_->waitForNoWindow()) << "the panel stayed open";
  for (int start = 0; start < 2; ++start) {
    const auto second = program_->secondStart({});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    panel = program_->waitForWindow();
    ASSERT_TRUE(panel.has_value()) << "no panel after start " << start;
    EXPECT_GE(panel->geometry.top(), icon.bottom());
    EXPECT_TRUE(panel->geometry.left() <= icon.center().x() && icon.center().x() <= panel->geometry.right());
  }

  endWithSigterm();
}

// No tray on the desktop (the harness without trayer, as stock desktops without a tray extension):
// the panel is an ordinary framed window. A notice says so; a start from the menu shows the panel,
// Escape and the window manager's close hide it; accepting from a notice and the composer of the
// file manager's action work without a tray.
TEST_F(ProgramTest, withoutATrayAStartFromTheMenuShowsThePanelAsAFramedWindowAndNoticesStillWork) {
  ASSERT_TRUE(harness.startWindowManager()) << text(harness.lastError());
  ASSERT_TRUE(harness.startKeyring()) << text(harness.lastError());
  ASSERT_TRUE(harness.startDunst()) << text(harness.lastError());
  RunningProgram::Options options;
  options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
  options.from_menu = true;
  // The conversation page names the person it loads for.
  options.environment = {QStringLiteral("VESK_LOG=*=log,OSX.ConversationViewController=trace")};
  program_ = std::make_unique<RunningProgram>(options);
  const uint32_t bea = storeAccount(QStringLiteral("bea@example.org"));
  ASSERT_NE(bea, 0u);
  ASSERT_TRUE(program_->setPreference(QStringLiteral("addressbook_consent"), QStringLiteral("denied")));
  startProgram();
  ASSERT_TRUE(program_->waitForLog(QStringLiteral(": completed login"))) << text(stateLog());
  ASSERT_TRUE(program_->waitForLog(QStringLiteral("no system tray, the panel opens as a window")))
      << text(stateLog());
  EXPECT_TRUE(waitUntil(
      [&] {
        harness.dunstctl({QStringLiteral("close-all")});
        return harness.dunstctl({QStringLiteral("history")}).out.find("No system tray found") !=
               std::string::npos;
      },
      20s, "the notice says there is no tray"));

  const auto frameTop = [&](std::uint32_t window) {
    const auto result = harness.run({QStringLiteral("xprop"), QStringLiteral("-id"), QString::number(window),
                                     QStringLiteral("_NET_FRAME_EXTENTS")});
    const QStringList values =
        QString::fromStdString(result.out).section(QLatin1Char('='), 1).split(QLatin1Char(','));
    return values.size() == 4 ? values[2].trimmed().toInt() : 0;
  };
  const auto showFromTheMenu = [&]() -> std::optional<RunningProgram::Window> {
    const auto second = program_->secondStart({});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    return program_->waitForWindow();
  };
  const auto press = [&](const RunningProgram::Window& window, const QString& keys) {
    return xdotool(
               {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window.id)}) &&
           xdotool({QStringLiteral("key"), keys});
  };

  // Started from the menu: the people page in a window with the window manager's title bar, in
  // the screen's middle.
  auto window = program_->waitForWindow();
  ASSERT_TRUE(window.has_value()) << "no window after the first start from the menu" << text(stateLog());
  EXPECT_EQ(window->geometry.width(), 320);
  EXPECT_GT(frameTop(window->id), 0) << "the window has no title bar";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_LT(std::abs(window->geometry.center().x() - screen.center().x()), 40) << "not in the middle";
  ASSERT_TRUE(press(*window, QStringLiteral("Escape")));
  EXPECT_TRUE(program_->waitForNoWindow()) << "Escape left the window open";
  // A second start from the menu shows it again.
  window = showFromTheMenu();
  ASSERT_TRUE(window.has_value()) << "no window after the next start from the menu";
  ASSERT_TRUE(press(*window, QStringLiteral("alt+F4")));
  EXPECT_TRUE(program_->waitForNoWindow()) << "the window manager's close left the window open";
  EXPECT_TRUE(program_->running());

  // Another account sends Bea a file; she accepts it from the notice, with no tray to click.
  const QString sent_file =
      acceptFromTheNotice(bea, QStringLiteral("minutes.txt"), QByteArray("minutes ").repeated(1024));
  if (HasFatalFailure()) return;

  // The file manager's "Send with Pelorin": the composer, in the window.
  const auto send = program_->secondStart({QStringLiteral("--send"), sent_file});
  EXPECT_EQ(send.exit_code, 0) << send.err;
  window = program_->waitForWindow();
  ASSERT_TRUE(window.has_value()) << "no composer" << text(stateLog());
  EXPECT_GT(frameTop(window->id), 0) << "the composer's window has no title bar";

  // Escape as under the icon: the recipient field, which has the keyboard, collapses its
  // suggestions (Ann's, from the file she sent) first; the next Escape closes the window.
  ASSERT_TRUE(press(*window, QStringLiteral("Escape")));
  window = program_->waitForWindow();
  ASSERT_TRUE(window.has_value()) << "the first Escape closed the composer over its suggestions";
  ASSERT_TRUE(press(*window, QStringLiteral("Escape")));
  ASSERT_TRUE(program_->waitForNoWindow()) << "the second Escape left the composer open";

  // Ann sends another file; a click on its notice opens the window on the conversation with Ann.
  sendAnotherFile(bea, sent_file);
  if (HasFatalFailure()) return;
  const qsizetype loaded_before = stateLog().count(QStringLiteral("loadview for: Ann Lee"));
  ASSERT_EQ(harness.dunstctl({QStringLiteral("action"), QStringLiteral("0")}).exit_code, 0);
  window = program_->waitForWindow();
  ASSERT_TRUE(window.has_value()) << "a click on the notice opened no window" << text(stateLog());
  EXPECT_GT(frameTop(window->id), 0) << "the conversation's window has no title bar";
  EXPECT_TRUE(
      waitUntil([&] { return stateLog().count(QStringLiteral("loadview for: Ann Lee")) > loaded_before; },
                20s, "the window shows the conversation with Ann"))
      << text(stateLog());
  ASSERT_TRUE(press(*window, QStringLiteral("Escape")));
  ASSERT_TRUE(program_->waitForNoWindow()) << "Escape left the conversation's window open";

  // A tray appears at last: the icon docks, and the panel opens under it again, unframed.
  ASSERT_TRUE(harness.startTrayer()) << text(harness.lastError());
  ASSERT_TRUE(program_->waitUntilDocked()) << text(program_->lastError());
  const QRect icon = *program_->iconGeometry();
  window = showFromTheMenu();
  ASSERT_TRUE(window.has_value()) << "no panel under the icon";
  EXPECT_EQ(frameTop(window->id), 0) << "the panel under the icon has a title bar";
  EXPECT_GE(window->geometry.top(), icon.bottom());
  EXPECT_TRUE(window->geometry.left() <= icon.center().x() && icon.center().x() <= window->geometry.right());

  endWithSigterm();
}

// The first launch with no tray: the sign-up form in a framed window, which Escape closes (as it
// closes the panel under the icon); a start from the menu shows the form again.
TEST_F(ProgramTest, withoutATrayEscapeClosesTheFirstLaunchSignUpWindow) {
  ASSERT_TRUE(harness.startWindowManager()) << text(harness.lastError());
  RunningProgram::Options options;
  options.program = QStringLiteral(PELORIN_PROGRAM_PATH);
  options.from_menu = true;
  program_ = std::make_unique<RunningProgram>(options);
  startProgram();
  auto window = program_->waitForWindow();
  ASSERT_TRUE(window.has_value()) << "no sign-up window at the first launch" << text(stateLog());
  ASSERT_TRUE(program_->waitForLog(QStringLiteral("no system tray, the panel opens as a window")))
      << text(stateLog());
  EXPECT_TRUE(waitUntil(
      [&] {
        return program_->output().contains(QLatin1String("the panel opens as a window (starting Pelorin"));
      },
      20s, "the program says where its panel is"))
      << text(program_->output());
  for (int shown = 0; shown < 2; ++shown) {
    SCOPED_TRACE(shown);
    ASSERT_TRUE(
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->id)}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(program_->waitForNoWindow()) << "Escape left the sign-up window open";
    if (shown == 1) break;
    const auto second = program_->secondStart({});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    window = program_->waitForWindow();
    ASSERT_TRUE(window.has_value()) << "a start from the menu did not show the form again";
  }
  EXPECT_TRUE(program_->running());
  endWithSigterm();
}

TEST_F(ProgramTest, onAStatusNotifierTrayItRegistersItsIconAndEndsOnSigterm) {
  ASSERT_TRUE(harness.startSniWatcher()) << text(harness.lastError());
  startProgram();
  ASSERT_TRUE(waitUntil([&] { return !harness.sniItems().isEmpty(); }, std::chrono::seconds(30),
                        "an item registers"));
  const QString item = harness.sniItems().first();
  EXPECT_TRUE(
      waitUntil([&] { return !harness.sniIconPixmap(item).isNull(); }, 10s, "the item publishes an icon"));

  // The tray menu reaches the host as the item's exported menu, its ticks read at the opening.
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                            QStringLiteral("org.freedesktop.DBus.Properties"),
                                            QStringLiteral("Get"));
  get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
  const QString menu_path =
      bus.call(get).arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
  EXPECT_EQ(menu_path, QStringLiteral("/MenuBar"));
  auto opening = QDBusMessage::createMethodCall(item, menu_path, QStringLiteral("com.canonical.dbusmenu"),
                                                QStringLiteral("AboutToShow"));
  opening << 0;
  EXPECT_EQ(bus.call(opening).type(), QDBusMessage::ReplyMessage);
  auto labels = QDBusMessage::createMethodCall(item, menu_path, QStringLiteral("com.canonical.dbusmenu"),
                                               QStringLiteral("GetGroupProperties"));
  labels << QVariant::fromValue(QList<int>()) << QStringList{QStringLiteral("label")};
  const QDBusArgument entries = bus.call(labels).arguments().value(0).value<QDBusArgument>();
  QStringList shown;
  entries.beginArray();
  while (!entries.atEnd()) {
    int id = 0;
    QVariantMap properties;
    entries.beginStructure();
    entries >> id >> properties;
    entries.endStructure();
    shown << properties.value(QStringLiteral("label")).toString();
  }
  entries.endArray();
  EXPECT_TRUE(shown.contains(QStringLiteral("Show drop target"))) << text(shown.join(QLatin1Char('|')));
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(program_->socketPath()); }, 10s,
                        "the program listens on its socket"));

  // A start from the menu hands "show" over and ends at once, leaving the first one running.
  const auto second = program_->secondStart({});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(program_->running());

  endWithSigterm();
}

TEST_F(ProgramTest, itsHotKeysCaptureTheDraggedAreaAndTheWholeScreenAndCopyEachLink) {
  startSignedIn();
  // Something to take a picture of: a window of this test in a colour of its own.
  const QColor colour(214, 40, 160);
  QWidget target(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  target.setAutoFillBackground(true);
  QPalette palette = target.palette();
  palette.setColor(QPalette::Window, colour);
  target.setPalette(palette);
  target.setGeometry(60, 200, 300, 250);
  target.show();
  ASSERT_TRUE(waitUntil([&] { return target.windowHandle() && target.windowHandle()->isExposed(); }, 10s,
                        "the window shows"));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();

  // Shift+Alt+4: the screen freezes under the program's selection window, and the user drags out
  // a rectangle on the coloured window.
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("shift+alt+4")}));
  std::optional<RunningProgram::Window> overlay;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const RunningProgram::Window& window : program_->windows()) {
          if (window.geometry == screen) overlay = window;
        }
        return overlay.has_value();
      },
      10s, "the selection window shows"))
      << "no selection window over the screen" << text(stateLog());
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("80"), QStringLiteral("220"),
                       QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                       QStringLiteral("180"), QStringLiteral("300"), QStringLiteral("mousemove"),
                       QStringLiteral("280"), QStringLiteral("370"), QStringLiteral("mouseup"),
                       QStringLiteral("1")}));
  EXPECT_TRUE(waitUntil(
      [&] {
        for (const RunningProgram::Window& window : program_->windows()) {
          if (window.id == overlay->id) return false;
        }
        return true;
      },
      10s, "the selection window closes"));

  const QString area_link = waitForClipboardLink(QString());
  ASSERT_FALSE(area_link.isEmpty()) << "no link on the clipboard" << text(stateLog());
  EXPECT_TRUE(QFileInfo(QUrl(area_link).toLocalFile()).fileName().startsWith(QStringLiteral("Screen Shot ")))
      << text(area_link);
  const QImage area = waitForSharedPicture(area_link);
  EXPECT_EQ(area.size(), QSize(200, 150));
  EXPECT_EQ(area.pixelColor(10, 10), colour);
  EXPECT_EQ(area.pixelColor(190, 140), colour);

  // Shift+Alt+3: the whole screen, at once.
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("shift+alt+3")}));
  const QString screen_link = waitForClipboardLink(area_link);
  ASSERT_FALSE(screen_link.isEmpty()) << "no second link on the clipboard" << text(stateLog());
  const QImage whole = waitForSharedPicture(screen_link);
  EXPECT_EQ(whole.size(), screen.size() * QGuiApplication::primaryScreen()->devicePixelRatio());
  EXPECT_EQ(whole.pixelColor(200, 300), colour);

  // Both uploads done: their private copies are gone.
  EXPECT_TRUE(waitUntil([&] { return screenshotCopies().isEmpty(); }, std::chrono::seconds(60),
                        "the screenshot copies are removed"))
      << text(screenshotCopies().join(QLatin1Char(',')));
  endWithSigterm();
}

TEST_F(ProgramTest, aScreenshotTheDesktopSavesIsSharedOnceTheUserSaysYesAndLaterOnesWithoutAsking) {
  // A new account on the desktop: the screenshot tool makes its folder with the first screenshot.
  ASSERT_TRUE(QDir().mkpath(harness.home() + QStringLiteral("/Pictures")));
  startSignedIn();
  const std::vector<RunningProgram::Window> before = program_->windows();

  const QByteArray first = pngOf(QColor(30, 140, 90), QSize(64, 48));
  ASSERT_TRUE(QDir().mkpath(screenshotFolder()));
  saveDesktopScreenshot(QStringLiteral("Screenshot from 2026-12-15 08-00-01.png"), first);
  // The question comes first; Return answers with its default button.
  const auto question = waitForQuestion(before);
  ASSERT_TRUE(question.has_value()) << "no question" << text(stateLog());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString()) << "shared before the user said yes";
  ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QString::number(question->id)}));
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));

  const QString link = waitForClipboardLink(QString());
  ASSERT_FALSE(link.isEmpty()) << "no link on the clipboard" << text(stateLog());
  EXPECT_TRUE(link.endsWith(QStringLiteral("/Screenshot%20from%202026-12-15%2008-00-01.png"))) << text(link);
  EXPECT_TRUE(newWindows(before).empty()) << "the question stayed";
  QFile shared(QUrl(link).toLocalFile());
  ASSERT_TRUE(waitUntil([&] { return shared.size() == first.size(); }, std::chrono::seconds(60),
                        "the shared file is written whole"));
  ASSERT_TRUE(shared.open(QIODevice::ReadOnly));
  EXPECT_EQ(shared.readAll(), first);

  // The next one goes without asking.
  const QByteArray second = pngOf(QColor(200, 120, 20), QSize(80, 40));
  saveDesktopScreenshot(QStringLiteral("Screenshot from 2026-12-15 08-00-09.png"), second);
  const QString second_link = waitForClipboardLink(link);
  ASSERT_FALSE(second_link.isEmpty()) << text(stateLog());
  EXPECT_TRUE(second_link.endsWith(QStringLiteral("/Screenshot%20from%202026-12-15%2008-00-09.png")));
  EXPECT_TRUE(newWindows(before).empty());
  EXPECT_TRUE(waitUntil([&] { return screenshotCopies().isEmpty(); }, std::chrono::seconds(60),
                        "the screenshot copies are removed"));

  endWithSigterm();
  // The answer is kept: no question at the next start.
  EXPECT_EQ(PAUserPrefs(program_->preferencesPath()).prefsForKey(PAPrefKeys::upload_screenshots).toString(),
            QStringLiteral("1"));
}

TEST_F(ProgramTest, noThanksToTheQuestionSharesNothingAndStopsPickingUpScreenshots) {
  ASSERT_TRUE(QDir().mkpath(screenshotFolder()));
  startSignedIn();
  const std::vector<RunningProgram::Window> before = program_->windows();

  saveDesktopScreenshot(QStringLiteral("Screenshot from 2026-12-15 08-10-00.png"),
                        pngOf(QColor(30, 140, 90), QSize(64, 48)));
  const auto question = waitForQuestion(before);
  ASSERT_TRUE(question.has_value()) << "no question" << text(stateLog());
  // "No, thanks" is the button after the default one.
  ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QString::number(question->id)}));
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("Return")}));
  ASSERT_TRUE(waitUntil([&] { return newWindows(before).empty(); }, 10s, "the question closes"));
  ASSERT_TRUE(program_->waitForLog(QStringLiteral("stop watching for screenshots"))) << text(stateLog());
  EXPECT_TRUE(screenshotCopies().isEmpty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

  endWithSigterm();
  EXPECT_EQ(PAUserPrefs(program_->preferencesPath()).prefsForKey(PAPrefKeys::upload_screenshots).toString(),
            QStringLiteral("0"));
}

}  // namespace
