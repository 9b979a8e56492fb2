#pragma once

#include <Vorn/PelorinStateResult.h>

#include <memory>

class PelorinCrashCollector;

// Enables crash capture when the framework's state starts and, after each successful sign-in,
// writes a report left by an earlier run to "last_crash.crash" and sends it with that run's log.
// One instance for the life of the process.
class PelorinCrashReporter : public std::enable_shared_from_this<PelorinCrashReporter> {
 public:
  static std::shared_ptr<PelorinCrashReporter> sharedInstance();

  const std::shared_ptr<PelorinCrashCollector>& reporter() const { return reporter_; }

  // Caller's thread (the operation queue's, inside a sign-in).
  void sendExistingCrashReport();
  // Result of the send (main thread): purges the report and deletes the file 10 s later.
  void sendCrashLogsCallback(const PelorinStateResult& result);
  void delayedDeleteCrashReport();
  void reportAProblem(const QString& text, const QString& file);
  void reportAProblemCallback(const PelorinStateResult& result);

  QString description() const;

  // Collector in folder (the log folder in the program).
  explicit PelorinCrashReporter(std::shared_ptr<PelorinCrashCollector> collector);
  ~PelorinCrashReporter();

 private:
  std::shared_ptr<PelorinCrashCollector> reporter_;
};
