/*
 * Keeps one float per id in a single anonymous mapping that stays in place until the destructor
 * unmaps it. Stores are relaxed atomics, so a value may be read while it is written.
 */
#include "Progress.h"

#include <sys/mman.h>

namespace vorn::detail {

bool ProgressTable::reserve() {
  if (_values != nullptr) return true;
  void* memory = ::mmap(nullptr, capacity * sizeof(float), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory != MAP_FAILED) _values = static_cast<float*>(memory);
  return _values != nullptr;
}

ProgressTable::~ProgressTable() {
  if (_values != nullptr) ::munmap(_values, capacity * sizeof(float));
}

void ProgressTable::write(uint32_t id, float value) {
  if (_values == nullptr || id >= capacity) return;
  std::atomic_ref<float>(_values[id]).store(value, std::memory_order_relaxed);
  uint32_t end = _end.load();
  // A failed exchange reloads end: with 5 stored and id 9, it tries 10 until that succeeds or end
  // exceeds 9.
  while (end <= id && !_end.compare_exchange_weak(end, id + 1)) {
  }
}

void ProgressTable::clear() {
  if (_values == nullptr) return;
  uint32_t const end = _end.load();
  for (uint32_t id = 0; id < end; ++id)
    std::atomic_ref<float>(_values[id]).store(0.0f, std::memory_order_relaxed);
}

}  // namespace vorn::detail
