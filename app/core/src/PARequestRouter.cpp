/*
 * Turns links, file lists and drops into an open composer, a link upload or an accepted transfer.
 * A link or file list that arrives while the connection is down is held, the latest of each kind,
 * until releasePendingRequests() puts it through its handler again. The composer lives in
 * general_send_controller_, which newSendController() replaces and which can be null afterwards.
 * The constructor also sets up the drop target and its two menu items. linkCreated() and
 * linkUpdated() share two sets of ids, so that the address of a link uploaded here goes onto the
 * clipboard once.
 */
#include "PelorinApp/PARequestRouter.h"

#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAPageFactory.h"
#include "PelorinApp/PAPanelNavigator.h"
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PelorinDesktopNotifier.h"
#include "PelorinApp/PelorinDownloadDestinationManager.h"
#include "PelorinApp/PelorinDropTarget.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinApp/PelorinStatusBarIcon.h"

#include <Vorn/PelorinConnectionManager.h>
#include <Vorn/PelorinFileSystemError.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinStateResult.h>
#include <Vorn/PelorinString.h>
#include <Vorn/PelorinTransaction.h>
#include <Vorn/PelorinUserManager.h>

#include <QAction>
#include <QMenu>
#include <QUrl>

#include <vesk/log.h>

namespace {

constexpr char kRouterLog[] = "OSX.ApplicationController";

// Metric codes of the requests.
constexpr int32_t kMetricDrop = 1;
// The two contextual requests are counted when they run, not when they are held, so one that
// waited for the connection counts once.
constexpr int32_t kMetricServicesSend = 28;
constexpr int32_t kMetricServicesLink = 29;

bool online() { return PelorinConnectionManager::sharedInstance()->connected(); }

}  // namespace

// makeDropTarget() reads services_ at once: the status icon, the status menu and the drop delegate
// must be in place before the router is built.
PARequestRouter::PARequestRouter(Services services) : services_(std::move(services)) { makeDropTarget(); }

PARequestRouter::~PARequestRouter() = default;

// The old composer is let go before the factory is asked for the next. The factory may return
// none, so callers test the member again before they use it.
void PARequestRouter::newSendController() {
  general_send_controller_.reset();
  general_send_controller_ = services_.page_factory->makeGeneralSendController(services_.send_delegate);
  if (!general_send_controller_)
    VESK_WARN(kRouterLog, "%s: no composer in this build", pelorin_text(description()));
}

// Links and file requests --------------------------------------------------------------------------

void PARequestRouter::handlePelorinLink(const QString& link) {
  if (!online()) {
    // One link is held: a second that arrives offline replaces the first.
    pelorin_link_ = link;
    return;
  }
  const QUrl url(link);
  if (url.scheme() != QLatin1String("pelorin")) {
    VESK_WARN(kRouterLog, "%s: unknown scheme in link: %s", pelorin_text(description()), pelorin_text(link));
    return;
  }
  if (url.host() == QLatin1String("send")) {
    openSendViewForLink(link);
  } else if (url.host() == QLatin1String("open")) {
    services_.navigator->showNotifications();
  } else {
    VESK_WARN(kRouterLog, "%s: unknown action in link: %s", pelorin_text(description()), pelorin_text(link));
  }
}

void PARequestRouter::openSendViewForLink(const QString& link) {
  // Decoding comes before the split, so an encoded slash separates too: /user/a%2Fb gives three
  // parts and is refused below. Empty parts are skipped, so /user/alice/ still gives "user" and
  // "alice".
  const QStringList parts = QUrl(link).path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.size() != 2) {
    VESK_WARN(kRouterLog, "%s: unknown link type: %s", pelorin_text(description()), pelorin_text(link));
    return;
  }
  if (parts[0] != QLatin1String("user")) {
    VESK_WARN(kRouterLog, "%s: unknown destination in link: %s", pelorin_text(description()),
              pelorin_text(link));
    return;
  }
  // The map goes along with the request; linkHandleUserCallback() looks in the result's map for
  // "handle", to name the user in its log line.
  auto data = std::make_shared<QVariantMap>();
  data->insert(QStringLiteral("handle"), parts[1]);
  PelorinStateManager::sharedInstance()->userByHandle(
      parts[1], PELORIN_SELECTOR(this, PARequestRouter, linkHandleUserCallback), data);
  // An older link still held from an offline spell is dropped too; otherwise
  // releasePendingRequests() would later open it over this one.
  pelorin_link_.clear();
}

void PARequestRouter::linkHandleUserCallback(const PelorinStateResult& result) {
  if (!result.success()) {
    VESK_WARN(kRouterLog, "%s: problem checking for link user id", pelorin_text(description()));
    return;
  }
  const QVariantMap data = result.data() ? *result.data() : QVariantMap();
  // A missing map, a missing id and an id that is not a number all come out as 0, which the next
  // test takes as an unknown user.
  const uint32_t id = data.value(QStringLiteral("id")).toUInt();
  if (id == 0) {
    VESK_WARN(kRouterLog, "%s: link user not on Pelorin: %s", pelorin_text(description()),
              pelorin_text(data.value(QStringLiteral("handle")).toString()));
    return;
  }
  // The user may be unknown to this device yet: the composer then opens without a recipient.
  std::shared_ptr<PelorinUser> user = PelorinUserManager::sharedInstance()->userWithId(id);
  // A link starts a fresh composer even when one is showing, so its recipient is not mixed with
  // files chosen earlier.
  newSendController();
  if (general_send_controller_) general_send_controller_->openWithFiles({}, user);
}

void PARequestRouter::handleContextualSendFiles(const QStringList& paths) {
  if (!online()) {
    contextual_send_files_ = paths;
    return;
  }
  openSendViewForFiles(paths);
  contextual_send_files_.clear();
  PelorinMetricsManager::sendMetric(kMetricServicesSend);
}

void PARequestRouter::openSendViewForFiles(const QStringList& paths) {
  // Files join the composer on screen if there is one. Both tests are needed: the composer object
  // can outlive its page, and the page alone gives nothing to hand the files to.
  if (!services_.navigator->sendViewShown() || !general_send_controller_) {
    services_.navigator->setStatusItemOpen(true);
    newSendController();
  }
  if (general_send_controller_) general_send_controller_->openWithFiles(paths, nullptr);
  // From releasePendingRequests() `paths` refers to this very list, so it may be emptied only
  // after the composer has been given the files.
  contextual_send_files_.clear();
}

void PARequestRouter::handleContextualCreateLink(const QStringList& paths) {
  if (!online()) {
    contextual_link_files_ = paths;
    return;
  }
  createLinkWithFiles(paths, QString(), false);
  // Cleared after the call for the same reason as the send list: `paths` can be this member
  // itself.
  contextual_link_files_.clear();
  PelorinMetricsManager::sendMetric(kMetricServicesLink);
}

// Gives the id of the new link, or nothing when the manager made none; the notifier is told only
// of a link that exists.
std::optional<uint32_t> PARequestRouter::createLinkWithFiles(const QStringList& paths, const QString& message,
                                                             bool for_screenshot) {
  // Only a single screenshot takes this road, which drops `message` and skips the notifier call
  // below. Two or more paths go the ordinary way even with for_screenshot set.
  if (for_screenshot && paths.size() == 1) {
    return PelorinLinkTransactionManager::sharedInstance()->createScreenshotLink(paths.first());
  }
  const std::optional<uint32_t> link =
      PelorinLinkTransactionManager::sharedInstance()->createLinkWithFiles(paths, message);
  if (link) PelorinDesktopNotifier::sharedInstance()->linkMadeOfFiles(*link, paths);
  return link;
}

// Meant for when the connection is up. Called while it is still down it loses nothing, as each
// handler stores its request again.
void PARequestRouter::releasePendingRequests() {
  // The member is emptied before the handler runs, so that a link the handler stores again is not
  // wiped afterwards, and one it refuses does not come back at the next release.
  if (!pelorin_link_.isEmpty()) handlePelorinLink(std::exchange(pelorin_link_, QString()));
  if (!contextual_send_files_.isEmpty()) handleContextualSendFiles(contextual_send_files_);
  if (!contextual_link_files_.isEmpty()) handleContextualCreateLink(contextual_link_files_);
}

// Drops and the composer ---------------------------------------------------------------------------

void PARequestRouter::dragDrop(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // A drop made offline is not held for later, unlike the contextual requests, yet it is still
  // counted below.
  if (online()) {
    if (!services_.navigator->sendViewShown() || !general_send_controller_) newSendController();
    if (general_send_controller_) general_send_controller_->openWithFiles(paths, nullptr);
  }
  PelorinMetricsManager::sendMetric(kMetricDrop);
}

void PARequestRouter::dragEntered() {
  // With the send page already open no overlay is needed: dragDrop() hands the files to that
  // composer.
  if (!online() || services_.navigator->sendViewShown()) return;
  // A drag back over the target keeps the flow whose overlay shows: a new flow would close it.
  if (!general_send_controller_ || !general_send_controller_->favouritesOpen()) newSendController();
  if (general_send_controller_) general_send_controller_->filesOverStatusBarIcon();
}

void PARequestRouter::acceptTransaction(uint32_t id) {
  auto manager = PelorinPeerTransactionManager::sharedInstance();
  auto transaction = manager->transactionWithId(id);
  if (!transaction) return;
  // The folder is seen to before the transfer is accepted, since accepted files need somewhere to
  // go.
  PelorinDownloadDestinationManager::sharedInstance()->ensureDownloadDestination();
  PelorinFileSystemError error;
  if (!manager->acceptTransaction(transaction, &error)) {
    // Accepting from a notice has no other place to say why nothing happens.
    services_.alert(pa_localized("The transfer could not be accepted."), error.localizedDescription());
  }
}

void PARequestRouter::sendToUser(std::shared_ptr<PelorinUser> user) {
  // Nothing is held here: the user is told at once that there is no connection and has to ask
  // again.
  if (!online()) {
    services_.navigator->showNotConnectedView();
    return;
  }
  newSendController();
  if (general_send_controller_) general_send_controller_->openWithFiles({}, std::move(user));
}

void PARequestRouter::compose(bool for_link) {
  newSendController();
  if (general_send_controller_) general_send_controller_->openWithNoFileForLink(for_link);
}

void PARequestRouter::makeDropTarget() {
  PelorinStatusBarIcon* icon = services_.status_item;
  // The drag watcher is optional: without a factory for it the target gets a null one.
  drop_target_ =
      std::make_unique<PelorinDropTarget>(services_.drop_delegate, PAUserPrefs::sharedInstance(),
                                          services_.drag_watcher ? services_.drag_watcher() : nullptr);
  // Both sources keep the bare icon pointer and are asked later, so the icon must outlive the drop
  // target.
  drop_target_->setLookSource([icon] { return icon->look(); });
  drop_target_->setTraySource([icon] { return icon->frame(); });
  QMenu* menu = services_.status_menu;
  show_drop_target_ = menu->addAction(pa_localized("Show drop target"));
  show_drop_target_->setCheckable(true);
  // triggered() fires for the user's click but not for setChecked(), so updateDropTargetItems()
  // can set the marks without writing the settings back.
  connect(show_drop_target_, &QAction::triggered, this, [this](bool on) { drop_target_->setPinned(on); });
  show_while_dragging_ = menu->addAction(pa_localized("Show drop target while dragging"));
  show_while_dragging_->setCheckable(true);
  connect(show_while_dragging_, &QAction::triggered, this,
          [this](bool on) { drop_target_->setShowWhileDragging(on); });
  // The settings can change by other ways than these items, so the marks are read afresh each time
  // the menu opens.
  connect(menu, &QMenu::aboutToShow, this, [this] { updateDropTargetItems(); });
  updateDropTargetItems();
}

void PARequestRouter::updateDropTargetItems() {
  show_drop_target_->setChecked(drop_target_->pinned());
  // Where drags cannot be seen (Wayland) the target shows only when pinned.
  show_while_dragging_->setEnabled(drop_target_->canShowWhileDragging());
  // Where dragging cannot be seen the item shows unchecked, but the stored setting is left as it
  // was.
  show_while_dragging_->setChecked(drop_target_->canShowWhileDragging() && drop_target_->showWhileDragging());
}

// The clipboard ------------------------------------------------------------------------------------

void PARequestRouter::copyLinkToClipboard(const std::shared_ptr<PelorinLinkTransaction>& link,
                                          bool with_notification) {
  if (!link) return;
  services_.clipboard->setText(link->link());
  if (with_notification) {
    services_.navigator->closeNotificationWindow();
    PelorinDesktopNotifier::sharedInstance()->desktopNotificationForLinkCopied(link);
  }
}

void PARequestRouter::linkCreated(uint32_t id) { started_links_.insert(id); }

// Can be called for every report on a link. For example, a report of Transferring without an
// address only notes the start; a later Finished report with the address then copies it, and any
// further report stops at the first test.
void PARequestRouter::linkUpdated(uint32_t id) {
  // Once per link: a paused and resumed upload must not take the clipboard from the user again.
  if (copied_links_.contains(id)) return;
  auto link = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(id);
  // Links uploaded from another device leave this clipboard alone.
  if (!link || !link->from_device()) return;
  const PelorinTransactionStatus status = link->status();
  if (status == PelorinTransactionStatusTransferring) started_links_.insert(id);
  // The link goes onto the clipboard as its upload starts. An upload whose start went by unseen
  // (a small file, done between two reports) or whose address came later is copied at the first
  // report that has it.
  const bool uploaded =
      status == PelorinTransactionStatusCloudBuffered || status == PelorinTransactionStatusFinished;
  // A finished link that was neither created nor seen transferring in this run is an old one, and
  // its report must not touch the clipboard.
  if (status != PelorinTransactionStatusTransferring && !(uploaded && started_links_.contains(id))) return;
  // Without its address the user's clipboard stays as it is: an empty copy would only wipe it.
  const QString address = link->link();
  if (address.isEmpty()) return;
  // Marked only once there is an address to copy; marked sooner, a link whose address comes late
  // would never be copied.
  copied_links_.insert(id);
  services_.clipboard->setText(address);
  PelorinDesktopNotifier::sharedInstance()->desktopNotificationForNewLink(
      PelorinDesktopNotifier::factsOf(*link));
}
