/*
 * Runs the program as a child process on a desktop, with its own home, runtime and service
 * folders, and watches it from outside through X windows, log files and exit codes. The
 * constructor prepares the folders, setPreference() and storeAccount() fill them, and start()
 * launches the program. The window waits, the icon and the clicks all rest on windows(), which
 * reads the X window tree afresh at each call. environment() is shared by start(), secondStart()
 * and the keyring helper, so that they meet in the same folders.
 */
#include <test_desktop/RunningProgram.h>
#include <test_wait/WaitUntil.h>

#include <test_desktop/DesktopHarness.h>
#include <test_desktop/XConnection.h>

#include <PelorinApp/PAUserPrefs.h>
#include <PelorinApp/PelorinKeychain.h>
#include <platform/desktop/SecretServiceKeychain.h>
#include <platform/desktop/SyslogSystemLog.h>

#include <QDir>
#include <QFile>

#include <xcb/xcb.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>

namespace test_desktop {

namespace {

std::vector<std::string> toStd(QStringList const& list) {
  std::vector<std::string> out;
  for (auto const& s : list) {
    out.push_back(s.toStdString());
  }
  return out;
}

// A file that is missing or cannot be opened reads as empty, so waitForLog() can poll before the
// program has created its log.
QString readFile(QString const& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// desktop_ is initialised from options_, so options_ must stay declared before it in the class.
// The default service folder hangs on the desktop's home, not on home_: two programs with
// different homes on one desktop share it unless told otherwise.
RunningProgram::RunningProgram(Options options)
    : options_(std::move(options)),
      desktop_(options_.desktop ? options_.desktop : &DesktopHarness::instance()) {
  home_ = options_.home.isEmpty() ? desktop_->home() : options_.home;
  service_folder_ = options_.service_folder.isEmpty() ? desktop_->home() + QStringLiteral("/service")
                                                      : options_.service_folder;
  QDir dir;
  for (auto const* sub : {"", "/.local/share", "/.config", "/.cache", "/Downloads"}) {
    dir.mkpath(home_ + QLatin1String(sub));
  }
  dir.mkpath(service_folder_);
  // The XDG rules want a runtime folder that only its owner can enter.
  QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // On a machine's desktop everything the program uses is its user's.
  desktop_->own(home_);
  desktop_->own(service_folder_);
  desktop_->own(runtime_.path());
}

// Stops the process while the members, runtime_ among them, still exist: they are destroyed only
// after this body.
RunningProgram::~RunningProgram() {
  if (process_) {
    process_->stop();
  }
}

bool RunningProgram::fail(QString const& message) {
  error_ = message;
  return false;
}

// The program's own entries win over the desktop's, and the entries from the options come last.
// The shared harness's environment is not added here; only another desktop's is.
QStringList RunningProgram::environment() const {
  QStringList const own{QStringLiteral("HOME=") + home_,
                        QStringLiteral("XDG_DATA_HOME=") + home_ + QStringLiteral("/.local/share"),
                        QStringLiteral("XDG_CONFIG_HOME=") + home_ + QStringLiteral("/.config"),
                        QStringLiteral("XDG_CACHE_HOME=") + home_ + QStringLiteral("/.cache"),
                        QStringLiteral("XDG_RUNTIME_DIR=") + runtime_.path(),
                        QStringLiteral("PELORIN_SERVICE_DIR=") + service_folder_};
  // The desktop's display and buses, its home's entries replaced by the program's.
  QStringList env;
  if (desktop_ != &DesktopHarness::instance()) {
    for (QString const& entry : desktop_->environment()) {
      // The "=" stays in the name so that only whole names match: without it, an entry XDG_DATA
      // would be dropped because of XDG_DATA_HOME.
      QString const name = entry.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
      if (std::none_of(own.begin(), own.end(), [&](QString const& e) { return e.startsWith(name); })) {
        env << entry;
      }
    }
  }
  return env + own + options_.environment;
}

QString RunningProgram::socketPath() const {
  return runtime_.path() + QStringLiteral("/pelorin/pelorin.socket");
}
QString RunningProgram::logPath() const {
  return home_ + QStringLiteral("/.cache/org.pelorin.Pelorin/logs/current_state.log");
}
QString RunningProgram::outputPath() const { return home_ + QStringLiteral("/pelorin.out"); }
QString RunningProgram::preferencesPath() const {
  return home_ + QStringLiteral("/.local/share/Pelorin/preferences.plist");
}

// Has the peer program register the account through one command line on its standard input, in a
// folder named after the email. Returns the number from its answer, or 0 on failure, with the
// peer's output in error unless that is null. The values are separated by spaces, so none may
// contain one.
std::uint32_t RunningProgram::registerAccount(QString const& peer_program, QString const& service_folder,
                                              QString const& email, QString const& password,
                                              QString const& first_name, QString const& last_name,
                                              QString* error, QStringList const& environment) {
  QString const folder = DesktopHarness::instance().home() + QStringLiteral("/peer-") + email;
  auto const registered = test_desktop::run(
      {peer_program.toStdString(), folder.toStdString(), service_folder.toStdString()},
      std::chrono::seconds(60),
      QStringLiteral("register %1 %2 %3 %4\n").arg(email, password, first_name, last_name).toStdString(),
      toStd(environment));
  auto const ok = registered.out.find("ok 1 ");
  if (ok == std::string::npos) {
    if (error) {
      *error = QString::fromStdString(registered.out + registered.err);
    }
    return 0;
  }
  // "ok 1 " is five characters long, so for "ok 1 42" the rest starts at "42". Parsing stops at
  // the first character that is no digit.
  return static_cast<std::uint32_t>(std::stoul(registered.out.substr(ok + 5)));
}

// The inner block ends prefs before the file is checked and handed over. All of .local is given
// away, as its folders may be as new as the file.
bool RunningProgram::setPreference(QString const& key, QString const& value) {
  {
    PAUserPrefs prefs(preferencesPath());
    prefs.setPrefNow(value, key);
  }
  return (QFile::exists(preferencesPath()) && desktop_->own(home_ + QStringLiteral("/.local"))) ||
         fail(QStringLiteral("no preferences written"));
}

// The email goes into the preferences and the password into the keyring only. On the shared
// harness this process talks to the keyring itself; on another desktop a helper does it.
bool RunningProgram::storeAccount(QString const& email, QString const& password) {
  {
    PAUserPrefs prefs(preferencesPath());
    prefs.setPrefNow(email, PAPrefKeys::user_email);
    prefs.setPrefNow(QStringLiteral("0"), PAPrefKeys::first_launch);
  }
  if (desktop_ != &DesktopHarness::instance()) {
    // The machine's keyring is reached on its own session bus, as its user: by a helper there.
    if (!desktop_->own(home_ + QStringLiteral("/.local")))
      return fail(QStringLiteral("cannot give the preferences away"));
    // The password travels on standard input, because arguments show in the process list.
    auto const stored =
        test_desktop::run(toStd(desktop_->wrap({QStringLiteral(PELORIN_TEST_STORE_PASSWORD), email})),
                          std::chrono::seconds(30), password.toStdString(), toStd(environment()));
    return stored.exit_code == 0 || fail(QStringLiteral("the keyring did not take the password of %1: %2")
                                             .arg(email, QString::fromStdString(stored.out + stored.err)));
  }
  PelorinKeychain keychain(std::make_shared<platform::SecretServiceKeychain>(PelorinKeychain::kService),
                           std::make_shared<platform::SyslogSystemLog>());
  // Empty until the callback runs, which keeps "no answer" apart from a refusal.
  std::optional<bool> stored;
  keychain.addPassword(password, email, [&](bool ok) { stored = ok; });
  if (!test_wait::waitUntil([&] { return stored.has_value(); }, std::chrono::seconds(20),
                            "the keyring answers")) {
    return fail(QStringLiteral("the keyring never answered (is the harness's keyring started?)"));
  }
  return *stored || fail(QStringLiteral("the keyring refused the password of %1").arg(email));
}

// Refuses while the process runs, but may be called again once it has ended. The background flag
// follows the other arguments: with valgrind as the program and the real one as its argument, the
// command is "valgrind program --background", and the flag reaches the real one.
bool RunningProgram::start() {
  if (process_ && process_->running()) {
    return fail(QStringLiteral("already started"));
  }
  // Started again after it ended (a crash, a kill, a quit), with the same home.
  process_.reset();
  ChildProcess::Options options;
  // As the autostart entry starts it, unless the test starts it as the desktop's menu does.
  const QStringList background =
      options_.from_menu ? QStringList() : QStringList{QStringLiteral("--background")};
  // Last: the arguments may start the program under another (valgrind).
  options.argv = toStd(desktop_->wrap(QStringList{options_.program} + options_.arguments + background));
  options.log_path = outputPath().toStdString();
  options.environment = toStd(environment());
  std::string error;
  process_ = ChildProcess::start(options, &error);
  return process_ != nullptr || fail(QString::fromStdString(error));
}

bool RunningProgram::running() { return process_ && process_->running(); }

// Gives -1 before a start; windows() then matches no window by its pid.
pid_t RunningProgram::pid() const { return process_ ? process_->pid() : -1; }

// Lists the program's windows that pass the query, bottom to top with parents before their
// children; findWindow() relies on this order. Without an X connection the list is empty, just as
// when no window exists.
std::vector<RunningProgram::Window> RunningProgram::windows(WindowQuery const& query) {
  std::vector<Window> found;
  XConnection x(desktop_->connectX());
  if (!x.ok()) {
    return found;
  }
  xcb_atom_t const net_wm_pid = x.atom("_NET_WM_PID");
  xcb_atom_t const net_wm_name = x.atom("_NET_WM_NAME");
  xcb_atom_t const utf8 = x.atom("UTF8_STRING");
  xcb_atom_t const wm_state = x.atom("WM_STATE");
  xcb_window_t const root = x.root();
  pid_t const own = pid();

  // Depth first, parents before children, siblings bottom to top.
  std::vector<std::pair<xcb_window_t, xcb_window_t>> pending;  // window, parent
  for (auto child : x.children(root)) {
    pending.emplace_back(child, root);
  }
  // The list is used as a stack and taken from the back, hence the reversal. With A below B and A1
  // inside A, the visits go A, A1, B.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    auto const [window, parent] = pending.back();
    pending.pop_back();
    // Children are queued before the window itself is judged, so those of a foreign window, such
    // as a window manager's frame or the tray, are still reached.
    auto kids = x.children(window);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      pending.emplace_back(*it, window);
    }

    QByteArray const wm_class = x.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // WM_CLASS holds two strings, instance and class, each ended by a zero byte.
    QList<QByteArray> const class_parts = wm_class.split('\0');
    QByteArray const pid_bytes = x.property(window, net_wm_pid, XCB_ATOM_CARDINAL);
    bool mine = false;
    // A window that states its pid is judged by that alone, so another instance's windows do not
    // count. The class name decides only where the pid is absent.
    if (pid_bytes.size() == 4) {
      std::uint32_t window_pid = 0;
      std::memcpy(&window_pid, pid_bytes.constData(), 4);
      mine = own > 0 && window_pid == static_cast<std::uint32_t>(own);
    } else {
      mine = class_parts.size() >= 2 && class_parts[1] == "Pelorin";
    }
    if (!mine) {
      continue;
    }
    Window w;
    w.id = window;
    w.instance = QString::fromUtf8(class_parts.value(0));
    w.class_name = QString::fromUtf8(class_parts.value(1));
    QByteArray const name = x.property(window, net_wm_name, utf8);
    w.title = QString::fromUtf8(name.isEmpty() ? x.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY) : name);
    // A window manager may put a window inside a frame, so its parent is no longer the root; the
    // WM_STATE property it sets still marks the window as top level.
    w.top_level = parent == root || !x.property(window, wm_state, wm_state).isEmpty();
    auto* attributes =
        xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr);
    // The window can vanish between two requests. A null reply then leaves it not viewable, or
    // with an empty geometry.
    w.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    auto* geometry = xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), window), nullptr);
    // The geometry reply gives a position relative to the parent, so the window's corner is
    // translated to root coordinates, which clickAt() needs.
    auto* origin = xcb_translate_coordinates_reply(
        x.get(), xcb_translate_coordinates(x.get(), window, root, 0, 0), nullptr);
    if (geometry && origin) {
      w.geometry = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }
    free(geometry);
    free(origin);

    if (query.visible_only && !w.viewable) {
      continue;
    }
    if (query.top_level_only && !w.top_level) {
      continue;
    }
    if (!query.title.isEmpty() && !w.title.contains(query.title)) {
      continue;
    }
    // The query's class may match either part of WM_CLASS.
    if (!query.class_name.isEmpty() && w.class_name != query.class_name && w.instance != query.class_name) {
      continue;
    }
    found.push_back(w);
  }
  return found;
}

std::optional<RunningProgram::Window> RunningProgram::findWindow(WindowQuery const& query) {
  auto const all = windows(query);
  if (all.empty()) {
    return std::nullopt;
  }
  return all.back();  // the topmost
}

// Wants the same window for the whole settle time; a gap or another id starts the count anew. With
// a settle of 500 ms, a window replaced at 400 ms is accepted at 900 ms at the earliest, so the
// timeout must be longer than the settle time. Does not set error_: callers give their own
// message.
std::optional<RunningProgram::Window> RunningProgram::waitForWindow(WindowQuery const& query,
                                                                    std::chrono::milliseconds timeout,
                                                                    std::chrono::milliseconds settle) {
  auto const deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<Window> window;
  std::optional<std::chrono::steady_clock::time_point> since;
  test_wait::waitUntil(
      [&] {
        auto const found = findWindow(query);
        if (!found || !window || found->id != window->id) {
          since = found ? std::optional(std::chrono::steady_clock::now()) : std::nullopt;
        }
        // Replaced at each poll, so the caller gets the latest geometry and not that of the first
        // sighting.
        window = found;
        return since && std::chrono::steady_clock::now() - *since >= settle;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
      "a window shows long enough");
  return since && std::chrono::steady_clock::now() - *since >= settle ? window : std::nullopt;
}

// The reverse of waitForWindow(): any matching window resets the clock, so a short gap between two
// windows does not count as closed.
bool RunningProgram::waitForNoWindow(WindowQuery const& query, std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds settle) {
  std::optional<std::chrono::steady_clock::time_point> since;
  auto const gone_long_enough = [&] {
    if (findWindow(query)) {
      since.reset();
    } else if (!since) {
      since = std::chrono::steady_clock::now();
    }
    return since && std::chrono::steady_clock::now() - *since >= settle;
  };
  return test_wait::waitUntil(gone_long_enough, timeout, "no window shows") ||
         fail(QStringLiteral("a window still shows"));
}

std::optional<RunningProgram::Window> RunningProgram::icon() {
  // The docked icon is the program's viewable window inside the tray's socket window.
  for (auto const& w : windows({.visible_only = true, .top_level_only = false})) {
    // Inside the tray the icon is no child of the root, so the query must also admit windows that
    // are not top level.
    if (!w.top_level && !w.geometry.isEmpty()) {
      return w;
    }
  }
  return std::nullopt;
}

std::optional<QRect> RunningProgram::iconGeometry() {
  auto const w = icon();
  return w ? std::optional<QRect>(w->geometry) : std::nullopt;
}

// The wait also ends when the program does, so a crash is reported at once and not after the full
// timeout.
bool RunningProgram::waitUntilDocked(std::chrono::milliseconds timeout) {
  bool const docked =
      test_wait::waitUntil([&] { return icon().has_value() || !running(); }, timeout, "the icon docks");
  if (docked && icon()) {
    return true;
  }
  return fail(running() ? QStringLiteral("the icon never docked") : QStringLiteral("the program ended"));
}

// Takes root coordinates, as in Window::geometry. Buttons are numbered as in X: 1 is left, 3 is
// right.
bool RunningProgram::clickAt(QPoint point, int button) {
  auto const result =
      desktop_->run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QString::number(point.x()),
                     QString::number(point.y()), QStringLiteral("click"), QString::number(button)});
  return result.exit_code == 0 || fail(QString::fromStdString(result.err));
}

// Looks the icon up at each click, as the tray may have moved it.
bool RunningProgram::clickIcon(int button) {
  auto const geometry = iconGeometry();
  if (!geometry) {
    return fail(QStringLiteral("the icon is not docked"));
  }
  return clickAt(geometry->center(), button);
}

// Leaves process_ alone and passes neither the options' arguments nor the background flag. The
// shared environment gives the new process the same home and runtime folder as the first.
RunResult RunningProgram::secondStart(QStringList const& arguments, std::chrono::milliseconds timeout) {
  return test_desktop::run(toStd(desktop_->wrap(QStringList{options_.program} + arguments)), timeout, {},
                           toStd(environment()));
}

QString RunningProgram::log() const { return readFile(logPath()); }

QString RunningProgram::output() const { return readFile(outputPath()); }

// Searches the whole log, so text written before the call counts too.
bool RunningProgram::waitForLog(QString const& text, std::chrono::milliseconds timeout) {
  return test_wait::waitUntil([&] { return log().contains(text); }, timeout, "the log says it") ||
         fail(QStringLiteral("the log never said \"%1\"").arg(text));
}

// SIGTERM lets the program shut down by itself, unlike kill(). Returns nothing if it was never
// started.
std::optional<int> RunningProgram::terminate(std::chrono::milliseconds timeout) {
  if (!process_) {
    return std::nullopt;
  }
  ::kill(process_->pid(), SIGTERM);
  return process_->wait(timeout);
}

// SIGKILL cannot be caught, so the program gets no chance to clean up. process_ is kept, and a
// later start() replaces it.
void RunningProgram::kill() {
  if (process_) {
    ::kill(process_->pid(), SIGKILL);
    process_->wait(std::chrono::seconds(5));
  }
}

}  // namespace test_desktop
