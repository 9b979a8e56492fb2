/*
 * Shows a frozen screen image in a borderless window and turns a left-button drag into a rectangle
 * in image pixels. A press sets the anchor, moves update the selection that paintEvent draws, and
 * the release or Esc goes to finish, which passes the result to the callback and closes the
 * window. The callback runs at most once, because it is emptied as it is called. The destructor
 * answers for a window that went away without finish.
 */
#include "PelorinScreenAreaOverlay.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>

namespace {

constexpr int kDimAlpha = 110;
constexpr QColor kFrameColour(64, 156, 255);
constexpr int kFrameWidth = 1;

// The rectangle between the two corners a drag went from and to: 200 pixels wide for a drag of
// 200 pixels.
QRect spanned(QPoint from, QPoint to) {
  // QRect's two-corner constructor counts both corners, so x from 10 to 210 would give a width of
  // 201. Corner plus size gives 200.
  return QRect(QPoint(std::min(from.x(), to.x()), std::min(from.y(), to.y())),
               QSize(std::abs(to.x() - from.x()), std::abs(to.y() - from.y())));
}

}  // namespace

PelorinScreenAreaOverlay::PelorinScreenAreaOverlay(const QImage& screen, const QRect& geometry, Answer answer)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint),
      screen_(screen),
      answer_(std::move(answer)) {
  setObjectName(QStringLiteral("PelorinScreenAreaOverlay"));
  setAttribute(Qt::WA_DeleteOnClose);
  setCursor(Qt::CrossCursor);
  setGeometry(geometry);
}

PelorinScreenAreaOverlay::~PelorinScreenAreaOverlay() {
  // Closed by anything else than an answer: the capture is cancelled.
  if (answer_) std::exchange(answer_, {})(std::nullopt);
}

void PelorinScreenAreaOverlay::pickArea(const QImage& screen, const QRect& geometry, Answer answer) {
  // Nobody keeps this pointer: the window has no parent and WA_DeleteOnClose frees it after
  // close().
  auto* overlay = new PelorinScreenAreaOverlay(screen, geometry, std::move(answer));
  overlay->show();
  overlay->raise();
  overlay->activateWindow();
  // Without a window manager nothing gives the window the keyboard; Esc must reach it.
  overlay->grabKeyboard();
}

void PelorinScreenAreaOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(rect(), screen_);
  painter.fillRect(rect(), QColor(0, 0, 0, kDimAlpha));
  if (selection_.isEmpty()) return;
  // The selection is in window units, the image in pixels: at a ratio of 2, a corner at (100, 50)
  // reads from (200, 100).
  const QRectF source(QPointF(selection_.topLeft()) * screen_.devicePixelRatio(),
                      QSizeF(selection_.size()) * screen_.devicePixelRatio());
  painter.drawImage(selection_, screen_, source);
  painter.setPen(QPen(kFrameColour, kFrameWidth));
  // A one-pixel pen paints one pixel beyond the rectangle's size, so a 200 wide selection is drawn
  // as 199 to keep the frame inside.
  painter.drawRect(selection_.adjusted(0, 0, -1, -1));
}

void PelorinScreenAreaOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  anchor_ = event->position().toPoint();
  selection_ = QRect();
  update();
}

void PelorinScreenAreaOverlay::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  // The mouse stays grabbed during a drag and can leave the window, so the rectangle is cut to it.
  selection_ = spanned(anchor_, event->position().toPoint()) & rect();
  update();
}

void PelorinScreenAreaOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return;
  dragging_ = false;
  selection_ = spanned(anchor_, event->position().toPoint()) & rect();
  if (selection_.width() < 2 || selection_.height() < 2) {
    finish(std::nullopt);
    return;
  }
  const double ratio = screen_.devicePixelRatio();
  finish(QRect(QPoint(qRound(selection_.x() * ratio), qRound(selection_.y() * ratio)),
               QSize(qRound(selection_.width() * ratio), qRound(selection_.height() * ratio))));
}

void PelorinScreenAreaOverlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    finish(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(event);
}

void PelorinScreenAreaOverlay::finish(std::optional<QRect> area) {
  releaseKeyboard();
  // The member is emptied before the call, so the destructor that follows close() finds nothing
  // left to answer.
  if (answer_) std::exchange(answer_, {})(area);
  close();
}
