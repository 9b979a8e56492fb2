/*
 * A process-wide pipe carries signal numbers, one byte each, from the handler to the main loop.
 * install() must come before a QuitSignals is built, as one built without the pipe gets no
 * notifier. The constructor drains waiting signals, so `handler` may run before it returns.
 */
#include "platform/desktop/QuitSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace platform {

namespace {

int signal_pipe[2] = {-1, -1};

void onSignal(int signal) {
  // write() may change errno under the code the signal interrupted.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool QuitSignals::install() {
  if (signal_pipe[0] >= 0) return true;
  // Non-blocking, so a full pipe cannot stall the signal handler and readSignals() stops once the
  // pipe is empty.
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

QuitSignals::QuitSignals(std::function<void(int)> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
  if (signal_pipe[0] < 0) return;
  notifier_ = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
  // Signals that came before the listener existed.
  readSignals();
}

QuitSignals::~QuitSignals() = default;

void QuitSignals::readSignals() {
  unsigned char byte = 0;
  while (::read(signal_pipe[0], &byte, 1) == 1) handler_(byte);
}

}  // namespace platform
