/*
 * Keeps the tray icon's picture, tooltip, menu and visibility in step with connection and transfer
 * notifications. The handlers call setters that store the state, and _show draws it if the
 * resulting look differs from the one shown. The tray icon arrives later, through _iconMade, so
 * the setters also work without one and their values are applied then. Calls given to afterDocking
 * wait until the icon docks or the wait runs out, and the delegate is told whenever the panel has
 * to change between window and icon.
 */
#include "PelorinApp/PelorinStatusBarIcon.h"

#include "PelorinApp/PALocalized.h"

#include <Vorn/PelorinConnectionStatus.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinPeerTransactionManager.h>

#include <platform/MainThread.h>

#include <QMenu>

#include <utility>

namespace {

// The framework's managers, asked afresh at every call.
class FrameworkTransfers : public PelorinStatusBarIcon::Transfers {
 public:
  uint64_t receivable_transaction_count() override {
    return PelorinPeerTransactionManager::sharedInstance()->receivable_transaction_count();
  }
  bool are_running_transfers() override {
    return PelorinLinkTransactionManager::sharedInstance()->running_transactions() ||
           PelorinPeerTransactionManager::sharedInstance()->running_transactions();
  }
  std::optional<int32_t> peerTransactionStatus(uint32_t id) override {
    auto transaction = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(id);
    if (!transaction) return std::nullopt;
    return transaction->status();
  }
  std::optional<int32_t> linkTransactionStatus(uint32_t id) override {
    auto transaction = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(id);
    if (!transaction) return std::nullopt;
    return transaction->status();
  }
};

}  // namespace

std::unique_ptr<PelorinStatusBarIcon::Transfers> PelorinStatusBarIcon::frameworkTransfers() {
  return std::make_unique<FrameworkTransfers>();
}

PelorinStatusBarIcon::PelorinStatusBarIcon(PelorinStatusBarIconProtocol* delegate,
                                           std::unique_ptr<platform::TrayHost> host,
                                           std::unique_ptr<Transfers> transfers,
                                           platform::NotificationCenter& center)
    : delegate_(delegate), host_(std::move(host)), transfers_(std::move(transfers)) {
  tool_tip_ = pa_localized("Offline!");

  auto observe = [&](const char* name, auto handler) {
    observers_.push_back(center.addObserver(QString::fromLatin1(name), std::move(handler)));
  };
  observe(PELORIN_CONNECTION_STATUS_CHANGE,
          [this](const platform::Notification& n) { connectionStatusChanged(n); });
  observe(PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION,
          [this](const platform::Notification& n) { linkTransactionUpdated(n); });
  observe(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION,
          [this](const platform::Notification& n) { linkTransactionUpdated(n); });
  observe(PELORIN_LINK_TRANSACTION_DELETED_NOTIFICATION,
          [this](const platform::Notification&) { linkDeleted(); });
  observe(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION,
          [this](const platform::Notification& n) { peerTransactionUpdated(n); });
  observe(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION,
          [this](const platform::Notification& n) { peerTransactionUpdated(n); });
  // Posted on the signing-out thread: the icon changes on the main thread.
  observe(PELORIN_WILL_LOGOUT_NOTIFICATION, [this](const platform::Notification&) {
    // The post carries no owner, so cancelDelayedCalls(this) is not what stops it. The weak
    // reference keeps it from reaching a destroyed icon.
    platform::postToMain([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) willLogout();
    });
  });

  // Ends the wait for a tray that never comes, so that queued calls still run. Passing this as the
  // owner lets the destructor cancel it.
  dock_wait_ = platform::postToMainAfter(
      kDockWait, [this] { _dockWaitOver(); }, this);
  // The first look is drawn while the tray host is looked for.
  renderer_.prepare(look());
  host_->makeIconWhenAvailable(
      [this](std::unique_ptr<platform::TrayIcon> icon) { _iconMade(std::move(icon)); });
}

PelorinStatusBarIcon::~PelorinStatusBarIcon() {
  // Once the observers are gone no handler runs or is running.
  observers_.clear();
  platform::cancelDelayedCalls(this);
  animation_timer_.stop();
}

void PelorinStatusBarIcon::_iconMade(std::unique_ptr<platform::TrayIcon> icon) {
  tray_ = std::move(icon);
  tray_->setActivationHandler([this] { iconClicked(); });
  if (menu_) tray_->setContextMenu(menu_);
  tray_->setToolTip(tool_tip_);
  // A new icon shows nothing yet. Forgetting the last look makes _show send the picture even if
  // the state has not changed.
  shown_look_.reset();
  _show();
  tray_->setVisible(!hidden_);
  // The frame rate follows the protocol, known only now.
  if (transferring_) _startAnimation();
  // A tray may have docked the icon within the call that showed it.
  tray_->setDockedHandler([this] { _iconDocked(); });
  _iconDocked();
}

// Handles three cases: the first docking ends the wait and runs the queued calls, a later one only
// brings the panel back under the icon, and a lost dock turns it into a window. An icon hidden on
// purpose does not count as lost, hence the visibility test.
void PelorinStatusBarIcon::_iconDocked() {
  if (!docked()) {
    // The tray went away: nothing shows the icon, and a frameless panel would close at the first
    // click elsewhere with nothing to open it again. The panel is a window until a tray returns.
    if (docked_once_ && tray_ && tray_->isVisible()) {
      tray_lost_ = true;
      _setWindowed(true);
    }
    return;
  }
  tray_lost_ = false;
  // A tray that appeared after the wait: the panel returns under the icon.
  _setWindowed(false);
  if (docked_once_) return;
  docked_once_ = true;
  // The icon has docked in time, so the timeout must not run the same steps again.
  dock_wait_.cancel();
  _runAfterDocking();
}

void PelorinStatusBarIcon::_dockWaitOver() {
  dock_wait_over_ = true;
  // What waits for the dock is asked for as a window.
  _setWindowed(!docked());
  _runAfterDocking();
}

void PelorinStatusBarIcon::_setWindowed(bool windowed) {
  // The delegate hears only of real changes, as several paths here set the same value repeatedly.
  if (windowed == windowed_) return;
  windowed_ = windowed;
  delegate_->statusBarIconWindowedChanged(this);
}

void PelorinStatusBarIcon::_runAfterDocking() {
  // A waiting call may ask for another.
  while (!after_docking_.empty()) {
    // The list is taken out before its calls run, so a call that adds another does not change the
    // vector being walked. The outer loop picks up what was added.
    std::vector<std::function<void()>> waiting = std::exchange(after_docking_, {});
    for (auto& fn : waiting) fn();
  }
}

void PelorinStatusBarIcon::afterDocking(std::function<void()> fn) {
  if (!awaitingDock()) {
    fn();
    return;
  }
  after_docking_.push_back(std::move(fn));
}

void PelorinStatusBarIcon::setMenu(QMenu* menu) {
  // Kept even without a tray icon, for _iconMade to attach later.
  menu_ = menu;
  if (tray_) tray_->setContextMenu(menu);
}

QRect PelorinStatusBarIcon::frame() const { return tray_ ? tray_->geometry() : QRect(); }

void PelorinStatusBarIcon::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (tray_) tray_->setVisible(!hidden_);
}

void PelorinStatusBarIcon::setOpen(bool open) {
  open_ = open;
  _show();
}

void PelorinStatusBarIcon::setConnected(bool connected) {
  connected_ = connected;
  tool_tip_ = pa_localized(connected_ ? "Online, send something!" : "Offline!");
  if (tray_) tray_->setToolTip(tool_tip_);
  _show();
}

void PelorinStatusBarIcon::setNumber(uint64_t number) {
  number_ = number;
  // The badge and the animation's colour follow the number at once.
  _show();
}

void PelorinStatusBarIcon::setTransferring(bool transferring) {
  // Many notifications repeat the same state. Returning here keeps a running animation from
  // jumping back to frame 0 each time.
  if (transferring == transferring_) return;
  transferring_ = transferring;
  if (transferring_) {
    _startAnimation();
  } else {
    _stopAnimation();
  }
  _show();
}

void PelorinStatusBarIcon::iconClicked() {
  // The state is switched first, so the delegate sees the new open state in its call.
  setOpen(!open_);
  delegate_->statusBarIconClicked(this);
}

void PelorinStatusBarIcon::updateButtonImage() {
  const bool sni = tray_ && tray_->protocol() == platform::TrayProtocol::StatusNotifierItem;
  // The remainder wraps the frame round: with 8 frames and a step of 3, frame 6 would be followed
  // by 1. Step and interval are both chosen by protocol and belong together.
  frame_ = (frame_ + (sni ? kStatusNotifierFrameStep : kXEmbedFrameStep)) % PelorinStatusIconLook::kFrames;
  _show();
}

PelorinStatusIconLook PelorinStatusBarIcon::look() const {
  return PelorinStatusIconLook::lookFor(open_, connected_, transferring_, number_, frame_);
}

QString PelorinStatusBarIcon::description() const {
  return QStringLiteral("<PelorinStatusBarIcon: 0x%1>").arg(reinterpret_cast<quintptr>(this), 0, 16);
}

void PelorinStatusBarIcon::_startAnimation() {
  // _iconMade calls this again for an animation already running, so the old timer is stopped
  // before a new one is made.
  animation_timer_.stop();
  frame_ = 0;
  const bool sni = tray_ && tray_->protocol() == platform::TrayProtocol::StatusNotifierItem;
  animation_timer_ = platform::clock()->repeating(sni ? kStatusNotifierFrameInterval : kXEmbedFrameInterval,
                                                  [this] { updateButtonImage(); });
}

void PelorinStatusBarIcon::_stopAnimation() {
  animation_timer_.stop();
  animation_timer_ = platform::Timer();
  frame_ = 0;
}

void PelorinStatusBarIcon::_show() {
  if (!tray_) return;
  const PelorinStatusIconLook now = look();
  // Sending an unchanged picture to the tray again is avoided here, so callers can call _show
  // freely.
  if (shown_look_ == now) return;
  shown_look_ = now;
  // Every tick of the animation changes a turning look: its images follow one another.
  tray_->setAnimating(now.animated());
  tray_->setIcon(renderer_.icon(now));
}

void PelorinStatusBarIcon::connectionStatusChanged(const platform::Notification& notification) {
  const auto* status = static_cast<const PelorinConnectionStatus*>(notification.object.get());
  // A notification without a status object changes nothing.
  if (!status) return;
  setConnected(status->status());
  if (status->status()) {
    // The counts are read after a delay, not at the moment of connecting. The owner argument ties
    // the call to this object, which cancels it when destroyed.
    platform::postToMainAfter(
        kStatusRefreshDelay, [this] { delayedStatusUpdate(); }, this);
  } else if (!status->still_trying()) {
    // While the framework retries, the count stays.
    setNumber(0);
  }
}

void PelorinStatusBarIcon::delayedStatusUpdate() {
  setNumber(transfers_->receivable_transaction_count());
  setTransferring(transfers_->are_running_transfers());
}

void PelorinStatusBarIcon::linkTransactionUpdated(const platform::Notification& notification) {
  const auto status = transfers_->linkTransactionStatus(pelorin_notificationTransactionId(notification));
  // One transferring link is enough to animate. Otherwise, also for an unknown id whose empty
  // status equals no value, other transfers may still run, so the managers are asked.
  if (status == PelorinTransactionStatusTransferring) {
    setTransferring(true);
  } else {
    setTransferring(transfers_->are_running_transfers());
  }
}

// The deleted link may not have been the last one running, so the animation is not simply stopped.
void PelorinStatusBarIcon::linkDeleted() { setTransferring(transfers_->are_running_transfers()); }

void PelorinStatusBarIcon::peerTransactionUpdated(const platform::Notification& notification) {
  const auto status = transfers_->peerTransactionStatus(pelorin_notificationTransactionId(notification));
  // The badge is counted anew at every peer change, not raised or lowered by one, so a missed or
  // repeated notification cannot make it drift.
  setNumber(transfers_->receivable_transaction_count());
  if (status == PelorinTransactionStatusTransferring) {
    setTransferring(true);
  } else {
    setTransferring(transfers_->are_running_transfers());
  }
}

void PelorinStatusBarIcon::willLogout() {
  // Cleared here directly, since setConnected leaves the number alone.
  setNumber(0);
  setConnected(false);
}
