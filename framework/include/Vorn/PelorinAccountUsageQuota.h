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

  uint64_t usage() const { return m_usage; }
  std::optional<uint64_t> quota() const { return m_quota; }
  std::optional<double> proportion_used() const { return m_proportion_used; }
  std::optional<double> proportion_remaining() const { return m_proportion_remaining; }
  std::optional<uint64_t> remaining() const { return m_remaining; }

  // Equal limited quotas with equal usage; an unlimited quota equals nothing, itself included.
  bool isEqual(const PelorinAccountUsageQuota& other) const;
  QString description() const;

 private:
  uint64_t m_usage;
  std::optional<uint64_t> m_quota;
  std::optional<double> m_proportion_used;
  std::optional<double> m_proportion_remaining;
  std::optional<uint64_t> m_remaining;
};
