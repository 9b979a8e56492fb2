#pragma once

#include <string_view>

namespace platform {

// The system log: the few messages that must outlive the program's own log files (start-up,
// update and quit messages, keychain errors, image warnings). Any thread.
class SystemLog {
 public:
  enum class Severity { info, warning, error };

  virtual ~SystemLog() = default;

  virtual void write(Severity severity, std::string_view message) = 0;
};

}  // namespace platform
