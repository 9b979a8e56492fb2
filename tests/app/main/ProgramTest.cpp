// The program driven as a user would: started as an account whose password is in the keyring,
// docked in a real tray, asked for a link by a second start as the file manager's action does,
// and ended by SIGTERM.
#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinKeychain.h>
#include <test_desktop/DesktopHarness.h>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

using test_desktop::ChildProcess;
using test_desktop::DesktopHarness;

namespace {

const QString kPassword = QStringLiteral("b-secret-pass");

std::string text(const QString& value) { return value.toStdString(); }

class ProgramTest : public ::testing::Test {
 protected:
  DesktopHarness& harness = DesktopHarness::instance();

  void SetUp() override {
    service_ = harness.home() + QStringLiteral("/service");
    ASSERT_TRUE(QDir().mkpath(service_));
    qputenv("PELORIN_SERVICE_DIR", service_.toLocal8Bit());
    // The harness's runtime folder lies too deep for a socket address (108 bytes at most): a short
    // private one, as a login session gives.
    ASSERT_TRUE(runtime_.isValid());
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
  }
  void TearDown() override {
    if (program_) program_->stop();
    if (HasFailure()) {
      QFile out(harness.home() + QStringLiteral("/pelorin.out"));
      if (out.open(QIODevice::ReadOnly)) std::printf("program output:\n%s\n", out.readAll().constData());
      std::printf("program log:\n%s\n", qPrintable(stateLog()));
    }
    PelorinKeychain::setSharedInstance(nullptr);
    PAUserPrefs::setSharedInstance(nullptr);
  }

  // Registers the account on the service through a framework peer, stores its e-mail address in
  // the program's preferences and its password in the keyring: the program signs in by itself.
  uint32_t storeAccount(const QString& email) {
    uint32_t id = 0;
    storeAccountInto(email, &id);
    return id;
  }
  void storeAccountInto(const QString& email, uint32_t* id) {
    const auto registered = test_desktop::run(
        {PELORIN_E2E_PEER_PATH, text(harness.home() + QStringLiteral("/peer")), text(service_)},
        std::chrono::seconds(60), text(QStringLiteral("register %1 %2 Bea Fox\n").arg(email, kPassword)));
    const auto ok = registered.out.find("ok 1 ");
    ASSERT_NE(ok, std::string::npos) << registered.out << registered.err;
    *id = static_cast<uint32_t>(std::stoul(registered.out.substr(ok + 5)));

    auto prefs = std::make_shared<PAUserPrefs>(PAUserPrefs::defaultPath());
    prefs->setPrefNow(email, PAPrefKeys::user_email);
    prefs->setPrefNow(QStringLiteral("0"), PAPrefKeys::first_launch);
    std::optional<bool> stored;
    PelorinKeychain::sharedInstance()->addPassword(kPassword, email, [&](bool ok) { stored = ok; });
    ASSERT_TRUE(DesktopHarness::waitUntil([&] { return stored.has_value(); }));
    ASSERT_TRUE(*stored);
  }

  void startProgram() {
    std::string error;
    program_ = ChildProcess::start(
        {{PELORIN_PROGRAM_PATH}, text(harness.home() + QStringLiteral("/pelorin.out"))}, &error);
    ASSERT_TRUE(program_) << error;
  }

  QString stateLog() const {
    QFile log(harness.home() + QStringLiteral("/.cache/org.pelorin.Pelorin/logs/current_state.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }
  bool iconDockedInTrayer() {
    const auto tree =
        harness.run({QStringLiteral("xwininfo"), QStringLiteral("-root"), QStringLiteral("-tree")});
    return tree.out.find("(\"pelorin\" \"Pelorin\")") != std::string::npos;
  }
  QString socketPath() const { return runtime_.path() + QStringLiteral("/pelorin/pelorin.socket"); }

  // SIGTERM: the program ends with status 0 and removes its socket.
  void endWithSigterm() {
    ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
    const std::optional<int> status = program_->wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "still running 20 s after SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(QFile::exists(socketPath()));
    program_.reset();
  }

  QString service_;
  QTemporaryDir runtime_{QStringLiteral("/tmp/pelorin-run-XXXXXX")};
  std::unique_ptr<ChildProcess> program_;
};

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
  ASSERT_TRUE(QDir().mkpath(harness.home() + QStringLiteral("/Downloads")));
  startProgram();

  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return iconDockedInTrayer(); }, std::chrono::seconds(30)))
      << "the icon never docked";
  ASSERT_TRUE(DesktopHarness::waitUntil(
      [&] { return stateLog().contains(QStringLiteral(": completed login")); }, std::chrono::seconds(60)))
      << text(stateLog());

  // Another account sends Bea a file; she accepts it from the desktop notice's menu.
  const QByteArray payload = QByteArray("figures ").repeated(64 * 1024);
  const QString sent_file = harness.home() + QStringLiteral("/outbox/figures.bin");
  ASSERT_TRUE(QDir().mkpath(harness.home() + QStringLiteral("/outbox")));
  QFile outgoing(sent_file);
  ASSERT_TRUE(outgoing.open(QIODevice::WriteOnly));
  outgoing.write(payload);
  outgoing.close();
  const auto sender = test_desktop::run(
      {PELORIN_E2E_PEER_PATH, text(harness.home() + QStringLiteral("/ann")), text(service_)},
      std::chrono::seconds(90),
      text(QStringLiteral("register ann@example.org ann-pass Ann Lee\nsend %1 - %2\nwait 1 6\n")
               .arg(bea)
               .arg(sent_file)));
  ASSERT_NE(sender.out.find("ok 1"), std::string::npos) << sender.out << sender.err;
  ASSERT_TRUE(DesktopHarness::waitUntil(
      [&] {
        return harness.dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).out != "0\n";
      },
      std::chrono::seconds(60)))
      << "no incoming notice" << text(stateLog());
  harness.setDunstMenuChoice(QStringLiteral("ccept"));
  ASSERT_EQ(harness.dunstctl({QStringLiteral("context")}).exit_code, 0);
  const QString received = harness.home() + QStringLiteral("/Downloads/figures.bin");
  ASSERT_TRUE(DesktopHarness::waitUntil(
      [&] {
        QFile file(received);
        return file.open(QIODevice::ReadOnly) && file.readAll() == payload;
      },
      std::chrono::seconds(60)))
      << "the file never arrived whole" << text(stateLog());

  // A second start hands the request over and ends at once.
  const QString file = harness.home() + QStringLiteral("/report.txt");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("quarterly figures\n");
  f.close();
  const auto second = harness.run({QStringLiteral(PELORIN_PROGRAM_PATH), QStringLiteral("--link"), file});
  EXPECT_EQ(second.exit_code, 0) << second.err;

  // The link goes onto the clipboard as its upload starts, read here by another X client.
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_TRUE(
      DesktopHarness::waitUntil([&] { return !clipboard->text().isEmpty(); }, std::chrono::seconds(60)))
      << text(stateLog());
  EXPECT_TRUE(clipboard->text().startsWith(QStringLiteral("file://"))) << text(clipboard->text());

  // A request that cannot be made is refused by the second start itself.
  const auto refused = harness.run({QStringLiteral(PELORIN_PROGRAM_PATH), QStringLiteral("--send"),
                                    harness.home() + QStringLiteral("/missing.txt")});
  EXPECT_NE(refused.exit_code, 0);

  endWithSigterm();
  EXPECT_FALSE(iconDockedInTrayer());
}

TEST_F(ProgramTest, onAStatusNotifierTrayItRegistersItsIconAndEndsOnSigterm) {
  ASSERT_TRUE(harness.startSniWatcher()) << text(harness.lastError());
  startProgram();
  ASSERT_TRUE(
      DesktopHarness::waitUntil([&] { return !harness.sniItems().isEmpty(); }, std::chrono::seconds(30)))
      << "no item registered";
  const QString item = harness.sniItems().first();
  EXPECT_TRUE(DesktopHarness::waitUntil([&] { return !harness.sniIconPixmap(item).isNull(); }))
      << "no icon published";
  ASSERT_TRUE(DesktopHarness::waitUntil([&] { return QFile::exists(socketPath()); }));

  // A second start with nothing to ask ends at once, leaving the first one running.
  const auto second = harness.run({QStringLiteral(PELORIN_PROGRAM_PATH)});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(program_->running());

  endWithSigterm();
}

}  // namespace
