// The device manager on a signed-in session: this machine among the account's devices,
// reloads and renaming.

#include <Vorn/PelorinDeviceManager.h>
#include <Vorn/PelorinStateManager.h>

#include "ModelTestSupport.h"

#include "FrameworkTestEnvironment.h"

#include <test_wait/WaitUntil.h>

using namespace std::chrono_literals;
using test_wait::waitUntil;

namespace {

// The signed-in fixture supplies the session, its account and its core, so the tests need no state
// of their own here.
class DeviceManagerTest : public model_test::SignedInTest {};

TEST_F(DeviceManagerTest, tellsThisMachineFromTheAccountsOtherDevices) {
  auto devices = PelorinDeviceManager::sharedInstance();
  auto self = devices->this_device();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_self());
  EXPECT_EQ(self->id_(), PelorinStateManager::sharedInstance()->self_device_id());
  EXPECT_EQ(self->type(), PelorinDevice::typeFromOSString(self->os(), self->model()));
  EXPECT_TRUE(devices->other_devices().isEmpty()) << "one device has no others";

  // A second device of the same account joins after the manager has loaded its list. Reporting the
  // connection makes the manager load again, and the new list is there when the call returns,
  // since nothing is polled before the count is checked.
  vorn_State* phone = deviceOf(me);
  devices->connectionStatusChanged(true);
  ASSERT_EQ(devices->all_devices().size(), 2);
  const auto others = devices->other_devices();
  ASSERT_EQ(others.size(), 1);
  EXPECT_EQ(others[0]->id_().toStdString(), vorn_self_device_id(phone));
  EXPECT_FALSE(others[0]->is_self());
  // Comparing pointers shows that the lookup hands out the listed record itself, not an equal
  // copy.
  EXPECT_EQ(devices->deviceWithId(others[0]->id_()).get(), others[0].get());
}

TEST_F(DeviceManagerTest, renamesThisMachineAtOnceAndReloadsOnceTheCoreTookIt) {
  auto devices = PelorinDeviceManager::sharedInstance();
  auto self = devices->this_device();
  ASSERT_TRUE(self);
  devices->setThisDeviceName(QStringLiteral("Workbench"));
  EXPECT_EQ(self->name(), QStringLiteral("Workbench"));
  // Each pass fetches the manager's device anew, because a reload replaces the records. The name
  // set above shows at once in name(), while meta_name() follows only with the reload, so that is
  // the one to wait for.
  ASSERT_TRUE(waitUntil(
      [&] {
        return PelorinDeviceManager::sharedInstance()->this_device()->meta_name() ==
               QStringLiteral("Workbench");
      },
      20s, "the reloaded device has the new name"));
  auto reloaded = PelorinDeviceManager::sharedInstance()->this_device();
  EXPECT_NE(reloaded.get(), self.get()) << "a reload replaces the records";
  devices->setThisDeviceName(QString());
  devices->setThisDeviceName(QStringLiteral("Workbench"));
  EXPECT_EQ(reloaded->name(), QStringLiteral("Workbench"));
  EXPECT_FALSE(reloaded->model().isEmpty()) << "this machine's model reached the service";
}

TEST_F(DeviceManagerTest, aClearedModelMakesAFreshManager) {
  // Holding the old manager keeps its address in use, so the pointers below can differ only if a
  // new one was made.
  auto before = PelorinDeviceManager::sharedInstance();
  PelorinDeviceManager::clearModel();
  auto after = PelorinDeviceManager::sharedInstance();
  EXPECT_NE(before.get(), after.get());
  EXPECT_TRUE(after->this_device());
  EXPECT_FALSE(before->this_device()) << "a replaced manager holds nothing for whoever still holds it";
}

}  // namespace
