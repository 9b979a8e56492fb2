// Conversion of the core's account and external-account reports (the core's callback thread).

#include <Vorn/PelorinStateManager.h>

#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinExternalAccount.h>
#include <Vorn/PelorinExternalAccountsManager.h>

#include <vorn/vorn.h>

namespace {

using pelorin::kestrums::meta::Account;

// Plans the framework does not know yet count as Plus.
PelorinAccountPlan accountPlan(uint32_t plan) {
  return plan <= PelorinAccountPlanTeam ? static_cast<PelorinAccountPlan>(plan) : PelorinAccountPlanPlus;
}

// Referral methods and statuses are the core's codes 0 to 2; anything else becomes 0.
uint64_t referralCode(uint32_t code) { return code <= 2 ? code : 0; }

std::shared_ptr<PelorinAccountReferralActions> referralActions(const Account::ReferralActions& actions) {
  QList<std::shared_ptr<PelorinAccountReferral>> referrals;
  for (const auto& referral : actions.referrals) {
    referrals.append(PelorinAccountReferral::referral(
        PelorinStateManager::_nsStringOptional(referral.identifier), referralCode(referral.method),
        referralCode(referral.status), referral.has_logged_in));
  }
  return PelorinAccountReferralActions::referralActionsHasAvatar(actions.has_avatar, actions.facebook_posts,
                                                                 actions.twitter_posts, referrals);
}

}  // namespace

void PelorinStateManager::_accountChanged(const pelorin::kestrums::meta::Account& account) {
  // The service writes its link format with "%s" markers; the framework fills "%@" ones.
  const QString format = _nsString(account.link_format).replace(QStringLiteral("%s"), QStringLiteral("%@"));
  PelorinAccountManager::sharedInstance()->accountUpdated(
      accountPlan(account.plan), _nsString(account.custom_domain), format,
      _convertAccountUsageQuota(account.link_usage.quota, account.link_usage.usage),
      referralActions(account.referral_actions),
      _convertAccountUsageQuota(account.send_to_self_usage.quota, account.send_to_self_usage.usage),
      account.transfer_limit.value_or(0));
}

void PelorinStateManager::_externalAccountsChanged(
    const std::vector<std::shared_ptr<const pelorin::kestrums::meta::ExternalAccount>>& accounts) {
  QList<std::shared_ptr<PelorinExternalAccount>> converted;
  for (const auto& account : accounts) {
    if (!account) continue;
    if (auto external = _convertExternalAccount(*account)) converted.append(external);
  }
  PelorinExternalAccountsManager::sharedInstance()->accountsUpdated(converted);
}
