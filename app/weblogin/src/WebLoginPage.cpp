/*
 * Decides which navigations the sign-in page may make and remembers refusals, so that the helper
 * can tell them from real load failures.
 */
#include "WebLoginPage.h"

#include "PelorinLogin/WebLoginProtocol.h"

WebLoginPage::WebLoginPage(QWebEngineProfile* profile, QUrl dialog, QUrl redirect, QObject* parent)
    : QWebEnginePage(profile, parent), dialog_(std::move(dialog)), redirect_(std::move(redirect)) {}

bool WebLoginPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  // Leaves refused_last_ alone: a refused frame must not hide a failure of the main page.
  if (!is_main_frame) return web_login_protocol::isAllowedNavigation(url, dialog_);
  if (on_navigated) on_navigated(url);
  if (web_login_protocol::isRedirect(url, redirect_)) {
    saw_redirect_ = true;
    refused_last_ = true;
    return false;
  }
  refused_last_ = !web_login_protocol::isAllowedNavigation(url, dialog_);
  return !refused_last_;
}

QWebEnginePage* WebLoginPage::createWindow(WebWindowType) { return nullptr; }
