#include "PelorinApp/PAAlert.h"

#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>

namespace {

// Beside the title, a title bar holds the window's icon and three buttons with their margins.
constexpr int kTitleBarRoom = 120;

// Puts a spacer as wide as the title needs into the box's layout just before the box sizes itself
// for a showing.
class AlertTitleRoom : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) makeRoom(static_cast<QMessageBox*>(watched));
    return false;
  }

 private:
  void makeRoom(QMessageBox* box) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    // The box builds a new layout whenever its parts change: the room goes into the one it has.
    if (!grid || grid == layout_) return;
    layout_ = grid;
    // Title bars set their titles in bold.
    QFont font = box->font();
    font.setBold(true);
    const QMargins margins = grid->contentsMargins();
    const int width = QFontMetrics(font).horizontalAdvance(box->windowTitle()) + kTitleBarRoom -
                      margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                  1, grid->columnCount());
  }

  QPointer<QGridLayout> layout_;
};

}  // namespace

void pa_prepareAlert(QDialog* alert) {
  alert->setWindowFlag(Qt::WindowStaysOnTopHint);
  if (auto* box = qobject_cast<QMessageBox*>(alert)) box->installEventFilter(new AlertTitleRoom(box));
}
