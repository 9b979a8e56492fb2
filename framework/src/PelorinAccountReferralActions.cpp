/*
 * Bundles the avatar flag, the two post counts and the referrals as they are given, unchecked; the
 * referrals come as shared pointers, so the list refers to the caller's own records, not to
 * duplicates.
 */
#include <Vorn/PelorinAccountReferralActions.h>

std::shared_ptr<PelorinAccountReferralActions> PelorinAccountReferralActions::referralActionsHasAvatar(
    bool hasAvatar, uint64_t facebookPosts, uint64_t twitterPosts,
    const QList<std::shared_ptr<PelorinAccountReferral>>& referrals) {
  return std::make_shared<PelorinAccountReferralActions>(hasAvatar, facebookPosts, twitterPosts, referrals);
}

PelorinAccountReferralActions::PelorinAccountReferralActions(
    bool hasAvatar, uint64_t facebookPosts, uint64_t twitterPosts,
    const QList<std::shared_ptr<PelorinAccountReferral>>& referrals)
    : has_avatar_(hasAvatar),
      facebook_posts_(facebookPosts),
      twitter_posts_(twitterPosts),
      referrals_(referrals) {}
