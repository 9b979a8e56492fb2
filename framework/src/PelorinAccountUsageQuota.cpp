/*
 * Works out once, at construction, how much of a quota is used and left; without a quota only the
 * usage is set.
 */
#include <Vorn/PelorinAccountUsageQuota.h>

std::shared_ptr<PelorinAccountUsageQuota> PelorinAccountUsageQuota::accountUsage(uint64_t usage,
                                                                                 uint64_t quota) {
  return std::make_shared<PelorinAccountUsageQuota>(usage, quota, true);
}

std::shared_ptr<PelorinAccountUsageQuota> PelorinAccountUsageQuota::accountUsage(uint64_t usage) {
  return std::make_shared<PelorinAccountUsageQuota>(usage, 0, false);
}

PelorinAccountUsageQuota::PelorinAccountUsageQuota(uint64_t usage, uint64_t quota, bool quotaSet)
    : usage_(usage) {
  if (!quotaSet) return;
  quota_ = quota;
  // A quota of 0 gives the IEEE results of the division (infinite, or NaN for no usage).
  const double used = static_cast<double>(usage) / static_cast<double>(quota);
  proportion_used_ = used;
  proportion_remaining_ = 1.0 - used;
  // Unsigned subtraction would wrap, so overuse gives 0: 50 of 40 leaves 0 although the proportion
  // used is 1.25, while 30 of 40 leaves 10.
  remaining_ = usage >= quota ? 0 : quota - usage;
}

// Both sides must have a quota: a record without one equals no other.
bool PelorinAccountUsageQuota::isEqual(const PelorinAccountUsageQuota& other) const {
  return quota_ && other.quota_ && *quota_ == *other.quota_ && usage_ == other.usage_;
}

QString PelorinAccountUsageQuota::description() const {
  return QStringLiteral("Quota(usage: %1 / %2)")
      .arg(QString::number(usage_), quota_ ? QString::number(*quota_) : QStringLiteral("unlimited"));
}
