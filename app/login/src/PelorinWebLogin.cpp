/*
 * Runs the web sign-in in a separate helper process and turns the lines it prints into the
 * caller's events. start() launches the helper and sends it the page to load; readLines() cuts the
 * output into messages and calls the matching event. closed_ marks the end, whoever brings it
 * about, and is set before the ending event is called, so at most one such event is delivered. The
 * process can outlive this object, as release() hands it to the application to finish.
 */
#include "PelorinLogin/PelorinWebLogin.h"

#include <platform/MainThread.h>

#include <QCoreApplication>
#include <QPointer>

// ---- WebLoginProcess ----------------------------------------------------------------------------

namespace {
constexpr std::chrono::milliseconds kKillAfter{5000};
}

QString WebLoginProcess::defaultHelperPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/pelorin-web-login");
}

WebLoginProcess::WebLoginProcess(QString helper_path) : helper_path_(std::move(helper_path)) {}

WebLoginProcess::~WebLoginProcess() {
  closed_ = true;
  release();
}

// 0 stands for no helper. One that release() has let go no longer counts, even if it is still
// ending.
qint64 WebLoginProcess::processId() const { return process_ ? process_->processId() : 0; }

void WebLoginProcess::start(const QUrl& dialog, const QUrl& redirect, WebLoginEvents events) {
  events_ = std::move(events);
  // One object runs one helper: closed_ is not cleared, so a new sign-in needs a new object.
  if (process_ || closed_) return;
  process_ = new QProcess(this);
  process_->setProgram(helper_path_);
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  process_->setStandardErrorFile(QProcess::nullDevice());
  connect(process_, &QProcess::readyReadStandardOutput, this, &WebLoginProcess::readLines);
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // Other errors are left to the finished signal, which a crash also sends; a process that never
    // started sends none.
    if (error == QProcess::FailedToStart) fail(QStringLiteral("the web sign-in helper could not start"));
  });
  connect(process_, &QProcess::finished, this, [this](int, QProcess::ExitStatus) {
    const QPointer<WebLoginProcess> alive(this);
    // The last lines may still be unread when the process ends. Reading them first lets a final
    // "closed" count as a closing, after which fail() does nothing.
    readLines();
    if (alive) fail(QStringLiteral("the web sign-in helper ended"));
  });
  process_->start(QIODevice::ReadWrite);
  send({web_login_protocol::Message::Kind::Load, dialog, redirect, {}});
}

void WebLoginProcess::show() { send({web_login_protocol::Message::Kind::Show, {}, {}, {}}); }

void WebLoginProcess::close() {
  if (closed_) return;
  closed_ = true;
  release();
}

void WebLoginProcess::send(const web_login_protocol::Message& message) {
  if (!process_ || closed_) return;
  process_->write(web_login_protocol::format(message));
}

void WebLoginProcess::readLines() {
  if (!process_) return;
  // Output arrives in arbitrary pieces: "nav" stays in the buffer until "igated ..." and its
  // newline complete the line.
  buffer_ += process_->readAllStandardOutput();
  // An event may end the owner of this object: stop as soon as it is gone.
  const QPointer<WebLoginProcess> alive(this);
  for (;;) {
    if (!alive || closed_) return;
    const qsizetype end = buffer_.indexOf('\n');
    if (end < 0) {
      if (buffer_.size() > web_login_protocol::kMaxLine)
        fail(QStringLiteral("the web sign-in helper said too much"));
      return;
    }
    const QByteArray line = buffer_.left(end);
    // Taken out before its event runs, so a nested call of readLines() would not handle the same
    // line twice.
    buffer_.remove(0, end + 1);
    const auto message = web_login_protocol::parse(line);
    if (!message) {
      fail(QStringLiteral("the web sign-in helper said something unknown"));
      return;
    }
    using Kind = web_login_protocol::Message::Kind;
    switch (message->kind) {
      case Kind::Navigated:
        if (events_.navigated) events_.navigated(message->url);
        break;
      case Kind::Loaded:
        if (events_.loaded) events_.loaded(message->url);
        break;
      case Kind::Failed:
        fail(message->reason);
        break;
      case Kind::Closed:
        // The process is kept here. When it finishes, closed_ keeps that from being reported as a
        // failure, and the destructor releases it.
        closed_ = true;
        if (events_.closed) events_.closed();
        return;
      // Load, Show and Close parse correctly but are only ever sent to the helper, so receiving
      // one is an error.
      default:
        fail(QStringLiteral("the web sign-in helper said something unknown"));
        return;
    }
  }
}

void WebLoginProcess::fail(const QString& reason) {
  if (closed_) return;
  closed_ = true;
  release();
  // Called last, because the owner may destroy this object in it.
  if (events_.failed) events_.failed(reason);
}

// Asks the helper to end and lets it go: it ends by itself on "close" or the end of its input, and
// is killed when it has not after a while. Nothing more is read from it.
void WebLoginProcess::release() {
  if (!process_) return;
  QProcess* process = process_;
  process_ = nullptr;
  // Cut off first, so that the helper's end, or its killing, does not come back as a failure.
  process->disconnect(this);
  // Kept by the application until it ends, so a helper still ending at quit is killed then.
  process->setParent(QCoreApplication::instance());
  if (process->state() == QProcess::NotRunning) {
    process->deleteLater();
    return;
  }
  // Written directly, since send() refuses once closed_ is set.
  process->write(web_login_protocol::format({web_login_protocol::Message::Kind::Close, {}, {}, {}}));
  process->closeWriteChannel();
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  platform::postToMainAfter(
      kKillAfter, [process] { process->kill(); }, process);
  // A helper that ends within the 5 seconds is deleted before the kill is due, so the call aimed
  // at it is withdrawn.
  QObject::connect(process, &QObject::destroyed, [process] { platform::cancelDelayedCalls(process); });
}
