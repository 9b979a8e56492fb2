#include "platform/desktop/PortalScreenCapture.h"

#include "PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QUrl>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal's answers: 0 done, 1 cancelled by the user, 2 anything else.
constexpr uint kResponseSuccess = 0;
constexpr uint kResponseCancelled = 1;

}  // namespace

void PortalScreenCapture::Request::end(CaptureEnd end) {
  if (done_) std::exchange(done_, {})(end);
  deleteLater();
}

void PortalScreenCapture::Request::Response(uint response, const QVariantMap& results) {
  if (response == kResponseCancelled) {
    end(CaptureEnd::Finished);
    return;
  }
  const QUrl uri(results.value(QStringLiteral("uri")).toString());
  if (response != kResponseSuccess || !uri.isLocalFile()) {
    end(CaptureEnd::Failed);
    return;
  }
  // The portal saved the picture where the desktop keeps screenshots; ours is a private copy.
  const QString saved = uri.toLocalFile();
  QFile::remove(path_);
  const bool moved = QFile::rename(saved, path_) || QFile::copy(saved, path_);
  if (moved) QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  end(moved ? CaptureEnd::Finished : CaptureEnd::Failed);
}

PortalScreenCapture::PortalScreenCapture(QDBusConnection bus) : bus_(std::move(bus)) {}

PortalScreenCapture::~PortalScreenCapture() = default;

void PortalScreenCapture::capture(CaptureKind kind, const QString& path, Done done) {
  // The request's object path is known before the call, so its answer cannot be missed.
  const QString token = QStringLiteral("pelorin%1").arg(++next_token_);
  QString sender = bus_.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString request_path = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
  auto* request = new Request(path, std::move(done));
  bus_.connect(kService, request_path, kRequest, QStringLiteral("Response"), request,
               SLOT(Response(uint, QVariantMap)));

  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kScreenshot, QStringLiteral("Screenshot"));
  call << QString()
       << QVariantMap{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("interactive"), kind == CaptureKind::Area},
                      {QStringLiteral("modal"), true}};
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), request);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [request, watcher] {
    watcher->deleteLater();
    if (QDBusPendingReply<QDBusObjectPath>(*watcher).isError()) request->end(CaptureEnd::Failed);
  });
}

}  // namespace platform
