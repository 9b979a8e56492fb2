#pragma once

#include "PelorinApp/PANotLoggedInViewControllerInterface.h"
#include "PelorinApp/PAPanelPlacement.h"
#include "PelorinApp/PAViewController.h"
#include "PelorinApp/PelorinLoginViewControllerInterface.h"

#include <QPointF>
#include <QPointer>
#include <QString>

#include <memory>

class PANoConnectionViewProtocol;
class PAPageFactory;
class PAWindowController;
class PAWindowControllerProtocol;
class PelorinConversationViewProtocol;
class PelorinDropTarget;
class PelorinMainViewProtocol;
class PelorinStatusBarIcon;
class PelorinUser;

// The panel and the pages it shows, for the application controller: makes each page through the
// page factory (the people and links page and the conversation anew each time, the others once),
// opens the panel under the status item or changes its page, closes it, and keeps the status
// item's open look in step with it. It owns the panel window and the pages. The panel hangs under
// the icon, so one asked for before the icon has docked opens once it has (see
// PelorinStatusBarIcon::afterDocking); with no tray to dock in, it opens as a window of its own.
// Main thread only.
class PAPanelNavigator {
 public:
  // Who answers the panel's and the pages' requests (the application controller); not owned.
  struct Delegates {
    PAWindowControllerProtocol* window = nullptr;
    PelorinMainViewProtocol* main = nullptr;
    PelorinConversationViewProtocol* conversation = nullptr;
    PANoConnectionViewProtocol* no_connection = nullptr;
    PelorinLoginViewControllerProtocol* login = nullptr;
    PANotLoggedInViewProtocol* not_logged_in = nullptr;
  };

  // `status_item` must outlive the navigator; `description` starts its log lines.
  PAPanelNavigator(PAPageFactory* page_factory, Delegates delegates, PelorinStatusBarIcon* status_item,
                   QString description);
  ~PAPanelNavigator();

  // The drop target the favourites overlay hangs under while it shows (none by default); it must
  // outlive the navigator.
  void setDropTarget(PelorinDropTarget* drop_target) { drop_target_ = drop_target; }

  // Opens the panel with `page`, or shows `page` in it when it is open; nothing for nullptr. Before
  // the icon has docked, the panel opens with the page asked for last once it has.
  void openOrChangeViewController(PAViewController* page);
  void closeNotificationWindow();
  // The same, leaving the keyboard focus where it is (before another window opens).
  void closeNotificationWindowWithoutLosingFocus();
  // A click on the status item: closes the open panel, or only resets the icon's look while the
  // panel fades out. False when the panel is closed and the click should choose a page.
  bool closeOnClick();
  // The panel reports the page it shows (nullptr once closed).
  void setCurrent(PAViewController* page);
  void setStatusItemOpen(bool open);
  // The status item's windowed() changed: the panel becomes a window of its own, or returns
  // under the icon (an open one at once).
  void windowedChanged();
  // A start from the desktop's menu: an open panel comes to the front; false when it is closed.
  bool raiseOpenPanel();

  // The point the panel hangs from, in Qt's global coordinates: under the drop target while it
  // shows, else under the tray icon when the tray tells where it is, else at the pointer.
  QPointF statusBarIconMiddle() const;
  PAPageKind currentPageKind() const;
  bool notificationViewOpen() const { return currentPageKind() == PAPageKind::Main; }
  bool conversationViewOpen() const { return currentPageKind() == PAPageKind::Conversation; }
  bool sendViewShown() const { return currentPageKind() == PAPageKind::Send; }
  // A page waits to open once the icon has docked (or the wait for a tray is over).
  bool waitingForIcon() const { return page_after_docking_ != nullptr; }
  // The panel shows the people or links page made last (or shows nothing while none was made).
  bool showsMainPage() const;

  void showNotifications();
  void showLinks();
  void showConversationViewForUser(std::shared_ptr<PelorinUser> user);
  // The sign-in form, made in `mode` when there is none (an existing form keeps its mode).
  void showLoginViewForMode(PelorinLoginViewMode mode);
  void showNotConnectedView();
  // A composer's page when connected, else the offline page.
  void showSendView(PAViewController* page);
  // The logging-in page, made once, in `mode`.
  void showNotLoggedInView(PANotLoggedInViewMode mode);

  // The sign-in form, made in `mode` when there is none; nullptr when the program has no form.
  PelorinLoginViewControllerInterface* loginForm(PelorinLoginViewMode mode);
  // Drops the form later, so a form that asked for its own removal is not deleted under its feet.
  void dropLoginForm();

  PAWindowController* window_controller() const { return window_controller_.get(); }
  PAViewController* current_view_controller() const { return current_view_controller_; }
  PelorinLoginViewControllerInterface* login_view_controller() const { return login_view_controller_.get(); }
  PANotLoggedInViewControllerInterface* not_logged_view_controller() const {
    return not_logged_view_controller_.get();
  }

 private:
  PAPanelAnchor panelAnchor() const;
  void openAfterDocking();
  void clearDeliveredNotices();
  void showMainView(bool for_people_view);

  PAPageFactory* page_factory_;
  Delegates delegates_;
  PelorinStatusBarIcon* status_item_;
  PelorinDropTarget* drop_target_ = nullptr;
  QString description_;
  QPointer<PAViewController> current_view_controller_;
  std::unique_ptr<PAViewController> main_view_controller_;
  std::unique_ptr<PAViewController> conversation_view_controller_;
  std::unique_ptr<PAViewController> no_connection_view_controller_;
  std::unique_ptr<PelorinLoginViewControllerInterface> login_view_controller_;
  std::unique_ptr<PANotLoggedInViewControllerInterface> not_logged_view_controller_;
  // The page the panel opens with once the icon has docked; a close or the page's end drops it.
  QPointer<PAViewController> page_after_docking_;
  bool waiting_for_icon_ = false;
  // Declared after the pages: the panel goes before the pages it may still show.
  std::unique_ptr<PAWindowController> window_controller_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
