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

  // Answers `mail_answer` at once (a test stands for "later").
  void openMail(const QUrl& url, std::function<void(bool)> done) override {
    if (!isMailUrl(url)) {
      if (done) done(false);
      return;
    }
    mailed_ << url;
    if (done) done(mail_answer_);
  }
  void setMailAnswer(bool answer) { mail_answer_ = answer; }
  const QList<QUrl>& mailed() const { return mailed_; }

  const QList<QUrl>& opened() const { return opened_; }
  const QStringList& revealed() const { return revealed_; }

 private:
  QList<QUrl> opened_;
  QStringList revealed_;
  QList<QUrl> mailed_;
  bool mail_answer_ = true;
};

}  // namespace platform
