/*
 * Implements a lock-free table of floats by id, in which the first write to a page publishes it
 * through an atomic pointer and later calls reuse it.
 */
#include "Progress.h"

namespace vorn::detail {

ProgressTable::~ProgressTable() {
  for (auto& page : _pages) delete[] page.load();
}

bool ProgressTable::write(uint32_t id, float value) {
  if ((id >> page_bits) >= page_count) return false;
  // With 12 page bits, id 5000 falls in page 1 at slot 904 (5000 - 4096).
  auto& slot = _pages[id >> page_bits];
  std::atomic<float>* page = slot.load(std::memory_order_acquire);
  if (page == nullptr) {
    auto* fresh = new std::atomic<float>[std::size_t{1} << page_bits];
    // Zeroed before the exchange publishes it, so readers find 0 in unwritten slots. A failed
    // exchange loads the winner's pointer into page.
    for (std::size_t i = 0; i < (std::size_t{1} << page_bits); ++i)
      fresh[i].store(0.0f, std::memory_order_relaxed);
    // Another writer may have made the page meanwhile.
    if (slot.compare_exchange_strong(page, fresh, std::memory_order_acq_rel))
      page = fresh;
    else
      delete[] fresh;
  }
  page[id & page_mask].store(value, std::memory_order_relaxed);
  return true;
}

void ProgressTable::clear() {
  for (auto& slot : _pages) {
    std::atomic<float>* page = slot.load(std::memory_order_acquire);
    if (page == nullptr) continue;
    // Zeroed in place, because a reader may still hold the page's pointer.
    for (std::size_t i = 0; i < (std::size_t{1} << page_bits); ++i)
      page[i].store(0.0f, std::memory_order_relaxed);
  }
}

}  // namespace vorn::detail
