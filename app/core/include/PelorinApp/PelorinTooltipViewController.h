#pragma once

#include "platform/MainThread.h"

#include <QObject>
#include <QPointer>
#include <QString>

class PelorinSizedTextField;
class PelorinTooltipPopover;
class QWidget;

// The dark tooltip bubble shown beside a view: black at 80 %, corner radius 3, an 8 x 8 arrow
// pointing at the view. Its window floats and never takes the keyboard focus, so the window of the
// view keeps it. It closes when the application becomes inactive. Timed closes run on the platform
// clock; a pending timed close also closes a message shown after it. Main thread only.
class PelorinTooltipViewController : public QObject {
  Q_OBJECT

 public:
  // The edge of the bubble that carries the arrow.
  enum ArrowDirection : int {
    kArrowRight = 0,   // bubble left of the view
    kArrowBottom = 1,  // bubble above the view
    kArrowLeft = 2,    // bubble right of the view
    kArrowTop = 3,     // bubble below the view
  };
  static constexpr double kArrowSize = 8;

  explicit PelorinTooltipViewController(QObject* parent = nullptr);
  ~PelorinTooltipViewController() override;

  // Shows `message` (plain text) beside `view`. Nothing for a null view or an empty message.
  // `pop_animation` pops the bubble in, else it fades; `seconds` above 0 closes it that many
  // seconds later, 0 keeps it until closed.
  void showPopoverForView(QWidget* view, int arrow_direction, const QString& message, bool pop_animation,
                          double seconds);
  void close();
  bool showing() const;

  PelorinSizedTextField* message() const;
  // The bubble's window (for placement checks).
  QWidget* popover() const;
  // The window that keeps the focus while the bubble shows.
  QWidget* focus_window() const { return focus_window_; }

 private:
  void popoverDidShow();

  PelorinTooltipPopover* popover_;
  QPointer<QWidget> focus_window_;
};
