#include "PelorinPageFactory.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pelorin"));
  QApplication::setDesktopFileName(QStringLiteral("org.pelorin.Pelorin"));
  QApplication::setQuitOnLastWindowClosed(false);
  PelorinPageFactory factory;
  std::fputs("pelorin: the application controller is not part of this build yet\n", stderr);
  return 1;
}
