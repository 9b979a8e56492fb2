#pragma once

#include "PelorinLogin/WebLoginProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// What a web sign-in reports: main-frame navigations (the redirect included, which is reported
// and never loaded), main-frame pages other than the redirect that finished loading, a failure
// (the helper missing or ended, a page that did not load) and the user closing the window. Each
// runs on the main thread; none runs after close().
struct WebLoginEvents {
  std::function<void(const QUrl& url)> navigated;
  std::function<void(const QUrl& url)> loaded;
  std::function<void(const QString& reason)> failed;
  std::function<void()> closed;
};

// A web page in a window of its own that stays hidden until show(). Navigation stays on the
// dialog's origin, and a navigation whose scheme, host, port and path equal the redirect's is
// reported and stopped. Main thread.
class IWebLogin {
 public:
  virtual ~IWebLogin() = default;
  virtual void start(const QUrl& dialog, const QUrl& redirect, WebLoginEvents events) = 0;
  virtual void show() = 0;
  // Ends the page and its window; nothing is reported afterwards.
  virtual void close() = 0;
};

// The web sign-in in the helper program "pelorin-web-login", started on demand with no arguments
// (the addresses go over its standard input), found beside the program and never on the search
// path. The program never links the web engine: the helper's memory goes with it when it ends.
class WebLoginProcess : public QObject, public IWebLogin {
  Q_OBJECT

 public:
  // The helper beside the running program.
  static QString defaultHelperPath();

  explicit WebLoginProcess(QString helper_path = defaultHelperPath());
  // Closes the helper; it is left to end by itself and killed when it has not after 5 s.
  ~WebLoginProcess() override;

  void start(const QUrl& dialog, const QUrl& redirect, WebLoginEvents events) override;
  void show() override;
  void close() override;

  // The helper's process id while it runs, else 0.
  qint64 processId() const;

 private:
  void readLines();
  void fail(const QString& reason);
  void send(const web_login_protocol::Message& message);
  void release();

  QString helper_path_;
  QProcess* process_ = nullptr;
  WebLoginEvents events_;
  QByteArray buffer_;
  bool closed_ = false;
};
