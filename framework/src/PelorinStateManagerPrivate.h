#pragma once

// State of PelorinStateManager that its sources share and its header keeps out of sight.

#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinString.h>

#include <platform/Clock.h>
#include <platform/OperationQueue.h>

#include <vorn/vorn.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct PelorinStateManager::Private {
  std::shared_ptr<platform::OperationQueue> queue;

  // The poll timer, kept by the queue's thread (see syncTimer).
  std::mutex timer_mutex;
  platform::Timer poll_timer;
  bool stopped = false;

  // The core state and its progress view, read once from the wrapper: it is made once per process
  // and lives until the end, so progress reads take neither its lock nor a reference.
  std::atomic<const PelorinStateWrapper*> wrapper{nullptr};

  // Makes the timer match `polling` (any thread).
  void syncTimer(PelorinStateManager& manager);
  void stopTimer();
};

// Counts the sign-ins of the process; a delayed clear after a lost session is dropped when a sign-in
// started after the loss.
std::atomic<uint64_t>& pelorin_signInGeneration();

// Counts the changes of what self_id() and self_device_id() answer: sign-in and sign-out, the
// own-user caches cleared, the device renamed, the core started, another manager in the slot, and
// a read that could not be answered yet. Bumped after each change; a read that starts and ends
// with the same count read what still holds (PelorinPeerTransaction::Self::current() keeps it).
extern std::atomic<uint64_t> pelorin_selfChanges;
inline void pelorin_selfChanged() { pelorin_selfChanges.fetch_add(1, std::memory_order_acq_rel); }

// No value for an empty text, as the core's optional arguments expect.
inline vorn_OptionalText pelorin_optionalText(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text.toStdString();
}
