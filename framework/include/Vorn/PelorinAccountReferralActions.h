/*
 * Bundles an avatar flag, two post counts and the referral list into one object, which
 * PelorinAccountManager hands out by shared_ptr.
 */
#pragma once

#include <Vorn/PelorinAccountReferral.h>

#include <QList>

// The account's referral progress. Immutable.
class PelorinAccountReferralActions {
 public:
  static std::shared_ptr<PelorinAccountReferralActions> referralActionsHasAvatar(
      bool hasAvatar, uint64_t facebookPosts, uint64_t twitterPosts,
      const QList<std::shared_ptr<PelorinAccountReferral>>& referrals);
  // Both counts are uint64_t, so swapped arguments would compile unnoticed.
  PelorinAccountReferralActions(bool hasAvatar, uint64_t facebookPosts, uint64_t twitterPosts,
                                const QList<std::shared_ptr<PelorinAccountReferral>>& referrals);

  bool has_avatar() const { return has_avatar_; }
  uint64_t facebook_posts() const { return facebook_posts_; }
  uint64_t twitter_posts() const { return twitter_posts_; }
  // QList shares its storage until written, so this copy is cheap; changing it leaves referrals_
  // alone, though both point to the same referrals.
  QList<std::shared_ptr<PelorinAccountReferral>> referrals() const { return referrals_; }

 private:
  bool has_avatar_;
  uint64_t facebook_posts_;
  uint64_t twitter_posts_;
  QList<std::shared_ptr<PelorinAccountReferral>> referrals_;
};
