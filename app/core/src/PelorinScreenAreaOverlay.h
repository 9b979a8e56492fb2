#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

// The area capture's selection: a window over the whole screen showing the frozen picture of it,
// dimmed, in which the user drags out a rectangle (shown undimmed with a frame). Releasing the
// button answers the rectangle in the screen's pixels; Esc, or a rectangle without area, answers
// nothing. The window closes itself after answering. Main thread.
class PelorinScreenAreaOverlay : public QWidget {
 public:
  using Answer = std::function<void(std::optional<QRect> area)>;

  PelorinScreenAreaOverlay(const QImage& screen, const QRect& geometry, Answer answer);
  ~PelorinScreenAreaOverlay() override;

  // Opens an overlay on `geometry` (the screen's, in desktop coordinates) over `screen`.
  static void pickArea(const QImage& screen, const QRect& geometry, Answer answer);

  // The selection in the window's coordinates (empty before a drag).
  QRect selection() const { return selection_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void finish(std::optional<QRect> area);

  QImage screen_;
  Answer answer_;
  QPoint anchor_;
  QRect selection_;
  bool dragging_ = false;
};
