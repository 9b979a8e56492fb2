// The floor of the start-up benchmark: the least a Qt tray program does. One icon, drawn at once,
// and a timer that fires every second; nothing else.

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap image(22, 22);
  image.fill(QColor(0x2a, 0x7a, 0xb8));
  QSystemTrayIcon icon{QIcon(image)};
  icon.show();
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(1000);
  return application.exec();
}
