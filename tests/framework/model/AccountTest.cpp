// Account records and managers: quotas, plan and quota announcements, link formats, referrals
// and external accounts.

#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinExternalAccountsManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinStateManager.h>

#include <volune/Account.h>
#include <volune/ExternalAccount.h>

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using model_test::NotificationRecorder;

// Pins the arithmetic of a quota record. The used share is usage over quota, 40 / 100 = 0.4, and
// the share left is its complement, 0.6. The results come back as optionals, which is why the
// checks dereference them.
TEST(AccountUsageQuota, proportionsAndRemainderOfALimitedQuota) {
  auto quota = PelorinAccountUsageQuota::accountUsage(40, 100);
  EXPECT_DOUBLE_EQ(*quota->proportion_used(), 0.4);
  EXPECT_DOUBLE_EQ(*quota->proportion_remaining(), 0.6);
  EXPECT_EQ(*quota->remaining(), 60u);
  EXPECT_EQ(quota->description(), QStringLiteral("Quota(usage: 40 / 100)"));

  // Past the limit the two remainders part ways: the count left stops at 0, while the share left
  // goes negative, here 1 - 120 / 100 = -0.2. Code that draws a bar from the share has to expect
  // values below zero.
  auto over = PelorinAccountUsageQuota::accountUsage(120, 100);
  EXPECT_EQ(*over->remaining(), 0u);
  EXPECT_DOUBLE_EQ(*over->proportion_remaining(), -0.2);

  // A quota of zero is still a limited quota, so the share is present but not finite: 0 / 0 gives
  // NaN and 5 / 0 gives infinity. Testing the optional alone does not rule these out.
  EXPECT_TRUE(std::isnan(*PelorinAccountUsageQuota::accountUsage(0, 0)->proportion_used()));
  EXPECT_TRUE(std::isinf(*PelorinAccountUsageQuota::accountUsage(5, 0)->proportion_used()));

  // With the one-argument form there is no quota to divide by, so the derived values are empty
  // optionals and must be tested before they are dereferenced.
  auto unlimited = PelorinAccountUsageQuota::accountUsage(7);
  EXPECT_EQ(unlimited->usage(), 7u);
  EXPECT_FALSE(unlimited->quota() || unlimited->proportion_used() || unlimited->proportion_remaining() ||
               unlimited->remaining());
  EXPECT_EQ(unlimited->description(), QStringLiteral("Quota(usage: 7 / unlimited)"));
}

// Limited quotas compare by value, and a difference in either usage or quota is enough to make
// them unequal. An unlimited one fails even against the same object, so a shortcut on identity in
// isEqual would break this. The manager's quota announcements depend on the same rule.
TEST(AccountUsageQuota, anUnlimitedQuotaEqualsNothingNotEvenItself) {
  auto a = PelorinAccountUsageQuota::accountUsage(1, 10);
  EXPECT_TRUE(a->isEqual(*PelorinAccountUsageQuota::accountUsage(1, 10)));
  EXPECT_FALSE(a->isEqual(*PelorinAccountUsageQuota::accountUsage(2, 10)));
  EXPECT_FALSE(a->isEqual(*PelorinAccountUsageQuota::accountUsage(1, 11)));
  auto unlimited = PelorinAccountUsageQuota::accountUsage(1);
  EXPECT_FALSE(unlimited->isEqual(*unlimited));
  EXPECT_FALSE(a->isEqual(*unlimited));
}

// Works on a manager of its own instead of the shared instance. The test framework builds a new
// fixture for each test, so each one starts with the plan unknown and no quotas stored.
class AccountManagerTest : public ::testing::Test {
 protected:
  // Passes the same domain and link format every time and leaves the quota between the link and
  // the self quota null, so only the plan and the two given quotas can cause an announcement.
  void report(PelorinAccountPlan plan, std::shared_ptr<PelorinAccountUsageQuota> link_quota,
              std::shared_ptr<PelorinAccountUsageQuota> self_quota = nullptr) {
    manager.accountUpdated(plan, QStringLiteral("files.example"), QStringLiteral("https://%@/%@"), link_quota,
                           nullptr, self_quota, 0);
  }

  // Listens for these two names only, so the sign-out notification a test posts itself does not
  // show up among the entries.
  NotificationRecorder recorder{{QString::fromLatin1(PELORIN_ACCOUNT_PLAN_CHANGED),
                                 QString::fromLatin1(PELORIN_ACCOUNT_QUOTA_UPDATED)}};
  PelorinAccountManager manager;
};

TEST_F(AccountManagerTest, announcesPlanChangesOnlyFromAKnownPlan) {
  EXPECT_EQ(manager.plan_string(), QStringLiteral("Unknown Plan"));
  report(PelorinAccountPlanBasic, PelorinAccountUsageQuota::accountUsage(1, 10));
  EXPECT_TRUE(recorder.take().empty()) << "the first report after start announces nothing";

  // The quota is a new object with equal numbers, 1 of 10, so it counts as unchanged and the plan
  // change is the single entry.
  report(PelorinAccountPlanProfessional, PelorinAccountUsageQuota::accountUsage(1, 10));
  auto entries = recorder.take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, QString::fromLatin1(PELORIN_ACCOUNT_PLAN_CHANGED));
  EXPECT_EQ(entries[0].sender, nullptr);
  EXPECT_EQ(entries[0].user_info.value(QStringLiteral("name")).toString(),
            QStringLiteral("Professional Plan"));

  report(PelorinAccountPlanProfessional, PelorinAccountUsageQuota::accountUsage(1, 10));
  EXPECT_TRUE(recorder.take().empty());

  // Sign-out forgets the plan but keeps everything else readable.
  platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION));
  // The manager reacts to the notification before post returns, so the plan can be read at once.
  // The link quota of 1 of 10 survives, which is why the Team report below, carrying the same
  // numbers, raises no quota update either.
  EXPECT_EQ(manager.plan(), PelorinAccountPlanUnknown);
  EXPECT_EQ(manager.plan_string(), QStringLiteral("Unknown Plan"));
  EXPECT_EQ(manager.custom_domain(), QStringLiteral("files.example"));
  ASSERT_TRUE(manager.link_quota());
  EXPECT_EQ(manager.link_quota()->usage(), 1u);
  report(PelorinAccountPlanTeam, PelorinAccountUsageQuota::accountUsage(1, 10));
  EXPECT_TRUE(recorder.take().empty()) << "the first report after sign-out announces no plan change";
}

// Each report is compared with the quotas kept from the one before, so the order of the reports
// matters. The first has nothing stored to compare with and stays silent.
TEST_F(AccountManagerTest, announcesQuotaChangesAgainstTheStoredQuotas) {
  report(PelorinAccountPlanBasic, PelorinAccountUsageQuota::accountUsage(1, 10),
         PelorinAccountUsageQuota::accountUsage(0, 5));
  EXPECT_TRUE(recorder.take().empty());
  report(PelorinAccountPlanBasic, PelorinAccountUsageQuota::accountUsage(1, 10),
         PelorinAccountUsageQuota::accountUsage(0, 5));
  EXPECT_TRUE(recorder.take().empty());
  // Only the self quota moves, from 0 to 1 of 5; a change in one quota is enough for an update.
  report(PelorinAccountPlanBasic, PelorinAccountUsageQuota::accountUsage(1, 10),
         PelorinAccountUsageQuota::accountUsage(1, 5));
  EXPECT_EQ(recorder.takeNames(), QStringList{QString::fromLatin1(PELORIN_ACCOUNT_QUOTA_UPDATED)});
  // The link quota changes and the self quota disappears, yet one update covers both, and the plan
  // change is announced ahead of it.
  report(PelorinAccountPlanPlus, PelorinAccountUsageQuota::accountUsage(2, 10), nullptr);
  EXPECT_EQ(recorder.takeNames(), (QStringList{QString::fromLatin1(PELORIN_ACCOUNT_PLAN_CHANGED),
                                               QString::fromLatin1(PELORIN_ACCOUNT_QUOTA_UPDATED)}));
  // While the stored quota is unlimited every report announces an update.
  report(PelorinAccountPlanPlus, PelorinAccountUsageQuota::accountUsage(2));
  // Drops what the step from 2 of 10 to unlimited announced, so the check below sees the second
  // unlimited report alone.
  recorder.take();
  report(PelorinAccountPlanPlus, PelorinAccountUsageQuota::accountUsage(2));
  EXPECT_EQ(recorder.takeNames(), QStringList{QString::fromLatin1(PELORIN_ACCOUNT_QUOTA_UPDATED)});
}

// Builds a report as the core delivers it. Usage pairs put the quota first and the used amount
// second, the reverse of accountUsage: 250 of 1000 are used here. The referrals mix codes in and
// out of the framework's range.
pelorin::kestrums::meta::Account coreAccount(uint32_t plan, const std::string& format) {
  pelorin::kestrums::meta::Account account;
  account.plan = plan;
  account.custom_domain = "files.example";
  account.link_format = format;
  account.link_usage = {std::optional<uint64_t>(1000), 250};
  account.send_to_self_usage = {std::nullopt, 3};
  account.transfer_limit = 4096;
  account.referral_actions.has_avatar = true;
  account.referral_actions.facebook_posts = 2;
  account.referral_actions.referrals = {{std::nullopt, 7, 1, true},
                                        {std::string("ada@example.org"), 2, 9, false}};
  return account;
}

// Feeds the shared state manager directly and reads the shared account manager right after, so the
// conversion has to finish within the call. Both are shared instances, so what is reported here
// outlives the test.
TEST(AccountConversion, coreReportIsConvertedWithBoundedCodes) {
  auto state = PelorinStateManager::sharedInstance();
  auto account = PelorinAccountManager::sharedInstance();
  state->_accountChanged(coreAccount(7, "https://%s/f/%s"));
  EXPECT_EQ(account->plan(), PelorinAccountPlanPlus) << "a plan the framework does not know counts as Plus";
  EXPECT_EQ(account->plan_string(), QStringLiteral("Plus Plan"));
  EXPECT_EQ(account->link_format(), QStringLiteral("https://%@/f/%@"));
  EXPECT_EQ(account->custom_domain(), QStringLiteral("files.example"));
  EXPECT_EQ(*account->link_quota()->remaining(), 750u);
  EXPECT_FALSE(account->send_to_self_quota()->quota().has_value());
  EXPECT_EQ(account->transfer_size_limit(), 4096u);
  auto referrals = account->referral_actions();
  ASSERT_TRUE(referrals);
  EXPECT_TRUE(referrals->has_avatar());
  EXPECT_EQ(referrals->facebook_posts(), 2u);
  ASSERT_EQ(referrals->referrals().size(), 2);
  EXPECT_EQ(referrals->referrals()[0]->identifier(), QStringLiteral(""));
  // Codes out of range become 0 one field at a time: the first referral's method 7 is replaced
  // while its status 1 stays, and the second keeps method 2 but loses status 9.
  EXPECT_EQ(referrals->referrals()[0]->method(), 0u);
  EXPECT_EQ(referrals->referrals()[0]->status(), 1u);
  EXPECT_EQ(referrals->referrals()[1]->method(), 2u);
  EXPECT_EQ(referrals->referrals()[1]->status(), 0u);

  // A link format needs exactly two placeholders; with one or three the stored format turns null
  // instead of keeping the good one from the earlier report.
  for (const char* unusable : {"https://%s/", "%s%s%s", ""}) {
    state->_accountChanged(coreAccount(2, unusable));
    EXPECT_TRUE(account->link_format().isNull()) << unusable;
  }
  auto limitless = coreAccount(2, "");
  // A missing limit is stored as 0, replacing the 4096 reported before, so a reader must take 0 as
  // no limit given and not as a ban on transfers.
  limitless.transfer_limit.reset();
  state->_accountChanged(limitless);
  EXPECT_EQ(account->transfer_size_limit(), 0u);
}

// Of the four reported accounts the one of type "pager" is dropped, and the other three keep their
// order, so the phone account moves up to index 1.
TEST(ExternalAccounts, knownTypesAreKeptAndOwnAddressesRecognised) {
  auto state = PelorinStateManager::sharedInstance();
  auto accounts = PelorinExternalAccountsManager::sharedInstance();
  using pelorin::kestrums::meta::ExternalAccount;
  std::vector<std::shared_ptr<const ExternalAccount>> reported = {
      std::make_shared<ExternalAccount>(ExternalAccount{"ada@example.org", "email"}),
      std::make_shared<ExternalAccount>(ExternalAccount{"ada2@example.org", "pager"}),
      std::make_shared<ExternalAccount>(ExternalAccount{"+15551234567", "phone"}),
      std::make_shared<ExternalAccount>(ExternalAccount{"grace@example.org", "facebook"})};
  state->_externalAccountsChanged(reported);
  const auto list = accounts->account_list();
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0]->type(), PelorinExternalAccountTypeEmail);
  EXPECT_EQ(list[1]->type(), PelorinExternalAccountTypePhone);
  EXPECT_EQ(list[2]->type_string(), QStringLiteral("facebook"));
  EXPECT_TRUE(accounts->have_facebook());

  // Matching ignores case but does not trim, and it considers accounts of type email only. A
  // dropped account is not matched either, even though its identifier looks like an address.
  EXPECT_TRUE(accounts->userEmail(QStringLiteral("Ada@Example.ORG")));
  EXPECT_FALSE(accounts->userEmail(QStringLiteral(" ada@example.org "))) << "blanks make it no address";
  EXPECT_FALSE(accounts->userEmail(QStringLiteral("grace@example.org")))
      << "a Facebook identity is no address";
  EXPECT_FALSE(accounts->userEmail(QStringLiteral("+15551234567")));
  EXPECT_FALSE(accounts->userEmail(QStringLiteral("ada2@example.org")));

  // A report replaces the whole list, so an empty one clears the accounts and the Facebook flag
  // with them.
  state->_externalAccountsChanged({});
  EXPECT_TRUE(accounts->account_list().isEmpty());
  EXPECT_FALSE(accounts->have_facebook());
}

TEST(ExternalAccount, typeTextsBothWays) {
  EXPECT_EQ(PelorinExternalAccount::typeFromString(QStringLiteral("email")), PelorinExternalAccountTypeEmail);
  EXPECT_EQ(PelorinExternalAccount::typeFromString(QStringLiteral("facebook")),
            PelorinExternalAccountTypeFacebook);
  EXPECT_EQ(PelorinExternalAccount::typeFromString(QStringLiteral("phone")), PelorinExternalAccountTypePhone);
  // Type texts are matched by exact case, unlike the addresses in userEmail.
  EXPECT_EQ(PelorinExternalAccount::typeFromString(QStringLiteral("Email")),
            PelorinExternalAccountTypeUnknown);
  // The cast makes a value outside the named types; it must fall back to a text instead of
  // failing.
  EXPECT_EQ(PelorinExternalAccount::stringFromType(static_cast<PelorinExternalAccountType>(9)),
            QStringLiteral("unknown"));
  // An account of unknown type is not created at all: the result is null, so callers have to check
  // it.
  EXPECT_FALSE(PelorinExternalAccount::initWithType(PelorinExternalAccountTypeUnknown, QStringLiteral("x")));
  auto account =
      PelorinExternalAccount::accountOfType(QStringLiteral("phone"), QStringLiteral("+15551234567"));
  EXPECT_TRUE(account->description().endsWith(QString::fromUtf8(": phone \u2013 +15551234567>")));
}

}  // namespace
