#pragma once

#include "PelorinApp/PAGeneralSendControllerInterface.h"
#include "PelorinApp/PAMainControllerInterface.h"
#include "PelorinApp/PAMainControllerProtocol.h"
#include "PelorinApp/PANoConnectionViewProtocol.h"
#include "PelorinApp/PANotLoggedInViewControllerInterface.h"
#include "PelorinApp/PAPanelNavigator.h"
#include "PelorinApp/PAReportProblemWindowControllerInterface.h"
#include "PelorinApp/PARequestRouter.h"
#include "PelorinApp/PASignInFlow.h"
#include "PelorinApp/PAWindowController.h"
#include "PelorinApp/PelorinConversationViewProtocol.h"
#include "PelorinApp/PelorinDesktopNotifierProtocol.h"
#include "PelorinApp/PelorinDropTarget.h"
#include "PelorinApp/PelorinFacebookWindowControllerInterface.h"
#include "PelorinApp/PelorinLoginViewControllerInterface.h"
#include "PelorinApp/PelorinMainViewProtocol.h"
#include "PelorinApp/PelorinSettingsWindowInterface.h"
#include "PelorinApp/PelorinStatusBarIcon.h"
#include "PelorinApp/PelorinStayAwakeProtocol.h"

#include <platform/NotificationCenter.h>
#include <platform/desktop/Clipboard.h>
#include <platform/desktop/DragWatcher.h>
#include <platform/desktop/SoundPlayer.h>
#include <platform/desktop/TrayIcon.h>

#include <QMessageBox>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PAPageFactory;
class QMenu;
class PAViewController;
class PelorinLinkTransaction;
class PelorinPeerTransaction;
class PelorinStateResult;
class PelorinStayAwakeManager;
class PelorinUser;

// The application controller: the one object that ties the tray program together. The application
// delegate makes it once and keeps it for the life of the process. It owns the status item with its
// menu, the report window and the sleep-prevention manager; it observes the framework's connection,
// transfer and account notifications, and quits. It answers the delegate protocols of everything
// it makes.
//
// The rest of the work is done by three parts it owns: the sign-in flow (PASignInFlow: signing in
// and out, the Facebook window), the panel navigator (PAPanelNavigator: the panel window and every
// page it shows, made through the page factory) and the request router (PARequestRouter: links,
// files handed over by the desktop, the drop target, the clipboard, the send flow). Its answers to
// the protocols forward to them; transfer events, quitting, update gating and the settings stay
// here.
//
// It logs under "OSX.ApplicationController", every line starting with its description. Main
// thread only; the framework's notifications are taken on the main thread.
class PAMainController : public QObject,
                         public PAMainControllerInterface,
                         public PAGeneralSendControllerProtocol,
                         public PANoConnectionViewProtocol,
                         public PANotLoggedInViewProtocol,
                         public PAReportProblemProtocol,
                         public PAWindowControllerProtocol,
                         public PelorinConversationViewProtocol,
                         public PelorinDesktopNotifierProtocol,
                         public PelorinDropTargetProtocol,
                         public PelorinFacebookWindowProtocol,
                         public PelorinLoginViewControllerProtocol,
                         public PelorinMainViewProtocol,
                         public PelorinSettingsProtocol,
                         public PelorinStatusBarIconProtocol,
                         public PelorinStayAwakeProtocol {
  Q_OBJECT

 public:
  // What the controller is given rather than reaching for the desktop itself.
  struct Services {
    // Makes every page and window of the features; not owned, outlives the controller.
    PAPageFactory* page_factory = nullptr;
    std::shared_ptr<platform::Clipboard> clipboard;
    std::shared_ptr<platform::SoundPlayer> sound_player;
    // The tray host the status item waits for.
    std::function<std::unique_ptr<platform::TrayHost>()> tray_host;
    // Shows an alert with one "OK" button (message, informative text) without a nested event
    // loop; nothing means the controller's own message box. The controller closes it at quit.
    std::function<void(const QString& message, const QString& informative)> alert;
    // The sound played when the user makes a transfer or a link.
    QString sent_sound_file;
    // Sees the desktop's file drags for the drop target; nothing means it shows only when pinned.
    std::function<std::unique_ptr<platform::DragWatcher>()> drag_watcher;
    // Stops the features' background work and waits for it (the recipient search's address-book
    // reads), at quit before the framework stops; nothing when empty.
    std::function<void()> stop_background_work;
  };

  // The services of the running program: the desktop's clipboard, sound and tray.
  static Services desktopServices(PAPageFactory* page_factory);

  // Creates the controller fully started: observes the framework, makes the status item and the
  // panel window, adds the login item at first launch and signs in from the stored credentials
  // (or opens the sign-in form 0.3 s later).
  PAMainController(PAMainControllerProtocol* delegate, Services services);
  ~PAMainController() override;

  QString description() const;

  // PAMainControllerInterface
  void handlePelorinLink(const QString& link) override;
  void handleContextualSendFiles(const QStringList& paths) override;
  void handleContextualCreateLink(const QStringList& paths) override;
  void handleShowPanel() override;
  void handleQuit() override;
  bool canUpdate() override;
  void openPreferences() override;

  // PAGeneralSendControllerProtocol
  void sendController(PAGeneralSendControllerInterface* sender, PAViewController* page) override;
  void sendControllerWantsClose(PAGeneralSendControllerInterface* sender) override;
  void sendControllerWantsBack(PAGeneralSendControllerInterface* sender) override;
  QPointF sendControllerWantsMidpoint(PAGeneralSendControllerInterface* sender) override;
  // PANoConnectionViewProtocol
  void noConnectionViewWantsBack(PAViewController* page) override;
  // PANotLoggedInViewProtocol
  void notLoggedInViewWantsQuit(PAViewController* page) override;
  // PAReportProblemProtocol
  void reportProblemControllerDone(PAReportProblemWindowControllerInterface* window) override;
  // PAWindowControllerProtocol
  void windowControllerWantsCloseWindow(PAWindowController* controller) override;
  void windowController(PAWindowController* controller, PAViewController* current) override;
  // PelorinConversationViewProtocol
  void conversationView(PAViewController* page, std::shared_ptr<PelorinUser> user) override;
  void conversationViewWantsBack(PAViewController* page) override;
  // PelorinDesktopNotifierProtocol
  void desktopNotifierHadClickNotificationForTransactionId(PelorinDesktopNotifier* notifier,
                                                           uint32_t transaction_id) override;
  void desktopNotifierHadAcceptTransaction(PelorinDesktopNotifier* notifier,
                                           uint32_t transaction_id) override;
  void desktopNotifierHadClickNotificationForLinkId(PelorinDesktopNotifier* notifier,
                                                    uint32_t link_id) override;
  void desktopNotifierHadClickApplicationUpdatedNotification(PelorinDesktopNotifier* notifier) override;
  // PelorinFacebookWindowProtocol
  void facebookWindow(PelorinFacebookWindowControllerInterface* window,
                      const PelorinFacebookError& error) override;
  void facebookWindow(PelorinFacebookWindowControllerInterface* window, const QString& token) override;
  // PelorinLoginViewControllerProtocol
  void loginViewDoneLogin(PAViewController* page) override;
  void loginViewDoneRegister(PAViewController* page) override;
  void loginViewWantsClose(PAViewController* page) override;
  void loginViewWantsCloseAndQuit(PAViewController* page) override;
  void loginViewWantsReportProblem(PAViewController* page) override;
  void loginViewWantsCheckForUpdate(PAViewController* page) override;
  // PelorinMainViewProtocol
  void userGotClicked(std::shared_ptr<PelorinUser> user) override;
  void sendGotClicked(PAViewController* page) override;
  void makeLinkGotClicked(PAViewController* page) override;
  void copyLinkToClipboard(std::shared_ptr<PelorinLinkTransaction> link) override;
  void settings(PAViewController* page) override;
  void reportAProblem(PAViewController* page) override;
  void logout(PAViewController* page) override;
  void quit(PAViewController* page) override;
  // PelorinSettingsProtocol
  bool pelorinInLoginItems(PelorinSettingsWindowInterface* window) override;
  void setPelorinInLoginItems(PelorinSettingsWindowInterface* window, bool in_login_items) override;
  bool stayAwake(PelorinSettingsWindowInterface* window) override;
  void setStayAwake(PelorinSettingsWindowInterface* window, bool stay_awake) override;
  void checkForUpdate(PelorinSettingsWindowInterface* window) override;
  // PelorinDropTargetProtocol
  void statusBarIconDragEntered(PelorinDropTarget* target) override;
  void statusBarIconDragDrop(PelorinDropTarget* target, const QStringList& files) override;
  // PelorinStatusBarIconProtocol
  void statusBarIconClicked(PelorinStatusBarIcon* icon) override;
  void statusBarIconWindowedChanged(PelorinStatusBarIcon* icon) override;
  // PelorinStayAwakeProtocol
  bool stayAwakeManagerWantsActiveTransactions(PelorinStayAwakeManager* manager) override;

  // The parts that do the work: signing in and out, the panel and its pages, and links, file
  // requests, the drop target and the clipboard.
  PASignInFlow* sign_in_flow() const { return sign_in_.get(); }
  PAPanelNavigator* navigator() const { return navigator_.get(); }
  PARequestRouter* router() const { return router_.get(); }

  // State, for the application delegate and tests.
  bool logging_in() const { return sign_in_->logging_in(); }
  // The quit steps have run.
  bool quitting() const { return quitting_; }
  PelorinStatusBarIcon* status_item() const { return status_item_.get(); }
  PelorinDropTarget* drop_target() const { return router_->drop_target(); }
  // The tray icon's menu: "Show drop target", "Show drop target while dragging".
  QMenu* status_menu() const { return status_menu_.get(); }
  PAWindowController* window_controller() const { return navigator_->window_controller(); }
  PAViewController* current_view_controller() const { return navigator_->current_view_controller(); }
  PelorinLoginViewControllerInterface* login_view_controller() const {
    return navigator_->login_view_controller();
  }
  PAGeneralSendControllerInterface* general_send_controller() const {
    return router_->general_send_controller();
  }
  PAReportProblemWindowControllerInterface* report_problem_controller() const {
    return report_problem_controller_.get();
  }
  PelorinFacebookWindowControllerInterface* facebook_window() const { return sign_in_->facebook_window(); }
  const QString& pelorin_link() const { return router_->pelorin_link(); }
  const QStringList& contextual_send_files() const { return router_->contextual_send_files(); }
  const QStringList& contextual_link_files() const { return router_->contextual_link_files(); }
  std::shared_ptr<PelorinStayAwakeManager> stay_awake_manager() const { return stay_awake_manager_; }

 private:
  void connectionStatusChanged(const platform::Notification& notification);
  void linkTransactionCreated(const platform::Notification& notification);
  void linkTransactionUpdated(const platform::Notification& notification);
  void peerTransactionCreated(const platform::Notification& notification);
  void peerTransactionAdded(const platform::Notification& notification);
  void peerTransactionUpdated(const platform::Notification& notification);
  void peerTransactionAccepted(const platform::Notification& notification);
  void accountPlanChanged(const platform::Notification& notification);

  bool transfersInProgress();
  void addToLoginItems();
  bool appInLoginItems();
  void removeFromLoginItems();
  void markTransactionReadIfNeeded(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void showAlert(const QString& message, const QString& informative);
  void abortModal();
  void playSentSound();

  PAMainControllerProtocol* delegate_;
  Services services_;
  // The menu outlives the tray icon that shows it, the icon the drop target (the router's) that
  // reads its look.
  std::unique_ptr<QMenu> status_menu_;
  std::unique_ptr<PelorinStatusBarIcon> status_item_;
  std::unique_ptr<PAReportProblemWindowControllerInterface> report_problem_controller_;
  // The parts go before the status item and the drop target they point at; the send flow and the
  // Facebook window go before the navigator they may still call.
  std::unique_ptr<PAPanelNavigator> navigator_;
  std::unique_ptr<PASignInFlow> sign_in_;
  std::unique_ptr<PARequestRouter> router_;
  std::shared_ptr<PelorinStayAwakeManager> stay_awake_manager_;
  bool quitting_ = false;
  QPointer<QMessageBox> alert_box_;
  std::vector<platform::NotificationObserver> observers_;
};
