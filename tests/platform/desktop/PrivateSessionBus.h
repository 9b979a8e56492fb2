#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace platform::test {

// A desktop session of its own for one test program: fresh HOME and XDG folders, a private
// dbus-daemon with its own configuration (no service activation, so nothing starts behind the
// test's back) whose address is set in the environment, and on demand an unlocked
// gnome-keyring-daemon serving the Secret Service on it. Everything it starts it ends by process.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();

  // False, with the reason in error(), when a process did not come up.
  bool start(bool withKeyring);
  const QString& error() const { return error_; }
  QString home() const { return home_.path(); }

 private:
  bool waitForName(const QString& name);

  QTemporaryDir home_;
  QTemporaryDir bus_;
  std::unique_ptr<QProcess> daemon_;
  std::unique_ptr<QProcess> keyring_;
  QString address_;
  QString error_;
};

}  // namespace platform::test
