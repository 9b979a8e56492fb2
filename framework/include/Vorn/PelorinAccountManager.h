#pragma once

#include <Vorn/PelorinAccountReferralActions.h>
#include <Vorn/PelorinAccountUsageQuota.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

enum PelorinAccountPlan : uint64_t {
  PelorinAccountPlanBasic = 0,
  PelorinAccountPlanPlus = 1,
  PelorinAccountPlanProfessional = 2,
  PelorinAccountPlanTeam = 3,
  PelorinAccountPlanUnknown = 4,
};

// The signed-in account's plan, link domain and format, quotas, size limit and referral
// progress as the core last reported them. Lives for the whole process; only the plan is
// forgotten at sign-out. Reports arrive on the core's callback thread, readers are on any
// thread; the fields are guarded by one mutex and read out as copies.
class PelorinAccountManager {
 public:
  static std::shared_ptr<PelorinAccountManager> sharedInstance();
  PelorinAccountManager();
  ~PelorinAccountManager();
  PelorinAccountManager(const PelorinAccountManager&) = delete;
  PelorinAccountManager& operator=(const PelorinAccountManager&) = delete;

  PelorinAccountPlan plan() const;
  QString plan_string() const;
  QString custom_domain() const;
  // Null when the account has no usable format.
  QString link_format() const;
  std::shared_ptr<PelorinAccountUsageQuota> link_quota() const;
  std::shared_ptr<PelorinAccountUsageQuota> send_to_self_quota() const;
  std::shared_ptr<PelorinAccountReferralActions> referral_actions() const;
  // 0 means no limit.
  uint64_t transfer_size_limit() const;

  void accountUpdated(PelorinAccountPlan plan, const QString& customDomain, const QString& linkFormat,
                      const std::shared_ptr<PelorinAccountUsageQuota>& linkQuota,
                      const std::shared_ptr<PelorinAccountReferralActions>& referralActions,
                      const std::shared_ptr<PelorinAccountUsageQuota>& sendToSelfQuota,
                      uint64_t transferLimit);
  // Handler of the will-logout notification.
  void willLogout();

  // The display name of a plan; null for a value outside the plans.
  static QString _stringPlanName(uint64_t plan);
  QString description() const;

 private:
  struct Observer;
  mutable std::mutex mutex_;
  // A copy of a field read under the record's mutex.
  template <class T>
  T locked(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  PelorinAccountPlan plan_ = PelorinAccountPlanUnknown;
  QString custom_domain_;
  QString link_format_;
  std::shared_ptr<PelorinAccountUsageQuota> link_quota_;
  std::shared_ptr<PelorinAccountUsageQuota> send_to_self_quota_;
  std::shared_ptr<PelorinAccountReferralActions> referral_actions_;
  uint64_t transfer_size_limit_ = 0;
  std::unique_ptr<Observer> observer_;
};
