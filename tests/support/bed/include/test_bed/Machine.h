#pragma once

#include <test_desktop/ChildProcess.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>

#include <sys/types.h>

namespace test_bed {

// One machine of the bed: a network namespace of its own whose one link ("eth0", its address on
// the bed's network) is a veth pair to the bed's switch; an OS user of its own; a home that only
// this user may read or write (0700). Whatever runs on it runs as its user in its namespace,
// with its home, through wrap(). The test cuts its link, brings it back and limits its rate on
// the switch's end, as a cable pulled or a slow line would. Main thread only.
class Machine {
 public:
  // What the bed made for the machine.
  struct Identity {
    QString name;     // "service", "ann", ...
    QString netns;    // its namespace, "pelorin-bed-<pid>-<name>"
    QString port;     // the switch's end of its link (in the switch's namespace)
    QString address;  // its IPv4 address on the bed's network
    QString user;     // its OS user, "pelorin-<pid>-<name>"
    uid_t uid = 0;
    gid_t gid = 0;
    QString home;          // 0700, the user's
    QString switch_netns;  // the switch's namespace
  };

  explicit Machine(Identity identity) : id_(std::move(identity)) {}
  virtual ~Machine() = default;
  Machine(Machine const&) = delete;
  Machine& operator=(Machine const&) = delete;

  QString const& name() const { return id_.name; }
  QString const& netns() const { return id_.netns; }
  QString const& address() const { return id_.address; }
  QString const& user() const { return id_.user; }
  uid_t uid() const { return id_.uid; }
  gid_t gid() const { return id_.gid; }
  QString const& home() const { return id_.home; }

  // `argv` as a command line that runs it on this machine: in its namespace (nsenter), as its
  // user with no other groups (setpriv), ended by the kernel should the test program die.
  QStringList wrap(QStringList const& argv) const;
  // The environment of its user's programs: HOME, USER, LOGNAME and the XDG folders in its home.
  virtual QStringList environment() const;
  // Runs a program on this machine to its end (as test_desktop::run does), with its environment
  // and `environment` (NAME=VALUE) on top.
  test_desktop::RunResult run(QStringList const& argv,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30),
                              QString const& stdin_data = {}, QStringList const& environment = {}) const;
  // Starts a program on this machine; its output goes to `log_path`.
  std::unique_ptr<test_desktop::ChildProcess> launch(QStringList const& argv, QString const& log_path,
                                                     QStringList const& environment = {}) const;
  // Gives a file or folder (and what is inside) to this machine's user.
  bool own(QString const& path) const;

  // The link: cut (down) and back (up), as a cable pulled and plugged in again.
  bool cut();
  bool restore();
  bool linkUp() const;
  // Limits what the link carries each way to `bits_per_second` (tc's token bucket on both of its
  // ends); 0 lifts the limit.
  bool limitRate(std::uint64_t bits_per_second);
  QString const& lastError() const { return error_; }

 protected:
  bool fail(QString const& message) const;
  Identity id_;
  mutable QString error_;
};

}  // namespace test_bed
