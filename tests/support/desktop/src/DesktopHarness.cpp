/*
 * Builds a private desktop out of child processes: an Xvfb display and a session bus first, then
 * on request a window manager, a tray, dunst, a keyring, a system bus and D-Bus recorders. A
 * helper is launched with a log under root_ and then polled until it holds the bus name or X
 * selection that shows it is serving. Without a seat the addresses and the home go into this
 * process's own environment; with a seat they reach each child through environment(), and its
 * command line goes through wrap(). start() has to come first, because the rest relies on the
 * root_, display_ and bus addresses it sets. The starting methods return false on failure and
 * leave the reason in error_.
 */
#include <test_desktop/DesktopHarness.h>
#include <test_wait/WaitUntil.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QThread>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>

namespace test_desktop {

namespace {

using namespace std::chrono_literals;

// Keeps the order and encodes as UTF-8, for the process functions that take standard strings.
std::vector<std::string> toStd(QStringList const& list) {
  std::vector<std::string> out;
  for (auto const& s : list) {
    out.push_back(s.toStdString());
  }
  return out;
}

// Reads one line (up to a newline) from a descriptor within the timeout.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
  // An empty result stands for a timeout, a closed pipe, a read error and an empty line alike; the
  // callers take it as "no answer". Anything read after the newline is dropped.
  std::string text;
  // The deadline is fixed once, so a writer that sends a byte now and then cannot stretch the
  // wait; each poll gets only what is left of it.
  auto const deadline = std::chrono::steady_clock::now() + timeout;
  while (text.find('\n') == std::string::npos) {
    // The cast cuts to whole milliseconds: with 0.4 ms left the count is 0 and the loop ends, so
    // poll never gets a negative timeout, which would mean waiting forever.
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int const n = poll(&p, 1, static_cast<int>(left.count()));
    // A signal cut the poll short; the next round works out the remaining time anew.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    char buffer[256];
    ssize_t const got = read(fd, buffer, sizeof buffer);
    // 0 means that no process holds the write end any more, as when the child died before it
    // answered.
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  auto const end = text.find('\n');
  // A line without its newline counts as nothing: "12" alone may be the start of "123".
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

// A bus of our own: no service directories (nothing is activated), anyone of this user may
// own any name and send anything; root (the test program, for a desktop of another machine's
// user) may connect too.
QString const kBusConfig =
    QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="root"/>
  </policy>
</busconfig>
)");

// Dunst: one notification per line, no history limits to speak of, the context menu through a
// stand-in for dmenu that picks the line the test named.
QString const kDunstConfig = QStringLiteral(R"([global]
    monitor = 0
    follow = none
    width = 300
    height = 100
    origin = top-right
    offset = 10x30
    notification_limit = 20
    idle_threshold = 0
    show_indicators = no
    sticky_history = yes
    history_length = 50
    dmenu = %1
    browser = /bin/false
    mouse_left_click = do_action
    mouse_middle_click = close_current
    mouse_right_click = close_all
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
)");

// Openbox: one desktop, new windows focused, a click in a window focuses and raises it (bound on
// the window itself: a binding on the whole frame swallows the clicks on a tray's icons), Alt+F4
// and the title bar's close button close it; no menu and no other key is bound, so every other key
// reaches the programs.
QString const kOpenboxConfig = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus>
    <focusNew>yes</focusNew>
    <followMouse>no</followMouse>
  </focus>
  <placement>
    <policy>Smart</policy>
  </placement>
  <desktops>
    <number>1</number>
  </desktops>
  <keyboard>
    <keybind key="A-F4">
      <action name="Close"/>
    </keybind>
  </keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press">
        <action name="Focus"/>
        <action name="Raise"/>
      </mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Click">
        <action name="Close"/>
      </mousebind>
    </context>
  </mouse>
</openbox_config>
)");

// The dmenu stand-in: the first menu line holding the chosen text, or nothing (no choice).
QString const kMenuScript = QStringLiteral(R"(#!/bin/sh
choice=$(cat "%1" 2>/dev/null)
[ -n "$choice" ] || exit 1
grep -F -m 1 -- "$choice"
)");

// Replaces what the file held before. The permissions are set once the text is written, so they do
// not depend on the umask and can include the execute bit a script needs.
bool writeFile(QString const& path, QString const& text, QFile::Permissions permissions) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  file.write(text.toUtf8());
  file.close();
  return file.setPermissions(permissions);
}

// The final 1 overwrites a value that is already there; without it a setting from the surrounding
// session would win.
void setEnv(char const* name, QString const& value) { setenv(name, value.toLocal8Bit().constData(), 1); }

// A socket connected to the X server of `display` (":N") in the network namespace `netns`, where
// it listens on an abstract socket that belongs to that namespace alone; -1 on failure.
int connectInNamespace(QString const& netns, QString const& display) {
  // ":7" gives 7; "host:7" and ":7.0" are refused, since only a local display without a screen
  // suffix maps to the socket name built below.
  bool number_read = false;
  int const number = display.mid(1).toInt(&number_read);
  if (!display.startsWith(QLatin1Char(':')) || !number_read) {
    return -1;
  }
  // Written by the thread and read only after join(), so it needs no lock. Each way out that fails
  // leaves it at -1.
  int fd = -1;
  // A thread of its own enters the namespace; the socket stays in the namespace it was made in.
  std::thread([&] {
    int const ns = ::open(netns.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) {
      return;
    }
    // setns moves only the calling thread, so the rest of the test program keeps its own network.
    // CLONE_NEWNET makes the call fail if the descriptor is for another kind of namespace.
    if (::setns(ns, CLONE_NEWNET) == 0) {
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::string const name = "/tmp/.X11-unix/X" + std::to_string(number);
      // The copy starts at index 1: the zero byte left at index 0 is what marks the socket's name
      // as abstract rather than a path in the file system.
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      // The length has to be exact, because an abstract name is not ended by a zero byte and any
      // further zeros would count as part of it. For ":7" the name has 17 characters, so the
      // length is the offset of sun_path plus 18.
      auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr const*>(&address), length) != 0) {
        ::close(fd);
        // The caller must see a failure, not the number of a descriptor that is closed already.
        fd = -1;
      }
    }
    ::close(ns);
  }).join();
  return fd;
}

// Maps a window of its own on `c` (which it ends) until the window manager frames it (asking
// again while it starts); false when `running` turns false or 20 s pass.
bool framesAWindow(xcb_connection_t* c, std::function<bool()> const& running) {
  // A connection in error still has to be ended to free it, and this function owns `c` on every
  // path.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_t const* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t const window = xcb_generate_id(c);
  // No attributes are given, so override-redirect stays off: the X server then passes the request
  // to map the window on to the window manager instead of mapping it directly.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  // A window manager that frames a window makes it the child of its frame, so a parent other than
  // the root is the sign. Without a reply the answer is false, and free() accepts the null
  // pointer.
  auto const framed = [&] {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    bool const reparented = tree && tree->parent != screen->root;
    free(tree);
    return reparented;
  };
  bool managed = false;
  auto const deadline = std::chrono::steady_clock::now() + 20s;
  while (!managed && running() && std::chrono::steady_clock::now() < deadline) {
    // Asked again about every 100 ms until the frame appears, as a request sent too early is lost.
    // The flush matters: xcb only queues the request until then.
    xcb_map_window(c, window);
    xcb_flush(c);
    auto const retry = std::chrono::steady_clock::now() + 100ms;
    // The assignment is intended: it keeps the last answer for the outer loop and the return value
    // while the inner loop looks every 5 ms.
    while (!(managed = framed()) && std::chrono::steady_clock::now() < retry) {
      usleep(5000);
    }
  }
  xcb_destroy_window(c, window);
  // Sends the queued request out before the connection closes.
  xcb_flush(c);
  xcb_disconnect(c);
  return managed;
}

}  // namespace

// Returns the same object each time, so main, the listener that makes the homes and the tests act
// on one desktop. It is built at the first call; its processes wait for start().
DesktopHarness& DesktopHarness::instance() {
  static DesktopHarness harness;
  return harness;
}

// Only keeps the seat; no process runs before start().
DesktopHarness::DesktopHarness(Seat seat) : seat_(std::move(seat)) {}

DesktopHarness::~DesktopHarness() {
  // The test program's own desktop is stopped by its main; a machine's goes with its machine.
  if (seated()) {
    stop();
  }
}

// Built anew for each launch, so a child gets the home and the bus addresses as they are at that
// moment. A child that is already running does not notice later changes.
QStringList DesktopHarness::environment() const {
  QStringList env{QStringLiteral("HOME=") + home_,
                  QStringLiteral("XDG_DATA_HOME=") + home_ + QStringLiteral("/.local/share"),
                  QStringLiteral("XDG_CONFIG_HOME=") + home_ + QStringLiteral("/.config"),
                  QStringLiteral("XDG_CACHE_HOME=") + home_ + QStringLiteral("/.cache"),
                  QStringLiteral("XDG_RUNTIME_DIR=") + home_ + QStringLiteral("/run"),
                  QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + system_bus_,
                  QStringLiteral("QT_QPA_PLATFORM=xcb")};
  // Xvfb is launched before there is a display, and the session bus before it has an address. The
  // variable is then left out, because an empty one would still be a setting.
  if (!display_.isEmpty()) {
    env << QStringLiteral("DISPLAY=") + display_;
  }
  if (!session_bus_.isEmpty()) {
    env << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + session_bus_;
  }
  return env + seat_.environment;
}

QStringList DesktopHarness::wrap(QStringList const& argv) const { return seated() ? seat_.wrap(argv) : argv; }

// True without a seat, where the files belong to the right user from the start. With a seat it
// hands the path over, which a file written here needs before a process of that user opens it.
bool DesktopHarness::own(QString const& path) const { return !seated() || seat_.own(path); }

// The caller owns the connection and has to end it with xcb_disconnect even when it is in error. A
// seat with a network namespace needs the detour, because its server's abstract socket cannot be
// reached by display name from here.
xcb_connection_t* DesktopHarness::connectX() const {
  if (!seated() || seat_.network_namespace.isEmpty()) {
    return xcb_connect(display_.toLocal8Bit().constData(), nullptr);
  }
  // xcb hands back a connection in error for a descriptor of -1.
  return xcb_connect_to_fd(connectInNamespace(seat_.network_namespace, display_), nullptr);
}

// Takes the area from the root window, in screen coordinates, so it shows whatever lies on top
// there. The image is null when the connection fails, the area is empty or reaches off the screen,
// or the depth is not 24.
QImage DesktopHarness::grab(QRect const& area) {
  xcb_connection_t* c = connectX();
  QImage image;
  if (!xcb_connection_has_error(c) && !area.isEmpty()) {
    xcb_screen_t const* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(area.x()),
                      static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                      static_cast<uint16_t>(area.height()), ~0u),
        nullptr);
    // Xvfb's 24-bit screen: four bytes a pixel, as QImage's RGB32.
    if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) >= area.width() * area.height() * 4) {
      // This QImage only points into the reply's memory, so copy() has to give the result pixels
      // of its own before the reply is freed. An area of 300x24 has rows of 1200 bytes and needs
      // 28800 in all.
      image = QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4,
                     QImage::Format_RGB32)
                  .copy();
    }
    free(reply);
  }
  xcb_disconnect(c);
  return image;
}

// Returns false so that a caller can record the reason and leave in one statement. error_ keeps
// the text until another failure replaces it.
bool DesktopHarness::fail(QString const& message) {
  error_ = message;
  return false;
}

// Starts a process but does not wait until it serves; that is up to the caller. The result owns
// the process, and null means it could not be started, with the reason in error_. The log goes to
// <root>/logs/<log_name>.log.
std::unique_ptr<ChildProcess> DesktopHarness::launch(QString const& log_name, QStringList const& argv,
                                                     QString const& stdin_data, int keep_fd) {
  ChildProcess::Options options;
  options.argv = toStd(wrap(argv));
  // Without a seat the values are in this process's environment already, put there by start() and
  // freshHome().
  if (seated()) {
    options.environment = toStd(environment());
  }
  options.log_path = (root_ + QStringLiteral("/logs/") + log_name + QStringLiteral(".log")).toStdString();
  options.stdin_data = stdin_data.toStdString();
  // The pipes are opened with O_CLOEXEC; this names the one descriptor the child has to keep,
  // under the number its arguments mention.
  options.keep_fd = keep_fd;
  std::string error;
  auto child = ChildProcess::start(options, &error);
  if (!child) {
    error_ = QString::fromStdString(error);
  }
  return child;
}

// The order counts: folder, home and environment have to be in place before the first launch,
// since Xvfb and the bus write their logs there and take their surroundings from it.
bool DesktopHarness::start() {
  // xvfb_ marks a running desktop, so a second call changes nothing. A failed start leaves it null
  // and can be tried again.
  if (xvfb_) {
    return true;
  }
  if (seated()) {
    return startSeated();
  }
  QByteArray base = qgetenv("TMPDIR");
  if (base.isEmpty()) {
    base = "/tmp";
  }
  // mkdtemp replaces the six X in place, so `pattern` holds the folder's real name afterwards,
  // such as /tmp/pelorin-desktop-Ab12Cd. The folder is new and open to its owner alone.
  QByteArray pattern = base + "/pelorin-desktop-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    return fail(QStringLiteral("mkdtemp: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  root_ = QString::fromLocal8Bit(pattern);
  // Made first, because each launch puts its log in there.
  QDir(root_).mkpath(QStringLiteral("logs"));
  freshHome(QStringLiteral("start"));
  // Nothing reaches the machine's own system bus, and no program autolaunches a bus of its own.
  system_bus_ = QStringLiteral("unix:path=%1/no-system-bus").arg(root_);
  setEnv("DBUS_SYSTEM_BUS_ADDRESS", system_bus_);
  // Leftovers of the session the tests were started from. With WAYLAND_DISPLAY still set, for
  // example, a program could open its windows there instead of on Xvfb.
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  unsetenv("XDG_CURRENT_DESKTOP");
  unsetenv("DESKTOP_SESSION");
  unsetenv("XAUTHORITY");
  // This overwrites "wayland" too, so whoever needs the value the tests were started with has to
  // read it before start().
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  if (!startDisplayAndBus()) {
    return false;
  }
  // Known only now that both processes have reported. An application object made after this finds
  // the private display and bus through these two variables.
  setEnv("DISPLAY", display_);
  setEnv("DBUS_SESSION_BUS_ADDRESS", session_bus_);
  return true;
}

// The home is the seat's and stays the same. Nothing is put into this process's environment, which
// goes on describing the test program's own desktop. root_ is a folder inside the home, so stop()
// removes that folder and leaves the home.
bool DesktopHarness::startSeated() {
  home_ = seat_.home;
  root_ = home_ + QStringLiteral("/desktop");
  QDir dir;
  // mkpath makes missing parents as well, so the first entry also creates root_.
  for (auto const* sub : {"/desktop/logs", "/.local/share", "/.config", "/.cache", "/run"}) {
    dir.mkpath(home_ + QLatin1String(sub));
  }
  // The XDG base directory rules ask for a runtime folder that only its owner can enter.
  QFile::setPermissions(home_ + QStringLiteral("/run"),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The machine has no system bus of its own until startSystemBus().
  system_bus_ = QStringLiteral("unix:path=%1/no-system-bus").arg(root_);
  // Done after the folders exist and before the first process of that user has to write into them.
  if (!seat_.own(home_)) {
    return fail(QStringLiteral("cannot give %1 to the machine's user").arg(home_));
  }
  return startDisplayAndBus();
}

// The common end of both kinds of start. When a step fails it calls stop(), so no half desktop is
// left over; that also deletes root_ with its logs unless PELORIN_HARNESS_KEEP is set.
bool DesktopHarness::startDisplayAndBus() {
  // Xvfb on a free display: it writes the display's number to the descriptor once it serves.
  int display_pipe[2];
  // O_CLOEXEC keeps both ends out of unrelated children. One of them holding the write end would
  // hide Xvfb's death from readLine.
  if (pipe2(display_pipe, O_CLOEXEC) != 0) {
    return fail(QStringLiteral("pipe failed"));
  }
  // -noreset keeps the server from resetting itself when its last client leaves, which matters
  // because the harness opens and closes short connections of its own. The depth of 24 is the one
  // grab() accepts.
  xvfb_ = launch(QStringLiteral("xvfb"),
                 {QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QString::number(display_pipe[1]),
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")},
                 {}, display_pipe[1]);
  // Our copy of the write end has to go before the read: if Xvfb dies, the read then ends at once
  // instead of after 20 s.
  close(display_pipe[1]);
  std::string const number = xvfb_ ? readLine(display_pipe[0], 20s) : std::string();
  close(display_pipe[0]);
  if (number.empty()) {
    stop();
    // stop() leaves error_ alone, so a reason noted by launch() is still here; the general text is
    // for an Xvfb that started but stayed silent.
    return fail(error_.isEmpty()
                    ? QStringLiteral("Xvfb did not report a display (see its log in the harness folder)")
                    : error_);
  }
  display_ = QStringLiteral(":") + QString::fromStdString(number);

  if (!startBus(QStringLiteral("session-bus"), &session_bus_, &session_bus_process_)) {
    stop();
    return false;
  }
  return true;
}

// Serves the session and the system bus alike; they differ only in name, socket and log. `address`
// is written only on success, so after a failure the system bus keeps the address that leads
// nowhere.
bool DesktopHarness::startBus(QString const& name, QString* address, std::unique_ptr<ChildProcess>* process) {
  QString const config = root_ + QLatin1Char('/') + name + QStringLiteral(".conf");
  // The socket is <root>/<name> and the configuration lies beside it as <name>.conf, so the two
  // buses do not get in each other's way.
  if (!writeFile(config, kBusConfig.arg(root_ + QLatin1Char('/') + name),
                 QFile::ReadOwner | QFile::WriteOwner) ||
      !own(config)) {
    return fail(QStringLiteral("cannot write %1").arg(config));
  }
  int address_pipe[2];
  if (pipe2(address_pipe, O_CLOEXEC) != 0) {
    return fail(QStringLiteral("pipe failed"));
  }
  *process = launch(
      name,
      {QStringLiteral("dbus-daemon"), QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
       QStringLiteral("--nopidfile"), QStringLiteral("--print-address=%1").arg(address_pipe[1])},
      {}, address_pipe[1]);
  close(address_pipe[1]);
  // dbus-daemon prints the address when it is listening, so clients can connect as soon as the
  // line is here.
  std::string const line = *process ? readLine(address_pipe[0], 20s) : std::string();
  close(address_pipe[0]);
  if (line.empty()) {
    // A pointer left set would make the next startSystemBus() believe that the bus runs.
    process->reset();
    return fail(error_.isEmpty() ? QStringLiteral("dbus-daemon did not report its address") : error_);
  }
  *address = QString::fromStdString(line);
  return true;
}

// Resetting a pointer ends its process, and resetting a null one does nothing, so this also works
// after a partial start or a second time.
void DesktopHarness::stop() {
  // Clients first, the buses and the display last.
  recorders_.clear();
  sni_watcher_.reset();
  dunst_.reset();
  keyring_.reset();
  trayer_.reset();
  window_manager_.reset();
  system_bus_process_.reset();
  session_bus_process_.reset();
  xvfb_.reset();
  // The check for an empty root_ is vital: main calls stop() even when no folder could be made,
  // and QDir of an empty path means the current directory, which would then be deleted.
  if (!root_.isEmpty() && qEnvironmentVariableIsEmpty("PELORIN_HARNESS_KEEP")) {
    QDir(root_).removeRecursively();
  }
}

namespace {
// Leaves room below the limit on socket paths. With a root like /tmp/pelorin-desktop-Ab12Cd (27
// bytes), "/homes/" (7), an ASCII name of 32 and "/run/keyring/control" (20) make 86 bytes. A much
// longer TMPDIR uses up the rest.
constexpr qsizetype kHomeNameLength = 32;
}  // namespace

// Gives the programs started from now on a new, empty home. Those already running keep the old
// one, and earlier homes stay on disk until stop().
void DesktopHarness::freshHome(QString const& name) {
  QString safe = name;
  // "Suite.Name/0" becomes "Suite_Name_0"; a slash left in would make a folder within a folder.
  for (auto& c : safe) {
    if (!c.isLetterOrNumber() && c != QLatin1Char('-')) {
      c = QLatin1Char('_');
    }
  }
  // Sockets live in the home's runtime folder, and a socket's path holds at most 107 bytes
  // (gnome-keyring's is "<home>/run/keyring/control"): the folder keeps only the name's start.
  safe.truncate(kHomeNameLength);
  QString folder = root_ + QStringLiteral("/homes/") + safe;
  // Cutting and replacing can make two names equal, and a test may run twice, so a taken name gets
  // -2, -3 and so on. The number comes after the cut and is not lost to it.
  for (int n = 2; QDir(folder).exists(); ++n) {
    folder = root_ + QStringLiteral("/homes/") + safe + QLatin1Char('-') + QString::number(n);
  }
  QDir dir;
  // The empty entry is the home folder itself.
  for (auto const* sub : {"", "/.local/share", "/.config", "/.cache", "/run"}) {
    dir.mkpath(folder + QLatin1String(sub));
  }
  QFile::setPermissions(folder + QStringLiteral("/run"),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  home_ = folder;
  setEnv("HOME", folder);
  setEnv("XDG_DATA_HOME", folder + QStringLiteral("/.local/share"));
  setEnv("XDG_CONFIG_HOME", folder + QStringLiteral("/.config"));
  setEnv("XDG_CACHE_HOME", folder + QStringLiteral("/.cache"));
  setEnv("XDG_RUNTIME_DIR", folder + QStringLiteral("/run"));
}

// Qt keeps connections by name, and the name holds the address, so repeated polls share one
// connection per bus. A bus that cannot be reached counts as a free name, which also ends the
// waits in the stop methods.
bool DesktopHarness::nameOwned(QString const& name, bool system_bus) {
  QString const address = system_bus ? system_bus_ : session_bus_;
  auto bus = QDBusConnection::connectToBus(address, QStringLiteral("pelorin-harness-") + address);
  if (!bus.isConnected()) {
    return false;
  }
  return bus.interface()->isServiceRegistered(name).value();
}

// Stops waiting as soon as the process ends, so a program that dies at once does not cost 20 s.
// The second look at the name then tells the two outcomes apart. `process` must not be null, and
// the test is whether the name has an owner, not which process that is.
bool DesktopHarness::waitForName(QString const& name, bool system_bus, ChildProcess* process) {
  bool const owned = test_wait::waitUntil([&] { return nameOwned(name, system_bus) || !process->running(); },
                                          20s, "the name is taken or its process ends") &&
                     nameOwned(name, system_bus);
  return owned ? true
               : fail(QStringLiteral("%1 did not take %2 (see its log in %3/logs)")
                          .arg(QString::fromStdString(process->name()), name, root_));
}

// Opens a connection for each question and ends it again. The 0 lets the server create an atom
// nobody has used yet; its selection then simply has no owner. A server that cannot be reached
// also gives false.
bool DesktopHarness::selectionOwned(char const* name) {
  xcb_connection_t* c = connectX();
  bool owned = false;
  if (!xcb_connection_has_error(c)) {
    auto* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (atom) {
      auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      owned = owner && owner->owner != XCB_NONE;
      free(owner);
      free(atom);
    }
  }
  xcb_disconnect(c);
  return owned;
}

bool DesktopHarness::startTrayer() {
  if (trayer_) {
    return true;
  }
  trayer_ = launch(
      QStringLiteral("trayer"),
      {QStringLiteral("trayer"), QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
       QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
       QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
       QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")});
  if (!trayer_) {
    return false;
  }
  auto const owned = [&] { return selectionOwned("_NET_SYSTEM_TRAY_S0"); };
  // The same pattern as waitForName, with an X selection in place of a bus name: wait for success
  // or death, then look once more to know which it was.
  if (!test_wait::waitUntil([&] { return owned() || !trayer_->running(); }, 20s,
                            "trayer takes the tray selection or ends") ||
      !owned()) {
    // Cleared so that the next call starts a new tray instead of taking this one for running.
    trayer_.reset();
    return fail(QStringLiteral("trayer did not take the tray selection"));
  }
  return true;
}

void DesktopHarness::stopTrayer() {
  if (!trayer_) {
    return;
  }
  trayer_.reset();
  // The server frees the selection when the tray's connection closes, perhaps a little later than
  // the reset. A tray started in between could be judged by the old owner.
  test_wait::waitUntil([&] { return !selectionOwned("_NET_SYSTEM_TRAY_S0"); }, 5s,
                       "the tray selection is free");
}

bool DesktopHarness::startWindowManager() {
  if (window_manager_) {
    return true;
  }
  QString const config = root_ + QStringLiteral("/openbox.xml");
  if (!writeFile(config, kOpenboxConfig, QFile::ReadOwner | QFile::WriteOwner) || !own(config)) {
    return fail(QStringLiteral("cannot write %1").arg(config));
  }
  window_manager_ = launch(
      QStringLiteral("openbox"),
      {QStringLiteral("openbox"), QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), config});
  if (!window_manager_) {
    return false;
  }
  // Openbox takes the screen's WM_S0 selection before it is ready, and drops requests to map a
  // window that come in while it starts: it is ready once it has framed a window of ours.
  auto const owned = [&] { return selectionOwned("WM_S0"); };
  // The order of the tests matters: a window is offered only once WM_S0 has an owner, and
  // framesAWindow ends the connection it is given. It gives up early if openbox dies.
  if (!test_wait::waitUntil([&] { return owned() || !window_manager_->running(); }, 20s,
                            "openbox takes the screen or ends") ||
      !owned() || !framesAWindow(connectX(), [&] { return window_manager_->running(); })) {
    window_manager_.reset();
    return fail(QStringLiteral("openbox did not take the screen (see its log in %1/logs)").arg(root_));
  }
  return true;
}

bool DesktopHarness::startSniWatcher() {
  if (sni_watcher_) {
    return true;
  }
  // One test program plays all the D-Bus services, and its first argument picks the role. This one
  // has a pointer of its own and is not among recorders_.
  sni_watcher_ = launch(QStringLiteral("sni-watcher"),
                        {QStringLiteral(PELORIN_TEST_DBUS_SERVICES), QStringLiteral("sni-watcher")});
  if (!sni_watcher_) {
    return false;
  }
  if (!waitForName(QStringLiteral("org.kde.StatusNotifierWatcher"), false, sni_watcher_.get())) {
    sni_watcher_.reset();
    return false;
  }
  return true;
}

void DesktopHarness::stopSniWatcher() {
  if (!sni_watcher_) {
    return;
  }
  sni_watcher_.reset();
  // Lets the bus notice that the process is gone, so that a watcher or a program started next does
  // not meet the old owner.
  test_wait::waitUntil([&] { return !nameOwned(QStringLiteral("org.kde.StatusNotifierWatcher")); }, 5s,
                       "the SNI watcher's name is free");
}

// The files form a chain: the configuration names the script as dunst's dmenu, and the script
// reads the choice file. All are written before the launch, and handed over when there is a seat.
bool DesktopHarness::startDunst() {
  if (dunst_) {
    return true;
  }
  dunst_choice_file_ = root_ + QStringLiteral("/dunst-choice");
  QString const script = root_ + QStringLiteral("/dunst-menu.sh");
  QString const config = root_ + QStringLiteral("/dunstrc");
  if (!writeFile(script, kMenuScript.arg(dunst_choice_file_),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
      !writeFile(config, kDunstConfig.arg(script), QFile::ReadOwner | QFile::WriteOwner) || !own(script) ||
      !own(config)) {
    return fail(QStringLiteral("cannot write dunst's files"));
  }
  // Starts with no choice, so the script picks nothing until a test names a line.
  setDunstMenuChoice({});
  dunst_ = launch(QStringLiteral("dunst"), {QStringLiteral("dunst"), QStringLiteral("-config"), config});
  if (!dunst_) {
    return false;
  }
  if (!waitForName(QStringLiteral("org.freedesktop.Notifications"), false, dunst_.get())) {
    dunst_.reset();
    return false;
  }
  return true;
}

bool DesktopHarness::quietNotices() {
  // The name alone is not dunst: with a recorder in its place, dunstctl never says 0 and every
  // click would wait the whole limit.
  if (!dunst_ || !dunst_->running()) return true;
  dunstctl({QStringLiteral("close-all")});
  return static_cast<bool>(test_wait::waitUntil(
      [&] {
        // The comparison includes the newline that dunstctl prints. A dunstctl that fails prints
        // no such line, so the wait goes on until its limit.
        return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).out == "0\n";
      },
      5s, "no desktop notice shows"));
}

// The script reads the file each time a menu opens, so a new choice works without restarting
// dunst. The text "Open" picks the first line that contains it, taken literally and not as a
// pattern. The file's path is set in startDunst().
void DesktopHarness::setDunstMenuChoice(QString const& text) {
  writeFile(dunst_choice_file_, text, QFile::ReadOwner | QFile::WriteOwner);
  own(dunst_choice_file_);
}

RunResult DesktopHarness::dunstctl(QStringList const& arguments) {
  return run(QStringList{QStringLiteral("dunstctl")} + arguments);
}

bool DesktopHarness::startKeyring(QString const& password) {
  // A running keyring is kept with its home and its password, and the new `password` is ignored.
  // For a keyring in a new home, call stopKeyring() first.
  if (keyring_) {
    return true;
  }
  // --unlock reads the password from stdin and makes (or opens) the login keyring with it, in
  // the current home's data folder.
  keyring_ = launch(QStringLiteral("gnome-keyring"),
                    {QStringLiteral("gnome-keyring-daemon"), QStringLiteral("--unlock"),
                     QStringLiteral("--foreground"), QStringLiteral("--components=secrets")},
                    password);
  if (!keyring_) {
    return false;
  }
  if (!waitForName(QStringLiteral("org.freedesktop.secrets"), false, keyring_.get())) {
    keyring_.reset();
    return false;
  }
  return true;
}

void DesktopHarness::stopKeyring() {
  keyring_.reset();
  test_wait::waitUntil([&] { return !nameOwned(QStringLiteral("org.freedesktop.secrets")); }, 5s,
                       "the keyring's name is free");
}

// Started only on demand. Programs already running keep the address that leads nowhere, so call
// this before starting one that should see the bus.
bool DesktopHarness::startSystemBus() {
  if (system_bus_process_) {
    return true;
  }
  if (!startBus(QStringLiteral("system-bus"), &system_bus_, &system_bus_process_)) {
    return false;
  }
  // With a seat nothing has to be set, as environment() reads system_bus_ at each launch.
  if (!seated()) {
    setEnv("DBUS_SYSTEM_BUS_ADDRESS", system_bus_);
  }
  return true;
}

namespace {

// The bus name each kind takes, which serves both for waiting and for addressing calls. An unknown
// kind gives an empty string, and startRecorder() turns that into an error.
QString recorderName(QString const& kind) {
  if (kind == QLatin1String("portal")) {
    return QStringLiteral("org.freedesktop.portal.Desktop");
  }
  if (kind == QLatin1String("login1")) {
    return QStringLiteral("org.freedesktop.login1");
  }
  if (kind == QLatin1String("upower")) {
    return QStringLiteral("org.freedesktop.UPower");
  }
  if (kind == QLatin1String("notifications")) {
    return QStringLiteral("org.freedesktop.Notifications");
  }
  if (kind == QLatin1String("sni-watcher")) {
    return QStringLiteral("org.kde.StatusNotifierWatcher");
  }
  return {};
}

// Has to agree with the bus the service joins: a wait on the wrong bus would never see the name.
bool onSystemBus(QString const& kind) {
  return kind == QLatin1String("login1") || kind == QLatin1String("upower");
}

}  // namespace

bool DesktopHarness::startRecorder(QString const& kind, QStringList const& arguments) {
  QString const name = recorderName(kind);
  // The watcher has a name here only so that control() can reach it; starting it is left to
  // startSniWatcher(), which keeps track of it.
  if (name.isEmpty() || kind == QLatin1String("sni-watcher")) {
    return fail(QStringLiteral("no recorder of kind %1").arg(kind));
  }
  if (onSystemBus(kind) && !startSystemBus()) {
    return false;
  }
  auto child = launch(QStringLiteral("recorder-") + kind,
                      QStringList{QStringLiteral(PELORIN_TEST_DBUS_SERVICES), kind} + arguments);
  // On failure `child` goes out of scope and its process ends with it, so recorders_ holds only
  // recorders that took their name.
  if (!child || !waitForName(name, onSystemBus(kind), child.get())) {
    return false;
  }
  recorders_.emplace_back(kind, std::move(child));
  return true;
}

void DesktopHarness::stopRecorder(QString const& kind) {
  for (auto it = recorders_.begin(); it != recorders_.end(); ++it) {
    if (it->first == kind) {
      // Erasing the entry ends the process and makes the iterator invalid, so the loop has to be
      // left right after the wait. Only the first recorder of the kind is stopped; with none,
      // nothing happens.
      recorders_.erase(it);
      bool const system = onSystemBus(kind);
      test_wait::waitUntil([&] { return !nameOwned(recorderName(kind), system); }, 5s,
                           "the recorder's name is free");
      return;
    }
  }
}

namespace {

// A call to a recorder's control object. Blocking is safe: the recorder is another process and
// never calls back into the test while it answers.
QDBusMessage control(QString const& address, QString const& kind, QString const& method,
                     QVariantList const& arguments) {
  auto bus = QDBusConnection::connectToBus(address, QStringLiteral("pelorin-harness-") + address);
  auto call = QDBusMessage::createMethodCall(recorderName(kind), QStringLiteral("/org/pelorin/Test/Control"),
                                             QStringLiteral("org.pelorin.Test.Control"), method);
  call.setArguments(arguments);
  return bus.call(call, QDBus::Block, 10000);
}

}  // namespace

QStringList DesktopHarness::recorderEvents(QString const& kind) {
  auto const reply =
      control(onSystemBus(kind) ? system_bus_ : session_bus_, kind, QStringLiteral("Events"), {});
  // value(0) of an answer without arguments is an invalid QVariant, which turns into an empty
  // list.
  return reply.arguments().value(0).toStringList();
}

// Unlike recorderEvents(), this reports a failed call: an error from the recorder, or no answer
// within the 10 s control() allows, goes into error_.
bool DesktopHarness::callRecorder(QString const& kind, QString const& method, QVariantList const& arguments) {
  auto const reply = control(onSystemBus(kind) ? system_bus_ : session_bus_, kind, method, arguments);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    return fail(reply.errorMessage());
  }
  return true;
}

QStringList DesktopHarness::sniItems() {
  return control(session_bus_, QStringLiteral("sni-watcher"), QStringLiteral("Items"), {})
      .arguments()
      .value(0)
      .toStringList();
}

QImage DesktopHarness::sniIconPixmap(QString const& item) {
  // The icon travels over the bus as PNG bytes; bytes that cannot be decoded give a null image.
  auto const png =
      control(session_bus_, QStringLiteral("sni-watcher"), QStringLiteral("IconPixmapPng"), {item})
          .arguments()
          .value(0)
          .toByteArray();
  return QImage::fromData(png, "PNG");
}

int DesktopHarness::sniNewIconCount(QString const& item) {
  return control(session_bus_, QStringLiteral("sni-watcher"), QStringLiteral("NewIconCount"), {item})
      .arguments()
      .value(0)
      .toInt();
}

// For commands that end by themselves, in contrast to launch(). With a seat they run with the same
// wrapping and environment as its long-lived programs, so they reach that desktop's display and
// buses.
RunResult DesktopHarness::run(QStringList const& argv, std::chrono::milliseconds timeout) {
  return seated() ? test_desktop::run(toStd(wrap(argv)), timeout, {}, toStd(environment()))
                  : test_desktop::run(toStd(argv), timeout);
}

}  // namespace test_desktop
