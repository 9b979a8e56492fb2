/*
 * Holds the list of the user's external accounts and answers questions about it. accountsUpdated()
 * replaces the list whole, and the queries work on a copy that account_list() takes under the
 * mutex. An update during a query therefore neither waits for the loop nor disturbs it.
 */
#include <Vorn/PelorinExternalAccountsManager.h>

#include "PelorinInstanceSlot.h"

#include <Vorn/PelorinString.h>

template <>
platform::ResettableSingleton<PelorinExternalAccountsManager>&
pelorinInstanceSlot<PelorinExternalAccountsManager>() {
  static platform::ResettableSingleton<PelorinExternalAccountsManager> instance;
  return instance;
}

std::shared_ptr<PelorinExternalAccountsManager> PelorinExternalAccountsManager::sharedInstance() {
  return pelorinInstanceSlot<PelorinExternalAccountsManager>().instance();
}

PelorinExternalAccountsManager::PelorinExternalAccountsManager() = default;

void PelorinExternalAccountsManager::accountsUpdated(
    const QList<std::shared_ptr<PelorinExternalAccount>>& accounts) {
  std::lock_guard lock(mutex_);
  accounts_ = accounts;
}

QList<std::shared_ptr<PelorinExternalAccount>> PelorinExternalAccountsManager::account_list() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

bool PelorinExternalAccountsManager::have_facebook() const {
  for (const auto& account : account_list()) {
    // Entries are used without a null test, so the list given to accountsUpdated() must hold no
    // null pointers.
    if (account->type() == PelorinExternalAccountTypeFacebook) return true;
  }
  return false;
}

bool PelorinExternalAccountsManager::userEmail(const QString& address) const {
  const QString cleaned = pelorin_cleanEmail(address);
  if (!pelorin_isEmail(cleaned)) return false;
  for (const auto& account : account_list()) {
    // Only the argument is cleaned; the stored identifier is compared as it is and has to be in
    // cleaned form already to match.
    if (account->type() == PelorinExternalAccountTypeEmail && account->identifier() == cleaned) return true;
  }
  return false;
}
