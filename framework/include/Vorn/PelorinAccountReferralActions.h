#pragma once

#include <Vorn/PelorinAccountReferral.h>

#include <QList>

// The account's referral progress. Immutable.
class PelorinAccountReferralActions {
 public:
  static std::shared_ptr<PelorinAccountReferralActions> referralActionsHasAvatar(
      bool hasAvatar, uint64_t facebookPosts, uint64_t twitterPosts,
      const QList<std::shared_ptr<PelorinAccountReferral>>& referrals);
  PelorinAccountReferralActions(bool hasAvatar, uint64_t facebookPosts, uint64_t twitterPosts,
                                const QList<std::shared_ptr<PelorinAccountReferral>>& referrals);

  bool has_avatar() const { return m_has_avatar; }
  uint64_t facebook_posts() const { return m_facebook_posts; }
  uint64_t twitter_posts() const { return m_twitter_posts; }
  QList<std::shared_ptr<PelorinAccountReferral>> referrals() const { return m_referrals; }

 private:
  bool m_has_avatar;
  uint64_t m_facebook_posts;
  uint64_t m_twitter_posts;
  QList<std::shared_ptr<PelorinAccountReferral>> m_referrals;
};
