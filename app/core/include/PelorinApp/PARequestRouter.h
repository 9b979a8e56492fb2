#pragma once

#include "PelorinApp/PAGeneralSendControllerInterface.h"

#include <platform/desktop/Clipboard.h>
#include <platform/desktop/DragWatcher.h>

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class PAPageFactory;
class PAPanelNavigator;
class PelorinDropTarget;
class PelorinDropTargetProtocol;
class PelorinLinkTransaction;
class PelorinStatusBarIcon;
class QAction;
class QMenu;
class PelorinStateResult;
class PelorinUser;

// What users ask of the program from outside the panel, for the application controller: links of
// the program's scheme, files handed over by the desktop (to send, or to share as a link), files
// dragged onto the drop target, transfers accepted from a desktop notice, and web links put on the
// clipboard. Requests that need the service wait while it is offline and run once it is back. It
// owns the send flow (the composer) and the drop target, which stands in for the tray icon (a tray
// icon takes no drops), with its two items in the tray icon's menu. Main thread only.
class PARequestRouter : public QObject {
  Q_OBJECT

 public:
  struct Services {
    PAPageFactory* page_factory = nullptr;
    // Answers the send flows (the controller).
    PAGeneralSendControllerProtocol* send_delegate = nullptr;
    PAPanelNavigator* navigator = nullptr;
    std::shared_ptr<platform::Clipboard> clipboard;
    // Shows an alert with one "OK" button (message, informative text).
    std::function<void(const QString& message, const QString& informative)> alert;
    // The drop target's: who answers it (the controller), the status item whose look and place it
    // follows, the tray icon's menu that offers it, and what sees the desktop's file drags
    // (nothing: it shows only when pinned). The status item and the menu outlive the router.
    PelorinDropTargetProtocol* drop_delegate = nullptr;
    PelorinStatusBarIcon* status_item = nullptr;
    QMenu* status_menu = nullptr;
    std::function<std::unique_ptr<platform::DragWatcher>()> drag_watcher;
    // The controller's description, which starts the log lines.
    QString description;
  };

  explicit PARequestRouter(Services services);
  ~PARequestRouter() override;

  // A link of the program's scheme, as its raw text; kept until the service is back when offline.
  void handlePelorinLink(const QString& link);
  void openSendViewForLink(const QString& link);
  void linkHandleUserCallback(const PelorinStateResult& result);
  // Files to send, or to share as a link; kept until the service is back when offline.
  void handleContextualSendFiles(const QStringList& paths);
  void handleContextualCreateLink(const QStringList& paths);
  void openSendViewForFiles(const QStringList& paths);
  std::optional<uint32_t> createLinkWithFiles(const QStringList& paths, const QString& message,
                                              bool for_screenshot);
  // The service is back: what waited runs once, the link first, then the files to send, then the
  // files to share.
  void releasePendingRequests();

  // Drops on the drop target: files dropped, a drag entering.
  void dragDrop(const QStringList& paths);
  void dragEntered();
  // Accepts an incoming transfer from its desktop notice; an alert says why when it cannot.
  void acceptTransaction(uint32_t id);

  // A new send flow, composing a transfer to `user` (offline: the offline page instead).
  void sendToUser(std::shared_ptr<PelorinUser> user);
  // A new send flow, composing a transfer (false) or a link (true).
  void compose(bool for_link);

  // Puts a link's address on the clipboard; with the notice, the panel closes first.
  void copyLinkToClipboard(const std::shared_ptr<PelorinLinkTransaction>& link, bool with_notification);
  // Link transfers' reports: one made in this run, and one whose status or data changed. A link
  // of this device goes onto the clipboard once, as its upload starts, with the "Link copied!"
  // notice.
  void linkCreated(uint32_t id);
  void linkUpdated(uint32_t id);

  PAGeneralSendControllerInterface* general_send_controller() const { return general_send_controller_.get(); }
  PelorinDropTarget* drop_target() const { return drop_target_.get(); }
  const QString& pelorin_link() const { return pelorin_link_; }
  const QStringList& contextual_send_files() const { return contextual_send_files_; }
  const QStringList& contextual_link_files() const { return contextual_link_files_; }
  // The controller's, so that the framework's log names the controller as the lookup's target.
  QString description() const { return services_.description; }

 private:
  void newSendController();
  void makeDropTarget();
  void updateDropTargetItems();

  Services services_;
  std::unique_ptr<PelorinDropTarget> drop_target_;
  QAction* show_drop_target_ = nullptr;
  QAction* show_while_dragging_ = nullptr;
  std::unique_ptr<PAGeneralSendControllerInterface> general_send_controller_;
  QString pelorin_link_;
  QStringList contextual_send_files_;
  QStringList contextual_link_files_;
  // Links already put on the clipboard at their upload's start: each is copied once.
  QSet<uint32_t> copied_links_;
  // Links made in this run or seen uploading: their upload has started.
  QSet<uint32_t> started_links_;
};
