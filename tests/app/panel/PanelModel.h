/*
 * Seeds the framework's process-wide user, transfer and link managers with test data and hands
 * back the objects they hold. Construction empties all three and reports them connected. Each
 * seeding call then builds an Init, passes the created object to its manager as an update, and
 * looks the result up by id. Destruction empties the managers again, so no entry is carried into
 * the next test.
 */
#pragma once

#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <test_wait/WaitUntil.h>

#include <QCoreApplication>
#include <QStringList>

#include <memory>

// The framework's real managers, emptied and filled without a core, as the merges of the core's
// reports fill them. Nobody is signed in: the other person of a transfer is its sender.
namespace panel_test {

// Holds no state of its own: the entries live in the shared managers, so two instances alive
// together would see each other's entries, and the first one destroyed would empty both.
class SeededModel {
 public:
  SeededModel() {
    PelorinUserManager::clearModel();
    PelorinPeerTransactionManager::clearModel();
    PelorinLinkTransactionManager::clearModel();
    PelorinUserManager::sharedInstance()->connectionStatusChanged(true);
    PelorinPeerTransactionManager::sharedInstance()->connectionStatusChanged(true);
    PelorinLinkTransactionManager::sharedInstance()->connectionStatusChanged(true);
    // Runs what the calls above posted to the event loop, so that it does not arrive in the middle
    // of the test.
    test_wait::runPostedEvents();
  }
  ~SeededModel() {
    PelorinUserManager::clearModel();
    PelorinPeerTransactionManager::clearModel();
    PelorinLinkTransactionManager::clearModel();
  }

  std::shared_ptr<PelorinUser> user(uint32_t id, const QString& name, bool online = false) {
    PelorinUser::Init init;
    init.id_ = id;
    init.fullname = name;
    init.status = online;
    auto user = PelorinUser::create(init);
    PelorinUserManager::sharedInstance()->updateUser(user);
    // The lookup returns the object the manager holds for this id, which need not be the one
    // created above.
    return PelorinUserManager::sharedInstance()->userWithId(id);
  }

  // A report of a transfer from `sender` (the row's person) to user 1.
  std::shared_ptr<PelorinPeerTransaction> transfer(uint32_t id, uint32_t sender,
                                                   PelorinTransactionStatus status, double mtime,
                                                   QStringList files = {QStringLiteral("a.txt")},
                                                   bool unread = false) {
    PelorinPeerTransaction::Init init;
    init.id_ = id;
    init.meta_id = QStringLiteral("meta-%1").arg(id);
    init.status = status;
    init.sender = sender;
    init.recipient = 1;
    init.files = files;
    init.mtime = mtime;
    init.size = 1000;
    auto manager = PelorinPeerTransactionManager::sharedInstance();
    manager->transactionUpdated(PelorinPeerTransaction::create(init));
    auto stored = manager->transactionWithId(id);
    // Unread is set on the stored object after the merge, apart from the report. A lookup that
    // finds nothing gives the caller a null pointer.
    if (stored) stored->setUnread(unread);
    return stored;
  }

  // A report of any shape, merged as the core's reports are.
  std::shared_ptr<PelorinPeerTransaction> transfer(const PelorinPeerTransaction::Init& init) {
    auto manager = PelorinPeerTransactionManager::sharedInstance();
    manager->transactionUpdated(PelorinPeerTransaction::create(init));
    return manager->transactionWithId(init.id_);
  }

  // PanelThreadsTest compares the page it opens with the default address plus a query, so changing
  // that default breaks it.
  std::shared_ptr<PelorinLinkTransaction> link(
      uint32_t id, PelorinTransactionStatus status, double mtime,
      const QString& name = QStringLiteral("photo.png"),
      const QString& address = QStringLiteral("https://web.example/l/abc")) {
    PelorinLinkTransaction::Init init;
    init.id_ = id;
    init.meta_id = QStringLiteral("link-%1").arg(id);
    init.status = status;
    init.name = name;
    init.mtime = mtime;
    init.link = address;
    init.size = 2048;
    init.click_count = 3;
    auto manager = PelorinLinkTransactionManager::sharedInstance();
    manager->transactionUpdated(PelorinLinkTransaction::create(init));
    return manager->transactionWithId(id);
  }
};

}  // namespace panel_test
