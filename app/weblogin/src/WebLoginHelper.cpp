/*
 * Runs the web sign-in dialog on orders read line by line from standard input and answers on
 * standard output. A load order builds the profile, page and hidden view, a show order reveals the
 * view, and the page's callbacks become reports. Every ending goes through finish(), whose flag
 * silences later reports, so a last message has to be said before it.
 */
#include "WebLoginHelper.h"

#include "WebLoginPage.h"

#include "PelorinLogin/WebLoginProfile.h"
#include "PelorinLogin/WebLoginProtocol.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

namespace {

using web_login_protocol::Message;

// The window: closing it tells the program (once) and ends the helper.
class WebLoginView : public QWebEngineView {
 public:
  std::function<void()> on_close;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (on_close) on_close();
    QWebEngineView::closeEvent(event);
  }
};

}  // namespace

WebLoginHelper::WebLoginHelper() {
  input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
  connect(input_, &QSocketNotifier::activated, this, &WebLoginHelper::readInput);
}

WebLoginHelper::~WebLoginHelper() {
  // None of the three has a parent, so they are deleted here, and in this order: the engine needs
  // a profile to outlive its pages.
  delete view_;
  delete page_;
  delete profile_;
}

void WebLoginHelper::readInput() {
  char chunk[4096];
  // One read per activation, since a second could block the event loop. A chunk may hold several
  // lines or part of one: "ab\ncd" handles "ab" and keeps "cd" for the next read.
  const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
  if (got <= 0) {
    // The program closed its side: it is done with the helper.
    input_->setEnabled(false);
    finish();
    return;
  }
  buffer_.append(chunk, got);
  for (;;) {
    const qsizetype end = buffer_.indexOf('\n');
    if (end < 0) break;
    const QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
    handleLine(line);
    if (finished_) return;
  }
  // Only an unfinished line is left here, so this limits how much input without a newline can pile
  // up.
  if (buffer_.size() > web_login_protocol::kMaxLine) finish();
}

void WebLoginHelper::handleLine(const QByteArray& line) {
  const auto message = web_login_protocol::parse(line);
  if (!message) {
    finish();
    return;
  }
  switch (message->kind) {
    case Message::Kind::Load:
      load(message->url, message->redirect);
      break;
    case Message::Kind::Show:
      showWindow();
      break;
    case Message::Kind::Close:
      finish();
      break;
    // Kinds the helper itself sends, such as Loaded, are no orders and end it like an unreadable
    // line.
    default:
      finish();
      break;
  }
}

void WebLoginHelper::load(const QUrl& dialog, const QUrl& redirect) {
  // Only the first load order counts; later ones are ignored.
  if (page_) return;
  const QString folder = web_login_profile::folder();
  QDir().mkpath(folder);
  // Sets the mode outright, so a folder that already existed loses group and other access too.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  profile_ = new QWebEngineProfile(QStringLiteral("pelorin-web-login"));
  profile_->setPersistentStoragePath(folder);
  // Nothing cached outlives the helper: the cache is in memory (the engine's "no cache" setting
  // stalls every load in this version).
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  // Session cookies are written to disk as well, not just those with an expiry date.
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);

  page_ = new WebLoginPage(profile_, dialog, redirect);
  QWebEngineSettings* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  page_->on_navigated = [this](const QUrl& url) {
    say(web_login_protocol::format({Message::Kind::Navigated, url, {}, {}}));
  };
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    // A refused navigation also ends as a failed load. After the redirect neither outcome is
    // reported, and a refusal elsewhere is not passed on as a failure.
    if (finished_ || page_->saw_redirect()) return;
    if (ok) {
      say(web_login_protocol::format({Message::Kind::Loaded, page_->url(), {}, {}}));
    } else if (!page_->refused_last()) {
      say(web_login_protocol::format(
          {Message::Kind::Failed, {}, {}, QStringLiteral("the page did not load")}));
    }
  });

  auto* view = new WebLoginView;
  view->on_close = [this] {
    // The window can be closed after finish() has run; nothing more is reported then.
    if (finished_) return;
    say(web_login_protocol::format({Message::Kind::Closed, {}, {}, {}}));
    finish();
  };
  view_ = view;
  view_->setPage(page_);
  view_->resize(480, 400);
  view_->setWindowTitle(QStringLiteral("Pelorin"));
  // Last, so that the callbacks are in place for the first navigation.
  page_->load(dialog);
}

void WebLoginHelper::showWindow() {
  if (!view_) return;
  view_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  view_->show();
  view_->raise();
  view_->activateWindow();
}

void WebLoginHelper::say(const QByteArray& line) {
  if (finished_) return;
  QFile out;
  if (!out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered)) return;
  out.write(line);
  // The file was opened on an existing stream, so this flushes without closing standard output and
  // the next report can use it.
  out.close();
  ::fflush(stdout);
}

void WebLoginHelper::finish() {
  if (finished_) return;
  // Set first: stopping the page can end a load, and that must not be reported as a failure.
  finished_ = true;
  if (page_) page_->triggerAction(QWebEnginePage::Stop);
  if (view_) view_->hide();
  QApplication::quit();
}
