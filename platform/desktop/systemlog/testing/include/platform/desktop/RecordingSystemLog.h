#pragma once

#include "platform/desktop/SystemLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace platform {

// A system log for unit tests that keeps every message it is given.
class RecordingSystemLog : public SystemLog {
 public:
  struct Entry {
    Severity severity;
    std::string message;
    bool operator==(const Entry&) const = default;
  };

  void write(Severity severity, std::string_view message) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({severity, std::string(message)});
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace platform
