#include <Vorn/PelorinAccountReferralActions.h>

std::shared_ptr<PelorinAccountReferralActions> PelorinAccountReferralActions::referralActionsHasAvatar(
    bool hasAvatar, uint64_t facebookPosts, uint64_t twitterPosts,
    const QList<std::shared_ptr<PelorinAccountReferral>>& referrals) {
  return std::make_shared<PelorinAccountReferralActions>(hasAvatar, facebookPosts, twitterPosts, referrals);
}

PelorinAccountReferralActions::PelorinAccountReferralActions(
    bool hasAvatar, uint64_t facebookPosts, uint64_t twitterPosts,
    const QList<std::shared_ptr<PelorinAccountReferral>>& referrals)
    : m_has_avatar(hasAvatar),
      m_facebook_posts(facebookPosts),
      m_twitter_posts(twitterPosts),
      m_referrals(referrals) {}
