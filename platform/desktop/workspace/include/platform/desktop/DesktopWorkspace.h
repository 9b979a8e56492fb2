#pragma once

#include "platform/desktop/Workspace.h"

namespace platform {

// Web pages through QDesktopServices (the desktop's default browser, or xdg-open). Files through
// the file manager's org.freedesktop.FileManager1 ShowItems on the session bus; when no file
// manager answers, the folder that holds the file is opened instead.
class DesktopWorkspace : public Workspace {
 public:
  bool openUrl(const QUrl& url) override;
  bool revealFile(const QString& path) override;
  void openMail(const QUrl& url, std::function<void(bool)> done) override;
};

}  // namespace platform
