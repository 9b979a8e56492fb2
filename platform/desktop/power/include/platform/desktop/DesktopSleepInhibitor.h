#pragma once

#include "platform/desktop/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace platform {

// Idle-sleep inhibition through the desktop portal (Inhibit with the suspend flag) on the session
// bus, or, where no portal answers, through the login manager's "idle" lock in "block" mode on the
// system bus, held as the descriptor it returns. Never a "sleep" lock: that would also stop a
// suspend the user asks for. Every call is asynchronous; a release that comes while the
// inhibition is still being granted gives it back once it is. Main thread.
class DesktopSleepInhibitor : public QObject, public SleepInhibitor {
  Q_OBJECT
 public:
  struct Options {
    QDBusConnection session_bus = QDBusConnection::sessionBus();
    QDBusConnection system_bus = QDBusConnection::systemBus();
    QString application_name;
  };

  explicit DesktopSleepInhibitor(Options options);
  ~DesktopSleepInhibitor() override;

  void inhibit(const QString& reason) override;
  void release() override;
  bool inhibited() const override { return wanted_; }

  // What holds the inhibition now: "portal", "login1", or empty.
  QString holder() const;
  // Why the last attempt failed (both ways refused or absent), empty after a success.
  QString lastError() const { return last_error_; }

 private:
  enum class State { Idle, Taking, HeldByPortal, HeldByLogind };

  void takeThroughPortal(const QString& reason);
  void takeThroughLogind(const QString& reason, const QString& portal_error);
  void giveBack();

  Options options_;
  State state_ = State::Idle;
  bool wanted_ = false;
  QString portal_request_;
  QDBusUnixFileDescriptor logind_lock_;
  QString last_error_;
  unsigned token_ = 0;
};

}  // namespace platform
