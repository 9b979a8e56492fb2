#pragma once

#include <test_desktop/ChildProcess.h>

#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace test_desktop {

class DesktopHarness;

// A top-level or embedded X window of the program.
struct ProgramWindow {
  std::uint32_t id = 0;
  QString title;       // _NET_WM_NAME, else WM_NAME
  QString class_name;  // the class part of WM_CLASS ("Pelorin")
  QString instance;    // the instance part of WM_CLASS
  QRect geometry;      // on the screen (root coordinates)
  bool viewable = false;
  // A window of its own on the desktop: a child of the root window, or of the frame a window
  // manager put around it (the manager marks the windows it manages with WM_STATE).
  bool top_level = false;
};
// What a window search matches; empty texts match anything.
struct ProgramWindowQuery {
  QString title;       // contained in the title
  QString class_name;  // equal to the WM_CLASS class or instance
  bool visible_only = true;
  bool top_level_only = true;
};

// The real program (build/app/pelorin) running on the harness's desktop as a user runs it: its
// own home, the local service's folder shared with the test's peers, an account whose password is
// in the keyring (or none: signed out), docked in the tray. The test drives it as a user would:
// clicks on its icon with xdotool, finds its windows, starts it a second time with arguments (the
// file manager's actions and the link handler do that), reads its log, ends it with SIGTERM.
//
// Link Pelorin::test_desktop_program (it stores accounts with the application's own keychain and
// preference classes) in a DESKTOP test program. The program's path comes from the test target:
//   add_dependencies(my_test pelorin framework_e2e_peer)
//   target_compile_definitions(my_test PRIVATE PELORIN_PROGRAM_PATH="$<TARGET_FILE:pelorin>"
//                              PELORIN_E2E_PEER_PATH="$<TARGET_FILE:framework_e2e_peer>")
// A typical test:
//   RunningProgram::Options options;
//   options.program = PELORIN_PROGRAM_PATH;
//   RunningProgram program(options);
//   ASSERT_TRUE(harness.startTrayer() && harness.startKeyring());
//   auto id = RunningProgram::registerAccount(PELORIN_E2E_PEER_PATH, program.serviceFolder(),
//                                             "bea@example.org", "pass");
//   ASSERT_TRUE(program.storeAccount("bea@example.org", "pass"));
//   ASSERT_TRUE(program.start()) << program.lastError();
//   ASSERT_TRUE(program.waitUntilDocked()) << program.lastError();
//   ASSERT_TRUE(program.waitForLog(": completed login"));
//   program.clickIcon();
//   auto panel = program.waitForWindow();
//   ...
//   EXPECT_EQ(program.terminate(), 0);
// Main thread only; the harness must have started (the DESKTOP test main does that).
class RunningProgram {
 public:
  struct Options {
    // The program to run: the test target's PELORIN_PROGRAM_PATH.
    QString program;
    // The home folder (HOME and its XDG folders are set for the program and its second starts).
    // Empty: the harness's home of the current test.
    QString home;
    // The local service's folder (PELORIN_SERVICE_DIR), shared with the test's peers. Empty:
    // "<harness home>/service" of the current test (made when missing).
    QString service_folder;
    // Extra NAME=VALUE entries for the program's environment (and its second starts').
    QStringList environment;
    // Extra arguments of the first start.
    QStringList arguments;
    // The desktop it runs on: a machine's (test_bed), as that machine's user; null: the test
    // program's harness.
    DesktopHarness* desktop = nullptr;
    // Started as the desktop's menu starts it, which shows the panel; by default as the autostart
    // entry starts it at log-in (--background), showing nothing by itself.
    bool from_menu = false;
  };

  using Window = ProgramWindow;
  using WindowQuery = ProgramWindowQuery;

  explicit RunningProgram(Options options);
  // Ends the program if it still runs (SIGTERM, then SIGKILL).
  ~RunningProgram();
  RunningProgram(RunningProgram const&) = delete;
  RunningProgram& operator=(RunningProgram const&) = delete;

  // Registers an account on the local service in `service_folder` through the framework's peer
  // program (PELORIN_E2E_PEER_PATH), in a peer folder of its own under the harness's home.
  // Returns the account's user id, or 0 with the peer's output in `error`. `environment` holds
  // NAME=VALUE entries for the peer (PELORIN_SERVICE_URL and its fingerprint: on a network service).
  static std::uint32_t registerAccount(QString const& peer_program, QString const& service_folder,
                                       QString const& email, QString const& password,
                                       QString const& first_name = QStringLiteral("Bea"),
                                       QString const& last_name = QStringLiteral("Fox"),
                                       QString* error = nullptr, QStringList const& environment = {});

  // Stores the account as a user who signed in before: the e-mail address in the program's
  // preferences (first launch done) and the password in the keyring (the harness's
  // gnome-keyring must run; on a machine's desktop, stored by a helper run as its user). The
  // program then signs in by itself when it starts.
  bool storeAccount(QString const& email, QString const& password);
  // Sets one preference of the program before it starts (a string value).
  bool setPreference(QString const& key, QString const& value);

  // Starts the program, or starts it again once it ended. False with lastError() when it cannot
  // start.
  bool start();
  bool running();
  pid_t pid() const;

  // Waits until the icon is docked in the XEmbed tray (trayer) and viewable.
  bool waitUntilDocked(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The docked icon's window and its geometry on the screen, if docked.
  std::optional<Window> icon();
  std::optional<QRect> iconGeometry();
  // Clicks on the middle of the docked icon with xdotool (button 1 left, 3 right).
  bool clickIcon(int button = 1);
  // Moves the pointer to a point on the screen and clicks there with xdotool.
  bool clickAt(QPoint point, int button = 1);

  // The program's windows (found by its process id, else its WM_CLASS), in stacking order.
  std::vector<Window> windows(WindowQuery const& query = {});
  std::optional<Window> findWindow(WindowQuery const& query = {});
  // A window a user can act on: found, and still there `settle` later (the panel fades in and
  // out, and a click during a fade is ignored, for a user as for a test; nothing on a desktop
  // without a compositor tells when a fade is over).
  std::optional<Window> waitForWindow(WindowQuery const& query = {},
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                      std::chrono::milliseconds settle = std::chrono::milliseconds(800));
  // Waits until no window matches (the panel closed, its fade out over).
  bool waitForNoWindow(WindowQuery const& query = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(20),
                       std::chrono::milliseconds settle = std::chrono::milliseconds(800));

  // A second start with these arguments (for example {"--link", path}, {"--send", a, b} or a
  // "pelorin:" URL), with the program's environment; it hands them over and ends.
  RunResult secondStart(QStringList const& arguments,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The program's log (current_state.log in its cache folder) and its standard output and error.
  QString log() const;
  QString output() const;
  bool waitForLog(QString const& text, std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // SIGTERM, then its exit status once it ended within the timeout (nullopt: still running).
  std::optional<int> terminate(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // SIGKILL, leaving its socket behind as a crash does.
  void kill();

  // Where things are.
  QString home() const { return home_; }
  QString serviceFolder() const { return service_folder_; }
  QString runtimeFolder() const { return runtime_.path(); }
  QString socketPath() const;
  QString logPath() const;
  QString outputPath() const;
  QString preferencesPath() const;
  // The environment entries the program gets on top of the test's (HOME, XDG, service, ...; on
  // a machine's desktop also its display and buses).
  QStringList environment() const;
  // The desktop it runs on.
  DesktopHarness& desktop() const { return *desktop_; }

  QString const& lastError() const { return error_; }

 private:
  bool fail(QString const& message);

  Options options_;
  DesktopHarness* desktop_;
  QString home_;
  QString service_folder_;
  // The harness's runtime folder lies too deep for a socket address (108 bytes at most): a short
  // private one, as a login session gives.
  QTemporaryDir runtime_{QStringLiteral("/tmp/pelorin-run-XXXXXX")};
  std::unique_ptr<ChildProcess> process_;
  QString error_;
};

}  // namespace test_desktop
