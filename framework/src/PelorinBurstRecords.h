#pragma once

#include <Vorn/PelorinPeerTransaction.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Where a burst's new records wait to be stored, by identifier, for the later reports of the same
// burst: a table of identifiers and places without removals, with room for every report of the
// burst, made at the first new record. Open addressing over one array, because it pays in the burst
// benchmark (bench_framework_model's BM_PeerTransactionManagerBursts: 4.5 against 5.0 ms for a
// reserved std::unordered_map in the same run). One thread: the merge's, under the manager's lock.
class BurstRecords {
 public:
  explicit BurstRecords(size_t reports) : reports_(reports) {}

  std::shared_ptr<PelorinPeerTransaction> find(uint32_t id) const {
    if (records_.empty()) return nullptr;
    for (size_t slot = first(id);; slot = (slot + 1) & mask_) {
      const auto [key, place] = slots_[slot];
      if (place == 0) return nullptr;
      if (key == id) return records_[place - 1].second;
    }
  }
  // Only for an identifier not added yet.
  void add(uint32_t id, const std::shared_ptr<PelorinPeerTransaction>& record) {
    if (slots_.empty()) {
      size_t size = 16;
      while (size < 2 * reports_) size *= 2;
      slots_.assign(size, {0, 0});
      mask_ = size - 1;
      shift_ = 32 - std::countr_zero(size);
      records_.reserve(reports_);
    }
    size_t slot = first(id);
    while (slots_[slot].second != 0) slot = (slot + 1) & mask_;
    records_.emplace_back(id, record);
    slots_[slot] = {id, static_cast<uint32_t>(records_.size())};
  }
  std::vector<std::pair<uint32_t, std::shared_ptr<PelorinPeerTransaction>>> take() {
    return std::move(records_);
  }

 private:
  size_t first(uint32_t id) const { return (id * 0x9E3779B1u) >> shift_; }

  size_t reports_;
  // (identifier, place in records_ + 1); a place of 0 is an empty slot.
  std::vector<std::pair<uint32_t, uint32_t>> slots_;
  size_t mask_ = 0;
  int shift_ = 0;
  std::vector<std::pair<uint32_t, std::shared_ptr<PelorinPeerTransaction>>> records_;
};
