/*
 * Runs the panel's main page: a two-tab header, a people list and a link list sharing one main
 * area, and a footer with a send button, a usage bar and a gear menu. current_controller_ names
 * the list on show, and notifications, quota and layout follow it. Changes meant for the hidden
 * list are dropped, and switchTo() refreshes that list's model before sliding it in. push_ is set
 * while a slide runs and holds off both a second switch and the relayout on resize. User actions
 * go to the delegate or open web pages through services_.
 */
#include "PelorinPanel/PelorinMainViewController.h"

#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinApp/PAPanelViews.h"
#include "PelorinApp/PAServiceWebHost.h"
#include "PelorinApp/PAVersion.h"
#include "PelorinApp/PelorinMainViewProtocol.h"
#include "PelorinApp/PelorinMetricsManager.h"
#include "PelorinApp/PelorinTooltipViewController.h"

#include <Vorn/PelorinAccountManager.h>
#include <Vorn/PelorinAccountUsageQuota.h>
#include <Vorn/PelorinLinkTransaction.h>
#include <Vorn/PelorinLinkTransactionManager.h>
#include <Vorn/PelorinNotifications.h>
#include <Vorn/PelorinNumber.h>
#include <Vorn/PelorinPeerTransactionManager.h>
#include <Vorn/PelorinStateResult.h>
#include <Vorn/PelorinUserManager.h>

#include <platform/MainThread.h>
#include <platform/desktop/Workspace.h>

#include <vesk/log.h>

#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

namespace {

constexpr char kMainComponent[] = "OSX.MainViewController";

// Footer geometry (Qt coordinates inside the 44-point footer).
constexpr QRect kSendButtonFrame(10, 8, 28, 28);
constexpr QRect kGearButtonFrame(282, 8, 28, 28);
// Centred in the 44-point footer, as 17 + 10 + 17. It spans 50 to 270, which leaves 12 points to
// the send button ending at 38 and 12 to the gear button starting at 282.
constexpr QRect kUsageBarFrame(50, 17, 220, 10);
constexpr QSize kMainButtonImageSize(20, 20);

// Statuses after which a link's row has to leave the list. linkUpdated() asks this only when the
// manager no longer finds the link.
bool removedLinkStatus(uint32_t status) {
  return status == PelorinTransactionStatusFailed || status == PelorinTransactionStatusCanceled ||
         status == PelorinTransactionStatusDeleted;
}

// The footer draws the panel's light grey under the buttons.
class MainFooter : public PAFooterView {
 public:
  using PAFooterView::PAFooterView;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(248, 248, 248));
    // Painted after the background, or the fill would cover this one-pixel top edge.
    painter.fillRect(QRect(0, 0, width(), 1), QColor(230, 230, 230));
  }
};

}  // namespace

QString PelorinMainViewController::description() const {
  return QString::asprintf("<PelorinMainViewController: %p>", static_cast<const void*>(this));
}

QString PelorinMainViewController::versionText() {
  // Built on the first call and kept for the life of the process, so later calls return the same
  // text.
  static const QString text = pa_format(QStringLiteral("v%@"), {pa_applicationVersion()});
  return text;
}

// Builds header, lists and footer before anything reads them. The quota observer and
// updateQuotaInformation() need the usage bar from buildFooter() and both lists, and the first
// content height needs the chosen list, so those steps stay behind the building.
PelorinMainViewController::PelorinMainViewController(PelorinMainViewProtocol* delegate, bool for_people_view,
                                                     PelorinLinkServices services, QWidget* parent)
    : PAViewController(parent),
      delegate_(delegate),
      services_(std::move(services)),
      for_people_view_(for_people_view) {
  setFixedWidth(kWidth);
  auto* header = new PAHeaderView;
  header->resize(kWidth, kHeaderHeight);
  view_selector_ = new PelorinMainTransactionLinkView(header);
  view_selector_->setGeometry(0, 0, kWidth, kHeaderHeight);
  setHeader_view(header);

  auto* main = new PAMainView;
  main->resize(kWidth, 0);
  // Resizes of the main area arrive in eventFilter(), which lays the lists out again.
  main->installEventFilter(this);
  setMain_view(main);
  transaction_controller_ = new PelorinTransactionViewController(this, main);
  link_controller_ = new PelorinLinkViewController(this, services_, main);
  // Both lists exist from the start and only one is shown. The cast gives the two branches of the
  // conditional a common type, as the list classes differ.
  current_controller_ = for_people_view_ ? static_cast<QWidget*>(transaction_controller_) : link_controller_;
  (for_people_view_ ? static_cast<QWidget*>(link_controller_) : transaction_controller_)->hide();

  buildFooter();
  versionText();
  // Held apart from observers_, because viewActive() clears and refills that list while this
  // observer must survive it.
  quota_observer_ = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(PELORIN_ACCOUNT_QUOTA_UPDATED),
      [this](const platform::Notification&) { updateQuotaInformation(); });
  usage_tooltip_ = new PelorinTooltipViewController(this);

  // What loading the view does.
  view_selector_->setDelegate(this);
  view_selector_->setupViewForPeopleView(for_people_view_);
  view_selector_->setLinkCount(link_controller_->links_running());
  view_selector_->setTransactionCount(transaction_controller_->unread_rows());
  if (for_people_view_) {
    VESK_INFO(kMainComponent, "%s: loading main view for people", description().toStdString());
  } else {
    VESK_INFO(kMainComponent, "%s: loading main view for links", description().toStdString());
  }
  setSendButtonForPeople(for_people_view_);
  updateQuotaInformation();
  // The panel opens at the height of the list it starts with; placeLists() then sizes both lists
  // and shows the current one.
  setContent_height(for_people_view_ ? transaction_controller_->height() : link_controller_->height());
  placeLists();
}

PelorinMainViewController::~PelorinMainViewController() {
  // Delayed calls, observers and the running slide all lead back to this page or its lists, so
  // they are ended before the lists are deleted.
  platform::cancelDelayedCalls(this);
  observers_.clear();
  quota_observer_.reset();
  if (push_) push_->stop();
  // Deleted here, while this class's members still exist, rather than later along with the parent
  // widget.
  delete transaction_controller_;
  transaction_controller_ = nullptr;
  delete link_controller_;
  link_controller_ = nullptr;
}

void PelorinMainViewController::buildFooter() {
  auto* footer = new MainFooter;
  footer->resize(kWidth, kFooterHeight);
  send_button_ = new PAHoverButton(footer);
  send_button_->setObjectName(QStringLiteral("send_button"));
  send_button_->setGeometry(kSendButtonFrame);
  connect(send_button_, &QAbstractButton::clicked, this, &PelorinMainViewController::sendButtonClicked);
  gear_button_ = new PAHoverButton(footer);
  gear_button_->setObjectName(QStringLiteral("gear_button"));
  gear_button_->setGeometry(kGearButtonFrame);
  gear_button_->setNormal_image(PAFunctions::imageNamed(QStringLiteral("icon-gear"), kMainButtonImageSize));
  gear_button_->setHover_image(
      PAFunctions::imageNamed(QStringLiteral("icon-gear-hover"), kMainButtonImageSize));
  gear_button_->setToolTip(pa_localized("Settings and more"));
  connect(gear_button_, &QAbstractButton::clicked, this, &PelorinMainViewController::gearButtonClicked);
  usage_bar_ = new PelorinUsageBar(footer);
  usage_bar_->setGeometry(kUsageBarFrame);
  usage_bar_->hide();
  setFooter_view(footer);
  // The menu belongs to the page and is built once; gearButtonClicked() only pops it up.
  buildGearMenu();
}

void PelorinMainViewController::buildGearMenu() {
  gear_menu_ = new QMenu(this);
  version_item_ = gear_menu_->addAction(versionText());
  // Disabled because the item is a label showing the version, not a command.
  version_item_->setEnabled(false);
  gear_menu_->addSeparator();
  // Read once, when the menu is built. The items that depend on it are kept in web_items_.
  const bool web = !PAServiceWebHost::host().isEmpty();
  const auto addWeb = [&](const char* title, void (PelorinMainViewController::*slot)()) {
    QAction* action = gear_menu_->addAction(pa_localized(title), this, slot);
    // Without the service's web site there is nothing to open.
    action->setEnabled(web);
    web_items_.push_back(action);
  };
  addWeb("Web profile", &PelorinMainViewController::onWebProfileClick);
  addWeb("Get more storage", &PelorinMainViewController::onGetMoreStorageClicked);
  gear_menu_->addAction(pa_localized("Settings..."), this, &PelorinMainViewController::onSettingsClick);
  gear_menu_->addAction(pa_localized("Report a problem..."), this,
                        &PelorinMainViewController::onReportProblemClick);
  addWeb("Help", &PelorinMainViewController::onHelpClick);
  addWeb("Feedback", &PelorinMainViewController::onFeedbackClick);
  gear_menu_->addSeparator();
  gear_menu_->addAction(pa_localized("Sign out"), this, &PelorinMainViewController::logoutClicked);
  gear_menu_->addAction(pa_localized("Quit Pelorin"), this, &PelorinMainViewController::quitClicked);
}

// Sets images and tooltip only. What a click does is decided in sendButtonClicked() from the
// header's mode, so switchTo() has to change both together.
void PelorinMainViewController::setSendButtonForPeople(bool people) {
  const QString image = people ? QStringLiteral("icon-transfer") : QStringLiteral("icon-upload");
  send_button_->setNormal_image(PAFunctions::imageNamed(image, kMainButtonImageSize));
  send_button_->setHover_image(
      PAFunctions::imageNamed(image + QStringLiteral("-hover"), kMainButtonImageSize));
  send_button_->setToolTip(people ? pa_localized("Send a file") : pa_localized("Get a link"));
}

bool PelorinMainViewController::eventFilter(QObject* watched, QEvent* event) {
  // During a slide the lists are being moved by the animation, and placeLists() would snap both to
  // x = 0 and hide the outgoing one. The slide's finished handler calls it instead.
  if (watched == main_view() && event->type() == QEvent::Resize && !push_) placeLists();
  return PAViewController::eventFilter(watched, event);
}

// Puts both lists at the origin and shows only the current one. With a main area 200 high and a
// list asking for 350, the list stays 350 high and its lower part is cut off by the panel.
void PelorinMainViewController::placeLists() {
  // A resize may come before the main view is set, and there is nothing to lay out then.
  if (!main_view()) return;
  const QRect frame(0, 0, kWidth, std::max(main_view()->height(), 0));
  for (QWidget* list :
       {static_cast<QWidget*>(transaction_controller_), static_cast<QWidget*>(link_controller_)}) {
    // The list keeps the height it asks for, so that shrinking the panel never squeezes its rows.
    const double wanted =
        list == transaction_controller_ ? transaction_controller_->height() : link_controller_->height();
    list->setGeometry(frame.x(), 0, frame.width(), std::max(frame.height(), static_cast<int>(wanted)));
    list->setVisible(list == current_controller_);
  }
}

// ---- Panel hooks ----------------------------------------------------------------------------------

bool PelorinMainViewController::closeOnFocusLost() {
  transaction_controller_->closeToolTips();
  return true;
}

void PelorinMainViewController::observe(const char* name,
                                        std::function<void(const platform::Notification&)> handler) {
  // The handle returned is kept in observers_; clearing that list is how the page stops listening.
  observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name),
                                                                                 std::move(handler)));
}

void PelorinMainViewController::viewActive() {
  PAViewController::viewActive();
  // Dropping the old handles first keeps a repeated activation from handling each notification
  // twice.
  observers_.clear();
  observe(PELORIN_USER_STATUS_NOTIFICATION, [this](const auto& n) { userUpdated(n); });
  observe(PELORIN_NEW_LINK_TRANSACTION_NOTIFICATION, [this](const auto& n) { linkAdded(n); });
  // Status, data and deletion all go through linkUpdated(), which works out from the manager's
  // lookup and the status whether the row is refreshed or removed.
  observe(PELORIN_LINK_TRANSACTION_STATUS_NOTIFICATION, [this](const auto& n) { linkUpdated(n); });
  observe(PELORIN_LINK_TRANSACTION_DATA_NOTIFICATION, [this](const auto& n) { linkUpdated(n); });
  observe(PELORIN_LINK_TRANSACTION_DELETED_NOTIFICATION, [this](const auto& n) { linkUpdated(n); });
  observe(PELORIN_NEW_PEER_TRANSACTION_NOTIFICATION, [this](const auto& n) { transactionAdded(n); });
  observe(PELORIN_PEER_TRANSACTION_STATUS_NOTIFICATION, [this](const auto& n) { transactionUpdated(n); });
}

// Quiets the page before it leaves: after this neither the list observers nor the quota observer
// call it. The list on show is marked as changing, open bubbles are closed, and the transactions
// are marked read whichever tab is showing.
void PelorinMainViewController::aboutToChangeView() {
  platform::cancelDelayedCalls(this);
  observers_.clear();
  quota_observer_.reset();
  if (current_controller_ == transaction_controller_) {
    transaction_controller_->setChanging(true);
  } else {
    link_controller_->setChanging(true);
  }
  usage_tooltip_->close();
  transaction_controller_->closeToolTips();
  transaction_controller_->markTransactionsRead();
}

// ---- Notifications --------------------------------------------------------------------------------

void PelorinMainViewController::linkAdded(const platform::Notification& notification) {
  const auto link = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(
      pelorin_notificationTransactionId(notification));
  // A hidden link list takes no changes; switchTo() calls its updateModel() before showing it
  // again.
  if (current_controller_ != link_controller_) return;
  link_controller_->linkAdded(link);
  view_selector_->setLinkCount(link_controller_->links_running());
}

void PelorinMainViewController::linkUpdated(const platform::Notification& notification) {
  const uint32_t id = pelorin_notificationTransactionId(notification);
  const auto link = PelorinLinkTransactionManager::sharedInstance()->transactionWithId(id);
  // Only the visible list is kept up to date. The tab's counter is left alone too, since it is
  // read from that list.
  if (current_controller_ != link_controller_) return;
  // While the manager still knows the link, the list gets the link itself, even for a removing
  // status. Only a failed lookup falls back to the status in the notification.
  if (link) {
    link_controller_->linkUpdated(link);
  } else if (removedLinkStatus(notification.userInfo.value(QStringLiteral("status")).toUInt())) {
    // The manager drops a failed, cancelled or deleted link right after announcing it, so the
    // lookup may find nothing: the row must go all the same.
    link_controller_->linkRemoved(id);
  }
  // Read after the list has taken the change, because the count comes from the list and not from
  // the notification.
  view_selector_->setLinkCount(link_controller_->links_running());
}

void PelorinMainViewController::transactionAdded(const platform::Notification& notification) {
  const auto transaction = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(
      pelorin_notificationTransactionId(notification));
  // Besides the hidden list, a transaction the manager cannot find is ignored: there is no object
  // to make a row from.
  if (current_controller_ != transaction_controller_ || !transaction) return;
  transaction_controller_->transactionAdded(transaction);
  view_selector_->setTransactionCount(transaction_controller_->unread_rows());
}

void PelorinMainViewController::transactionUpdated(const platform::Notification& notification) {
  const auto transaction = PelorinPeerTransactionManager::sharedInstance()->transactionWithId(
      pelorin_notificationTransactionId(notification));
  if (current_controller_ != transaction_controller_ || !transaction) return;
  transaction_controller_->transactionUpdated(transaction);
  // The unread count comes from the list, so it is read once the list has the new state.
  view_selector_->setTransactionCount(transaction_controller_->unread_rows());
}

void PelorinMainViewController::userUpdated(const platform::Notification& notification) {
  if (current_controller_ != transaction_controller_) return;
  const auto user =
      PelorinUserManager::sharedInstance()->userWithId(pelorin_notificationTransactionId(notification));
  if (user) transaction_controller_->userUpdated(user);
}

// ---- Lists and header -----------------------------------------------------------------------------

void PelorinMainViewController::thenOnMain(std::function<void()> fn) {
  // Lets the calling animation callback return before fn runs. The guarded pointer turns the call
  // into nothing if the page has been destroyed in the meantime, so fn may capture this.
  platform::postToMain([guard = QPointer<PelorinMainViewController>(this), fn = std::move(fn)] {
    if (guard) fn();
  });
}

void PelorinMainViewController::userGotClicked(std::shared_ptr<PelorinUser> user) {
  // Marks the list as changing before the shrink begins. The delegate hears of the click only once
  // the content has reached height 0, and through thenOnMain().
  transaction_controller_->setChanging(true);
  animateContent_height(0, [this, user = std::move(user)] {
    thenOnMain([this, user] {
      if (delegate_) delegate_->userGotClicked(user);
    });
  });
}

void PelorinMainViewController::copyLinkToPasteBoard(std::shared_ptr<PelorinLinkTransaction> link) {
  if (delegate_) delegate_->copyLinkToClipboard(std::move(link));
}

void PelorinMainViewController::transactionsViewResizeToHeight(double height) {
  // An unset content height counts as different, so the first request goes through; asking for the
  // present height starts no animation.
  if (content_height() && *content_height() == height) return;
  animateContent_height(height, [this, height] { setContent_height(height); });
}

void PelorinMainViewController::linksViewResizeToHeight(double height) {
  if (content_height() && *content_height() == height) {
    // The link list is told that the resize is complete on both paths. Returning without this call
    // when the height already fits would leave it without the answer it gets after an animation.
    link_controller_->resizeComplete();
    return;
  }
  animateContent_height(height, [this, height] {
    setContent_height(height);
    link_controller_->resizeComplete();
  });
}

void PelorinMainViewController::gotUserClick(PelorinMainTransactionLinkView*) { switchTo(true); }

void PelorinMainViewController::gotLinkClick(PelorinMainTransactionLinkView*) { switchTo(false); }

// Switches the list on show. The target's model is refreshed first, since its height decides the
// panel's; then both lists slide, and only after that does the panel take the new height and the
// target stop being marked as changing.
void PelorinMainViewController::switchTo(bool people) {
  QWidget* target = people ? static_cast<QWidget*>(transaction_controller_) : link_controller_;
  // Pressing the tab already shown does nothing, and a press during a slide is dropped rather than
  // queued.
  if (current_controller_ == target || push_) return;
  if (people) {
    VESK_INFO(kMainComponent, "%s: changing to people view", description().toStdString());
  } else {
    VESK_INFO(kMainComponent, "%s: changing to link view", description().toStdString());
  }
  // Leaving the people list counts as having seen it: its transactions are marked read and its
  // bubbles closed before it slides away.
  if (!people) {
    usage_tooltip_->close();
    transaction_controller_->closeToolTips();
    transaction_controller_->markTransactionsRead();
  }
  setSendButtonForPeople(people);
  if (people) {
    transaction_controller_->updateModel();
    transaction_controller_->scrollToTop();
    view_selector_->setMode(0);
    // The list going out is marked as changing here; the one coming in is released in settle, at
    // the end.
    link_controller_->setChanging(true);
  } else {
    link_controller_->updateModel();
    link_controller_->scrollToTop();
    view_selector_->setMode(1);
    transaction_controller_->setChanging(true);
  }

  // The push: the new list enters from the right when people come in, from the left for links,
  // and the old one leaves to the other side.
  QWidget* old = current_controller_;
  const int w = kWidth;
  // With a width of 320, people start at 320 and push the links to -320; links start at -320 and
  // push the people to 320.
  const int enter_from = people ? w : -w;
  // Read after updateModel(), so that it is the height of the refreshed list.
  const double target_height = people ? transaction_controller_->height() : link_controller_->height();
  target->setGeometry(enter_from, 0, w, std::max(main_view()->height(), static_cast<int>(target_height)));
  target->show();
  target->raise();
  push_ = new QParallelAnimationGroup(this);
  for (auto [widget, to] : {std::pair{target, QPoint(0, 0)}, std::pair{old, QPoint(-enter_from, 0)}}) {
    // No start value is set, so each move begins from the widget's position when the group starts.
    // The target must therefore already stand outside the view.
    auto* move = new QPropertyAnimation(widget, "pos", push_);
    move->setDuration(kPushMilliseconds);
    move->setEndValue(to);
  }
  // Set before the quota update, which picks the people or link quota by comparing this pointer.
  // From here on notifications go to the incoming list as well.
  current_controller_ = target;
  updateQuotaInformation();
  connect(push_, &QParallelAnimationGroup::finished, this, [this, people, target_height] {
    push_->deleteLater();
    // Cleared before placeLists(), so that resizes are handled again and new tab presses are
    // accepted.
    push_ = nullptr;
    placeLists();
    // Runs after the height animation if one is needed, otherwise at once, so the list is released
    // only when the panel has its final size.
    const auto settle = [this, people] {
      if (people) {
        transaction_controller_->setChanging(false);
      } else {
        link_controller_->setChanging(false);
      }
    };
    if (!content_height() || *content_height() != target_height) {
      animateContent_height(target_height, settle);
    } else {
      settle();
    }
  });
  push_->start();
  PelorinMetricsManager::sendMetric(people ? PelorinMetricMainViewPeople : PelorinMetricMainViewLinks);
}

// ---- Quota ----------------------------------------------------------------------------------------

void PelorinMainViewController::updateQuotaInformation() {
  // Fills the usage bar and its bubble text for the current list. The bar stays hidden when there
  // is no quota, or when that list's manager has no transactions at all; usage_label_ then keeps
  // its old text, which is not reachable without the bar.
  usage_bar_->setDelegate(this);
  const auto account = PelorinAccountManager::sharedInstance();
  if (current_controller_ == transaction_controller_) {
    const auto quota = account->send_to_self_quota();
    if (!quota || !quota->quota() ||
        PelorinPeerTransactionManager::sharedInstance()->transactions().isEmpty()) {
      usage_bar_->hide();
      return;
    }
    usage_bar_->setDoubleValue(quota->proportion_used().value_or(0));
    // An unknown remainder is treated as 0 and reads as nothing left. A remainder of 1 has its own
    // sentence for the singular, and 5 gives "5 monthly transfers to yourself left".
    const uint64_t remaining = quota->remaining().value_or(0);
    if (remaining == 0) {
      usage_label_ = pa_localized("No monthly transfers to yourself left");
    } else if (remaining == 1) {
      usage_label_ = pa_localized("1 monthly transfer to yourself left");
    } else {
      usage_label_ = pa_localizedFormat("%@ monthly transfers to yourself left",
                                        {static_cast<unsigned long long>(remaining)});
    }
    usage_bar_->show();
  } else if (current_controller_ == link_controller_) {
    const auto quota = account->link_quota();
    if (!quota || !quota->quota() ||
        PelorinLinkTransactionManager::sharedInstance()->transactions().isEmpty()) {
      usage_bar_->hide();
      return;
    }
    usage_bar_->setDoubleValue(quota->proportion_used().value_or(0));
    const uint64_t remaining = quota->remaining().value_or(0);
    // Here the remainder is an amount of storage, so it is formatted as a file size instead of a
    // plain count.
    usage_label_ = remaining != 0 ? pa_localizedFormat("%@ storage left",
                                                       {pelorin_fileSize(static_cast<double>(remaining))})
                                  : pa_localized("No storage space left");
    usage_bar_->show();
  }
}

void PelorinMainViewController::mouseEnteredUsageBar(PelorinUsageBar* bar) {
  // The bar lies at the bottom of the panel: the bubble stands above it.
  usage_tooltip_->showPopoverForView(bar, PelorinTooltipViewController::kArrowBottom, usage_label_, false, 0);
}

// The bubble is the one shared usage_tooltip_, which switchTo() and aboutToChangeView() close as
// well.
void PelorinMainViewController::mouseExitedUsageBar(PelorinUsageBar*) { usage_tooltip_->close(); }

void PelorinMainViewController::clickedUsageBar(PelorinUsageBar*) { openTokenPage(kQuotaPage); }

// ---- Controls -------------------------------------------------------------------------------------

void PelorinMainViewController::sendButtonClicked() {
  transaction_controller_->setChanging(true);
  PelorinMetricsManager::sendMetric(PelorinMetricMainViewSend);
  // The panel shrinks to height 0 before the delegate is called, in the same way as for a click on
  // a user.
  animateContent_height(0, [this] {
    thenOnMain([this] {
      if (!delegate_) return;
      // The mode is read when the call finally runs, not when the button was pressed, so it
      // matches the tab selected at that moment.
      if (view_selector_->mode() == 0) {
        delegate_->sendGotClicked(this);
      } else {
        delegate_->makeLinkGotClicked(this);
      }
    });
  });
}

void PelorinMainViewController::gearButtonClicked() {
  // Opens at the button's lower right corner. popup() returns at once, and the chosen item calls
  // its slot later.
  gear_menu_->popup(gear_button_->mapToGlobal(QPoint(gear_button_->width(), gear_button_->height())));
}

void PelorinMainViewController::quitClicked() {
  if (delegate_) delegate_->quit(this);
}

void PelorinMainViewController::logoutClicked() {
  if (delegate_) delegate_->logout(this);
}

void PelorinMainViewController::onReportProblemClick() {
  if (delegate_) delegate_->reportAProblem(this);
}

void PelorinMainViewController::onSettingsClick() {
  if (delegate_) delegate_->settings(this);
}

void PelorinMainViewController::onFeedbackClick() {
  const QUrl url = PAServiceWebHost::pageUrl(QString::fromLatin1(kFeedbackPage));
  // Needs both a page address and a workspace to open it; otherwise the click does nothing. This
  // page opens without a login token, unlike those that go through openTokenPage().
  if (!url.isEmpty() && services_.workspace) services_.workspace->openUrl(url);
}

void PelorinMainViewController::onHelpClick() {
  const QUrl url = PAServiceWebHost::pageUrl(QString::fromLatin1(kHelpPage));
  if (!url.isEmpty() && services_.workspace) services_.workspace->openUrl(url);
}

void PelorinMainViewController::onWebProfileClick() { openTokenPage(kWebProfilePage); }

void PelorinMainViewController::onGetMoreStorageClicked() { openTokenPage(kMoreStoragePage); }

// Opens a page that needs the account: asks for a web login token, builds the address from page,
// token and e-mail, then opens it. Each missing piece ends the attempt silently, be it the site,
// the token service, the result, the address or the workspace.
void PelorinMainViewController::openTokenPage(const char* page) {
  const QUrl base = PAServiceWebHost::pageUrl(QString::fromLatin1(page));
  if (base.isEmpty() || !services_.web_login_token) return;
  // The completion runs on the framework's queue and touches nothing of the page: the address is
  // built there and opened on the main thread.
  services_.web_login_token([base, workspace = services_.workspace](const PelorinStateResult& result,
                                                                    const QString& token,
                                                                    const QString& email) {
    if (!result.success()) return;
    const auto url = pelorin_tokenPageUrl(base, token, email);
    if (!url || !workspace) return;
    platform::postToMain([workspace, url = *url] { workspace->openUrl(url); });
  });
}
