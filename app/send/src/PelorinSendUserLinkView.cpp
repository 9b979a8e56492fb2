#include "PelorinSend/PelorinSendUserLinkView.h"

#include <PelorinApp/PAFonts.h>
#include <PelorinApp/PAFunctions.h>
#include <PelorinApp/PALocalized.h>

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {

constexpr double kTextPointSize = 11;
constexpr double kCornerRadius = 6;
constexpr double kBarHeight = 2;
const QColor kNormal(139, 139, 131);
const QColor kHighlighted(0, 195, 192);
const QColor kHover(81, 81, 73);
const QColor kTrackHover(213, 213, 213);
const QColor kTrack(230, 230, 230);
constexpr int kWidth = 317;

}  // namespace

QColor PelorinSendUserLinkView::colourOf(TextStyle style) {
  switch (style) {
    case TextStyle::Highlighted:
      return kHighlighted;
    case TextStyle::Hover:
      return kHover;
    case TextStyle::Normal:
      break;
  }
  return kNormal;
}

PelorinSendUserLinkView::PelorinSendUserLinkView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
}

QSize PelorinSendUserLinkView::sizeHint() const { return {kWidth, kHeight}; }

void PelorinSendUserLinkView::showModeTexts() {
  user_style_ = mode_ == 0 ? TextStyle::Highlighted : TextStyle::Normal;
  link_style_ = mode_ == 0 ? TextStyle::Normal : TextStyle::Highlighted;
  update();
}

void PelorinSendUserLinkView::setupViewForMode(int mode) {
  mode_ = mode;
  setAnimate_mode(mode == 1 ? 1.0 : 0.0);
  showModeTexts();
}

void PelorinSendUserLinkView::setMode(int mode, bool) {
  if (mode == mode_) return;
  mode_ = mode;
  showModeTexts();
  if (!slide_) {
    slide_ = new QVariantAnimation(this);
    slide_->setDuration(kSlideDuration);
    connect(slide_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setAnimate_mode(value.toDouble()); });
  }
  slide_->stop();
  slide_->setStartValue(animate_mode_);
  slide_->setEndValue(mode_ == 1 ? 1.0 : 0.0);
  const double final_value = mode_ == 1 ? 1.0 : 0.0;
  disconnect(slide_, &QVariantAnimation::finished, this, nullptr);
  connect(slide_, &QVariantAnimation::finished, this, [this, final_value] { setAnimate_mode(final_value); });
  slide_->start();
}

void PelorinSendUserLinkView::setAnimate_mode(double value) {
  if (value == animate_mode_) return;
  animate_mode_ = value;
  update();
}

void PelorinSendUserLinkView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = height();
  painter.fillPath(PAFunctions::roundedTopBezierWithRect(QRectF(0, 0, w, h), kCornerRadius), Qt::white);
  painter.fillRect(QRectF(0, h - kBarHeight, w, kBarHeight), hover_ ? kTrackHover : kTrack);
  painter.fillRect(QRectF(w * 0.5 * animate_mode_, h - kBarHeight, w / 2, kBarHeight), kHighlighted);
  painter.setFont(PAFonts::font(PAFonts::kMontserrat, kTextPointSize));
  const QRectF text_area(0, 0, w / 2, h - kBarHeight);
  painter.setPen(colourOf(user_style_));
  painter.drawText(text_area, Qt::AlignCenter, pa_localized("SEND TO SOMEONE"));
  painter.setPen(colourOf(link_style_));
  painter.drawText(text_area.translated(w / 2, 0), Qt::AlignCenter, pa_localized("GET A LINK"));
}

void PelorinSendUserLinkView::mouseMoveEvent(QMouseEvent* event) {
  const bool left = event->position().x() < width() / 2.0;
  if (left) {
    if (mode_ == 1) {
      user_style_ = TextStyle::Hover;
      link_style_ = TextStyle::Highlighted;
      hover_ = true;
    } else {
      link_style_ = TextStyle::Normal;
      hover_ = false;
    }
  } else {
    if (mode_ == 1) {
      user_style_ = TextStyle::Normal;
      hover_ = false;
    } else {
      link_style_ = TextStyle::Hover;
      user_style_ = TextStyle::Highlighted;
      hover_ = true;
    }
  }
  update();
}

void PelorinSendUserLinkView::leaveEvent(QEvent*) {
  hover_ = false;
  showModeTexts();
}

void PelorinSendUserLinkView::mousePressEvent(QMouseEvent* event) {
  hover_ = false;
  update();
  if (!delegate_) return;
  if (event->position().x() < width() / 2.0)
    delegate_->gotUserClick(this);
  else
    delegate_->gotLinkClick(this);
}
