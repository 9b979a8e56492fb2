#pragma once

#include <QString>

namespace platform {

// Keeps the machine from sleeping while idle, for as long as it holds. A forced sleep (the user's
// own suspend, a closed lid) is never blocked. Main thread.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;

  // Takes the inhibition (nothing when it is already held or being taken).
  virtual void inhibit(const QString& reason) = 0;
  // Gives it back (nothing when none is held); an inhibition still being taken is given back as
  // soon as it is granted.
  virtual void release() = 0;
  // Whether an inhibition is wanted now (taken, or being taken).
  virtual bool inhibited() const = 0;
};

}  // namespace platform
