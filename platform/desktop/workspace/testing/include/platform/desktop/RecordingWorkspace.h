#pragma once

#include "platform/desktop/Workspace.h"

#include <QList>
#include <QStringList>

namespace platform {

// A workspace for unit tests that keeps what it opened, with the real one's rule for addresses.
class RecordingWorkspace : public Workspace {
 public:
  bool openUrl(const QUrl& url) override {
    if (!isWebUrl(url)) return false;
    opened_ << url;
    return true;
  }

  bool revealFile(const QString& path) override {
    revealed_ << path;
    return true;
  }

  const QList<QUrl>& opened() const { return opened_; }
  const QStringList& revealed() const { return revealed_; }

 private:
  QList<QUrl> opened_;
  QStringList revealed_;
};

}  // namespace platform
