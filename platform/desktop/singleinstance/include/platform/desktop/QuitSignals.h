#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace platform {

// SIGTERM, SIGINT and SIGHUP as requests to quit, delivered on the main thread. The handlers only
// write the signal's number to a pipe; the main loop reads it. install() may run before the
// application exists (a signal that arrives early waits in the pipe); the listener hands each
// signal to `handler` in the order they came.
class QuitSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers once per process; false when the pipe or a handler cannot be set up.
  static bool install();

  explicit QuitSignals(std::function<void(int signal)> handler, QObject* parent = nullptr);
  ~QuitSignals() override;

 private:
  void readSignals();

  std::function<void(int)> handler_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace platform
