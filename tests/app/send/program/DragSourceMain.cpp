// Another program files are dragged from, as a file manager does: a window at the place and size
// given on the command line whose press starts a drag carrying the given files.
//   pelorin-test-drag-source X Y SIZE FILE...
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget {
 public:
  explicit DragSource(QList<QUrl> files) : files_(std::move(files)) {
    setWindowTitle(QStringLiteral("Drag source"));
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(90, 120, 200)); }
  void mousePressEvent(QMouseEvent* event) override { pressed_at_ = event->position().toPoint(); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - pressed_at_).manhattanLength() < QApplication::startDragDistance())
      return;
    auto* data = new QMimeData;
    data->setUrls(files_);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    std::printf("drag ended: %s\n", action == Qt::CopyAction ? "copied" : "refused");
    std::fflush(stdout);
  }

 private:
  QList<QUrl> files_;
  QPoint pressed_at_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s X Y SIZE FILE...\n", argv[0]);
    return 2;
  }
  QList<QUrl> files;
  for (int i = 4; i < argc; ++i) files.append(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
  DragSource source(files);
  const int size = QString::fromLatin1(argv[3]).toInt();
  source.setGeometry(QString::fromLatin1(argv[1]).toInt(), QString::fromLatin1(argv[2]).toInt(), size, size);
  source.show();
  std::printf("shown\n");
  std::fflush(stdout);
  return app.exec();
}
