#pragma once

#include <functional>

namespace platform {

// Where the machine takes its power from: mains, or battery. Main thread.
class PowerSource {
 public:
  virtual ~PowerSource() = default;

  // False on mains power, and whenever it is not known (a machine without battery).
  virtual bool onBattery() const = 0;
  // Called on the main thread each time onBattery() changes.
  virtual void setChangeHandler(std::function<void()> handler) = 0;
};

}  // namespace platform
