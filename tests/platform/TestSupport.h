#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <future>

namespace platform::test {

// Runs the main thread's event loop until `done` holds or `timeout` passes.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Waits for a future set by another thread, with a time-out.
template <typename T>
bool ready(std::future<T>& future, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return future.wait_for(timeout) == std::future_status::ready;
}

// Ends the tests' application and makes a new one (TestMain.cpp).
void destroyApplication();
void createApplication();

}  // namespace platform::test
