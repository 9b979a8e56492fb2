#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace vorn::detail {

// The progress of the signed-in user's transfers as the last poll saw it, for
// readers on any thread without a lock or a query: floats in pages indexed by
// transfer id. Pages are made on first use and kept for the life of the table,
// so a reader never sees one go.
class ProgressTable {
 public:
  ProgressTable() = default;
  ~ProgressTable();
  ProgressTable(ProgressTable const&) = delete;
  ProgressTable& operator=(ProgressTable const&) = delete;

  // The value for the id; nullopt for an id beyond what the table holds.
  std::optional<float> read(uint32_t id) const {
    if ((id >> page_bits) >= page_count) return std::nullopt;
    std::atomic<float> const* page = _pages[id >> page_bits].load(std::memory_order_acquire);
    return page ? page[id & page_mask].load(std::memory_order_relaxed) : 0.0f;
  }
  // False when the id is beyond what the table holds.
  bool write(uint32_t id, float value);
  // Every value back to 0 (sign-in and sign-out).
  void clear();

 private:
  static constexpr unsigned page_bits = 12;
  static constexpr uint32_t page_mask = (1u << page_bits) - 1;
  static constexpr std::size_t page_count = 1024;  // ids below 4,194,304
  std::array<std::atomic<std::atomic<float>*>, page_count> _pages{};
};

}  // namespace vorn::detail
