/*
 * Decides which page the tray panel shows and keeps the icon's open look in step with it. Each
 * show method takes a page from the factory and hands it to openOrChangeViewController, which
 * swaps it into an open window, parks it until the icon has docked, or opens the window at an
 * anchor. The navigator owns the pages while the current and parked pointers only borrow them, so
 * a replaced page is dropped only after its successor has been handed over.
 */
#include "PelorinApp/PAPanelNavigator.h"

#include "PelorinApp/PAPageFactory.h"
#include "PelorinApp/PAPopupPlacement.h"
#include "PelorinApp/PAUserPrefs.h"
#include "PelorinApp/PAWindowController.h"
#include "PelorinApp/PelorinDesktopNotifier.h"
#include "PelorinApp/PelorinDropTarget.h"
#include "PelorinApp/PelorinStatusBarIcon.h"

#include <Vorn/PelorinConnectionManager.h>

#include <QCursor>

#include <vesk/log.h>

namespace {

constexpr char kNavigatorLog[] = "OSX.ApplicationController";

// Drops a page later, so a page that asked for its own removal is not deleted under its feet.
template <class Page>
void dropPageLater(std::unique_ptr<Page>& slot) {
  // release() empties the slot first, so the unique_ptr can take a successor and never deletes the
  // page itself; an empty slot does nothing.
  if (Page* page = slot.release()) {
    page->hide();
    page->deleteLater();
  }
}

}  // namespace

PAPanelNavigator::PAPanelNavigator(PAPageFactory* page_factory, Delegates delegates,
                                   PelorinStatusBarIcon* status_item, QString description)
    : page_factory_(page_factory),
      delegates_(delegates),
      status_item_(status_item),
      description_(std::move(description)),
      window_controller_(std::make_unique<PAWindowController>(delegates.window)) {
  // The framed window opens where the user left it, in this run and the next.
  window_controller_->setFramedPosition(
      PAUserPrefs::sharedInstance()->pointForKey(PAPrefKeys::panel_window_position));
  // The controller is both sender and context, so the connection ends with it and the captured raw
  // pointer cannot dangle. Connecting after the restore above keeps that call from writing the
  // position straight back.
  QObject::connect(window_controller_.get(), &PAWindowController::framedPositionChanged,
                   window_controller_.get(), [controller = window_controller_.get()] {
                     // Without a framed position the stored one stays untouched.
                     if (const std::optional<QPoint> position = controller->framedPosition())
                       PAUserPrefs::sharedInstance()->setPoint(*position, PAPrefKeys::panel_window_position);
                   });
}

PAPanelNavigator::~PAPanelNavigator() {
  // The panel goes before the pages it may still show.
  window_controller_.reset();
}

PAPageKind PAPanelNavigator::currentPageKind() const {
  return current_view_controller_ ? current_view_controller_->pageKind() : PAPageKind::Other;
}

bool PAPanelNavigator::showsMainPage() const {
  return current_view_controller_ == main_view_controller_.get();
}

void PAPanelNavigator::setStatusItemOpen(bool open) { status_item_->setOpen(open); }

// Null means that no page is showing; a real page leaves the icon's look alone.
void PAPanelNavigator::setCurrent(PAViewController* page) {
  current_view_controller_ = page;
  // The icon's open look follows what the panel reports, whatever closed it.
  if (!page) setStatusItemOpen(false);
}

void PAPanelNavigator::openOrChangeViewController(PAViewController* page) {
  if (!page) return;
  if (window_controller_->windowIsOpen()) {
    setStatusItemOpen(true);
    window_controller_->changeToViewController(page);
  } else if (status_item_->awaitingDock()) {
    // Only the latest request is parked: if A and then B are asked for before docking, B
    // overwrites A and the single callback already registered opens B.
    page_after_docking_ = page;
    if (waiting_for_icon_) return;
    waiting_for_icon_ = true;
    // The callback may run after the navigator is gone, so it checks the weak pointer before
    // touching this.
    status_item_->afterDocking([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) openAfterDocking();
    });
  } else if (!window_controller_->animating()) {
    // An open asked during the closing fade is dropped by the panel: the icon keeps its closed look.
    setStatusItemOpen(true);
    window_controller_->setFramed(status_item_->windowed());
    window_controller_->openWithViewController(page, panelAnchor());
  }
}

void PAPanelNavigator::windowedChanged() {
  window_controller_->setFramed(status_item_->windowed(), panelAnchor());
}

bool PAPanelNavigator::raiseOpenPanel() {
  if (!window_controller_->windowIsOpen()) return false;
  window_controller_->window()->raise();
  window_controller_->window()->activateWindow();
  return true;
}

// Runs once the icon has docked; a close in the meantime has cleared the parked page, and then
// nothing opens.
void PAPanelNavigator::openAfterDocking() {
  waiting_for_icon_ = false;
  if (PAViewController* page = page_after_docking_) {
    // Cleared before the call, because the call may park the page again if the icon is still
    // awaiting its dock; clearing afterwards would lose it.
    page_after_docking_ = nullptr;
    openOrChangeViewController(page);
  }
}

void PAPanelNavigator::clearDeliveredNotices() {
  PelorinDesktopNotifier::sharedInstance()->clearAllNotifications();
}

void PAPanelNavigator::closeNotificationWindow() {
  // Forget the parked page too, or docking would open the panel after it was closed.
  page_after_docking_ = nullptr;
  clearDeliveredNotices();
  window_controller_->closeWindow();
  setStatusItemOpen(false);
}

void PAPanelNavigator::closeNotificationWindowWithoutLosingFocus() {
  page_after_docking_ = nullptr;
  clearDeliveredNotices();
  window_controller_->closeWindowWithoutLosingFocus();
  setStatusItemOpen(false);
}

// True means the click was used up, by closing the panel or by landing in its fade; false means
// the panel was closed and at rest.
bool PAPanelNavigator::closeOnClick() {
  if (window_controller_->windowIsOpen()) {
    closeNotificationWindow();
    return true;
  }
  if (window_controller_->animating()) {
    // A click during the closing fade (the panel lost the focus to the tray first) opens nothing.
    setStatusItemOpen(false);
    return true;
  }
  return false;
}

PAPanelAnchor PAPanelNavigator::panelAnchor() const {
  const QRect icon = status_item_->frame();
  const QPoint pointer = QCursor::pos();
  const QRect available =
      PAPopupPlacement::availableAt(icon.isValid() && !icon.isEmpty() ? icon.center() : pointer);
  // With a 24 by 24 icon at (1800, 1040) and an area of 1920 by 1040 from (0, 0), the icon's
  // centre height 1052 is past 520, so the anchor is x 1812, kIconGap above 1040, with the panel
  // above it.
  return PAPanelPlacement::anchorFor(icon, pointer, available);
}

QPointF PAPanelNavigator::statusBarIconMiddle() const {
  // While the drop target shows, the favourites overlay hangs under it.
  if (drop_target_ && drop_target_->isVisible()) return drop_target_->midpoint();
  return panelAnchor().midpoint;
}

void PAPanelNavigator::showMainView(bool for_people_view) {
  clearDeliveredNotices();
  auto page = page_factory_->makeMainView(delegates_.main, for_people_view);
  // The raw pointer stays valid after the move below, which changes the page's owner and not its
  // address.
  openOrChangeViewController(page.get());
  dropPageLater(main_view_controller_);
  main_view_controller_ = std::move(page);
}

void PAPanelNavigator::showNotifications() { showMainView(true); }

void PAPanelNavigator::showLinks() { showMainView(false); }

void PAPanelNavigator::showConversationViewForUser(std::shared_ptr<PelorinUser> user) {
  auto page = page_factory_->makeConversationView(delegates_.conversation, std::move(user));
  openOrChangeViewController(page.get());
  dropPageLater(conversation_view_controller_);
  conversation_view_controller_ = std::move(page);
}

// The mode counts only when the form is created; an existing form is returned as it is until
// dropLoginForm empties the slot. A null from the factory leaves the slot empty, so the next call
// asks again.
PelorinLoginViewControllerInterface* PAPanelNavigator::loginForm(PelorinLoginViewMode mode) {
  if (!login_view_controller_) login_view_controller_ = page_factory_->makeLoginView(delegates_.login, mode);
  return login_view_controller_.get();
}

void PAPanelNavigator::dropLoginForm() {
  // Unpark the form before dropping it, or the docking callback would open a deleted page.
  if (page_after_docking_ == login_view_controller_.get()) page_after_docking_ = nullptr;
  dropPageLater(login_view_controller_);
}

void PAPanelNavigator::showLoginViewForMode(PelorinLoginViewMode mode) {
  if (!loginForm(mode)) {
    VESK_WARN(kNavigatorLog, "%s: no sign-in form in this build", description_.toStdString());
    return;
  }
  openOrChangeViewController(login_view_controller_.get());
}

void PAPanelNavigator::showNotConnectedView() {
  if (!no_connection_view_controller_)
    no_connection_view_controller_ = page_factory_->makeNoConnectionView(delegates_.no_connection);
  openOrChangeViewController(no_connection_view_controller_.get());
}

// Without a connection the given page is not kept, so it has to be passed in again later.
void PAPanelNavigator::showSendView(PAViewController* page) {
  if (PelorinConnectionManager::sharedInstance()->connected()) {
    openOrChangeViewController(page);
  } else {
    showNotConnectedView();
  }
}

void PAPanelNavigator::showNotLoggedInView(PANotLoggedInViewMode mode) {
  if (!not_logged_view_controller_) {
    not_logged_view_controller_ = page_factory_->makeNotLoggedInView(mode, delegates_.not_logged_in);
  } else {
    // A reused page must be told the new mode, since the factory saw only the first one.
    not_logged_view_controller_->setMode(mode);
  }
  openOrChangeViewController(not_logged_view_controller_.get());
}
