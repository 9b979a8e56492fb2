#pragma once

#include <QString>
#include <QStringList>

// What the application delegate calls on the application controller. Main thread.
class PAMainControllerInterface {
 public:
  virtual ~PAMainControllerInterface() = default;
  // A link of the program's own scheme, as its raw text.
  virtual void handlePelorinLink(const QString& link) = 0;
  // Files to send (absolute paths), from the file manager's "Send with Pelorin".
  virtual void handleContextualSendFiles(const QStringList& paths) = 0;
  // Files to share as a link (absolute paths), from the file manager's "Copy a Pelorin link".
  virtual void handleContextualCreateLink(const QStringList& paths) = 0;
  // Shows the panel (a start from the desktop's menu): under the icon, or as a window when there is
  // no tray; an open panel comes to the front.
  virtual void handleShowPanel() = 0;
  // Quits: hides the icon, closes the panel, stops the framework, then asks the delegate to end
  // the process.
  virtual void handleQuit() = 0;
  // Whether an update may be installed now.
  virtual bool canUpdate() = 0;
  // Opens the settings window (only while connected).
  virtual void openPreferences() = 0;
};
