/*
 * Shows progress either as a line whose length follows a value or as a train of balls that crosses
 * the bar again and again. setIndeterminate switches between the two: it clears the pending
 * restart and the old ball view, then for the balls builds a new view and starts a pass. A pass is
 * one property animation that drives pos_multiplier from 0 to 1, and its end schedules the next
 * pass after a pause.
 */
#include "PelorinPanel/PelorinConversationProgressBar.h"

#include "PelorinApp/PAGeometry.h"

#include <platform/MainThread.h>

#include <QPainter>
#include <QPropertyAnimation>

#include <cmath>

namespace {

const QColor kTeal(0, 214, 242);
// The line: 5 points above the bottom, 2 high.
constexpr double kLineY = 5;
constexpr double kLineHeight = 2;
// The balls' box: 3 points above the bottom.
constexpr double kBallY = 3;

}  // namespace

PelorinConversationBallAnimation::PelorinConversationBallAnimation(const QRect& frame, QWidget* parent)
    : QWidget(parent), base_ball_rect_(0, kBallY, kBallSize, kBallSize) {
  setGeometry(frame);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PelorinConversationBallAnimation::setPos_multiplier(double value) {
  pos_multiplier_ = value;
  if (value > 0) update();
}

// Gives a ball's left edge as a fraction of the width. The cube makes it fast at the sides and
// slow near the middle, and each ball trails the one before by 0.17. Ball 0 starts at 50 *
// (-0.25)^3 + 0.5 = -0.28, left of the view, and reaches 0.5 at m = 0.25.
double PelorinConversationBallAnimation::func(double m, int ball) {
  return 50 * std::pow(m - 0.25 - 0.17 * ball, 3) + 0.5;
}

void PelorinConversationBallAnimation::paintEvent(QPaintEvent*) {
  if (pos_multiplier_ == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kTeal);
  for (int i = 0; i < kBallCount; ++i) {
    const QRectF ball(func(pos_multiplier_, i) * width(), base_ball_rect_.y(), kBallSize, kBallSize);
    painter.drawEllipse(pa_geometry::flip(ball, height()));
  }
}

PelorinConversationProgressBar::PelorinConversationProgressBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

PelorinConversationProgressBar::~PelorinConversationProgressBar() {
  platform::cancelDelayedCalls(this);
  if (ball_run_) ball_run_->stop();
}

void PelorinConversationProgressBar::setDoubleValue(double value) {
  // Written as a negated test so that NaN is refused too; a refused value leaves the old one in
  // place.
  if (!(value >= kMinValue && value <= kMaxValue)) return;
  double_value_ = value;
  update();
}

void PelorinConversationProgressBar::dropBallView() {
  if (ball_run_) ball_run_->stop();
  delete ball_view_;
}

void PelorinConversationProgressBar::setIndeterminate(bool indeterminate) {
  // A pending restart is cancelled on every switch: left behind, it would run after the balls are
  // gone.
  platform::cancelDelayedCalls(this);
  if (animating_) {
    animating_ = false;
    if (ball_run_) ball_run_->stop();
    if (ball_view_) ball_view_->setPos_multiplier(0);
  }
  if (indeterminate) {
    // With the value at 0, paintEvent draws no line behind the balls.
    double_value_ = 0;
    dropBallView();
    ball_view_ = new PelorinConversationBallAnimation(rect(), this);
    ball_view_->show();
    indeterminate_ = true;
    runBallAnimation();
    ball_view_->update();
  } else {
    animating_ = true;
    dropBallView();
    indeterminate_ = false;
    update();
  }
}

void PelorinConversationProgressBar::runBallAnimation() {
  if (!ball_view_) return;
  animating_ = true;
  ball_view_->setPos_multiplier(0);
  auto* run = new QPropertyAnimation(ball_view_, "pos_multiplier", ball_view_);
  run->setDuration(kBallRunMilliseconds);
  run->setStartValue(0.0);
  run->setEndValue(1.0);
  ball_run_ = run;
  connect(run, &QPropertyAnimation::finished, this, [this, run] {
    // The run is still emitting its signal here, so its deletion is put off. A run that is no
    // longer the current one must not schedule another pass.
    run->deleteLater();
    if (ball_run_ != run) return;
    animating_ = false;
    if (indeterminate_) {
      platform::postToMainAfter(
          std::chrono::milliseconds(kBallPauseMilliseconds), [this] { runBallAnimation(); }, this);
    }
  });
  run->start();
}

void PelorinConversationProgressBar::paintEvent(QPaintEvent*) {
  if (!(double_value_ > 0)) return;
  QPainter painter(this);
  const QRectF line(0, kLineY, width() / kMaxValue * double_value_, kLineHeight);
  painter.fillRect(pa_geometry::flip(line, height()), kTeal);
}
