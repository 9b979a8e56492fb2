#pragma once

#include "platform/desktop/PowerSource.h"
#include "platform/desktop/SleepInhibitor.h"
#include "platform/desktop/SleepWatch.h"

#include <QStringList>

namespace platform {

// A sleep inhibitor for unit tests: records each taking and giving back.
class RecordingSleepInhibitor : public SleepInhibitor {
 public:
  void inhibit(const QString& reason) override {
    if (!held_) {
      held_ = true;
      calls << QStringLiteral("inhibit:") + reason;
    }
  }
  void release() override {
    if (held_) {
      held_ = false;
      calls << QStringLiteral("release");
    }
  }
  bool inhibited() const override { return held_; }

  QStringList calls;

 private:
  bool held_ = false;
};

// A power source the test switches between mains and battery.
class FakePowerSource : public PowerSource {
 public:
  bool onBattery() const override { return on_battery_; }
  void setChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
  void setOnBattery(bool on_battery) {
    if (on_battery != on_battery_) {
      on_battery_ = on_battery;
      if (handler_) {
        handler_();
      }
    }
  }

 private:
  bool on_battery_ = false;
  std::function<void()> handler_;
};

// A sleep watch for unit tests: its subscription succeeds or fails as the test says, and the test
// announces sleeping and waking.
class FakeSleepWatch : public SleepWatch {
 public:
  explicit FakeSleepWatch(bool reachable = true) : reachable_(reachable) {}
  bool subscribe(std::function<void(bool)> handler, QString* error = nullptr) override {
    if (!reachable_) {
      if (error) *error = QStringLiteral("no system bus");
      return false;
    }
    handler_ = std::move(handler);
    return true;
  }
  void unsubscribe() override { handler_ = {}; }
  bool subscribed() const { return static_cast<bool>(handler_); }
  void announce(bool sleeping) {
    if (handler_) handler_(sleeping);
  }

 private:
  bool reachable_;
  std::function<void(bool)> handler_;
};

}  // namespace platform
