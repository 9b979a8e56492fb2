#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class PelorinSizedTextField;
class WindowFade;

// The tooltip's bubble window: floats above normal windows, is never activated, paints a dark
// rounded bubble with an arrow on one edge and holds the message field. Main thread only.
class PelorinTooltipPopover : public QWidget {
 public:
  // Paint constants.
  static constexpr double kCornerRadius = 3.0;
  static constexpr double kArrowSize = 8.0;
  static constexpr int kFadeMs = 200;

  PelorinTooltipPopover();
  ~PelorinTooltipPopover() override;

  PelorinSizedTextField* message() const { return message_; }

  // Lays the bubble out for a content size and an arrow edge, and places it beside `anchor`
  // (global coordinates) with the arrow pointing at the middle of the anchor's facing edge. Where
  // the screen ends on that side, the bubble goes to the other side of the anchor (the arrow on
  // its opposite edge); it never passes the edge of the anchor's screen.
  void present(const QSize& content_size, int arrow_edge, const QRect& anchor, bool pop_animation,
               std::function<void()> did_show);
  void dismiss();
  bool isShowing() const { return showing_; }
  // The edge that carries the arrow, after a flip.
  int arrow_edge() const { return arrow_edge_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF bubbleRect() const;

  PelorinSizedTextField* message_;
  int arrow_edge_ = 0;
  // Where the arrow's tip lies along its edge, in the bubble's coordinates.
  double arrow_at_ = 0;
  bool pop_animation_ = true;
  bool showing_ = false;
  std::unique_ptr<WindowFade> fade_;
};
