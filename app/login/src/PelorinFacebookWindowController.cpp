/*
 * Runs one Facebook sign-in in a web window and turns its outcome into a delegate call with a
 * token, an error or a cancellation. showWindow starts the page hidden; if it redirects at once
 * with an answer, no window is needed, and if another page loads, emptyReply shows it to the user.
 * A timer ends an attempt that stays hidden without an answer. The outcomes pass through finish(),
 * which sets done_ before the delegate is told, and later events are dropped by that flag. A new
 * attempt needs a new object.
 */
#include "PelorinLogin/PelorinFacebookWindowController.h"

#include "PelorinLogin/PelorinLoginServices.h"
#include "PelorinLogin/PelorinWebLogin.h"

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinStateManager.h>

#include <platform/MainThread.h>

#include <vesk/log.h>

#include <QPointer>
#include <QStringList>

namespace {
constexpr char kFacebookLog[] = "OSX.FacebookWindowController";
constexpr char kRedirectPath[] = "/connect/login_success.html";
constexpr char kDialogPath[] = "/dialog/oauth";

// Gives only the names for the log: the values can hold the access token.
std::string keyNames(const QMap<QString, QString>& dictionary) {
  return dictionary.keys().join(QStringLiteral(", ")).toStdString();
}
}  // namespace

PelorinFacebookWindowController::PelorinFacebookWindowController(PelorinFacebookWindowProtocol* delegate,
                                                                 std::unique_ptr<IWebLogin> web_login)
    : delegate_(delegate), web_login_(std::move(web_login)) {}

PelorinFacebookWindowController::~PelorinFacebookWindowController() {
  // The timer's callback holds a plain pointer to this object, so it must be cancelled here.
  platform::cancelDelayedCalls(this);
  // Cleared before close(): should closing raise the closed event, the handler finds no delegate
  // and reports nothing from a half-destroyed object.
  delegate_ = nullptr;
  if (web_login_) web_login_->close();
}

QString PelorinFacebookWindowController::description() const {
  return pelorin_description("PelorinFacebookWindowController", this);
}

// With the default host this is its address followed by the path above. The same value is sent in
// the request and compared with each visited page, so both must come from here.
QUrl PelorinFacebookWindowController::_redirectURI() {
  QUrl url = PelorinLoginSites::facebookHost();
  url.setPath(QString::fromLatin1(kRedirectPath));
  return url;
}

QString PelorinFacebookWindowController::facebookRequestText(const QUrl& host, const QString& client_id,
                                                             const QUrl& redirect) {
  // The arg() call belongs to the last literal only. It fills both places in one pass, so a
  // percent sign in the encoded client id cannot be mistaken for a place marker.
  return host.toString(QUrl::FullyEncoded) + QString::fromLatin1(kDialogPath) +
         QStringLiteral(
             "?client_id=%1&redirect_uri=%2&response_type=token&scope=email,public_profile,user_friends"
             "&display=popup")
             .arg(QString::fromLatin1(QUrl::toPercentEncoding(client_id)),
                  redirect.toString(QUrl::FullyEncoded));
}

QUrl PelorinFacebookWindowController::_facebookRequestURL() {
  const QString client_id = PelorinStateManager::sharedInstance()->facebookApplicationId();
  return QUrl::fromEncoded(
      facebookRequestText(PelorinLoginSites::facebookHost(), client_id, _redirectURI()).toUtf8(),
      QUrl::TolerantMode);
}

// Reads the pairs after the first # or ?, since a token comes in the fragment. For the redirect
// followed by "#access_token=abc&expires_in=60" it gives two entries. An address that does not
// begin with the redirect gives an empty map, a piece without exactly one equals sign is skipped,
// a repeated name keeps its last value, and values stay percent-encoded.
QMap<QString, QString> PelorinFacebookWindowController::_queryDictionaryFromResponse(
    const QString& url, const QString& redirect) {
  QMap<QString, QString> result;
  if (redirect.isEmpty() || !url.startsWith(redirect)) return result;
  QString text = url;
  text.replace(QLatin1Char('#'), QLatin1Char('?'));
  const qsizetype mark = text.indexOf(QLatin1Char('?'));
  if (mark < 0) return result;
  const QStringList pieces = text.mid(mark + 1).split(QLatin1Char('&'));
  for (const QString& piece : pieces) {
    const QStringList parts = piece.split(QLatin1Char('='));
    if (parts.size() == 2) result.insert(parts[0], parts[1]);
  }
  return result;
}

// A second call does nothing. Without a web sign-in the attempt fails through the delegate, once,
// so the caller gets its answer by the same way as for other failures.
void PelorinFacebookWindowController::showWindow() {
  VESK_TRACE(kFacebookLog, "%s: open window", description().toStdString());
  if (started_ || !web_login_) {
    if (!web_login_ && !done_) failWithReason(QStringLiteral("no web sign-in"));
    return;
  }
  started_ = true;
  window_floating_ = false;
  redirect_ = _redirectURI();
  // The web sign-in keeps these callbacks, so each checks that the controller still exists.
  QPointer<PelorinFacebookWindowController> guard(this);
  WebLoginEvents events;
  events.navigated = [guard](const QUrl& url) {
    if (guard) guard->navigated(url);
  };
  events.loaded = [guard](const QUrl& url) {
    if (guard) guard->loaded(url);
  };
  events.failed = [guard](const QString& reason) {
    if (guard) guard->failWithReason(reason);
  };
  events.closed = [guard] {
    // Closing by finish() can raise this event too; done_ tells it from the user closing the
    // window.
    if (!guard || guard->done_) return;
    VESK_TRACE(kFacebookLog, "%s: window closed by the user", guard->description().toStdString());
    guard->finish();
    if (guard->delegate_) guard->delegate_->facebookWindowCancelled(guard);
  };
  // Set before start(), so that a failure during start() can already cancel it through finish().
  // Once the window is shown the user may take any time, and the timer then does nothing.
  platform::postToMainAfter(
      kHiddenWatchdog,
      [this] {
        if (done_ || window_floating_) return;
        failWithReason(QStringLiteral("no answer from the sign-in page"));
      },
      this);
  web_login_->start(_facebookRequestURL(), redirect_, std::move(events));
}

// An ordinary page that has loaded wants something from the user. The redirect page is left to
// navigated(), which reads its answer.
void PelorinFacebookWindowController::loaded(const QUrl& url) {
  if (done_ || web_login_protocol::isRedirect(url, redirect_)) return;
  emptyReply();
}

void PelorinFacebookWindowController::emptyReply() {
  if (window_floating_) return;
  VESK_TRACE(kFacebookLog, "%s: empty reply, show window", description().toStdString());
  // Set at once, not when the window appears, so that further pages do not post again and the
  // timer knows the user is being asked.
  window_floating_ = true;
  QPointer<PelorinFacebookWindowController> guard(this);
  // The attempt can end before the posted call runs, so everything is checked again there.
  platform::postToMain([guard] {
    if (guard && !guard->done_ && guard->web_login_) guard->web_login_->show();
  });
}

void PelorinFacebookWindowController::navigated(const QUrl& url) {
  if (done_ || !web_login_protocol::isRedirect(url, redirect_)) return;
  const QMap<QString, QString> d =
      _queryDictionaryFromResponse(url.toString(QUrl::FullyEncoded), redirect_.toString(QUrl::FullyEncoded));
  // The redirect was reached without any values to read, so the user is shown the page instead.
  if (d.isEmpty()) {
    emptyReply();
    return;
  }
  // An error is looked for first, so a reply holding both an error and a token counts as failed.
  if (d.contains(QStringLiteral("error"))) {
    VESK_WARN(kFacebookLog, "%s: got Facebook error: %s", description().toStdString(), keyNames(d));
    finish();
    PelorinFacebookError error{QString::fromLatin1(kErrorDomainFacebook), 0,
                               d.value(QStringLiteral("error"))};
    if (delegate_) delegate_->facebookWindow(this, error);
    return;
  }
  if (d.contains(QStringLiteral("access_token"))) {
    VESK_TRACE(kFacebookLog, "%s: got Facebook token", description().toStdString());
    finish();
    if (delegate_) delegate_->facebookWindow(this, d.value(QStringLiteral("access_token")));
    return;
  }
  // The attempt stays open here: a later page, the timer or the user closing the window ends it.
  VESK_WARN(kFacebookLog, "%s: unknown reply: %s", description().toStdString(), keyNames(d));
}

// The done_ check keeps a late failure from following a result already given. The error's domain
// differs from the one used for errors that Facebook itself returns.
void PelorinFacebookWindowController::failWithReason(const QString& reason) {
  if (done_) return;
  VESK_WARN(kFacebookLog, "%s: Facebook sign-in failed: %s", description().toStdString(),
            reason.toStdString());
  finish();
  PelorinFacebookError error{QString::fromLatin1(kErrorDomainWebLogin), 0, reason};
  if (delegate_) delegate_->facebookWindow(this, error);
}

// One result per attempt: the web sign-in is closed before the delegate hears it, so nothing can
// show the window again or deliver a second time.
void PelorinFacebookWindowController::finish() {
  // Set before close(), so that events raised by closing are ignored.
  done_ = true;
  platform::cancelDelayedCalls(this);
  if (web_login_) web_login_->close();
}
