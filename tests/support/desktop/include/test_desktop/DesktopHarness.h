#pragma once

#include <test_desktop/ChildProcess.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace test_desktop {

// The desktop a test program runs on: its own X server (Xvfb on a free display), its own session
// bus (a private dbus-daemon with a configuration of ours: no service directories, so nothing is
// ever started by activation), fresh HOME and XDG folders, and on demand a tray host (trayer) or
// a recording StatusNotifierWatcher, a window manager (openbox), dunst as notification server, an
// unlocked gnome-keyring, a second private bus standing in for the system bus, and recording D-Bus
// services.
//
// One per test program. The desktop test main starts it before the application object, so Qt
// connects to its display and bus; every process it starts is ended by its process id when the
// program ends, a failed test included (and by the kernel should the program crash).
// DISPLAY, DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS are always set while it runs,
// the last one to an address nobody listens on until startSystemBus(), so no test ever reaches
// the machine's own buses. Main thread only.
class DesktopHarness {
 public:
  static DesktopHarness& instance();

  // A desktop of another machine (test_bed): its processes run through `wrap` (as that machine's
  // user, in its network namespace), its folders belong to that user, and this process's
  // environment stays as it is; the test reaches its X server and buses through their path
  // sockets. Any number of them, beside the test program's own.
  struct Seat {
    // The command line that runs `argv` on the machine.
    std::function<QStringList(QStringList const&)> wrap;
    // Gives a file or folder to the machine's user.
    std::function<bool(QString const&)> own;
    // The user's home (its XDG folders are made in it); the desktop's own files go beside them.
    QString home;
    // More NAME=VALUE entries of the user's session (USER, LOGNAME).
    QStringList environment;
    // The machine's network namespace (/run/netns/NAME). The test reaches the X server through
    // its socket in that namespace: a server elsewhere on the host may take the same display
    // number, and the socket file of that number with it.
    QString network_namespace;
  };
  explicit DesktopHarness(Seat seat);
  ~DesktopHarness();
  DesktopHarness(DesktopHarness const&) = delete;
  DesktopHarness& operator=(DesktopHarness const&) = delete;

  // The environment of the desktop's programs: DISPLAY, the buses, HOME and the XDG folders.
  QStringList environment() const;
  // The command line that runs `argv` on the desktop's machine (itself, for the test program's).
  QStringList wrap(QStringList const& argv) const;
  // Gives a path to the desktop's user (nothing to do for the test program's).
  bool own(QString const& path) const;
  // A picture of an area of the desktop's screen, as the X server holds it.
  QImage grab(QRect const& area);
  // A connection of the test's own to the desktop's X server, which the caller ends with
  // xcb_disconnect(); check it with xcb_connection_has_error().
  xcb_connection_t* connectX() const;

  // Folders, Xvfb and the session bus; sets the environment. False with lastError() on failure.
  bool start();
  // Ends every process it started, by process id, and removes its folders.
  void stop();
  QString const& lastError() const { return error_; }

  // Per test: a new HOME with its XDG folders (data, config, cache, runtime 0700) under the
  // harness's folder, set in the environment, named after the start of `name` (short enough for
  // the sockets made inside it). The desktop test main calls it before each test.
  void freshHome(QString const& name);

  QString root() const { return root_; }
  QString home() const { return home_; }
  QString display() const { return display_; }
  QString sessionBusAddress() const { return session_bus_; }
  QString systemBusAddress() const { return system_bus_; }

  // The on-demand parts. Each returns once the part serves (its bus name or X selection is
  // owned), or false with lastError(). They need the application object (they use QtDBus).
  bool startTrayer();
  // Ends the tray (a desktop panel going away) and returns once its selection is free.
  void stopTrayer();
  // Openbox with a configuration of ours: windows get frames, placement and the keyboard focus
  // as on a user's desktop; a click in a window focuses and raises it, Alt+F4 and the title bar's
  // close button close it, and no other key is taken. Returns once it manages the screen (about
  // a fifth of a second, so only the tests that need one start it).
  bool startWindowManager();
  bool startSniWatcher();
  // Ends the SNI watcher (a desktop panel going away) and returns once its name is free.
  void stopSniWatcher();
  bool startDunst();
  bool startKeyring(QString const& password = QStringLiteral("pelorin-test"));
  void stopKeyring();
  bool startSystemBus();
  // The recording services of the helper program, by kind: "portal" (Inhibit and its Request
  // objects), "login1" (Manager.Inhibit, on the system bus), "upower" (OnBattery, on the system
  // bus), "notifications" (a notification server that records every call; its capabilities
  // from `arguments`). Each runs as its own process and is reached through recorder().
  bool startRecorder(QString const& kind, QStringList const& arguments = {});
  void stopRecorder(QString const& kind);

  // The recorder's control interface: every call it received, in order, one line each.
  QStringList recorderEvents(QString const& kind);
  // Calls a control method of a recorder (for example "SetOnBattery" with true).
  bool callRecorder(QString const& kind, QString const& method, QVariantList const& arguments = {});

  // The SNI watcher: the registered items and the last icon an item published (largest size).
  QStringList sniItems();
  QImage sniIconPixmap(QString const& item);
  int sniNewIconCount(QString const& item);

  // Dunst: dunstctl with the harness's bus; and the entry its context menu picks next (the
  // first menu line that contains `text`; dunst runs a stand-in for dmenu that reads it).
  RunResult dunstctl(QStringList const& arguments);
  // Closes every notice dunst shows (they open over the panel's corner of the screen) and says
  // whether none shows; at once when the harness's dunst does not run (a recorder in its place
  // shows none, and dunstctl's count never reads 0 from it).
  bool quietNotices();
  void setDunstMenuChoice(QString const& text);

  // Any tool (xdotool, xwininfo, desktop-file-validate, ...) with the harness's environment (on
  // its machine).
  RunResult run(QStringList const& argv, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Whether a name is owned on the session bus (or the system bus).
  bool nameOwned(QString const& name, bool system_bus = false);

 private:
  DesktopHarness() = default;
  bool seated() const { return static_cast<bool>(seat_.wrap); }
  bool startSeated();
  bool startDisplayAndBus();
  bool fail(QString const& message);
  std::unique_ptr<ChildProcess> launch(QString const& log_name, QStringList const& argv,
                                       QString const& stdin_data = {}, int keep_fd = -1);
  bool startBus(QString const& name, QString* address, std::unique_ptr<ChildProcess>* process);
  bool waitForName(QString const& name, bool system_bus, ChildProcess* process);
  bool selectionOwned(char const* name);

  Seat seat_;
  QString error_;
  QString root_;
  QString home_;
  QString display_;
  QString session_bus_;
  QString system_bus_;
  QString dunst_choice_file_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> session_bus_process_;
  std::unique_ptr<ChildProcess> system_bus_process_;
  std::unique_ptr<ChildProcess> trayer_;
  std::unique_ptr<ChildProcess> window_manager_;
  std::unique_ptr<ChildProcess> dunst_;
  std::unique_ptr<ChildProcess> keyring_;
  std::unique_ptr<ChildProcess> sni_watcher_;
  std::vector<std::pair<QString, std::unique_ptr<ChildProcess>>> recorders_;
};

// The test program's harness.
inline DesktopHarness& harness() { return DesktopHarness::instance(); }

}  // namespace test_desktop
