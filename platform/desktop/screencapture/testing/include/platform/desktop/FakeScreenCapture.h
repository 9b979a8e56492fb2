#pragma once

#include "platform/desktop/ScreenCapture.h"

#include <QFile>

#include <utility>
#include <vector>

namespace platform {

// A capture that waits for the test: finish() writes the given bytes (none: the user cancelled)
// and ends the oldest capture.
class FakeScreenCapture : public ScreenCapture {
 public:
  struct Request {
    CaptureKind kind;
    QString path;
    Done done;
  };

  void capture(CaptureKind kind, const QString& path, Done done) override {
    requests.push_back({kind, path, std::move(done)});
    started.push_back({kind, path, nullptr});
  }

  bool finish(const QByteArray& png, CaptureEnd end = CaptureEnd::Finished) {
    if (requests.empty()) return false;
    Request request = std::move(requests.front());
    requests.erase(requests.begin());
    if (!png.isEmpty()) {
      QFile file(request.path);
      if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) return false;
    }
    request.done(end);
    return true;
  }

  std::vector<Request> requests;  // still running
  std::vector<Request> started;   // every capture asked for, without its handler
};

}  // namespace platform
