#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <functional>

// The sign-in page: main-frame navigations are reported and allowed only on the dialog's origin;
// the redirect is reported and never loaded; no page opens a window of its own. Certificate errors
// keep the engine's answer (refused). Frames of other origins are not navigated to.
class WebLoginPage : public QWebEnginePage {
  Q_OBJECT

 public:
  WebLoginPage(QWebEngineProfile* profile, QUrl dialog, QUrl redirect, QObject* parent = nullptr);

  // Each main-frame navigation, before it happens (the redirect included).
  std::function<void(const QUrl&)> on_navigated;
  // Whether a navigation was refused since the last one that was allowed (the engine then ends
  // that load as failed, which is no failure of the sign-in).
  bool refused_last() const { return refused_last_; }
  bool saw_redirect() const { return saw_redirect_; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  QUrl dialog_;
  QUrl redirect_;
  bool refused_last_ = false;
  bool saw_redirect_ = false;
};
