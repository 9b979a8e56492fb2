// The Qt side of waiting, in a file of its own: a program that waits with a pause of its own
// (a coroutine's, say) links no Qt for it.
#include <test_wait/WaitUntil.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

namespace test_wait {

void turnEventLoop() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void runEventLoopFor(std::chrono::milliseconds span) {
  auto const end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) turnEventLoop();
}

void runPostedEvents() {
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

}  // namespace test_wait
