#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace platform {

// The user's desktop: web pages in the browser, files shown in the file manager. Main thread.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // Opens a web page. Only http and https addresses with a host are opened; anything else (a
  // file, a program's own scheme, javascript:) is refused with false.
  virtual bool openUrl(const QUrl& url) = 0;

  // Shows the file or folder selected in the file manager, or at least opens the folder that
  // holds it. False when there is no such local file.
  virtual bool revealFile(const QString& path) = 0;

  // Opens a new mail for a "mailto:" address in the user's mail program. `done` runs later on the
  // main thread: false when the address is not mailto: or no mail program took it.
  virtual void openMail(const QUrl& url, std::function<void(bool)> done) = 0;

  static bool isMailUrl(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("mailto") && !url.path().isEmpty();
  }

  static bool isWebUrl(const QUrl& url) {
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
  }
};

}  // namespace platform
