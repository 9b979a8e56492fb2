#pragma once

// State of PelorinStateManager that its sources share and its header keeps out of sight.

#include <Vorn/PelorinStateManager.h>

#include <platform/Clock.h>
#include <platform/OperationQueue.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct PelorinStateManager::Private {
  std::shared_ptr<platform::OperationQueue> queue;

  // The poll timer; made, stopped and replaced only on the main thread.
  std::mutex timer_mutex;
  platform::Timer poll_timer;
  bool stopped = false;

  // The core state and its progress view, read once from the wrapper: it is made once per process
  // and lives until the end, so progress reads take neither its lock nor a reference.
  std::atomic<const PelorinStateWrapper*> wrapper{nullptr};

  // Makes the timer match `polling` (main thread).
  void syncTimer(PelorinStateManager& manager);
  void stopTimer();
};

// Counts the sign-ins of the process; a delayed clear after a lost session is dropped when a sign-in
// started after the loss.
std::atomic<uint64_t>& pelorin_signInGeneration();

// Runs fn now on the main thread, or queues it there from any other thread.
void pelorin_onMainThread(std::function<void()> fn);
