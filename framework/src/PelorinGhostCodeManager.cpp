/*
 * Passes a ghost code to the state manager and keeps a completion block until the outcome is
 * reported. setCode stores the block before it hands the code on, so an outcome reported at once
 * still finds it. ghostCodeUsed posts a task to the main thread that takes the block out and runs
 * it there. There is a single pending slot: a second setCode before that task replaces the first
 * block, which then is not run.
 */
#include <Vorn/PelorinGhostCodeManager.h>

#include "PelorinInstanceSlot.h"

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinURLParser.h>

#include <platform/MainThread.h>

#include <vesk/log.h>

namespace {

constexpr const char kGhostCodeManagerLog[] = "Vorn-Kit.GhostCodeManager";

}  // namespace

template <>
platform::ResettableSingleton<PelorinGhostCodeManager>& pelorinInstanceSlot<PelorinGhostCodeManager>() {
  static platform::ResettableSingleton<PelorinGhostCodeManager> instance;
  return instance;
}

std::shared_ptr<PelorinGhostCodeManager> PelorinGhostCodeManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinGhostCodeManager>().instance();
}

QString PelorinGhostCodeManager::description() const {
  return pelorin_description("PelorinGhostCodeManager", this);
}

// Returns a copy made under the lock, so the caller can use it with block_mutex_ released.
PelorinGhostCodeManager::CodeUsedBlock PelorinGhostCodeManager::code_used_block() const {
  std::lock_guard lock(block_mutex_);
  return code_used_block_;
}

void PelorinGhostCodeManager::setCode(const QString& code, bool wasLink, CodeUsedBlock completion) {
  const std::string self = description().toStdString();
  // An empty code changes nothing: the completion is not stored or called, and a block pending
  // from an earlier call stays.
  if (code.isEmpty()) {
    VESK_WARN(kGhostCodeManagerLog, "%s: got empty code", self);
    return;
  }
  // Codes are credentials: only their start reaches the log.
  VESK_TRACE(kGhostCodeManagerLog, "%s: set code: %s from %s", self,
             PelorinURLParser::loggableCode(code).toStdString(), wasLink ? "link" : "user");
  if (code_set_.load()) VESK_WARN(kGhostCodeManagerLog, "%s: overwriting ghost code used block", self);
  {
    std::lock_guard lock(block_mutex_);
    code_set_.store(true);
    code_used_block_ = std::move(completion);
  }
  PelorinStateManager::sharedInstance()->useGhostCode(code, wasLink);
}

void PelorinGhostCodeManager::ghostCodeUsed(const QString& code, bool success, const QString& reason) {
  code_set_.store(false);
  // The task owns a shared pointer to the manager, which keeps it alive until the main thread gets
  // to it.
  platform::postToMain([self = sharedInstance(), code, success, reason] {
    // Taken out before it runs, so that a hand-over made by the block itself stays pending.
    CodeUsedBlock block;
    {
      std::lock_guard lock(self->block_mutex_);
      block.swap(self->code_used_block_);
    }
    const std::string description = self->description().toStdString();
    if (block) {
      VESK_TRACE(kGhostCodeManagerLog, "%s: ghost code used, run callback", description);
      // Called with block_mutex_ released, because the block may call setCode, which takes the
      // same mutex.
      block(code, success, reason);
    } else {
      VESK_TRACE(kGhostCodeManagerLog, "%s: ghost code used, no callback to run", description);
    }
  });
}
