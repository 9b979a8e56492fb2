#pragma once

#include "platform/Clock.h"

#include <QAnimationDriver>

#include <memory>

namespace platform {

// Drives Qt's animations from the process-wide clock: while an animation runs it ticks from a
// repeating timer of platform::clock() and reports elapsed time from that clock's now(); while
// none runs no timer exists, so an idle program wakes nobody. With a ManualClock, advancing the
// clock moves every animation. The clock is the one set when the animations start running.
//
// ensureInstalled() makes and installs the driver on the main thread once per process (after the
// QCoreApplication exists); later calls return the same driver.
class AnimationDriver : public QAnimationDriver {
 public:
  static constexpr Duration kTickInterval{16};

  static AnimationDriver* ensureInstalled();
  // The installed driver, or nullptr.
  static AnimationDriver* installed();

  ~AnimationDriver() override;

  qint64 elapsed() const override;

  // While animations run on a clock that is no longer the process-wide one (a test replaced it),
  // moves the ticks to the current clock; elapsed time goes on from where it was.
  void followClock();

 protected:
  void start() override;
  void stop() override;

 private:
  explicit AnimationDriver(QObject* parent);
  void tick();

  std::shared_ptr<Clock> clock_;
  TimePoint origin_{};
  Timer timer_;
};

}  // namespace platform
