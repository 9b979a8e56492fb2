#pragma once

#include "platform/desktop/PortalScreenCapture.h"

#include <QObject>
#include <QVariantMap>

namespace platform {

// One screenshot request of the portal: waits for its Response signal on the request's object
// path, then ends the capture once.
class PortalScreenCapture::Request : public QObject {
  Q_OBJECT

 public:
  Request(QString path, Done done) : path_(std::move(path)), done_(std::move(done)) {}

  void end(CaptureEnd end);

 public slots:
  void Response(uint response, const QVariantMap& results);

 private:
  QString path_;
  Done done_;
};

}  // namespace platform
