#pragma once

#include <QPointF>
#include <QStringList>

#include <memory>

class PAGeneralSendControllerInterface;
class PAViewController;
class PelorinUser;

// What the send coordinator asks of the application controller. Main thread.
class PAGeneralSendControllerProtocol {
 public:
  virtual ~PAGeneralSendControllerProtocol() = default;
  // sendController:wantsActiveController: show `page` (the composer) in the panel.
  virtual void sendController(PAGeneralSendControllerInterface* sender, PAViewController* page) = 0;
  virtual void sendControllerWantsClose(PAGeneralSendControllerInterface* sender) = 0;
  virtual void sendControllerWantsBack(PAGeneralSendControllerInterface* sender) = 0;
  // The point under the status item where the panel hangs, in Qt's global coordinates.
  virtual QPointF sendControllerWantsMidpoint(PAGeneralSendControllerInterface* sender) = 0;
};

// What the application controller calls on a send coordinator (made by the page factory, one per
// send flow).
class PAGeneralSendControllerInterface {
 public:
  virtual ~PAGeneralSendControllerInterface() = default;
  // Opens the composer in transfer mode with the paths (absolute local paths) and, when given,
  // `user` as first recipient; adds the paths to an open composer.
  virtual void openWithFiles(const QStringList& paths, std::shared_ptr<PelorinUser> user) = 0;
  // A new composer: false composes a transfer, true a link.
  virtual void openWithNoFileForLink(bool for_link) = 0;
  // Files are being dragged over the program's drop target: show or keep the favourites overlay.
  virtual void filesOverStatusBarIcon() = 0;
  // The favourites overlay of this flow shows.
  virtual bool favouritesOpen() const = 0;
};
