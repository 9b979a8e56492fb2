/*
 * Runs programs inside one machine of the bed and controls its link to the switch. Every program
 * goes through the same wrapper, which enters the machine's network namespace and then becomes its
 * user, while the link is worked from outside, as the test's own user, with ip and tc. The file
 * system is the host's, so homes and logs are ordinary paths for the test too. Failures of the
 * machine's own steps are kept as its last error; what a program run on it returns is left to the
 * caller.
 */
#include <test_bed/Machine.h>

#include "Commands.h"

#include <algorithm>
#include <filesystem>

#include <unistd.h>

namespace test_bed {

namespace {

// What a link's token bucket may send at once: a tenth of a second of its rate, and at least what
// the kernel needs to send one full frame per timer tick.
std::uint64_t burstBytes(std::uint64_t bits_per_second) {
  // The rate is in bits a second, the result in bytes: 8,000,000 gives 8,000,000 / 8 / 10 =
  // 100,000, while 1,000,000 would give 12,500 and is raised to 32,768.
  return std::max<std::uint64_t>(bits_per_second / 8 / 10, 32 * 1024);
}

}  // namespace

bool Machine::fail(QString const& message) const {
  error_ = message;
  return false;
}

QStringList Machine::wrap(QStringList const& argv) const {
  // Entering the namespace needs root, so nsenter goes first and setpriv gives the rights up after
  // it. The "--" ends setpriv's options, so nothing in `argv` is taken for one of them.
  return QStringList{QStringLiteral("nsenter"), QStringLiteral("--net=/run/netns/") + id_.netns,
                     QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(id_.uid),
                     QStringLiteral("--regid=%1").arg(id_.gid), QStringLiteral("--clear-groups"),
                     // setpriv's change of user clears the parent-death signal the test's child
                     // processes get: set it again, so nothing outlives a crashed test.
                     QStringLiteral("--pdeathsig=KILL"), QStringLiteral("--")} +
         argv;
}

QStringList Machine::environment() const {
  // All folders lie below the machine's home, so programs on different machines do not share data,
  // settings or a runtime folder.
  return {QStringLiteral("HOME=") + id_.home,
          QStringLiteral("USER=") + id_.user,
          QStringLiteral("LOGNAME=") + id_.user,
          QStringLiteral("XDG_DATA_HOME=") + id_.home + QStringLiteral("/.local/share"),
          QStringLiteral("XDG_CONFIG_HOME=") + id_.home + QStringLiteral("/.config"),
          QStringLiteral("XDG_CACHE_HOME=") + id_.home + QStringLiteral("/.cache"),
          QStringLiteral("XDG_RUNTIME_DIR=") + id_.home + QStringLiteral("/run")};
}

test_desktop::RunResult Machine::run(QStringList const& argv, std::chrono::milliseconds timeout,
                                     QString const& stdin_data, QStringList const& environment) const {
  // The caller's entries replace the machine's of the same name, so a test can point a single
  // program at another HOME.
  return test_desktop::run(toStd(wrap(argv)), timeout, stdin_data.toStdString(),
                           toStd(mergedEnvironment(this->environment(), environment)));
}

std::unique_ptr<test_desktop::ChildProcess> Machine::launch(QStringList const& argv, QString const& log_path,
                                                            QStringList const& environment) const {
  test_desktop::ChildProcess::Options options;
  options.argv = toStd(wrap(argv));
  options.log_path = log_path.toStdString();
  options.environment = toStd(mergedEnvironment(this->environment(), environment));
  std::string error;
  auto child = test_desktop::ChildProcess::start(options, &error);
  // The result is null then, with the reason in lastError(). Otherwise the caller owns the
  // process.
  if (!child) fail(QString::fromStdString(error));
  return child;
}

bool Machine::own(QString const& path) const {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path const top(path.toStdString());
  // lchown changes a symbolic link itself and not what it points to, so a link in the tree cannot
  // hand over a file outside it. For the same reason symlink_status is used below: a link to a
  // folder is given away but not walked.
  if (::lchown(top.c_str(), id_.uid, id_.gid) != 0)
    return fail(QStringLiteral("cannot give %1 away").arg(path));
  if (!fs::is_directory(fs::symlink_status(top, error))) return true;
  for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
    if (::lchown(it->path().c_str(), id_.uid, id_.gid) != 0) {
      return fail(QStringLiteral("cannot give %1 away").arg(QString::fromStdString(it->path().string())));
    }
  }
  // A read error ends the walk just as its end does; only `error` tells the two apart.
  return !error || fail(QStringLiteral("cannot read %1").arg(path));
}

bool Machine::cut() {
  // Takes down the switch's end only. The machine's eth0 keeps its address, so restore() has
  // nothing to set up again.
  return command({QStringLiteral("ip"), QStringLiteral("-n"), id_.switch_netns, QStringLiteral("link"),
                  QStringLiteral("set"), id_.port, QStringLiteral("down")},
                 &error_);
}

bool Machine::restore() {
  return command({QStringLiteral("ip"), QStringLiteral("-n"), id_.switch_netns, QStringLiteral("link"),
                  QStringLiteral("set"), id_.port, QStringLiteral("up")},
                 &error_);
}

bool Machine::linkUp() const {
  auto const shown = test_desktop::run(
      toStd({QStringLiteral("ip"), QStringLiteral("-n"), id_.switch_netns, QStringLiteral("-o"),
             QStringLiteral("link"), QStringLiteral("show"), id_.port}),
      std::chrono::seconds(10));
  // Looks at the flags, as in "<BROADCAST,MULTICAST,UP,LOWER_UP>". The comma keeps LOWER_UP from
  // matching, so this tells whether the port is set up, which is what cut() and restore() change.
  return shown.exit_code == 0 && shown.out.find(",UP") != std::string::npos;
}

bool Machine::limitRate(std::uint64_t bits_per_second) {
  // Both ends of the link: the switch's sends what the machine receives, the machine's what it
  // sends.
  std::pair<QString, QString> const ends[] = {{id_.switch_netns, id_.port},
                                              {id_.netns, QStringLiteral("eth0")}};
  for (auto const& [netns, device] : ends) {
    QStringList const tc{QStringLiteral("tc"), QStringLiteral("-n"), netns, QStringLiteral("qdisc")};
    // Zero means no limit. The result is ignored because tc fails when there is no queue to
    // delete.
    if (bits_per_second == 0) {
      // Nothing to lift when no limit was set.
      test_desktop::run(toStd(tc + QStringList{QStringLiteral("del"), QStringLiteral("dev"), device,
                                               QStringLiteral("root")}),
                        std::chrono::seconds(10));
      continue;
    }
    // "replace" works for a first limit and for a changed one alike. Packets that would wait
    // longer than 200 ms in the queue are dropped. If the second end fails, the first keeps its
    // new limit.
    if (!command(tc + QStringList{QStringLiteral("replace"), QStringLiteral("dev"), device,
                                  QStringLiteral("root"), QStringLiteral("tbf"), QStringLiteral("rate"),
                                  QStringLiteral("%1bit").arg(bits_per_second), QStringLiteral("burst"),
                                  QString::number(burstBytes(bits_per_second)), QStringLiteral("latency"),
                                  QStringLiteral("200ms")},
                 &error_)) {
      return false;
    }
  }
  return true;
}

}  // namespace test_bed
