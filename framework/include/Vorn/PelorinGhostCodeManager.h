#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Hands invitation (ghost) codes to the core and calls back once the core reports a code used.
// One completion is pending at a time: a new hand-over replaces it, and the core's next report,
// whatever code it names, runs it once on the main thread. Lives for the whole process; a
// sign-out does not clear it.
//
// Threads: setCode() on the main thread; ghostCodeUsed() on the core's callback thread.
class PelorinGhostCodeManager {
 public:
  using CodeUsedBlock = std::function<void(const QString& code, bool success, const QString& reason)>;

  static std::shared_ptr<PelorinGhostCodeManager> sharedInstance();

  // Use sharedInstance(); the constructor only builds the idle manager.
  PelorinGhostCodeManager() = default;
  PelorinGhostCodeManager(const PelorinGhostCodeManager&) = delete;
  PelorinGhostCodeManager& operator=(const PelorinGhostCodeManager&) = delete;

  // wasLink: the code came from a link (true) or from the user (false). An empty code is refused.
  void setCode(const QString& code, bool wasLink, CodeUsedBlock completion);
  // The core's report of a used code.
  void ghostCodeUsed(const QString& code, bool success, const QString& reason);

  // From a hand-over until the core reports a code used.
  bool code_set() const { return code_set_.load(); }
  // The pending completion; empty when none.
  CodeUsedBlock code_used_block() const;

  QString description() const;

 private:
  std::atomic<bool> code_set_{false};
  mutable std::mutex block_mutex_;
  CodeUsedBlock code_used_block_;
};
