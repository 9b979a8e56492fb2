#pragma once

#include <memory>

// Test seam for the framework's singletons: a test puts its own instance (a real manager it made
// and filled itself, or a subclass standing in for one) in the slot that the class's
// sharedInstance() answers from, so that code under test reaches it without a signed-in session.
//
// Defined for PelorinStateManager, PelorinUserManager, PelorinPeerTransactionManager,
// PelorinLinkTransactionManager, PelorinDeviceManager, PelorinAccountManager,
// PelorinExternalAccountsManager, PelorinAvatarManager, PelorinConnectionManager,
// PelorinFeaturesManager, PelorinGhostCodeManager, PelorinDirectoryManager, PelorinLogManager and
// PelorinCrashReporter; any other type is a link error. Any thread.
namespace pelorin::testing {

// Puts `instance` in T's slot and returns what the slot held. Null empties the slot: the next
// sharedInstance() makes a fresh instance as in the program.
template <typename T>
std::shared_ptr<T> installSharedInstance(std::shared_ptr<T> instance);

// Installs an instance for the scope and puts back what the slot held before.
template <typename T>
class ScopedSharedInstance {
 public:
  explicit ScopedSharedInstance(std::shared_ptr<T> instance)
      : previous_(installSharedInstance<T>(std::move(instance))) {}
  ~ScopedSharedInstance() { installSharedInstance<T>(std::move(previous_)); }
  ScopedSharedInstance(const ScopedSharedInstance&) = delete;
  ScopedSharedInstance& operator=(const ScopedSharedInstance&) = delete;

 private:
  std::shared_ptr<T> previous_;
};

}  // namespace pelorin::testing
