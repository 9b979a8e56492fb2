/*
 * Turns transfer, link and account events into desktop notices, repeats notices for transfers
 * still waiting to be accepted, and passes clicks on notices to a delegate. Framework
 * notifications arrive through observers; a transfer is then looked up as plain facts through the
 * injected services, PelorinDesktopNotices words the notice, and deliver() sends it. Status
 * notices first pass announce(), whose stored keys keep a status already shown from being shown
 * again, even after a restart. Reminders bypass those keys. Observers, timers and the activation
 * handler hold a raw pointer to the notifier, so the destructor has to detach them.
 */
#include "PelorinApp/PelorinDesktopNotifier.h"

#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PAVersion.h"
#include "PelorinApp/PelorinDesktopNotifierProtocol.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinApp/PelorinSoundsManager.h"

#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransaction.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinUser.h>
#include <platform/MainThread.h>
#include <platform/desktop/CanberraSoundPlayer.h>
#include <platform/desktop/FreedesktopNotificationCenter.h>
#include <vesk/log.h>

#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

constexpr char kDesktopNotifierLog[] = "OSX.DesktopNotifier";
// An incoming transfer is announced again after 10 minutes, then every 60 days while it waits.
constexpr std::chrono::seconds kFirstReminder{600};
constexpr std::chrono::seconds kReminderInterval{5184000};

// Notices remembered: enough for months of transfers, and a small preference.
constexpr qsizetype kAnnouncedKept = 500;

// These keys are looked up in the user_info of notices that come back from the notification
// centre, so they must match the keys written when the notice was made.
const QString kTransactionId = QStringLiteral("transaction_id");
const QString kLinkId = QStringLiteral("link_id");
const QString kPid = QStringLiteral("pid");
// Action keys sent with the buttons in deliver() and compared again in activated(); both ends have
// to use the same constants.
const QString kAccept = QStringLiteral("accept");
const QString kSnooze = QStringLiteral("snooze");

// Guards g_shared, which can be both created on demand and replaced from outside.
std::mutex g_shared_mutex;
std::shared_ptr<PelorinDesktopNotifier> g_shared;

QString fullnameOf(const std::shared_ptr<PelorinUser>& user) { return user ? user->fullname() : QString(); }

}  // namespace

// The notifier is constructed while the mutex is held. The mutex is not recursive, so nothing the
// constructor reaches may call sharedInstance() again on the same thread.
std::shared_ptr<PelorinDesktopNotifier> PelorinDesktopNotifier::sharedInstance() {
  std::lock_guard lock(g_shared_mutex);
  if (!g_shared) {
    g_shared = std::make_shared<PelorinDesktopNotifier>(defaultServices());
  }
  return g_shared;
}

// Passing null makes the next sharedInstance() call build a fresh default notifier. If this drops
// the last reference to the old one, its destructor runs with the mutex held, so that destructor
// must not call sharedInstance().
void PelorinDesktopNotifier::setSharedInstance(std::shared_ptr<PelorinDesktopNotifier> notifier) {
  std::lock_guard lock(g_shared_mutex);
  g_shared = std::move(notifier);
}

// Binds the notifier to the real managers, preferences and notification centre. Since the rest of
// the class goes through these functions for them, a different Services value can stand in for the
// lot. The sound and announced-list functions may be left empty, as their callers check; the other
// functions and the notification centre are used without a check and have to be set.
PelorinDesktopNotifier::Services PelorinDesktopNotifier::defaultServices() {
  Services s;
  platform::FreedesktopNotificationCenter::Options options;
  options.application_name = QStringLiteral("Pelorin");
  options.application_icon = QStringLiteral("org.pelorin.Pelorin");
  options.desktop_entry = QStringLiteral("org.pelorin.Pelorin");
  auto player = std::make_shared<platform::CanberraSoundPlayer>(QStringLiteral("Pelorin"));
  // The lambda holds a shared pointer to the player, which keeps the player alive for as long as
  // the notification centre keeps the function.
  options.play_sound = [player](const QString& file) { player->play(file); };
  s.notification_center = std::make_shared<platform::FreedesktopNotificationCenter>(options);
  s.peer_transaction = [](uint32_t id) -> std::optional<PelorinPeerTransactionFacts> {
    auto t = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(id);
    return t ? std::optional(factsOf(*t)) : std::nullopt;
  };
  s.waiting_peer_transactions = [] {
    QList<PelorinPeerTransactionFacts> list;
    for (const auto& t : PelorinPeerTransactionManager::sharedInstance()->transactions()) {
      if (t->status() == PelorinTransactionStatusWaitingAccept) list << factsOf(*t);
    }
    return list;
  };
  // The user's sounds setting, as the sounds manager keeps it.
  s.sounds_enabled = [] { return PelorinSoundsManager::soundsEnabled(); };
  s.sound_file = [](const QString& name) { return PelorinSoundsManager::soundFor(name); };
  s.send_metric = [](int32_t code) { PelorinMetricsManager::sendMetric(code); };
  s.application_version = pa_applicationVersion();
  // The list is kept as one string with a newline between keys. Skipping empty parts makes an
  // unset preference load as an empty list and not as a list with one blank key.
  s.load_announced = [] {
    return PAUserPrefs::sharedInstance()
        ->prefsForKey(PAPrefKeys::announced_transfers)
        .toString()
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  };
  s.store_announced = [](const QStringList& keys) {
    PAUserPrefs::sharedInstance()->setPref(keys.join(QLatin1Char('\n')), PAPrefKeys::announced_transfers);
  };
  return s;
}

// Copies the values into a plain struct, so that the notice code needs no live transaction. A
// missing user gives an empty name and counts as not self: without a canceler, has_canceler and
// canceler_is_self are both false.
PelorinPeerTransactionFacts PelorinDesktopNotifier::factsOf(const PelorinPeerTransaction& t) {
  PelorinPeerTransactionFacts f;
  f.id_ = t.id_();
  f.meta_id = t.meta_id();
  f.status = t.status();
  f.status_text = t.status_text();
  f.from_device = t.from_device();
  f.to_device = t.to_device();
  f.receivable = t.receivable();
  const auto sender = t.sender();
  const auto recipient = t.recipient();
  const auto canceler = t.canceler();
  f.sender_is_self = sender && sender->is_self();
  f.recipient_is_self = recipient && recipient->is_self();
  f.sender_fullname = fullnameOf(sender);
  f.recipient_fullname = fullnameOf(recipient);
  f.other_user_fullname = fullnameOf(t.other_user());
  f.recipient_device = t.recipient_device();
  f.has_canceler = canceler != nullptr;
  f.canceler_is_self = canceler && canceler->is_self();
  f.canceler_fullname = fullnameOf(canceler);
  f.files = t.files();
  f.status_info = t.status_info();
  f.missing_file = t.missing_file();
  return f;
}

PelorinLinkTransactionFacts PelorinDesktopNotifier::factsOf(const PelorinLinkTransaction& link) {
  // The values are matched to fields by position, so the order here must follow the struct. The
  // folder flag is not taken from the link; desktopNotificationForNewLink fills it in.
  return PelorinLinkTransactionFacts{link.id_(),         link.meta_id(),    link.status(), link.status_text(),
                                     link.from_device(), link.screenshot(), link.name()};
}

// The announced list is loaded before the observers are added, so the first event is already
// checked against what earlier runs have shown.
PelorinDesktopNotifier::PelorinDesktopNotifier(Services services) : services_(std::move(services)) {
  if (services_.load_announced) announced_ = services_.load_announced();
  services_.notification_center->setActivationHandler(
      [this](const platform::NotificationActivation& activation) { activated(activation); });
  observeFramework();
}

// Cuts the routes by which a callback could reach this object: observers, repeating timers,
// delayed first reminders and the activation handler. The notification centre is shared and may
// outlive the notifier, so its handler has to be emptied here.
PelorinDesktopNotifier::~PelorinDesktopNotifier() {
  observers_.clear();
  connection_observer_.reset();
  stopAllReminders();
  services_.notification_center->setActivationHandler({});
}

QString PelorinDesktopNotifier::description() const {
  return pelorin_description("PelorinDesktopNotifier", this);
}

void PelorinDesktopNotifier::observeFramework() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // A weak reference to a member that dies with the notifier. A task already posted to the main
  // thread can't be withdrawn by removing the observer, so it tests this before touching the
  // object.
  const std::weak_ptr<int> alive = alive_;
  // The framework posts these on the main queue.
  observers_.push_back(
      center.addObserver(QString::fromLatin1(PELORIN_LINK_TRANSACTION_FAILED_NOTIFICATION),
                         [this](const platform::Notification&) { linkTransactionFailed(); }));
  for (const char* name : {PELORIN_PEER_TRANSACTION_ACTION_FAILED_NOTIFICATION,
                           PELORIN_LINK_TRANSACTION_ACTION_FAILED_NOTIFICATION}) {
    // Both failure notifications share one handler. This flag is worked out per name and captured
    // by value, because the id alone does not tell whether it belongs to a link or to a peer
    // transaction.
    const bool link = std::strcmp(name, PELORIN_LINK_TRANSACTION_ACTION_FAILED_NOTIFICATION) == 0;
    observers_.push_back(
        center.addObserver(QString::fromLatin1(name), [this, link](const platform::Notification& n) {
          transactionActionFailed(
              pelorin_notificationTransactionId(n),
              n.userInfo.value(QString::fromLatin1(PelorinTransactionActionKeys::kAction)).toString(),
              n.userInfo.value(QString::fromLatin1(PelorinTransactionActionKeys::kResult)).toInt(), link);
        }));
  }
  for (const char* name :
       {PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION}) {
    observers_.push_back(
        center.addObserver(QString::fromLatin1(name), [this](const platform::Notification& n) {
          peerTransactionUpdated(pelorin_notificationTransactionId(n));
        }));
  }
  // Posted on the signing-out thread: the work hops to the main thread.
  observers_.push_back(center.addObserver(QString::fromLatin1(PELORIN_WILL_LOGOUT_NOTIFICATION),
                                          [this, alive](const platform::Notification&) {
                                            platform::postToMain([this, alive] {
                                              if (alive.lock()) {
                                                willLogout();
                                              }
                                            });
                                          }));
  // Kept apart from observers_ because firstOnline() drops it after the first connection while the
  // others stay.
  connection_observer_ = center.addObserver(
      QString::fromLatin1(PELORIN_CONNECTION_STATUS_CHANGE), [this](const platform::Notification& n) {
        // The cast is unchecked, so whoever posts this notification must attach a
        // PelorinConnectionStatus. A null object counts as not connected.
        const auto* status = static_cast<const PelorinConnectionStatus*>(n.object.get());
        firstOnline(status && status->status());
      });
}

// The last step for each notice. A nonzero replaces is the id of a notice on screen whose place
// this one takes; the returned id comes from the notification centre.
uint32_t PelorinDesktopNotifier::deliver(const PelorinDesktopNotice& notice, uint32_t replaces) {
  platform::DesktopNotification n;
  n.title = notice.title;
  n.body = notice.text;
  n.user_info = notice.user_info;
  // With no sounds_enabled function, sounds count as switched on. The setting is read at each
  // delivery, so a change applies from the next notice.
  const bool sounds = !services_.sounds_enabled || services_.sounds_enabled();
  if (notice.sound != PelorinDesktopNotice::Sound::None && sounds && services_.sound_file) {
    n.sound_file = services_.sound_file(notice.sound == PelorinDesktopNotice::Sound::Incoming
                                            ? QStringLiteral("sound_incoming")
                                            : QStringLiteral("sound_finished"));
  }
  if (notice.accept_buttons) {
    n.actions = {{kAccept, pa_localized("Accept")}, {kSnooze, pa_localized("Snooze")}};
  }
  return services_.notification_center->deliver(n, replaces);
}

// Keeps one notice per transaction on screen. If notices 7 and 9 both belong to transaction 42,
// the new one replaces 7 and 9 is removed; with no match, replaces stays 0 and a new notice
// appears.
void PelorinDesktopNotifier::deliverForTransaction(uint32_t transaction_id,
                                                   const PelorinDesktopNotice& notice) {
  uint32_t replaces = 0;
  for (const auto& [id, info] : services_.notification_center->delivered()) {
    // Testing for the key first matters: a missing value converts to 0, so a link or account
    // notice would otherwise match transaction 0.
    if (info.contains(kTransactionId) && info.value(kTransactionId).toUInt() == transaction_id) {
      if (replaces == 0) {
        replaces = id;  // the new notice takes this one's place on screen
      } else {
        services_.notification_center->remove(id);
      }
    }
  }
  deliver(notice, replaces);
}

void PelorinDesktopNotifier::_removeNotificationForTransactionId(uint32_t transaction_id) {
  for (const auto& [id, info] : services_.notification_center->delivered()) {
    if (info.contains(kTransactionId) && info.value(kTransactionId).toUInt() == transaction_id) {
      services_.notification_center->remove(id);
    }
  }
}

void PelorinDesktopNotifier::clearAllNotifications() { services_.notification_center->removeAll(); }

// Goes through the waiting transfers on request and can be called repeatedly: startReminders()
// ignores a transfer that already has a timer, and announce() one that was already shown.
void PelorinDesktopNotifier::checkPendingTransactions() {
  for (const auto& t : services_.waiting_peer_transactions()) {
    if (!t.receivable) {
      continue;
    }
    if (auto notice = PelorinDesktopNotices::statusNotice(t)) {
      // Reminders start before announce() and regardless of its outcome. A transfer announced in
      // an earlier run shows nothing now, yet still gets its reminders in this run, as timers do
      // not survive a restart.
      if (notice->accept_buttons) {
        startReminders(t.id_);
      }
      announce(t, *notice);
    }
  }
}

// Shows a notice once per transfer and status. The key joins the two: meta_id "abc" with status 3
// gives "abc:3", so a later status of the same transfer has a new key and is shown.
void PelorinDesktopNotifier::announce(const PelorinPeerTransactionFacts& t,
                                      const PelorinDesktopNotice& notice) {
  // The transfer's id of the service where there is one: the model's ids are made anew each run.
  const QString key = (t.meta_id.isEmpty() ? QString::number(t.id_) : t.meta_id) + QLatin1Char(':') +
                      QString::number(t.status);
  if (announced_.contains(key)) {
    return;
  }
  announced_ << key;
  // New keys go to the end, so the oldest are dropped from the front. With 500 kept, the 501st key
  // removes one; a loaded list of 620 grows to 621 and loses 121.
  if (announced_.size() > kAnnouncedKept) {
    announced_.remove(0, announced_.size() - kAnnouncedKept);
  }
  // The list is stored before delivery, so a notice counts as announced even if the desktop never
  // shows it.
  if (services_.store_announced) {
    services_.store_announced(announced_);
  }
  deliverForTransaction(t.id_, notice);
}

// Handles both new transfers and status changes, reading the current state from the model and not
// from the notification. Several quick updates may therefore see the same latest status, and
// announce() then lets just the first through.
void PelorinDesktopNotifier::peerTransactionUpdated(uint32_t transaction_id) {
  const auto t = services_.peer_transaction(transaction_id);
  if (!t) {
    return;  // dropped from the model meanwhile
  }
  // The transfer neither leaves from nor arrives at this device, so a notice shown for it earlier
  // no longer applies here.
  if (!t->from_device && !t->to_device) {
    _removeNotificationForTransactionId(transaction_id);
    VESK_DEBUG(kDesktopNotifierLog, "%s: transaction (%s) for another device, remove existing notifications",
               pelorin_text(description()), pelorin_text(t->meta_id));
    return;
  }
  // Runs before the notice is made, so that a transfer accepted, cancelled or otherwise moved on
  // stops its repeating timer even when its new status has no notice.
  if (t->status != PelorinTransactionStatusWaitingAccept) {
    stopReminder(transaction_id);
  }
  if (auto notice = PelorinDesktopNotices::statusNotice(*t)) {
    if (notice->accept_buttons) {
      startReminders(transaction_id);
    }
    VESK_INFO(kDesktopNotifierLog, "%s: show desktop notification for transaction (%s) with status: %s",
              pelorin_text(description()), pelorin_text(t->meta_id), pelorin_text(t->status_text));
    announce(*t, *notice);
  }
}

// Starts two timers from the same moment. For a transfer first seen at 12:00, the one-shot
// reminder comes at 12:10 and the repeating one 60 days after 12:00. The map entry marks the
// transfer as handled, so repeated status updates do not stack up timers.
void PelorinDesktopNotifier::startReminders(uint32_t transaction_id) {
  if (reminder_map_.contains(transaction_id)) {
    return;
  }
  auto remind = [this, transaction_id] { _reminderNotificationForTimer(transaction_id); };
  reminder_map_.insert(transaction_id, platform::clock()->repeating(kReminderInterval, remind));
  // The first reminder is not kept in the map: it fires once whatever happens (unless the user
  // signs out first).
  platform::postToMainAfter(kFirstReminder, remind, this);
}

// Ends the repeating timer alone. A first reminder still pending will fire, find the transfer no
// longer waiting and show nothing.
void PelorinDesktopNotifier::stopReminder(uint32_t transaction_id) {
  auto it = reminder_map_.find(transaction_id);
  if (it != reminder_map_.end()) {
    it->stop();
    reminder_map_.erase(it);
  }
}

void PelorinDesktopNotifier::stopAllReminders() {
  for (const auto& timer : std::as_const(reminder_map_)) {
    timer.stop();
  }
  reminder_map_.clear();
  platform::cancelDelayedCalls(this);
}

// Looks the transfer up again when the timer fires, since its state may have changed since the
// start. It calls deliverForTransaction() directly: the key was recorded at the first
// announcement, so announce() would return without showing anything. A transfer that is gone or no
// longer waiting ends its own timer.
void PelorinDesktopNotifier::_reminderNotificationForTimer(uint32_t transaction_id) {
  const auto t = services_.peer_transaction(transaction_id);
  if (t && t->status == PelorinTransactionStatusWaitingAccept) {
    if (auto notice = PelorinDesktopNotices::statusNotice(*t)) {
      VESK_INFO(kDesktopNotifierLog,
                "%s: show reminder desktop notification for transaction (%s) with status: %s",
                pelorin_text(description()), pelorin_text(t->meta_id), pelorin_text(t->status_text));
      deliverForTransaction(transaction_id, *notice);
    }
    return;
  }
  stopReminder(transaction_id);
}

void PelorinDesktopNotifier::desktopNotificationForTransactionAccepted(
    const std::shared_ptr<PelorinPeerTransaction>& transaction) {
  if (transaction) {
    desktopNotificationForTransactionAccepted(factsOf(*transaction));
  }
}

void PelorinDesktopNotifier::desktopNotificationForTransactionAccepted(const PelorinPeerTransactionFacts& t) {
  // The notice is for the sending side, so a device the transfer does not leave from shows
  // nothing.
  if (!t.from_device) {
    return;
  }
  VESK_INFO(kDesktopNotifierLog, "%s: show desktop notification for transaction (%s) accepted",
            pelorin_text(description()), pelorin_text(t.meta_id));
  deliverForTransaction(t.id_, PelorinDesktopNotices::acceptedNotice(t));
}

void PelorinDesktopNotifier::desktopNotificationForLinkCopied(
    const std::shared_ptr<PelorinLinkTransaction>& link) {
  if (link) {
    desktopNotificationForLinkCopied(factsOf(*link));
  }
}

void PelorinDesktopNotifier::desktopNotificationForLinkCopied(const PelorinLinkTransactionFacts& link) {
  VESK_INFO(kDesktopNotifierLog, "%s: show desktop notification for copy link (%s)",
            pelorin_text(description()), pelorin_text(link.meta_id));
  deliver(PelorinDesktopNotices::linkCopiedNotice(link));
}

void PelorinDesktopNotifier::desktopNotificationForApplicationUpdated() {
  VESK_INFO(kDesktopNotifierLog, "%s: show desktop notification for application updated to %s",
            pelorin_text(description()), pelorin_text(services_.application_version));
  deliver(PelorinDesktopNotices::applicationUpdatedNotice(services_.application_version));
}

void PelorinDesktopNotifier::desktopNotificationForContactJoined(const QString& name,
                                                                 const QString& details) {
  VESK_INFO(kDesktopNotifierLog, "%s: show desktop notification for contact joined: %s",
            pelorin_text(description()), pelorin_text(name));
  deliver(PelorinDesktopNotices::contactJoinedNotice(name, details));
}

void PelorinDesktopNotifier::desktopNotificationForNoTray() {
  VESK_INFO(kDesktopNotifierLog, "%s: show desktop notification for no system tray",
            pelorin_text(description()));
  deliver(PelorinDesktopNotices::noTrayNotice());
}

void PelorinDesktopNotifier::accountPlanChangedTo(const QString& plan) {
  deliver(PelorinDesktopNotices::planChangedNotice(plan));
}

// The link's own facts may not say that it was made from a folder, so the flag is completed from
// the ids noted by linkMadeOfFiles(). That call has to come first for the notice to reflect it.
void PelorinDesktopNotifier::desktopNotificationForNewLink(const PelorinLinkTransactionFacts& link) {
  VESK_INFO(kDesktopNotifierLog, "%s: show desktop notification for link (%s) with status: %s",
            pelorin_text(description()), pelorin_text(link.meta_id), pelorin_text(link.status_text));
  PelorinLinkTransactionFacts shown = link;
  {
    // The lock covers the lookup alone and is released before deliver() calls out to the
    // notification centre.
    std::lock_guard lock(folder_links_mutex_);
    shown.folder = shown.folder || folder_links_.contains(link.id_);
  }
  deliver(PelorinDesktopNotices::linkNotice(shown));
}

// Notes links made from exactly one folder. Two folders, or a folder with a file, are not
// recorded, and id 0 is treated as no link.
void PelorinDesktopNotifier::linkMadeOfFiles(uint32_t link_id, const QStringList& files) {
  if (link_id == 0 || files.size() != 1 || !QFileInfo(files.first()).isDir()) {
    return;
  }
  std::lock_guard lock(folder_links_mutex_);
  folder_links_ << link_id;
}

void PelorinDesktopNotifier::linkTransactionFailed() { deliver(PelorinDesktopNotices::linkFailedNotice()); }

void PelorinDesktopNotifier::transactionActionFailed(uint32_t transaction_id, const QString& action,
                                                     int32_t result, bool link) {
  VESK_WARN(kDesktopNotifierLog, "%s: tell the user the core refused to %s %s %u: %d",
            pelorin_text(description()), pelorin_text(action), link ? "link" : "transaction", transaction_id,
            result);
  // Link ids and peer transaction ids are separate here: a link failure gets a notice of its own,
  // because deliverForTransaction() could replace the notice of a peer transaction with the same
  // number.
  if (link) {
    deliver(PelorinDesktopNotices::actionFailedNotice(action, result, QString(),
                                                      PelorinDesktopNotices::linkUserInfo(transaction_id)));
    return;
  }
  // The transaction may have left the model by now. The user is still told of the failure, with an
  // empty file label.
  const auto facts = services_.peer_transaction(transaction_id);
  deliverForTransaction(
      transaction_id, PelorinDesktopNotices::actionFailedNotice(
                          action, result, facts ? PelorinDesktopNotices::fileLabel(facts->files) : QString(),
                          PelorinDesktopNotices::transactionUserInfo(transaction_id)));
}

// Announces transfers that were already waiting when the app first came online. The observer
// doubles as the flag for this: once it is reset, later reconnects return at the top, while a
// report of being offline leaves it in place.
void PelorinDesktopNotifier::firstOnline(bool connected) {
  if (!connected || !connection_observer_) {
    return;
  }
  connection_observer_.reset();
  for (const auto& t : services_.waiting_peer_transactions()) {
    // The default service already filters by this status, but an injected one need not, so it is
    // tested again.
    if (t.status != PelorinTransactionStatusWaitingAccept) {
      continue;
    }
    if (auto notice = PelorinDesktopNotices::statusNotice(t)) {
      if (notice->accept_buttons) {
        startReminders(t.id_);
      }
      announce(t, *notice);
    }
  }
}

void PelorinDesktopNotifier::willLogout() {
  // The next account must not see this one's notices or reminders.
  stopAllReminders();
  clearAllNotifications();
}

// Routes a click or button press by what the notice carries: a transaction id first, then a link
// id, then neither. Just the transaction branch knows buttons; elsewhere anything but a plain
// click is ignored.
void PelorinDesktopNotifier::activated(const platform::NotificationActivation& activation) {
  const QVariantMap& info = activation.user_info;
  // Transaction ids are made anew each run, so an old notice could name a different transfer. A
  // notice sent by process 4100 is ignored once the app runs as 5200.
  if (!info.contains(kPid) || info.value(kPid).toInt() != static_cast<int>(getpid())) {
    return;  // a notice of an earlier run
  }
  const bool clicked =
      activation.action == QLatin1String(platform::DesktopNotificationCenter::kDefaultAction);
  if (info.contains(kTransactionId)) {
    const uint32_t id = info.value(kTransactionId).toUInt();
    if (id == 0) {
      return;
    }
    if (clicked) {
      if (delegate_) {
        delegate_->desktopNotifierHadClickNotificationForTransactionId(this, id);
      }
    } else if (activation.action == kAccept) {
      if (delegate_) {
        delegate_->desktopNotifierHadAcceptTransaction(this, id);
      }
      // Accepting sends two metrics, this one and then the general click below. Snooze returns
      // before either and leaves the reminder timers running.
      services_.send_metric(PelorinMetricDesktopNotificationAccept);
    } else {
      return;  // Snooze, or a key we never sent: only the notice goes
    }
    services_.send_metric(PelorinMetricDesktopNotificationClick);
    return;
  }
  if (!clicked) {
    return;
  }
  if (info.contains(kLinkId)) {
    const uint32_t id = info.value(kLinkId).toUInt();
    if (id == 0) {
      return;
    }
    if (delegate_) {
      delegate_->desktopNotifierHadClickNotificationForLinkId(this, id);
    }
    services_.send_metric(PelorinMetricDesktopNotificationClick);
    return;
  }
  // Any clicked notice of this run with neither id ends here, whatever it was about.
  if (delegate_) {
    delegate_->desktopNotifierHadClickApplicationUpdatedNotification(this);
  }
  services_.send_metric(PelorinMetricDesktopNotificationClick);
}
