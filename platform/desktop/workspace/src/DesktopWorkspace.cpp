/*
 * Hands addresses and files to the desktop's own programs, refusing unsuitable input before
 * anything is launched. Revealing a file and opening a mail both start work that ends after the
 * method has returned; their handlers hold copies of what they need and do not use the workspace,
 * so it may be destroyed meanwhile.
 */
#include "platform/desktop/DesktopWorkspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace platform {

bool DesktopWorkspace::openUrl(const QUrl& url) {
  if (!isWebUrl(url)) return false;
  return QDesktopServices::openUrl(url);
}

bool DesktopWorkspace::revealFile(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.exists()) return false;
  const QUrl file = QUrl::fromLocalFile(info.absoluteFilePath());
  const QUrl folder = QUrl::fromLocalFile(info.absolutePath());

  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus there is nobody to ask, so the folder opens right away and its result is
  // returned.
  if (!bus.isConnected()) return QDesktopServices::openUrl(folder);
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  // The watcher has no parent, so this handler must delete it.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [folder](QDBusPendingCallWatcher* w) {
                     if (QDBusPendingReply<>(*w).isError()) QDesktopServices::openUrl(folder);
                     w->deleteLater();
                   });
  // Means the request was sent; a later error reply opens the folder but cannot change this
  // result.
  return true;
}

void DesktopWorkspace::openMail(const QUrl& url, std::function<void(bool)> done) {
  auto answer = [done = std::move(done)](bool ok) {
    if (done) done(ok);
  };
  if (!isMailUrl(url)) {
    // Deferred so that `done` does not run inside openMail(), even for a refusal.
    QTimer::singleShot(0, [answer] { answer(false); });
    return;
  }
  auto* process = new QProcess;
  process->setProgram(QStringLiteral("xdg-open"));
  process->setArguments({QString::fromLatin1(url.toEncoded())});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // Shared by both handlers so that `done` is answered at most once.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(process, &QProcess::finished, process,
                   [process, answer, answered](int code, QProcess::ExitStatus status) {
                     // Exit code 0 answers true; exit code 3, or a crash, answers false.
                     if (!*answered) answer(status == QProcess::NormalExit && code == 0);
                     *answered = true;
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, answer, answered](QProcess::ProcessError error) {
                     // A crash also emits finished, which answers and deletes the process; after a
                     // failed start finished does not come, so that is done here.
                     if (error != QProcess::FailedToStart) return;
                     if (!*answered) answer(false);
                     *answered = true;
                     process->deleteLater();
                   });
  process->start();
}

}  // namespace platform
