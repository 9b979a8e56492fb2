#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

class QPropertyAnimation;

// Four small balls that cross a bar while a transfer's progress is unknown. Each rushes in from
// the left, slows through the middle and rushes out to the right as `pos_multiplier` runs from 0
// to 1. Main thread.
class PelorinConversationBallAnimation : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double pos_multiplier READ pos_multiplier WRITE setPos_multiplier)

 public:
  static constexpr double kBallSize = 6;
  static constexpr int kBallCount = 4;

  explicit PelorinConversationBallAnimation(const QRect& frame, QWidget* parent = nullptr);

  double pos_multiplier() const { return pos_multiplier_; }
  // Stores the value; redraws only for a value above 0.
  void setPos_multiplier(double value);
  // Ball `ball`'s place at position `m`, as a share of the bar's width.
  static double func(double m, int ball);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The first ball's box (drawing coordinates, y up from the bottom).
  QRectF base_ball_rect_;
  double pos_multiplier_ = 0;
};

// The thin progress line of a transfer bubble: a 2-point line 5 points above the bottom, as wide as
// the value's share of the bar. While indeterminate it runs the balls for 3 s, pauses 3.5 s and
// runs them again. Main thread.
class PelorinConversationProgressBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue)

 public:
  static constexpr int kBallRunMilliseconds = 3000;
  static constexpr int kBallPauseMilliseconds = 3500;
  static constexpr double kMinValue = 0;
  static constexpr double kMaxValue = 1;

  explicit PelorinConversationProgressBar(QWidget* parent = nullptr);
  ~PelorinConversationProgressBar() override;

  double doubleValue() const { return double_value_; }
  // Ignores a value outside 0..1.
  void setDoubleValue(double value);
  bool isIndeterminate() const { return indeterminate_; }
  void setIndeterminate(bool indeterminate);
  void runBallAnimation();

  bool animating() const { return animating_; }
  PelorinConversationBallAnimation* ball_view() const { return ball_view_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void dropBallView();

  double double_value_ = 0;
  bool indeterminate_ = false;
  bool animating_ = false;
  QPointer<PelorinConversationBallAnimation> ball_view_;
  QPointer<QPropertyAnimation> ball_run_;
};
