#pragma once

#include <QString>

#include <memory>

// Paths of the core's log files. Making it keeps the previous run's log: "current_state.log"
// becomes "last_state.log", and stray "*.log" files at the top of ~/.pelorin are removed.
class PelorinLogManager {
 public:
  static std::shared_ptr<PelorinLogManager> sharedInstance();

  QString current_log_path() const;
  QString last_log_path() const;
  QString crash_report_path() const;
  QString logFolder() const;
  QString description() const;

  PelorinLogManager();

 private:
  void rollLogs();
  void removeOldLogs();
};
