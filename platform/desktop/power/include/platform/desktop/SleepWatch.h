#pragma once

#include <QString>

#include <functional>

namespace platform {

// The system's notice that the machine is about to sleep, and that it woke again. Main thread.
class SleepWatch {
 public:
  virtual ~SleepWatch() = default;

  // Starts hearing the notices: the handler gets true before the machine sleeps and false after
  // it woke. False, with the reason in `error` when given, when nothing can be heard.
  virtual bool subscribe(std::function<void(bool sleeping)> handler, QString* error = nullptr) = 0;
  virtual void unsubscribe() = 0;
};

}  // namespace platform
