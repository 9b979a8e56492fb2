/*
 * Keeps one process-wide current clock behind a mutex, filled with the system clock when first
 * needed.
 */
#include "platform/Clock.h"

#include <mutex>

namespace platform {

namespace {

struct ClockSlot {
  std::mutex mutex;
  std::shared_ptr<Clock> clock;
};

ClockSlot& clockSlot() {
  static auto* slot = new ClockSlot;  // never destroyed: timers may be made during exit
  return *slot;
}

}  // namespace

std::shared_ptr<Clock> clock() {
  auto& slot = clockSlot();
  std::lock_guard lock(slot.mutex);
  if (!slot.clock) slot.clock = systemClock();
  return slot.clock;
}

void setClock(std::shared_ptr<Clock> clock) {
  auto& slot = clockSlot();
  std::lock_guard lock(slot.mutex);
  // Null empties the slot, so the next clock() call falls back to systemClock().
  slot.clock = std::move(clock);
}

}  // namespace platform
