#include <Vorn/PelorinAccountUsageQuota.h>

std::shared_ptr<PelorinAccountUsageQuota> PelorinAccountUsageQuota::accountUsage(uint64_t usage,
                                                                                 uint64_t quota) {
  return std::make_shared<PelorinAccountUsageQuota>(usage, quota, true);
}

std::shared_ptr<PelorinAccountUsageQuota> PelorinAccountUsageQuota::accountUsage(uint64_t usage) {
  return std::make_shared<PelorinAccountUsageQuota>(usage, 0, false);
}

PelorinAccountUsageQuota::PelorinAccountUsageQuota(uint64_t usage, uint64_t quota, bool quotaSet)
    : m_usage(usage) {
  if (!quotaSet) return;
  m_quota = quota;
  // A quota of 0 gives the IEEE results of the division (infinite, or NaN for no usage).
  const double used = static_cast<double>(usage) / static_cast<double>(quota);
  m_proportion_used = used;
  m_proportion_remaining = 1.0 - used;
  m_remaining = usage >= quota ? 0 : quota - usage;
}

bool PelorinAccountUsageQuota::isEqual(const PelorinAccountUsageQuota& other) const {
  return m_quota && other.m_quota && *m_quota == *other.m_quota && m_usage == other.m_usage;
}

QString PelorinAccountUsageQuota::description() const {
  return QStringLiteral("Quota(usage: %1 / %2)")
      .arg(QString::number(m_usage), m_quota ? QString::number(*m_quota) : QStringLiteral("unlimited"));
}
