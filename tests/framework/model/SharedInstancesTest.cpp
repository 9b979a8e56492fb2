// The testing seam: a test's own instances answer sharedInstance() for as long as it says.

#include <Vorn/PelorinGhostCodeManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUserManager.h>
#include <Vorn/testing/PelorinSharedInstances.h>

#include <gtest/gtest.h>

namespace {

// A state manager standing in for the real one, as a GUI test would make it.
struct StandInStateManager : PelorinStateManager {};

TEST(SharedInstancesTest, aTestsOwnInstanceAnswersForItsScopeAndTheSlotIsRestored) {
  const auto program_users = PelorinUserManager::sharedInstance();
  const auto program_state = PelorinStateManager::sharedInstance();
  auto own_users = std::make_shared<PelorinUserManager>();
  auto own_state = std::make_shared<StandInStateManager>();
  auto own_codes = std::make_shared<PelorinGhostCodeManager>();
  {
    pelorin::testing::ScopedSharedInstance<PelorinUserManager> users(own_users);
    pelorin::testing::ScopedSharedInstance<PelorinStateManager> state(own_state);
    pelorin::testing::ScopedSharedInstance<PelorinGhostCodeManager> codes(own_codes);
    EXPECT_EQ(PelorinUserManager::sharedInstance(), own_users);
    EXPECT_EQ(PelorinStateManager::sharedInstance(), own_state);
    EXPECT_EQ(PelorinGhostCodeManager::sharedInstance(), own_codes);
  }
  EXPECT_EQ(PelorinUserManager::sharedInstance(), program_users);
  EXPECT_EQ(PelorinStateManager::sharedInstance(), program_state);
  EXPECT_NE(PelorinGhostCodeManager::sharedInstance(), own_codes);

  // Installing null empties the slot: the next call makes a fresh instance as the program does.
  const auto previous = pelorin::testing::installSharedInstance<PelorinUserManager>(nullptr);
  EXPECT_EQ(previous, program_users);
  const auto fresh = PelorinUserManager::sharedInstance();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, program_users);
  pelorin::testing::installSharedInstance(previous);
  EXPECT_EQ(PelorinUserManager::sharedInstance(), program_users);
}

}  // namespace
