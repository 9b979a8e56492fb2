#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::kestrums::meta {

// The signed-in user's account: plan, link domain and format, quotas, referral
// progress and the size limit of one transfer.
struct Account {
  // Plans: 0 basic, 1 plus, 2 professional, 3 team; the service may report higher
  // values for plans a client does not know yet.
  enum Plan : uint32_t {
    basic = 0,
    plus = 1,
    professional = 2,
    team = 3,
  };

  // A usage and its limit; no quota means unlimited.
  struct UsageQuota {
    std::optional<uint64_t> quota;
    uint64_t usage = 0;

    bool operator==(UsageQuota const&) const = default;
  };

  struct ReferralActions {
    struct Referral {
      std::optional<std::string> identifier;  // the invited address or number
      uint32_t method = 0;                    // 0 e-mail, 1 link, 2 text message
      uint32_t status = 0;                    // 0 pending, 1 signed up, 2 completed
      bool has_logged_in = false;

      bool operator==(Referral const&) const = default;
    };

    bool has_avatar = false;
    uint32_t facebook_posts = 0;
    uint32_t twitter_posts = 0;
    std::vector<Referral> referrals;

    bool operator==(ReferralActions const&) const = default;
  };

  uint32_t plan = basic;
  std::string custom_domain;      // empty when the account has none
  std::string link_format;        // two "%s": the domain, then the link hash; empty when none
  UsageQuota link_usage;          // bytes stored by links
  UsageQuota send_to_self_usage;  // transfers to the user's own devices this month
  ReferralActions referral_actions;
  std::optional<uint64_t> transfer_limit;  // bytes; none means no limit

  bool operator==(Account const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Account const& account);

}  // namespace pelorin::kestrums::meta
