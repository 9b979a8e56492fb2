/*
 * Builds a small network of machines on one Linux host: each machine is a network namespace with a
 * system user and a private home, linked to a bridge in a namespace of its own. Starting the bed
 * clears what dead test processes left, makes the switch and the service's machine, installs the
 * service there and waits until it listens; after that computers with desktops can be added.
 * Commands go out through a shared helper, and failures leave their text in the bed's last error.
 * Names, homes and namespaces are recorded as they come into being, and the destructor works
 * through those records, so a start that stops half-way is cleared too.
 */
#include <test_bed/Bed.h>

#include "Commands.h"

#include <test_postgres/Cluster.h>
#include <test_wait/WaitUntil.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace test_bed {

using namespace std::chrono_literals;

std::vector<std::string> toStd(QStringList const& list) {
  std::vector<std::string> out;
  for (QString const& s : list) out.push_back(s.toStdString());
  return out;
}

// The '=' stays part of the compared name, so HOME= in `over` does not displace HOMEPAGE=. With
// base {HOME=/a, USER=x} and over {HOME=/b} the result is {USER=x, HOME=/b}: what is left of
// `base` keeps its order and `over` follows whole.
QStringList mergedEnvironment(QStringList const& base, QStringList const& over) {
  QStringList merged;
  for (QString const& entry : base) {
    QString const name = entry.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
    if (std::none_of(over.begin(), over.end(), [&](QString const& e) { return e.startsWith(name); })) {
      merged << entry;
    }
  }
  return merged + over;
}

bool command(QStringList const& argv, QString* error) {
  // The command gets a minute; the exit code alone decides success. Standard error goes before
  // standard output in the message, and a null `error` drops the message but not the result.
  auto const result = test_desktop::run(toStd(argv), 60s);
  if (result.exit_code == 0) return true;
  if (error) {
    *error = QStringLiteral("%1 failed (%2): %3")
                 .arg(argv.join(QLatin1Char(' ')))
                 .arg(result.exit_code)
                 .arg(QString::fromStdString(result.err + result.out).trimmed());
  }
  return false;
}

namespace {

// Every name a bed makes starts so, followed by its test process's id.
constexpr char kNetnsPrefix[] = "pelorin-bed-";
// The namespaces and users carry different prefixes, and removeLeftovers() finds both by them: a
// change to how names are put together must be made in its patterns as well.
constexpr char kUserPrefix[] = "pelorin-";
// The bed's network: 10.56.0.0/24, the service's machine first.
constexpr char kSubnet[] = "10.56.0.";
// All machines share one /24, so each reaches the others directly through the bridge and no
// gateway or route has to be set.
constexpr int kPrefixLength = 24;
// Keeps derived names within the system's limits: "p-" and eight letters make a port name of 10
// characters, where Linux allows an interface 15.
constexpr int kMaxNameLength = 8;

// A process has a folder in /proc for as long as it exists. A number that has since gone to
// another process counts as alive, so a leftover with that number stays until a later run.
bool alive(QString const& pid) { return QFile::exists(QStringLiteral("/proc/") + pid); }

// A file that cannot be opened reads as empty, which lets a log that does not exist yet have the
// length 0.
QString readAll(QString const& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// --- the user's computer ---

Computer::Computer(Bed& bed, Identity identity) : Machine(std::move(identity)), bed_(bed) {
  // The seat is how the desktop harness works as this machine's user without knowing of beds: it
  // gets functions to wrap a command and to give a path away. Both capture `this`, so the Computer
  // must stay at its address for as long as desktop_ lives; the bed therefore holds it by pointer.
  test_desktop::DesktopHarness::Seat seat;
  seat.wrap = [this](QStringList const& argv) { return wrap(argv); };
  seat.own = [this](QString const& path) { return own(path); };
  seat.home = home();
  seat.environment = {QStringLiteral("USER=") + user(), QStringLiteral("LOGNAME=") + user()};
  seat.network_namespace = QStringLiteral("/run/netns/") + netns();
  desktop_ = std::make_unique<test_desktop::DesktopHarness>(std::move(seat));
}

test_desktop::RunningProgram& Computer::program(test_desktop::RunningProgram::Options options) {
  // The earlier program goes before the new one is made, so the two never share the home and the
  // desktop at once. A reference returned by an earlier call is invalid from here on.
  program_.reset();
  options.desktop = desktop_.get();
  options.home = home();
  if (options.service_folder.isEmpty())
    options.service_folder = home() + QStringLiteral("/unused-service-folder");
  // The service's address and fingerprint are taken at this moment, so the service should have
  // started before; the caller's own entries follow them.
  options.environment = bed_.serviceEnvironment() + options.environment;
  program_ = std::make_unique<test_desktop::RunningProgram>(std::move(options));
  return *program_;
}

std::uint32_t Computer::registerAccount(QString const& peer_program, QString const& email,
                                        QString const& password, QString const& first_name,
                                        QString const& last_name) {
  // One folder for each email address, so accounts registered from the same computer do not share
  // a peer's data.
  QString const folder = home() + QStringLiteral("/peer-") + email;
  QString const unused = home() + QStringLiteral("/peer-service");
  QDir().mkpath(folder);
  QDir().mkpath(unused);
  // The folders were made by the test's own user, root, and the peer runs as the machine's user,
  // who could not write there otherwise. own() has already set the error when it fails; 0 stands
  // for failure throughout this method.
  if (!own(folder) || !own(unused)) return 0;
  // The peer takes its command on standard input. The values go into the line in a single arg()
  // call, so a "%1" inside a password is kept as text and not replaced in a second pass.
  auto const registered =
      run({peer_program, folder, unused}, 60s,
          QStringLiteral("register %1 %2 %3 %4\n").arg(email, password, first_name, last_name),
          bed_.serviceEnvironment());
  auto const ok = registered.out.find("ok 1 ");
  if (ok == std::string::npos) {
    fail(QString::fromStdString(registered.out + registered.err));
    return 0;
  }
  // The number starts right after the five characters of "ok 1 " and ends at the first character
  // that is no digit: "ok 1 42" gives 42.
  return static_cast<std::uint32_t>(std::stoul(registered.out.substr(ok + 5)));
}

// --- the bed ---

Bed::Bed() : Bed(Options{}) {}

// The test process's id goes into every name of the bed. It keeps test programs running side by
// side apart, and tells a later run whether the owner still lives.
Bed::Bed(Options options) : options_(std::move(options)), tag_(QString::number(::getpid())) {}

bool Bed::fail(QString const& message) {
  error_ = message;
  return false;
}

void Bed::removeLeftovers() {
  // Namespaces and users of beds whose test process is gone (a crash, a kill at a time-out).
  static QRegularExpression const netns(QStringLiteral("^%1(\\d+)-\\S+").arg(QLatin1String(kNetnsPrefix)));
  // A line may read "pelorin-bed-123-ann (id: 3)". The pattern stops at the first blank, so
  // captured(0) is the bare name to delete and captured(1) the process id, 123. Beds of other test
  // programs still running are passed over.
  auto const listed = test_desktop::run({"ip", "netns", "list"}, 10s);
  for (QString const& line : QString::fromStdString(listed.out).split(QLatin1Char('\n'))) {
    auto const match = netns.match(line);
    if (match.hasMatch() && !alive(match.captured(1))) {
      test_desktop::run({"ip", "netns", "del", match.captured(0).toStdString()}, 10s);
    }
  }
  static QRegularExpression const user(QStringLiteral("^(%1(\\d+)-[a-z]+):").arg(QLatin1String(kUserPrefix)));
  // In the passwd file the name ends at the first colon: captured(1) is the whole user name,
  // captured(2) the process id in it. The result of each removal is ignored, as a leftover that
  // stays does not stop the new bed.
  for (QString const& line : readAll(QStringLiteral("/etc/passwd")).split(QLatin1Char('\n'))) {
    auto const match = user.match(line);
    if (match.hasMatch() && !alive(match.captured(2))) {
      test_desktop::run({"userdel", "--force", match.captured(1).toStdString()}, 10s);
    }
  }
}

bool Bed::makeSwitch() {
  // Set before the namespace exists, so that the destructor removes it even when a later step
  // fails. The bridge lives in there and not on the host, whose own interfaces stay as they are.
  switch_netns_ = QString::fromLatin1(kNetnsPrefix) + tag_ + QStringLiteral("-switch");
  return command({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), switch_netns_},
                 &error_) &&
         command(
             {QStringLiteral("ip"), QStringLiteral("-n"), switch_netns_, QStringLiteral("link"),
              QStringLiteral("add"), QStringLiteral("br0"), QStringLiteral("type"), QStringLiteral("bridge")},
             &error_) &&
         command({QStringLiteral("ip"), QStringLiteral("-n"), switch_netns_, QStringLiteral("link"),
                  QStringLiteral("set"), QStringLiteral("br0"), QStringLiteral("up")},
                 &error_);
}

// A machine on the switch: its user, its home, its namespace and its link.
std::optional<Machine::Identity> Bed::makeMachine(QString const& name) {
  static QRegularExpression const word(QStringLiteral("^[a-z]{1,%1}$").arg(kMaxNameLength));
  // The name becomes part of a user, a path, a namespace and an interface, and the user pattern in
  // removeLeftovers() accepts small letters only after the process id; a digit or a dash here
  // would leave users it does not find.
  if (!word.match(name).hasMatch()) {
    fail(QStringLiteral("a machine's name is a short word of small letters, not \"%1\"").arg(name));
    return std::nullopt;
  }
  Machine::Identity id;
  id.name = name;
  id.netns = QString::fromLatin1(kNetnsPrefix) + tag_ + QLatin1Char('-') + name;
  id.port = QStringLiteral("p-") + name;
  // Host numbers are handed out in order and not given back, even when the rest of this method
  // fails. With next_host_ at 2 the address is 10.56.0.2.
  id.address = QString::fromLatin1(kSubnet) + QString::number(next_host_++);
  id.user = QString::fromLatin1(kUserPrefix) + tag_ + QLatin1Char('-') + name;
  id.home = folder_ + QLatin1Char('/') + name;
  id.switch_netns = switch_netns_;
  // useradd waits for no lock: another bed adding its users at the same moment makes it fail,
  // and it is asked again.
  QString added_error;
  // Up to twenty attempts with 100 ms after each failed one, so about two seconds of waiting
  // besides the commands. A name used before in this bed fails all of them, as its user exists.
  // The text goes to added_error first, so an attempt that is made good later leaves no error on
  // the bed.
  bool added = false;
  for (int attempt = 0; attempt < 20 && !added; ++attempt) {
    added = command({QStringLiteral("useradd"), QStringLiteral("--system"), QStringLiteral("--user-group"),
                     QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"), id.home,
                     QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), id.user},
                    &added_error);
    if (!added) test_wait::runEventLoopFor(100ms);
  }
  if (!added) {
    fail(added_error);
    return std::nullopt;
  }
  // Recorded as soon as the user exists, before the steps that may still fail, so the destructor
  // removes it.
  users_ << id.user;
  // useradd picks the ids itself, so they are read back from the user database. The entry belongs
  // to the C library and may be overwritten by the next lookup, hence the copies of both ids
  // below.
  passwd const* entry = ::getpwnam(id.user.toLocal8Bit().constData());
  if (entry == nullptr) {
    fail(QStringLiteral("useradd made no user %1").arg(id.user));
    return std::nullopt;
  }
  id.uid = entry->pw_uid;
  id.gid = entry->pw_gid;
  // The home is made by root, then given to the user and closed to everyone else (mode 0700);
  // useradd was told not to create it.
  if (!QDir().mkpath(id.home) || ::chown(id.home.toLocal8Bit().constData(), id.uid, id.gid) != 0 ||
      !QFile::setPermissions(id.home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
    fail(QStringLiteral("cannot make the home %1").arg(id.home));
    return std::nullopt;
  }
  // Recorded before it is made: deleting a namespace that never came to be merely fails, and the
  // destructor ignores that.
  netns_ << id.netns;
  QStringList const in_switch{QStringLiteral("ip"), QStringLiteral("-n"), switch_netns_};
  QStringList const in_machine{QStringLiteral("ip"), QStringLiteral("-n"), id.netns};
  // The order matters: the namespace has to exist before the veth pair is made, as its eth0 end is
  // created right inside it while the port stays with the switch. The port then joins the bridge,
  // and eth0 gets its address and comes up. The chain stops at the first command that fails, with
  // its message in error_.
  bool const made =
      command({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), id.netns}, &error_) &&
      command(in_machine + QStringList{QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                       QStringLiteral("up")},
              &error_) &&
      command(in_switch + QStringList{QStringLiteral("link"), QStringLiteral("add"), id.port,
                                      QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                                      QStringLiteral("name"), QStringLiteral("eth0"), QStringLiteral("netns"),
                                      id.netns},
              &error_) &&
      command(in_switch + QStringList{QStringLiteral("link"), QStringLiteral("set"), id.port,
                                      QStringLiteral("master"), QStringLiteral("br0"), QStringLiteral("up")},
              &error_) &&
      command(in_machine + QStringList{QStringLiteral("addr"), QStringLiteral("add"),
                                       id.address + QStringLiteral("/%1").arg(kPrefixLength),
                                       QStringLiteral("dev"), QStringLiteral("eth0")},
              &error_) &&
      command(in_machine + QStringList{QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"),
                                       QStringLiteral("up")},
              &error_);
  if (!made) return std::nullopt;
  return id;
}

bool Bed::start() {
  if (service_machine_) return true;
  // Checked before anything is made, so a run without the rights ends with one clear message.
  if (::geteuid() != 0) {
    return fail(
        QStringLiteral("the bed of separate computers needs root (network namespaces, users): "
                       "run the test as root, as CI does"));
  }
  removeLeftovers();
  // mkdtemp writes the chosen name over the X's in this buffer, which is why the folder is read
  // from `pattern` afterwards. It makes the folder for its owner alone; the permissions are
  // widened below so that the machines' users can pass through to their homes.
  QByteArray pattern = QByteArrayLiteral("/tmp/pelorin-bed-XXXXXX");
  if (!::mkdtemp(pattern.data())) {
    return fail(QStringLiteral("mkdtemp: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  folder_ = QString::fromLocal8Bit(pattern);
  // Each machine's home inside is its user's alone; the installed service is read by its user.
  QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
  if (!makeSwitch()) return false;
  auto service = makeMachine(QStringLiteral("service"));
  if (!service) return false;
  // Has to be set before the service is installed: the settings need its address, its home and its
  // group.
  service_machine_ = std::make_unique<Machine>(*service);
  if (!installService()) return false;
  return startService();
}

bool Bed::installService() {
  // The first that is not empty wins: the option, then the environment variable, then the folder
  // compiled in.
  QString build = options_.build_folder;
  if (build.isEmpty()) build = QString::fromLocal8Bit(qgetenv("PELORIN_BUILD_DIR"));
  if (build.isEmpty()) build = QStringLiteral(PELORIN_BUILD_DIR);
  // The machines' users run the programs of the build (the service is installed, the programs
  // are not): every folder above it must let them through.
  if (service_machine_->run({QStringLiteral("test"), QStringLiteral("-x"), build}, 10s).exit_code != 0) {
    return fail(QStringLiteral("the machines' users cannot reach the build folder %1: the bed runs the "
                               "programs as users of their own, so it and the folders above it must be "
                               "open to others (o+x)")
                    .arg(build));
  }
  QString const prefix = folder_ + QStringLiteral("/prefix");
  auto const installed = test_desktop::run(
      toStd({QStringLiteral("cmake"), QStringLiteral("--install"), build, QStringLiteral("--component"),
             QStringLiteral("service"), QStringLiteral("--prefix"), prefix}),
      120s);
  if (installed.exit_code != 0) {
    return fail(QStringLiteral("cmake --install --component service failed: %1")
                    .arg(QString::fromStdString(installed.out + installed.err)));
  }
  // The service's settings, as its README has them: the example's names, readable by root and
  // the service's group only.
  database_ = test_postgres::Cluster::shared().create_database();
  QString const settings = folder_ + QStringLiteral("/service.conf");
  QFile file(settings);
  if (!file.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write %1").arg(settings));
  QStringList lines{QStringLiteral("database = ") + QString::fromStdString(database_),
                    QStringLiteral("data-folder = ") + serviceDataFolder(),
                    QStringLiteral("listen = 0.0.0.0:%1").arg(service_port_),
                    QStringLiteral("public-url = ") + serviceUrl()};
  lines += options_.service_settings;
  file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
  file.close();
  // Owner root, group the service's, mode 0640: the service can read its settings but not change
  // them, and the other machines' users cannot read them.
  if (::chown(settings.toLocal8Bit().constData(), 0, service_machine_->gid()) != 0 ||
      !QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup)) {
    return fail(QStringLiteral("cannot give the settings to the service's group"));
  }
  settings_ = settings;
  // Its data folder, private to its user (as the unit's StateDirectory makes it).
  QDir().mkpath(serviceDataFolder());
  return service_machine_->own(serviceDataFolder()) || fail(service_machine_->lastError());
}

QString Bed::serviceUrl() const {
  // Before the service's machine exists the host part is empty; afterwards the address stays the
  // same across stops and starts of the service.
  return QStringLiteral("https://%1:%2")
      .arg(service_machine_ ? service_machine_->address() : QString())
      .arg(service_port_);
}

QStringList Bed::serviceEnvironment() const {
  // The fingerprint is empty until startService() has read it from the log, so programs are to be
  // given this environment after that.
  return {QStringLiteral("PELORIN_SERVICE_URL=") + serviceUrl(),
          QStringLiteral("PELORIN_SERVICE_FINGERPRINT=") + QString::fromStdString(fingerprint_)};
}

QString Bed::serviceDataFolder() const { return service_machine_->home() + QStringLiteral("/data"); }

QString Bed::serviceLog() const { return readAll(folder_ + QStringLiteral("/service.log")); }

bool Bed::startService() {
  // Makes a second call harmless. A service that has ended by itself is not running, so it is
  // launched anew with the same settings, database and data folder.
  if (serviceRunning()) return true;
  // Each start's lines are read from where the log ends now.
  qsizetype const from = serviceLog().size();
  service_ = service_machine_->launch(
      {folder_ + QStringLiteral("/prefix/bin/pelorin-service"), QStringLiteral("--config"), settings_},
      folder_ + QStringLiteral("/service.log"));
  if (!service_) return fail(service_machine_->lastError());
  // What it promises on its standard output once it serves: its certificate's fingerprint, then
  // "listening on" its address (its log's own lines, on standard error, say more).
  static QRegularExpression const fingerprint(QStringLiteral("^fingerprint SHA-256 (\\S+)"),
                                              QRegularExpression::MultilineOption);
  static QRegularExpression const serving(QStringLiteral("^listening on "),
                                          QRegularExpression::MultilineOption);
  // The wait also ends when the process does, so a service that fails at once is reported without
  // the full minute; which of the two happened is asked again right after.
  bool const listening = test_wait::waitUntil(
      [&] { return serving.match(serviceLog().mid(from)).hasMatch() || !service_->running(); }, 60s,
      "the service listens or ends");
  if (!listening || !service_->running()) {
    return fail(QStringLiteral("pelorin-service did not start:\n") + serviceLog());
  }
  fingerprint_ = fingerprint.match(serviceLog()).captured(1).toStdString();
  return !fingerprint_.empty() ||
         fail(QStringLiteral("pelorin-service named no fingerprint:\n") + serviceLog());
}

bool Bed::stopService() {
  if (!service_) return true;
  // The handle is dropped whatever the status, so a stop that fails still leaves the bed ready for
  // startService(). No service counts as stopped.
  int const status = service_->stop(30s);
  service_.reset();
  return status == 0 || fail(QStringLiteral("pelorin-service ended with %1 on SIGTERM").arg(status));
}

void Bed::killService() {
  // For tests of a service that ends without a chance to tidy up: SIGKILL cannot be handled. The
  // wait lets the process be gone before its handle is dropped, so a new start does not meet the
  // old one.
  if (!service_) return;
  ::kill(service_->pid(), SIGKILL);
  service_->wait(10s);
  service_.reset();
}

bool Bed::serviceRunning() const { return service_ && service_->running(); }

// -1 stands for no service; after an end the bed has not been told of, the id is still the old
// one.
pid_t Bed::servicePid() const { return service_ ? service_->pid() : -1; }

Computer* Bed::addComputer(QString const& name) {
  if (!service_machine_) {
    fail(QStringLiteral("the bed is not started"));
    return nullptr;
  }
  auto id = makeMachine(name);
  if (!id) return nullptr;
  // The bed owns the computer. Callers get a plain pointer, which stays valid when further
  // computers are added and ends with the bed.
  auto& computer = computers_.emplace_back(new Computer(*this, *id));
  if (!computer->desktop().start()) {
    fail(QStringLiteral("%1's desktop did not start: %2").arg(name, computer->desktop().lastError()));
    return nullptr;
  }
  return computer.get();
}

std::vector<Computer*> Bed::computers() const {
  std::vector<Computer*> all;
  for (auto const& c : computers_) all.push_back(c.get());
  return all;
}

Bed::~Bed() {
  // The programs and desktops first, then the service, then what they ran on.
  computers_.clear();
  // Stopped before the database is dropped, since PostgreSQL refuses to drop one that still has
  // connections. The status does not matter here.
  if (service_) service_->stop(30s);
  service_.reset();
  if (!database_.empty()) {
    // An exception leaving a destructor would end the test program, and the removals below would
    // not run.
    try {
      test_postgres::Cluster::shared().drop_database(database_);
    } catch (...) {
      // The cluster goes with the test program anyway.
    }
  }
  // Deleting a namespace takes its eth0 along, and with it the port at the switch's end of the
  // pair. The users follow once their programs have been stopped.
  for (QString const& netns : netns_)
    test_desktop::run(toStd({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), netns}),
                      10s);
  if (!switch_netns_.isEmpty()) {
    test_desktop::run(
        toStd({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), switch_netns_}), 10s);
  }
  for (QString const& user : users_) {
    test_desktop::run(toStd({QStringLiteral("userdel"), QStringLiteral("--force"), user}), 10s);
  }
  // Last, as homes, settings and log all lie in it. Any value in PELORIN_HARNESS_KEEP leaves the
  // folder for a look after a failure.
  if (!folder_.isEmpty() && qEnvironmentVariableIsEmpty("PELORIN_HARNESS_KEEP"))
    QDir(folder_).removeRecursively();
}

}  // namespace test_bed
