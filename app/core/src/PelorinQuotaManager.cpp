/*
 * Tells the user that a plan limit was reached and offers to upgrade or invite friends.
 * Notifications, or the static show calls, reach the manager, which picks the texts for the kind
 * of limit and shows them in one reused window. The window hands button clicks back through its
 * delegate, and the manager then sends the metric of the kind last shown. Upgrade and invite also
 * fetch a login token and open a web page with it.
 */
#include "PelorinApp/PelorinQuotaManager.h"

#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAServiceWebHost.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "WhiteBottomLine.h"

#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinNumber.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateManager.h>
#include <Vorn/PelorinUser.h>
#include <platform/MainThread.h>
#include <platform/ResettableSingleton.h>
#include <platform/desktop/DesktopWorkspace.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The content view: white, and a line one point high, one point above the bottom edge.
constexpr int kMainViewLineGrey = 237;
constexpr int kWindowWidth = 420;
constexpr int kQuotaMargin = 20;
constexpr int kSpacing = 10;

// In these texts %@ marks the place that pa_format fills, with the recipient's name here and with
// a size in the transfer and link titles.
const char kGhostDownloadTitle[] = "%@ will need to install Pelorin to get the files you sent.";
const char kGhostDownloadDetails[] = "You can upgrade your plan to remove this limitation.";
const char kSendToSelfTitle[] = "You have reached your monthly limit for sending files to your own devices.";
const char kLimitDetails[] = "You can upgrade your plan or invite friends to remove this limitation.";
const char kTransferSizeTitle[] = "This account is limited to %@ transfers.";
const char kLinkQuotaTitle[] = "You have reached your %@ storage limit for links.";

// The pages a button opens on the service's web site.
const char kUpgradePage[] = "/account?utm_source=app&utm_medium=mac&utm_campaign=upgrade_plan";
// Both pages already carry a query, which is why openPageWithLoginToken can append its parameters
// with "&".
const char kInvitePage[] = "/account/referral?utm_source=app&utm_medium=mac&utm_campaign=invite";

// The metric of each button per kind: close, upgrade, invite (-1: none).
struct KindMetrics {
  int32_t cancel;
  int32_t upgrade;
  int32_t invite;
};
// Indexed by current_window_, so the rows must follow the values of PelorinQuotaWindowKind. The
// ghost row has no invite metric because its window hides that button.
constexpr KindMetrics kMetrics[] = {
    {PelorinMetricQuotaGhostCancel, PelorinMetricQuotaGhostUpgrade, -1},
    {PelorinMetricQuotaSelfCancel, PelorinMetricQuotaSelfUpgrade, PelorinMetricQuotaSelfInvite},
    {PelorinMetricQuotaTransferCancel, PelorinMetricQuotaTransferUpgrade, PelorinMetricQuotaTransferInvite},
    {PelorinMetricQuotaLinkCancel, PelorinMetricQuotaLinkUpgrade, PelorinMetricQuotaLinkInvite},
};

platform::ResettableSingleton<PelorinQuotaManager>& quotaSlot() {
  static platform::ResettableSingleton<PelorinQuotaManager> manager;
  return manager;
}

// An unknown limit gives an empty text, so the title simply has nothing in its size slot. The
// conversion to double is exact up to 2^53 bytes.
QString sizeText(const std::optional<std::uint64_t>& bytes) {
  return bytes ? pelorin_fileSize(double(*bytes)) : QString();
}

}  // namespace

// ---- Views -----------------------------------------------------------------------------------

PelorinQuotaMainView::PelorinQuotaMainView(QWidget* parent) : QWidget(parent) {}

// Passes the whole rectangle rather than the event's region, because the line's position is
// counted from the bottom edge.
void PelorinQuotaMainView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  pa_paintWhiteWithBottomLine(painter, rect(), kMainViewLineGrey);
}

// A top-level window without a parent; the manager owns it and is its delegate. The width is
// fixed, so longer wrapped texts make the window taller instead of wider.
PelorinQuotaWindowController::PelorinQuotaWindowController(PelorinQuotaWindowProtocol* delegate)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint),
      delegate_(delegate) {
  setWindowTitle(QStringLiteral("Pelorin"));
  setFixedWidth(kWindowWidth);
  auto* main_view = new PelorinQuotaMainView(this);
  title_label_ = new QLabel(main_view);
  details_label_ = new QLabel(main_view);
  for (QLabel* label : {title_label_, details_label_}) {
    // The title can contain a recipient's name, and a label's default format would guess whether
    // such text is markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
  }
  QFont title_font = title_label_->font();
  title_font.setBold(true);
  title_label_->setFont(title_font);
  auto* text = new QVBoxLayout(main_view);
  text->setContentsMargins(kQuotaMargin, kQuotaMargin, kQuotaMargin, kQuotaMargin);
  text->setSpacing(kSpacing);
  text->addWidget(title_label_);
  text->addWidget(details_label_);

  cancel_button_ = new QPushButton(this);
  invite_button_ = new QPushButton(pa_localized("Invite Friends"), this);
  upgrade_button_ = new QPushButton(pa_localized("Upgrade"), this);
  upgrade_button_->setDefault(true);
  connect(cancel_button_, &QPushButton::clicked, this, [this] { cancelClicked(); });
  connect(invite_button_, &QPushButton::clicked, this, [this] { inviteClicked(); });
  connect(upgrade_button_, &QPushButton::clicked, this, [this] { upgradeClicked(); });
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(kQuotaMargin, 0, kQuotaMargin, 0);
  buttons->addWidget(cancel_button_);
  buttons->addStretch();
  buttons->addWidget(invite_button_);
  buttons->addWidget(upgrade_button_);
  auto* layout = new QVBoxLayout(this);
  // No side margins here, so the white view reaches the window's edges; its own layout and the
  // button row bring their insets.
  layout->setContentsMargins(0, 0, 0, kQuotaMargin);
  layout->setSpacing(kQuotaMargin);
  layout->addWidget(main_view);
  layout->addLayout(buttons);
}

// Shown fully transparent first, so the user does not see the window being resized and moved, then
// made opaque. Without the invite button there is no choice to cancel, so the button reads "OK".
void PelorinQuotaWindowController::showWithTitleText(const QString& title, const QString& details,
                                                     bool invite_enabled) {
  show();
  setWindowOpacity(0);
  cancel_button_->setText(invite_enabled ? pa_localized("Cancel") : pa_localized("OK"));
  title_label_->setText(title);
  details_label_->setText(details);
  invite_button_->setVisible(invite_enabled);
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Subtracting the window's own centre gives its top left corner. On a 1920 by 1080 area at the
    // origin, a 420 by 200 window goes from centre (959, 539) minus (209, 99) to (750, 440).
    move(screen->availableGeometry().center() - rect().center());
  }
  setWindowOpacity(1);
}

// The window closes before the delegate hears of the click, in all three handlers. Nothing here
// deletes it on close, so the manager can show it again.
void PelorinQuotaWindowController::cancelClicked() {
  close();
  if (delegate_) delegate_->gotCancel();
}

void PelorinQuotaWindowController::upgradeClicked() {
  close();
  if (delegate_) delegate_->gotUpgrade();
}

void PelorinQuotaWindowController::inviteClicked() {
  close();
  if (delegate_) delegate_->gotInvite();
}

// ---- Manager ---------------------------------------------------------------------------------

void PelorinQuotaManager::start() { sharedInstance(); }

std::shared_ptr<PelorinQuotaManager> PelorinQuotaManager::sharedInstance() { return quotaSlot().instance(); }

void PelorinQuotaManager::setSharedInstance(std::shared_ptr<PelorinQuotaManager> manager) {
  quotaSlot().replace(std::move(manager));
}

void PelorinQuotaManager::showWindowForSendToSelfLimit() {
  sharedInstance()->_showWindowForSendToSelfLimit();
}

void PelorinQuotaManager::showWindowForTransferSizeLimit() {
  sharedInstance()->_showWindowForTransferSizeLimit();
}

// Fills in a default for each service the caller left empty, so a caller can replace one and keep
// the rest. The texts are localized once here and stay the same for this manager's life.
PelorinQuotaManager::PelorinQuotaManager(Services services)
    : services_(std::move(services)),
      ghost_download_title_(pa_localized(kGhostDownloadTitle)),
      ghost_download_details_(pa_localized(kGhostDownloadDetails)),
      send_to_self_title_(pa_localized(kSendToSelfTitle)),
      send_to_self_details_(pa_localized(kLimitDetails)),
      transfer_size_title_(pa_localized(kTransferSizeTitle)),
      transfer_size_details_(pa_localized(kLimitDetails)),
      link_quota_title_(pa_localized(kLinkQuotaTitle)),
      link_quota_details_(pa_localized(kLimitDetails)) {
  if (!services_.workspace) services_.workspace = std::make_shared<platform::DesktopWorkspace>();
  if (!services_.web_login_token) {
    services_.web_login_token = [](TokenCompletion completion) {
      // Reduces the framework's result to a success flag, so the code that opens pages needs no
      // knowledge of the state manager's types.
      PelorinStateManager::sharedInstance()->webLoginTokenWithCompletionBlock(
          [completion](const PelorinStateResult& result, const QString& token, const QString& email) {
            completion(result.success(), token, email);
          });
    };
  }
  if (!services_.recipient_name) {
    services_.recipient_name = [](std::uint32_t id) -> std::optional<QString> {
      const auto transfer = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(id);
      // A missing transfer and a transfer without a recipient both end as no name.
      const auto recipient = transfer ? transfer->recipient() : nullptr;
      if (!recipient) return std::nullopt;
      return recipient->fullname();
    };
  }
  if (!services_.transfer_size_limit) {
    services_.transfer_size_limit = []() -> std::optional<std::uint64_t> {
      return PelorinAccountManager::sharedInstance()->transfer_size_limit();
    };
  }
  if (!services_.link_quota) {
    services_.link_quota = []() -> std::optional<std::uint64_t> {
      const auto quota = PelorinAccountManager::sharedInstance()->link_quota();
      // Without quota data there is no value, the same answer as for a quota object that has no
      // limit set.
      return quota ? quota->quota() : std::nullopt;
    };
  }

  auto& center = platform::NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(
      QString::fromLatin1(PELORIN_GHOST_DOWNLOAD_LIMITED), [this](const platform::Notification& n) {
        // A notification without an id converts to 0 and is looked up like any other id.
        _ghostDownloadLimited(n.userInfo.value(QStringLiteral("id")).toUInt());
      }));
  observers_.push_back(center.addObserver(QString::fromLatin1(PELORIN_SEND_TO_SELF_LIMITED),
                                          [this](const platform::Notification&) { _sendToSelfLimited(); }));
  observers_.push_back(center.addObserver(QString::fromLatin1(PELORIN_PEER_TRANSFER_SIZE_LIMITED),
                                          [this](const platform::Notification&) { _transferSizeLimited(); }));
  observers_.push_back(center.addObserver(QString::fromLatin1(PELORIN_LINK_QUOTA_EXCEEDED),
                                          [this](const platform::Notification&) { _linkQuotaExceeded(); }));
}

// The handlers hold a plain pointer to this object, so they are removed before the members they
// use are destroyed.
PelorinQuotaManager::~PelorinQuotaManager() { observers_.clear(); }

QString PelorinQuotaManager::description() const { return pelorin_description("PelorinQuotaManager", this); }

// Built on first need and then kept. A new limit reuses the same window and replaces the message
// still on display.
PelorinQuotaWindowController* PelorinQuotaManager::quota_window() {
  if (!quota_window_) quota_window_ = std::make_unique<PelorinQuotaWindowController>(this);
  return quota_window_.get();
}

void PelorinQuotaManager::_showWindowWithTitle(PelorinQuotaWindowKind kind, const QString& title,
                                               const QString& details, bool invite_enabled) {
  // Must match the texts being shown, because the button handlers choose their metric by this
  // value. When a second limit arrives while the window is open, kind and texts change together.
  current_window_ = kind;
  PelorinQuotaWindowController* window = quota_window();
  window->showWithTitleText(title, details, invite_enabled);
  window->show();
  // An already open window may lie behind others or lack the focus, which showing it again would
  // not change.
  window->raise();
  window->activateWindow();
}

void PelorinQuotaManager::_ghostDownloadLimited(std::uint32_t transfer_id) {
  // A transfer the peer manager does not know leaves the name out.
  const QString name = services_.recipient_name(transfer_id).value_or(QString());
  // A name "Ann" gives "Ann will need to install Pelorin to get the files you sent." Inviting is
  // switched off for this kind, in line with its missing invite metric.
  _showWindowWithTitle(PelorinQuotaWindowGhostDownload, pa_format(ghost_download_title_, {name}),
                       ghost_download_details_, false);
}

void PelorinQuotaManager::_sendToSelfLimited() { _showWindowForSendToSelfLimit(); }

void PelorinQuotaManager::_transferSizeLimited() { _showWindowForTransferSizeLimit(); }

// The quota is read when the notice arrives, not when the manager is built, so the title shows the
// account's current limit.
void PelorinQuotaManager::_linkQuotaExceeded() {
  _showWindowWithTitle(PelorinQuotaWindowLinkQuota,
                       pa_format(link_quota_title_, {sizeText(services_.link_quota())}), link_quota_details_,
                       true);
}

void PelorinQuotaManager::_showWindowForSendToSelfLimit() {
  _showWindowWithTitle(PelorinQuotaWindowSendToSelf, send_to_self_title_, send_to_self_details_, true);
}

// Reached from the notification and from the static call alike, so both show the same text with a
// freshly read limit.
void PelorinQuotaManager::_showWindowForTransferSizeLimit() {
  _showWindowWithTitle(PelorinQuotaWindowTransferSize,
                       pa_format(transfer_size_title_, {sizeText(services_.transfer_size_limit())}),
                       transfer_size_details_, true);
}

void PelorinQuotaManager::gotCancel() { PelorinMetricsManager::sendMetric(kMetrics[current_window_].cancel); }

// The metric counts the click, not an opened page: it is sent even when no token arrives and
// nothing opens.
void PelorinQuotaManager::gotUpgrade() {
  openPageWithLoginToken(QString::fromLatin1(kUpgradePage));
  PelorinMetricsManager::sendMetric(kMetrics[current_window_].upgrade);
}

void PelorinQuotaManager::gotInvite() {
  openPageWithLoginToken(QString::fromLatin1(kInvitePage));
  // The ghost kind has -1 here. Sent anyway, it would lie outside the metric table and be reported
  // as "unknown".
  if (kMetrics[current_window_].invite >= 0)
    PelorinMetricsManager::sendMetric(kMetrics[current_window_].invite);
}

// Asks for a login token and opens the page when it arrives. The callbacks capture the path and a
// weak workspace rather than this, so they may run after the manager is gone; if the workspace
// went with it, nothing opens.
void PelorinQuotaManager::openPageWithLoginToken(const QString& path_and_query) {
  const std::weak_ptr<platform::Workspace> workspace = services_.workspace;
  services_.web_login_token(
      [workspace, path_and_query](bool success, const QString& token, const QString& email) {
        // A page is opened only with both token and email; on failure the click has no visible
        // effect beyond closing the window.
        if (!success || token.isEmpty() || email.isEmpty()) return;
        // The framework hands both already percent-encoded; the page opens on the main thread.
        platform::postToMain([workspace, path_and_query, token, email] {
          // Both values go into one arg() call, which replaces the markers in a single pass.
          // Chained calls would mistake the "%2" in an encoded token such as "a%2Fb" for the place
          // of the email.
          const QUrl page = PAServiceWebHost::pageUrl(
              path_and_query + QStringLiteral("&login_token=%1&email=%2").arg(token, email));
          const auto desktop = workspace.lock();
          if (desktop && !page.isEmpty()) desktop->openUrl(page);
        });
      });
}
