#include "platform/desktop/PortalScreenCapture.h"

#include "PortalRequest.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QPointer>
#include <QUrl>

#include <atomic>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kResponse = QStringLiteral("Response");

// The portal's answers: 0 done, 1 cancelled by the user, 2 anything else.
constexpr uint kResponseSuccess = 0;
constexpr uint kResponseCancelled = 1;

// Request tokens are unique in the process: two captures on one connection must never wait on the
// same request object.
std::atomic<int> next_token{0};

}  // namespace

PortalScreenCapture::Request::Request(QDBusConnection bus, QString handle, QString path, Done done,
                                      QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      handle_(std::move(handle)),
      path_(std::move(path)),
      done_(std::move(done)) {
  // Only the portal's own answer counts: the bus delivers the signal from its owner alone.
  bus_.connect(kService, handle_, kRequest, kResponse, this, SLOT(Response(uint, QVariantMap)));
}

PortalScreenCapture::Request::~Request() {
  // Gone with the process (a capture kept to the end): the bus and the timers went first.
  if (!QCoreApplication::instance()) return;
  timer_.stop();
  bus_.disconnect(kService, handle_, kRequest, kResponse, this, SLOT(Response(uint, QVariantMap)));
  // Its capture went while the portal still had it: the portal may drop it too.
  if (done_) close();
}

void PortalScreenCapture::Request::startTimer(Duration timeout) {
  QPointer<Request> self(this);
  timer_ = clock()->singleShot(timeout, [self] {
    if (!self || self->ended()) return;
    self->close();
    self->end(CaptureEnd::Failed);
  });
}

void PortalScreenCapture::Request::close() {
  bus_.send(QDBusMessage::createMethodCall(kService, handle_, kRequest, QStringLiteral("Close")));
}

void PortalScreenCapture::Request::end(CaptureEnd end) {
  if (!done_) return;
  Done done = std::exchange(done_, {});
  timer_.stop();
  deleteLater();
  // Last: the handler may end the capture, and this request with it.
  done(end);
}

void PortalScreenCapture::Request::Response(uint response, const QVariantMap& results) {
  if (ended()) return;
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

PortalScreenCapture::PortalScreenCapture(QDBusConnection bus, Duration answer_timeout)
    : bus_(std::move(bus)), answer_timeout_(answer_timeout), requests_(std::make_unique<QObject>()) {}

PortalScreenCapture::~PortalScreenCapture() = default;

std::size_t PortalScreenCapture::pendingRequests() const {
  std::size_t pending = 0;
  for (const QObject* child : requests_->children()) {
    if (auto* request = qobject_cast<const Request*>(child); request && !request->ended()) ++pending;
  }
  return pending;
}

void PortalScreenCapture::capture(CaptureKind kind, const QString& path, Done done) {
  // The request's object path is known before the call, so its answer cannot be missed.
  const QString token = QStringLiteral("pelorin%1").arg(++next_token);
  QString sender = bus_.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString handle = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
  auto* request = new Request(bus_, handle, path, std::move(done), requests_.get());
  request->startTimer(answer_timeout_);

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
