#include "WebLoginHelper.h"

#include <QApplication>

#include <csignal>

// The web sign-in helper: started by the program with no arguments; everything it needs comes
// over its standard input (see WebLoginHelper).
int main(int argc, char** argv) {
  // A program that stops reading must not kill the helper while it writes.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName(QStringLiteral("pelorin-web-login"));
  WebLoginHelper helper;
  return app.exec();
}
