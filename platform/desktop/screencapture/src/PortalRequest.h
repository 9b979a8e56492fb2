#pragma once

#include "platform/desktop/PortalScreenCapture.h"

#include <platform/Clock.h>

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

namespace platform {

// One screenshot request of the portal, a child of its capture's request list: waits for its
// Response signal on the request's object path (from the portal only), then ends the capture
// once and goes. Unanswered until its timer fires, it closes the request at the portal and fails
// the capture. Destroyed before it ended (its capture went), it closes the request and calls
// nothing.
class PortalScreenCapture::Request : public QObject {
  Q_OBJECT

 public:
  Request(QDBusConnection bus, QString handle, QString path, Done done, QObject* parent);
  ~Request() override;

  // Arms the time limit for the portal's answer.
  void startTimer(Duration timeout);
  void end(CaptureEnd end);
  bool ended() const { return !done_; }

 public slots:
  void Response(uint response, const QVariantMap& results);

 private:
  void close();

  QDBusConnection bus_;
  QString handle_;
  QString path_;
  Done done_;
  Timer timer_;
};

}  // namespace platform
