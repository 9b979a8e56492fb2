#pragma once

#include <Vorn/PelorinExternalAccount.h>

#include <QList>

#include <memory>
#include <mutex>

// The user's linked external accounts as the core last reported them. Lives for the whole
// process; replaced on the core's callback thread, read from any thread as whole lists.
class PelorinExternalAccountsManager {
 public:
  static std::shared_ptr<PelorinExternalAccountsManager> sharedInstance();
  PelorinExternalAccountsManager();

  void accountsUpdated(const QList<std::shared_ptr<PelorinExternalAccount>>& accounts);
  // A copy of the list; empty before the first report.
  QList<std::shared_ptr<PelorinExternalAccount>> account_list() const;
  bool have_facebook() const;
  // The address is one of the user's own e-mail accounts.
  bool userEmail(const QString& address) const;

 private:
  mutable std::mutex mutex_;
  QList<std::shared_ptr<PelorinExternalAccount>> accounts_;
};
