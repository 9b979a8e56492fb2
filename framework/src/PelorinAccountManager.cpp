/*
 * Holds the last account state the core reported and announces what changed in it. accountUpdated
 * compares each report with the stored values, replaces them under the mutex and posts the
 * notifications afterwards, while the getters read single fields. The logout notification sets the
 * plan back to unknown, which makes the next report count as a first one for the plan.
 */
#include <Vorn/PelorinAccountManager.h>

#include "PelorinInstanceSlot.h"

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>

#include "PelorinModelSupport.h"

// Defined here only, which is why the destructor is defaulted in this file: the unique_ptr needs
// the complete type to delete it.
struct PelorinAccountManager::Observer {
  platform::NotificationObserver will_logout;
};

template <>
platform::ResettableSingleton<PelorinAccountManager>& pelorinInstanceSlot<PelorinAccountManager>() {
  static platform::ResettableSingleton<PelorinAccountManager> instance;
  return instance;
}

std::shared_ptr<PelorinAccountManager> PelorinAccountManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinAccountManager>().instance();
}

PelorinAccountManager::PelorinAccountManager() : observer_(std::make_unique<Observer>()) {
  // The handler captures the bare this, so the registration must not outlive the manager; the
  // manager owns it for that reason.
  observer_->will_logout = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION),
      [this](const platform::Notification&) { willLogout(); });
}

PelorinAccountManager::~PelorinAccountManager() = default;

PelorinAccountPlan PelorinAccountManager::plan() const { return locked(plan_); }

QString PelorinAccountManager::plan_string() const { return _stringPlanName(plan()); }

QString PelorinAccountManager::custom_domain() const { return locked(custom_domain_); }

QString PelorinAccountManager::link_format() const { return locked(link_format_); }

std::shared_ptr<PelorinAccountUsageQuota> PelorinAccountManager::link_quota() const {
  return locked(link_quota_);
}

std::shared_ptr<PelorinAccountUsageQuota> PelorinAccountManager::send_to_self_quota() const {
  return locked(send_to_self_quota_);
}

std::shared_ptr<PelorinAccountReferralActions> PelorinAccountManager::referral_actions() const {
  return locked(referral_actions_);
}

uint64_t PelorinAccountManager::transfer_size_limit() const { return locked(transfer_size_limit_); }

void PelorinAccountManager::accountUpdated(
    PelorinAccountPlan plan, const QString& customDomain, const QString& linkFormat,
    const std::shared_ptr<PelorinAccountUsageQuota>& linkQuota,
    const std::shared_ptr<PelorinAccountReferralActions>& referralActions,
    const std::shared_ptr<PelorinAccountUsageQuota>& sendToSelfQuota, uint64_t transferLimit) {
  // Nothing stored yet is no difference, so a first report stays silent. A stored quota that is
  // missing from the new report is one.
  auto differs = [](const std::shared_ptr<PelorinAccountUsageQuota>& stored,
                    const std::shared_ptr<PelorinAccountUsageQuota>& reported) {
    return stored && !(reported && stored->isEqual(*reported));
  };
  bool plan_changed = false;
  bool quota_changed = false;
  {
    // The comparisons need the old values and so come before the assignments; one lock over both
    // keeps two reports from mixing.
    std::lock_guard lock(mutex_);
    plan_changed = plan_ != PelorinAccountPlanUnknown && plan_ != plan;
    quota_changed = differs(link_quota_, linkQuota) || differs(send_to_self_quota_, sendToSelfQuota);
    plan_ = plan;
    custom_domain_ = customDomain;
    // A usable format holds exactly the two markers of the domain and the hash.
    const bool usable = !linkFormat.isEmpty() && linkFormat.split(QStringLiteral("%@")).size() == 3;
    link_format_ = usable ? linkFormat : QString();
    link_quota_ = linkQuota;
    send_to_self_quota_ = sendToSelfQuota;
    referral_actions_ = referralActions;
    transfer_size_limit_ = transferLimit;
  }
  // Posted after the lock is released, from the local flags and the plan argument, so no
  // notification is sent with the mutex held.
  if (plan_changed) {
    pelorin_postOnMain(PELORIN_ACCOUNT_PLAN_CHANGED, nullptr,
                       QVariantMap{{QStringLiteral("name"), _stringPlanName(plan)}});
  }
  if (quota_changed) pelorin_postOnMain(PELORIN_ACCOUNT_QUOTA_UPDATED, nullptr);
}

void PelorinAccountManager::willLogout() {
  std::lock_guard lock(mutex_);
  plan_ = PelorinAccountPlanUnknown;
}

// Takes a plain number, so a value outside the known plans is possible and gives a null string,
// unlike the unknown plan, which has a name.
QString PelorinAccountManager::_stringPlanName(uint64_t plan) {
  switch (plan) {
    case PelorinAccountPlanBasic:
      return QStringLiteral("Basic Plan");
    case PelorinAccountPlanPlus:
      return QStringLiteral("Plus Plan");
    case PelorinAccountPlanProfessional:
      return QStringLiteral("Professional Plan");
    case PelorinAccountPlanTeam:
      return QStringLiteral("Team Plan");
    case PelorinAccountPlanUnknown:
      return QStringLiteral("Unknown Plan");
    default:
      return {};
  }
}

QString PelorinAccountManager::description() const {
  return pelorin_description("PelorinAccountManager", this);
}
