/*
 * Builds a throwaway desktop session from temporary folders, environment variables and child
 * processes. The constructor redirects the home and XDG variables; start() then launches
 * dbus-daemon, exports the address it prints and, if asked, launches the keyring and polls until
 * its name is on the bus. Child processes inherit the environment, so the variables must be set
 * before anything that reads them starts.
 */
#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdlib>

namespace platform::test {

namespace {

// Milliseconds for each single wait, not for the whole start: with a keyring, several such waits
// can follow one another.
constexpr int kStartMs = 20000;

// %1 becomes the temporary bus folder. The daemon picks the socket's name in it, which is why
// start() has to read the address back.
const char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Accepts an empty pointer, so the destructor also works after a start() that failed early or ran
// without a keyring.
void stop(std::unique_ptr<QProcess>& process) {
  if (!process) return;
  if (process->state() != QProcess::NotRunning) {
    process->kill();
    process->waitForFinished(kStartMs);
  }
  process.reset();
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  const QString home = home_.path();
  for (const char* folder : {"data", "config", "cache", "runtime"})
    QDir(home).mkpath(QString::fromLatin1(folder));
  // The XDG base directory rules require the runtime folder to be accessible to its owner only.
  QFile::setPermissions(home + QStringLiteral("/runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  ::setenv("HOME", QFile::encodeName(home).constData(), 1);
  ::setenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")).constData(), 1);
  ::setenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")).constData(), 1);
  ::setenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/cache")).constData(), 1);
  ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(home + QStringLiteral("/runtime")).constData(), 1);
  // No X display: nothing may autolaunch a bus of its own.
  ::unsetenv("DISPLAY");
}

PrivateSessionBus::~PrivateSessionBus() {
  // The keyring goes first, while the bus it is connected to still runs.
  stop(keyring_);
  stop(daemon_);
}

bool PrivateSessionBus::start(bool withKeyring) {
  const QString config = bus_.filePath(QStringLiteral("session.conf"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly))
    return error_ = QStringLiteral("cannot write the bus configuration"), false;
  file.write(QString::fromLatin1(kBusConfig).arg(bus_.path()).toUtf8());
  // Closing flushes the buffered text; the daemon reads this file as soon as it starts.
  file.close();

  daemon_ = std::make_unique<QProcess>();
  daemon_->start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
  if (!daemon_->waitForStarted(kStartMs)) return error_ = daemon_->errorString(), false;
  const QDeadlineTimer deadline(kStartMs);
  // Output can arrive in pieces, so this loops until a whole line is there. All rounds share one
  // deadline, and a daemon that exits early ends the wait at once.
  while (!daemon_->canReadLine()) {
    if (deadline.hasExpired() || !daemon_->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      return error_ = QStringLiteral("dbus-daemon printed no address"), false;
    }
  }
  // The address is exported before the keyring starts, because that process finds the bus through
  // its inherited environment.
  address_ = QString::fromUtf8(daemon_->readLine().trimmed());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8().constData(), 1);
  if (!withKeyring) return true;

  keyring_ = std::make_unique<QProcess>();
  keyring_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  keyring_->start(
      QStringLiteral("gnome-keyring-daemon"),
      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
  if (!keyring_->waitForStarted(kStartMs)) return error_ = keyring_->errorString(), false;
  // --unlock reads the login keyring's password from standard input, up to its end.
  keyring_->write("pelorin-test\n");
  keyring_->waitForBytesWritten(kStartMs);
  keyring_->closeWriteChannel();
  return waitForName(QStringLiteral("org.freedesktop.secrets"));
}

// Waits for the keyring to own its name on the bus. The daemon is a real process that takes
// its time to start; the wait is bounded and says what did not come up.
bool PrivateSessionBus::waitForName(const QString& name) {
  QDBusConnection probe = QDBusConnection::connectToBus(address_, QStringLiteral("pelorin-test-probe"));
  bool owned = false;
  const QDeadlineTimer deadline(kStartMs);
  while (!owned && !deadline.hasExpired()) {
    // The connection is tested first because interface() is null without one. A probe that never
    // connected just runs into the deadline.
    owned = probe.isConnected() && probe.interface()->isServiceRegistered(name).value();
    if (!owned) QThread::msleep(20);
  }
  // Done on failure too, so the connection name is free for a later call.
  QDBusConnection::disconnectFromBus(QStringLiteral("pelorin-test-probe"));
  if (!owned) error_ = name + QStringLiteral(" did not appear on the private bus");
  return owned;
}

}  // namespace platform::test
