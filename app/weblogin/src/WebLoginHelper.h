#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

class QSocketNotifier;
class QWebEngineProfile;
class QWebEngineView;
class WebLoginPage;

// The helper's side of the exchange: reads the program's lines from standard input, loads the
// dialog in a hidden view, shows it on "show", reports navigations, loaded pages, failures and the
// user's closing of the window on standard output, and quits on "close" or the end of its input.
// The profile keeps its cookies in the web sign-in's profile folder (PelorinLogin/WebLoginProfile.h,
// only the user may read it) and caches only in memory.
class WebLoginHelper : public QObject {
  Q_OBJECT

 public:
  WebLoginHelper();
  ~WebLoginHelper() override;

 private:
  void readInput();
  void handleLine(const QByteArray& line);
  void load(const QUrl& dialog, const QUrl& redirect);
  void showWindow();
  void say(const QByteArray& line);
  void finish();

  QSocketNotifier* input_ = nullptr;
  QByteArray buffer_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  WebLoginPage* page_ = nullptr;
  bool finished_ = false;
};
