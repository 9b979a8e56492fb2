#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace platform::test {

// Receives what QDesktopServices would hand to the desktop, through its URL handler hook.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls << url; }
};

}  // namespace platform::test
