#pragma once

#include "PelorinApp/PelorinDesktopNotices.h"

#include <platform/Clock.h>
#include <platform/NotificationCenter.h>
#include <platform/desktop/DesktopNotificationCenter.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class PelorinDesktopNotifierProtocol;
class PelorinLinkTransaction;
class PelorinPeerTransaction;

// Turns what happens to the user's transfers and links into desktop notices, and routes a click on
// a notice, or its Accept button, to the delegate (the application controller). It follows the
// framework's transfer, failed-link and connection notifications by itself; the controller calls
// it for the events only it sees (a link it put on the clipboard among them). Incoming transfers that wait
// for an answer are announced again by reminders on the platform clock. A transfer has one notice at a time:
// a newer one takes the older one's place. Notices and reminders are cleared when the user signs out. Main
// thread.
class PelorinDesktopNotifier {
 public:
  // Where the notifier reads the model and sends its notices: the framework's managers and the
  // desktop's notification server unless a test gives others.
  struct Services {
    std::shared_ptr<platform::DesktopNotificationCenter> notification_center;
    std::function<std::optional<PelorinPeerTransactionFacts>(uint32_t id)> peer_transaction;
    // The transfers waiting for acceptance, newest first: the pending ones a sign-in or a first
    // connection notifies about (a long history holds tens of thousands of others).
    std::function<QList<PelorinPeerTransactionFacts>()> waiting_peer_transactions;
    std::function<bool()> sounds_enabled;
    // The file of a sound ("sound_incoming", "sound_finished"); empty: none.
    std::function<QString(const QString& name)> sound_file;
    std::function<void(int32_t code)> send_metric;
    QString application_version;
    // The record of the transfers' notices shown so far, kept between runs (the newest last).
    std::function<QStringList()> load_announced;
    std::function<void(const QStringList& keys)> store_announced;
  };

  // The notifier of the process, made at first use on the desktop's services.
  static std::shared_ptr<PelorinDesktopNotifier> sharedInstance();
  // Replaces it (a test's); nullptr makes the next sharedInstance() a fresh default one.
  static void setSharedInstance(std::shared_ptr<PelorinDesktopNotifier> notifier);
  // The framework's managers, the session bus's notification server, the sounds setting.
  static Services defaultServices();
  // The facts of a record as the notices read them.
  static PelorinPeerTransactionFacts factsOf(const PelorinPeerTransaction& transaction);
  static PelorinLinkTransactionFacts factsOf(const PelorinLinkTransaction& link);

  explicit PelorinDesktopNotifier(Services services);
  ~PelorinDesktopNotifier();
  PelorinDesktopNotifier(const PelorinDesktopNotifier&) = delete;
  PelorinDesktopNotifier& operator=(const PelorinDesktopNotifier&) = delete;

  void setDelegate(PelorinDesktopNotifierProtocol* delegate) { delegate_ = delegate; }
  PelorinDesktopNotifierProtocol* delegate() const { return delegate_; }

  // Withdraws every notice of this process.
  void clearAllNotifications();
  // Announces every transfer that waits for the user's answer (after a sign-in).
  void checkPendingTransactions();
  // Only for a transfer sent from this device.
  void desktopNotificationForTransactionAccepted(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void desktopNotificationForTransactionAccepted(const PelorinPeerTransactionFacts& transaction);
  void desktopNotificationForLinkCopied(const std::shared_ptr<PelorinLinkTransaction>& link);
  void desktopNotificationForLinkCopied(const PelorinLinkTransactionFacts& link);
  // A new link of this device went onto the clipboard as its upload started ("Link copied!").
  // Whoever puts it there calls this, so that the notice says so exactly when it is so.
  void desktopNotificationForNewLink(const PelorinLinkTransactionFacts& link);
  // The files a link made here was made of: its notice says "folder" for one folder. Any thread.
  void linkMadeOfFiles(uint32_t link_id, const QStringList& files);
  void desktopNotificationForApplicationUpdated();
  void desktopNotificationForContactJoined(const QString& name, const QString& details);
  void accountPlanChangedTo(const QString& plan);
  // No tray shows the icon; a click on the notice shows the panel.
  void desktopNotificationForNoTray();

  // Transfers with a running reminder.
  QList<uint32_t> reminders() const { return reminder_map_.keys(); }
  QString description() const;

  // The handlers of the framework's notifications (public so the wiring can be exercised).
  void peerTransactionUpdated(uint32_t transaction_id);
  void linkTransactionFailed();
  // An action on a transfer (or a link) that the core refused: the user hears of it wherever they
  // acted, the panel open or not.
  void transactionActionFailed(uint32_t transaction_id, const QString& action, int32_t result, bool link);
  void firstOnline(bool connected);
  void willLogout();

 private:
  void observeFramework();
  // Removes the transfer's earlier notices, then delivers: every path that shows a transfer's
  // notice goes through here, so a transfer never has two.
  void deliverForTransaction(uint32_t transaction_id, const PelorinDesktopNotice& notice);
  // Shows a transfer's notice for its status unless one was shown for that status before, in
  // this run or an earlier one; remembers it.
  void announce(const PelorinPeerTransactionFacts& transaction, const PelorinDesktopNotice& notice);
  uint32_t deliver(const PelorinDesktopNotice& notice, uint32_t replaces = 0);
  void _removeNotificationForTransactionId(uint32_t transaction_id);
  void startReminders(uint32_t transaction_id);
  void stopReminder(uint32_t transaction_id);
  void _reminderNotificationForTimer(uint32_t transaction_id);
  void activated(const platform::NotificationActivation& activation);
  void stopAllReminders();

  Services services_;
  PelorinDesktopNotifierProtocol* delegate_ = nullptr;
  // The repeating reminders; the first, ten-minute ones are delayed calls keyed to the notifier.
  QMap<uint32_t, platform::Timer> reminder_map_;
  QStringList announced_;
  mutable std::mutex folder_links_mutex_;
  QList<uint32_t> folder_links_;
  std::vector<platform::NotificationObserver> observers_;
  platform::NotificationObserver connection_observer_;
  // Lets calls posted from other threads know the notifier still exists.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
