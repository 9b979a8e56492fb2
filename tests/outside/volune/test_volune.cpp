/*
 * Checks that device ids parse from one text form only and print in lowercase, and that the
 * account and device records print as one line and compare by value. The tests share nothing.
 */
#include <volune/volune.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace pelorin::kestrums::meta;

TEST(DeviceId, textFormRoundTripsAndRefusesOtherForms) {
  auto id = parse_device_id("0F8FAD5B-D9CB-469F-A165-70867728950E");
  ASSERT_TRUE(id);
  EXPECT_EQ(device_id_text(*id), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(parse_device_id(device_id_text(*id)), id);
  // The form without hyphens and the one in braces are refused too, not only wrong digits and
  // lengths.
  for (char const* bad : {"", "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                          "0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5b-d9cb-469f-a165-70867728950e0"})
    EXPECT_FALSE(parse_device_id(bad)) << bad;
}

TEST(Records, printWithoutSecretsAndCompareByValue) {
  Device device{*parse_device_id("0f8fad5b-d9cb-469f-a165-70867728950e"), "desk", std::nullopt, "Linux"};
  std::ostringstream out;
  out << device;
  EXPECT_EQ(out.str(), "Device(0f8fad5b-d9cb-469f-a165-70867728950e, desk, Linux)");
  Account account;
  // The limit comes first and the used count second, so {1000, 10} prints as "links 10/1000".
  account.link_usage = {1000, 10};
  account.transfer_limit = 5;
  std::ostringstream account_out;
  account_out << account;
  EXPECT_EQ(account_out.str(), "Account(plan 0, links 10/1000, send to self 0/unlimited, transfer limit 5)");
  Account other = account;
  EXPECT_EQ(other, account);
  // Equality must reach into nested lists: one added referral makes the copy differ.
  other.referral_actions.referrals.push_back({std::string("a@b.c"), 0, 1, true});
  EXPECT_NE(other, account);
}

}  // namespace
