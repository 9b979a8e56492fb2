#include "platform/desktop/DesktopWorkspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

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
  if (!bus.isConnected()) return QDesktopServices::openUrl(folder);
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [folder](QDBusPendingCallWatcher* w) {
                     if (QDBusPendingReply<>(*w).isError()) QDesktopServices::openUrl(folder);
                     w->deleteLater();
                   });
  return true;
}

}  // namespace platform
