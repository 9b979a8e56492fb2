/*
 * Advances Qt's animations from the program's replaceable clock: a repeating timer ticks while the
 * driver runs, and elapsed time is the clock's reading minus a stored origin. One shared driver is
 * made on first request and forgotten when destroyed.
 */
#include "platform/AnimationDriver.h"

#include "platform/MainThread.h"

#include <QCoreApplication>

namespace platform {

namespace {
AnimationDriver* g_driver = nullptr;
}

AnimationDriver::AnimationDriver(QObject* parent) : QAnimationDriver(parent) {}

AnimationDriver* AnimationDriver::ensureInstalled() {
  Q_ASSERT(isMainThread());
  if (!g_driver) {
    // Parented to the application, so it goes with it; Qt uninstalls a driver it destroys.
    g_driver = new AnimationDriver(QCoreApplication::instance());
    QObject::connect(g_driver, &QObject::destroyed, [] { g_driver = nullptr; });
    g_driver->install();
  }
  return g_driver;
}

AnimationDriver* AnimationDriver::installed() { return g_driver; }

AnimationDriver::~AnimationDriver() { timer_.stop(); }

qint64 AnimationDriver::elapsed() const {
  if (!clock_) return 0;
  return std::chrono::duration_cast<Duration>(clock_->now() - origin_).count();
}

void AnimationDriver::start() {
  clock_ = clock();
  origin_ = clock_->now();
  timer_ = clock_->repeating(kTickInterval, [this] { tick(); });
  QAnimationDriver::start();
}

void AnimationDriver::followClock() {
  if (!isRunning()) return;
  std::shared_ptr<Clock> next = clock();
  if (next == clock_) return;
  // Taken before clock_ changes, because origin_ only has meaning against the old clock.
  qint64 const so_far = elapsed();
  timer_.stop();
  clock_ = std::move(next);
  // Setting the origin back by the time already run keeps elapsed() continuous: with 300 run and
  // the new clock at 1000, it becomes 700, so animations don't jump.
  origin_ = clock_->now() - Duration(so_far);
  timer_ = clock_->repeating(kTickInterval, [this] { tick(); });
}

void AnimationDriver::stop() {
  timer_.stop();
  timer_ = Timer();
  QAnimationDriver::stop();
}

void AnimationDriver::tick() {
  if (isRunning()) advance();
}

}  // namespace platform
