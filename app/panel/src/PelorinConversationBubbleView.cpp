/*
 * Draws the rounded box behind a conversation entry and reports hover and clicks to a delegate
 * while it is clickable. The pointer's entry and exit start an animation that moves one hover
 * value between 0 and 1, and fillColour turns that value into a grey. The setters that change the
 * drawing repaint only when their value really changes.
 */
#include "PelorinPanel/PelorinConversationBubbleView.h"

#include "PelorinApp/PAFunctions.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {

const QColor kStroke(220, 220, 220);
constexpr double kGreyLevel = 248;
constexpr double kHoverLift = 7;

}  // namespace

PelorinConversationBubbleView::PelorinConversationBubbleView(QWidget* parent) : QWidget(parent) {}

void PelorinConversationBubbleView::setHover(double hover) {
  if (hover == hover_) return;
  hover_ = hover;
  update();
}

void PelorinConversationBubbleView::setImportant(bool important) {
  if (important == important_) return;
  important_ = important;
  update();
}

void PelorinConversationBubbleView::setClickable(bool clickable) {
  clickable_ = clickable;
  setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void PelorinConversationBubbleView::setShowing_list(bool showing) {
  if (showing == showing_list_) return;
  showing_list_ = showing;
  update();
}

QColor PelorinConversationBubbleView::fillColour() const {
  if (important_) return Qt::white;
  // The level runs from 248 at rest to 255 under the pointer; halfway, at 0.5, it is 251.5. An
  // important bubble is white already, so hovering does not change it.
  const double level = (kGreyLevel + kHoverLift * hover_) / 255.0;
  return QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level));
}

void PelorinConversationBubbleView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-point inset puts the one-point outline on whole pixels and keeps it inside the widget
  // instead of cutting it at the edge.
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  if (showing_list_) {
    path = PAFunctions::roundedTopBezierWithRect(bounds, kCornerRadius);
  } else {
    path.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
  }
  painter.fillPath(path, fillColour());
  painter.setPen(QPen(kStroke, 1));
  painter.drawPath(path);
}

void PelorinConversationBubbleView::animateHover(double to) {
  // The earlier run has to go before a new one starts, or both would drive setHover. The new run
  // begins at the current value, so a pointer leaving at 0.4 fades from 0.4 to 0.
  delete hover_animation_;
  auto* animation = new QVariantAnimation(this);
  hover_animation_ = animation;
  animation->setDuration(kHoverMilliseconds);
  animation->setStartValue(hover_);
  animation->setEndValue(to);
  connect(animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setHover(value.toDouble()); });
  connect(animation, &QVariantAnimation::finished, this, [this, animation, to] {
    setHover(to);
    if (hover_animation_ == animation) hover_animation_ = nullptr;
    animation->deleteLater();
  });
  animation->start();
}

void PelorinConversationBubbleView::enterEvent(QEnterEvent*) {
  if (!clickable_) return;
  if (delegate_) delegate_->bubbleViewGotHover(this);
  animateHover(1);
}

void PelorinConversationBubbleView::leaveEvent(QEvent*) {
  if (!clickable_) return;
  if (delegate_) delegate_->bubbleViewGotUnHover(this);
  animateHover(0);
}

void PelorinConversationBubbleView::mousePressEvent(QMouseEvent* event) {
  if (!clickable_ || event->button() != Qt::LeftButton) {
    // An ignored press goes on to the parent widget, so the row behind can still take it.
    event->ignore();
    return;
  }
  if (delegate_) delegate_->bubbleViewGotClick(this);
}
