// The floor of the start-up benchmark: the least a Qt tray program does. One icon, drawn at once,
// a timer that fires every second, and an end on SIGTERM with status 0, as every program the
// benchmarks start must end (the signal written to a pipe the event loop watches).

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

int terminate_pipe[2] = {-1, -1};

void on_terminate(int) {
  char const byte = 1;
  [[maybe_unused]] ssize_t const written = ::write(terminate_pipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (::pipe2(terminate_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  QSocketNotifier terminated(terminate_pipe[0], QSocketNotifier::Read);
  QObject::connect(&terminated, &QSocketNotifier::activated, &application, &QApplication::quit);
  struct sigaction action = {};
  action.sa_handler = on_terminate;
  ::sigaction(SIGTERM, &action, nullptr);
  QPixmap image(22, 22);
  image.fill(QColor(0x2a, 0x7a, 0xb8));
  QSystemTrayIcon icon{QIcon(image)};
  icon.show();
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(1000);
  return application.exec();
}
