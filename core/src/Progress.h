#pragma once

#include <atomic>
#include <cstdint>

namespace vorn::detail {

// The progress of the signed-in user's transfers as the last poll saw it, for
// readers on any thread without a lock or a query: one float per transfer id,
// in memory reserved once for the life of the table (the system provides pages
// as they are first written), so a reader never sees it move.
//
// The memory is reserved by reserve(), before any reader is given the table: a state that the
// network service hosts for a device has no readers of its own and never reserves it (16 MiB of
// address space and its page tables per connected device).
class ProgressTable {
 public:
  static constexpr uint32_t capacity = 1u << 22;  // ids below 4,194,304

  ProgressTable() = default;
  ~ProgressTable();
  ProgressTable(ProgressTable const&) = delete;
  ProgressTable& operator=(ProgressTable const&) = delete;

  // Reserves the memory; true when the table has it. Before the table is shared.
  bool reserve();
  // The values, for readers; null when the memory was not reserved.
  float* values() const { return _values; }
  static float read(float* values, uint32_t id) {
    return std::atomic_ref<float>(values[id]).load(std::memory_order_relaxed);
  }
  // Ids at or above the capacity, and every id without the memory, are not kept.
  void write(uint32_t id, float value);
  // Every value back to 0 (sign-in and sign-out).
  void clear();

 private:
  float* _values = nullptr;
  std::atomic<uint32_t> _end{0};  // one past the highest id written
};

}  // namespace vorn::detail
