#include "foundation/GuardedCallback.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace platform {

namespace {

// A timer of the system clock. The QTimer behind it lives on the main thread and
// is only touched there: a timer made or stopped on another thread reaches it
// through postToMain. The QTimer's parent is the application, so timers still
// running when the application ends go with it.
class SystemTimer final : public Timer::Control, public std::enable_shared_from_this<SystemTimer> {
 public:
  SystemTimer(Duration interval, bool repeating, std::function<void()> fn)
      : interval_(std::max(interval, Duration(repeating ? 1 : 0))),
        due_(std::chrono::steady_clock::now() + interval_),
        repeating_(repeating),
        callback_(std::move(fn)) {}

  void start() {
    if (isMainThread())
      arm();
    else
      postToMain([self = shared_from_this()] { self->arm(); });
  }

  bool stop() override {
    bool const wasActive = callback_.close();
    if (wasActive) release();
    return wasActive;
  }

  bool isActive() const override { return callback_.isOpen(); }

 private:
  void arm() {
    if (!callback_.isOpen()) return;
    auto const remaining = std::chrono::duration_cast<Duration>(due_ - std::chrono::steady_clock::now());
    timer_ = new QTimer(QCoreApplication::instance());
    timer_->setTimerType(repeating_ ? Qt::CoarseTimer : Qt::PreciseTimer);
    timer_->setSingleShot(!repeating_);
    QObject::connect(
        timer_, &QTimer::timeout, timer_,
        [connection = std::make_shared<Connection>(shared_from_this())] { connection->timer->fire(); });
    armFor(remaining);
  }

  // Starts the QTimer for `left`, or for the longest time it holds (its interval is an int of
  // milliseconds) when `left` is longer; the shot that ends such a part arms the next one.
  void armFor(Duration left) {
    partial_ = left > kLongestShot;
    timer_->start(static_cast<int>(std::clamp(left, Duration::zero(), kLongestShot).count()));
  }

  void fire() {
    if (partial_) {
      auto const left = std::chrono::duration_cast<Duration>(due_ - std::chrono::steady_clock::now());
      if (left > Duration::zero()) {
        armFor(left);
        return;
      }
    }
    if (repeating_) {
      if (interval_ > kLongestShot) {
        due_ = std::chrono::steady_clock::now() + interval_;
        armFor(interval_);
      } else if (timer_ && timer_->interval() != interval_.count()) {
        timer_->setInterval(interval_);  // the first shot was shortened to the time left
      }
      callback_.run();
    } else if (callback_.runOnce()) {
      release();
    }
  }

  // Ends the QTimer (safe from inside its own timeout).
  void release() {
    if (!isMainThread()) {
      postToMain([self = shared_from_this()] { self->release(); });
      return;
    }
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();
    }
  }

  // Held by the QTimer's connection: when the QTimer goes (stopped, fired, or
  // with the application) the callback is closed, so that what it holds is
  // released even when it never fires.
  struct Connection {
    explicit Connection(std::shared_ptr<SystemTimer> timer) : timer(std::move(timer)) {}
    ~Connection() { timer->callback_.close(); }
    std::shared_ptr<SystemTimer> const timer;
  };

  static constexpr Duration kLongestShot{std::numeric_limits<int>::max()};

  Duration const interval_;
  std::chrono::steady_clock::time_point due_;  // written on the main thread once armed
  bool const repeating_;
  detail::GuardedCallback<> callback_;
  QPointer<QTimer> timer_;  // main thread only
  bool partial_ = false;    // main thread only: the QTimer holds a part of a longer delay
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  QDateTime currentDateTime() const override { return QDateTime::currentDateTime(); }
  QDateTime currentDateTimeUtc() const override { return QDateTime::currentDateTimeUtc(); }
  Timer singleShot(Duration delay, std::function<void()> fn) override {
    return make(delay, false, std::move(fn));
  }
  Timer repeating(Duration interval, std::function<void()> fn) override {
    return make(interval, true, std::move(fn));
  }

 private:
  static Timer make(Duration interval, bool repeating, std::function<void()> fn) {
    auto timer = std::make_shared<SystemTimer>(interval, repeating, std::move(fn));
    timer->start();
    return Timer(timer);
  }
};

}  // namespace

std::shared_ptr<Clock> systemClock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace platform
