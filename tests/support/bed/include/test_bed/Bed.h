#pragma once

#include <test_bed/Machine.h>

#include <test_desktop/DesktopHarness.h>
#include <test_desktop/RunningProgram.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test_bed {

class Bed;

// A user's computer on the bed: a machine with a desktop of its own, run as its user in its
// namespace (Xvfb, its session bus, and on demand trayer, openbox, dunst, gnome-keyring and the
// harness's recording services), which the test reaches through the X and bus path sockets, and
// the real program on that desktop.
class Computer : public Machine {
 public:
  // The computer's desktop: start its parts, run xdotool on its display, read its notices.
  test_desktop::DesktopHarness& desktop() { return *desktop_; }

  // The program on this computer, as its user, pointed at the bed's service (PELORIN_SERVICE_URL
  // and PELORIN_SERVICE_FINGERPRINT); options.home and options.desktop are set here (its home is
  // the computer's), the rest is the caller's. One at a time: a second call ends the first one.
  test_desktop::RunningProgram& program(test_desktop::RunningProgram::Options options);
  test_desktop::RunningProgram* runningProgram() { return program_.get(); }

  // Registers an account on the bed's service through the framework's peer program
  // (PELORIN_E2E_PEER_PATH), run on this computer. Returns its user id, or 0 with the peer's
  // output in lastError().
  std::uint32_t registerAccount(QString const& peer_program, QString const& email, QString const& password,
                                QString const& first_name, QString const& last_name);

 private:
  friend class Bed;
  Computer(Bed& bed, Identity identity);

  Bed& bed_;
  std::unique_ptr<test_desktop::DesktopHarness> desktop_;
  std::unique_ptr<test_desktop::RunningProgram> program_;
};

// Separate computers on one host, as users have them: a switch (a network namespace with a
// bridge), the service's machine and each user's computer in a namespace of its own joined to it
// by a veth pair, each with an OS user of its own (made by the bed, removed with it) and a
// private home (0700).
//
// The service is pelorin-service as its README's "Running a service for several machines" runs
// it: installed with `cmake --install --component service` into a folder of the bed's, started
// from a settings file as the service's own user, on a database of the test program's PostgreSQL
// cluster (test_postgres, its server run as `nobody`). Its clients reach it at serviceUrl(), on
// the bed's network only.
//
// Every name the bed makes (namespaces, links, users) carries the test process's id, so runs at
// the same time never meet; everything is removed when the bed goes, after a failed test too,
// and what a crashed run left behind is removed by the next bed (its process id is gone). Made
// as root only; a bed that cannot be made says why (start() false, lastError()), never skips.
// Main thread only.
class Bed {
 public:
  struct Options {
    // The installed service's build folder (cmake --install from it); empty: PELORIN_BUILD_DIR,
    // the build the test program came from.
    QString build_folder;
    // pelorin-service's timeouts and limits as settings-file lines ("name = value"), appended to
    // the bed's settings.
    QStringList service_settings;
  };

  Bed();
  explicit Bed(Options options);
  // Ends every program and desktop, the service, removes links, namespaces, users and folders.
  ~Bed();
  Bed(Bed const&) = delete;
  Bed& operator=(Bed const&) = delete;

  // Makes the switch and the service's machine, installs and starts the service. False with
  // lastError() when any step fails.
  bool start();
  QString const& lastError() const { return error_; }

  // A new user's computer on the switch, its desktop's Xvfb and session bus running. Names are
  // short words ("ann", "bea"), at most 8 letters. nullptr with lastError() on failure.
  Computer* addComputer(QString const& name);
  std::vector<Computer*> computers() const;

  // The service's machine and the service on it.
  Machine& serviceMachine() { return *service_machine_; }
  QString serviceUrl() const;
  std::string const& fingerprint() const { return fingerprint_; }
  // PELORIN_SERVICE_URL=... and PELORIN_SERVICE_FINGERPRINT=..., for a program or the peer.
  QStringList serviceEnvironment() const;
  // The service's database (a libpq connection string), for a test that reads its records.
  std::string const& database() const { return database_; }
  // Where it keeps its payloads and its log.
  QString serviceDataFolder() const;
  QString serviceLog() const;

  // Stops the service as its unit does (SIGTERM; its requests in flight end) and waits for its end.
  bool stopService();
  // Starts it again on the same address, data and certificate; returns once it listens.
  bool startService();
  // SIGKILL, as a crash or the OOM killer ends it.
  void killService();
  bool serviceRunning() const;
  pid_t servicePid() const;

  // The folder of the bed's own files (the installed service, settings, logs).
  QString folder() const { return folder_; }

 private:
  friend class Computer;
  bool fail(QString const& message);
  bool makeSwitch();
  std::optional<Machine::Identity> makeMachine(QString const& name);
  bool installService();
  void removeLeftovers();

  Options options_;
  QString error_;
  QString folder_;
  QString tag_;  // the process id every name carries
  QString switch_netns_;
  QStringList netns_;  // the machines' namespaces
  QStringList users_;
  QString settings_;  // the service's settings file
  int next_host_ = 1;
  std::unique_ptr<Machine> service_machine_;
  std::vector<std::unique_ptr<Computer>> computers_;
  std::string database_;
  std::string fingerprint_;
  unsigned short service_port_ = 8443;
  std::unique_ptr<test_desktop::ChildProcess> service_;
};

}  // namespace test_bed
