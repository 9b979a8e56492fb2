#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// A usage of the account against an optional limit (unlimited when absent). Immutable.
class PelorinAccountUsageQuota {
 public:
  static std::shared_ptr<PelorinAccountUsageQuota> accountUsage(uint64_t usage, uint64_t quota);
  static std::shared_ptr<PelorinAccountUsageQuota> accountUsage(uint64_t usage);
  PelorinAccountUsageQuota(uint64_t usage, uint64_t quota, bool quotaSet);

  uint64_t usage() const { return usage_; }
  std::optional<uint64_t> quota() const { return quota_; }
  std::optional<double> proportion_used() const { return proportion_used_; }
  std::optional<double> proportion_remaining() const { return proportion_remaining_; }
  std::optional<uint64_t> remaining() const { return remaining_; }

  // Equal limited quotas with equal usage; an unlimited quota equals nothing, itself included.
  bool isEqual(const PelorinAccountUsageQuota& other) const;
  QString description() const;

 private:
  uint64_t usage_;
  std::optional<uint64_t> quota_;
  std::optional<double> proportion_used_;
  std::optional<double> proportion_remaining_;
  std::optional<uint64_t> remaining_;
};
