/*
 * Swaps the instance held in a singleton class's slot and hands the former one back to the caller.
 * The template body stays out of the public header because it needs the private slot and state
 * manager headers, so other translation units link against the explicit instantiations at the end.
 * ScopedSharedInstance goes through the same function on entry and exit, so a scoped state manager
 * runs pelorin_selfChanged() both times.
 */
#include <Vorn/testing/PelorinSharedInstances.h>

#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinAvatarManager.h>
#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinCrashReporter.h>
#include <Vorn/PelorinDeviceManager.h>
#include <Vorn/PelorinDirectoryManager.h>
#include <Vorn/PelorinExternalAccountsManager.h>
#include <Vorn/PelorinFeaturesManager.h>
#include <Vorn/PelorinGhostCodeManager.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinLogManager.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUserManager.h>

#include "PelorinInstanceSlot.h"
#include "PelorinStateManagerPrivate.h"

#include <type_traits>

namespace pelorin::testing {

// Nested swaps must be undone in reverse order: if B replaces A and C then replaces B, putting
// back B and then A restores the start, while the other order leaves B installed.
template <typename T>
std::shared_ptr<T> installSharedInstance(std::shared_ptr<T> instance) {
  // The slot is filled before pelorin_selfChanged() runs, and `replaced` keeps the former instance
  // referenced until after that call.
  auto replaced = pelorinInstanceSlot<T>().set(std::move(instance));
  // The signed-in user and device are now the installed state manager's.
  if constexpr (std::is_same_v<T, PelorinStateManager>) pelorin_selfChanged();
  return replaced;
}

// T must be the listed class itself: a pointer to a subclass would deduce the subclass and find no
// instantiation, so convert it or name T.
template std::shared_ptr<PelorinStateManager> installSharedInstance(std::shared_ptr<PelorinStateManager>);
template std::shared_ptr<PelorinUserManager> installSharedInstance(std::shared_ptr<PelorinUserManager>);
template std::shared_ptr<PelorinPeerTransactionManager> installSharedInstance(
    std::shared_ptr<PelorinPeerTransactionManager>);
template std::shared_ptr<PelorinLinkTransactionManager> installSharedInstance(
    std::shared_ptr<PelorinLinkTransactionManager>);
template std::shared_ptr<PelorinDeviceManager> installSharedInstance(std::shared_ptr<PelorinDeviceManager>);
template std::shared_ptr<PelorinAccountManager> installSharedInstance(std::shared_ptr<PelorinAccountManager>);
template std::shared_ptr<PelorinExternalAccountsManager> installSharedInstance(
    std::shared_ptr<PelorinExternalAccountsManager>);
template std::shared_ptr<PelorinAvatarManager> installSharedInstance(std::shared_ptr<PelorinAvatarManager>);
template std::shared_ptr<PelorinConnectionManager> installSharedInstance(
    std::shared_ptr<PelorinConnectionManager>);
template std::shared_ptr<PelorinFeaturesManager> installSharedInstance(
    std::shared_ptr<PelorinFeaturesManager>);
template std::shared_ptr<PelorinGhostCodeManager> installSharedInstance(
    std::shared_ptr<PelorinGhostCodeManager>);
template std::shared_ptr<PelorinDirectoryManager> installSharedInstance(
    std::shared_ptr<PelorinDirectoryManager>);
template std::shared_ptr<PelorinLogManager> installSharedInstance(std::shared_ptr<PelorinLogManager>);
template std::shared_ptr<PelorinCrashReporter> installSharedInstance(std::shared_ptr<PelorinCrashReporter>);

}  // namespace pelorin::testing
