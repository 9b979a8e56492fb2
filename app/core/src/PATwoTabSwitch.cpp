/*
 * Draws a two-title switch with a teal bar under the selected title. right_ holds the selection,
 * the two title forms hold the colours, and animate_mode_ places the bar, from 0 (left) to 1
 * (right). showTab sets all of these at once, while slideToTab sets the selection and forms at
 * once and lets the bar catch up. The mouse handlers change the forms and hover_; a press goes to
 * tabPressed and does not itself change right_.
 */
#include "PelorinApp/PATwoTabSwitch.h"

#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {

constexpr double kTitlePointSize = 11.0;
constexpr double kCornerRadius = 6.0;
const QColor kBackground(255, 255, 255);
const QColor kLine(230, 230, 230);
const QColor kLineHover(213, 213, 213);
const QColor kTitleNormal(139, 139, 131);
const QColor kTitleHover(81, 81, 73);
const QColor kTeal(0, 195, 192);

QColor colourOf(PATwoTabSwitch::TitleForm form) {
  switch (form) {
    case PATwoTabSwitch::TitleForm::Hover:
      return kTitleHover;
    case PATwoTabSwitch::TitleForm::Current:
      return kTeal;
    case PATwoTabSwitch::TitleForm::Normal:
      break;
  }
  return kTitleNormal;
}

}  // namespace

PATwoTabSwitch::PATwoTabSwitch(PATwoTabSwitchStyle style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)), font_(PAFonts::font(PAFonts::kMontserrat, kTitlePointSize)) {
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  placeTitles();
}

PATwoTabSwitch::~PATwoTabSwitch() = default;

void PATwoTabSwitch::showTab(int tab) {
  // A slide left running would overwrite the position set below on its next tick.
  if (slide_) slide_->stop();
  right_ = tab != 0;
  showCurrentForms();
  setAnimate_mode(right_ ? 1.0 : 0.0);
  update();
}

void PATwoTabSwitch::slideToTab(int tab) {
  // Any tab other than 0 counts as the right one. Asking for the tab already selected leaves a
  // slide towards it running.
  if ((tab != 0) == right_) return;
  right_ = tab != 0;
  showCurrentForms();
  update();
  if (!slide_) {
    slide_ = new QVariantAnimation(this);
    slide_->setDuration(kSlideMilliseconds);
    slide_->setEasingCurve(style_.slide_curve);
    connect(slide_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setAnimate_mode(value.toDouble()); });
    connect(slide_, &QAbstractAnimation::finished, this,
            [this] { setAnimate_mode(slide_->endValue().toDouble()); });
  }
  slide_->stop();
  // Starting from where the bar stands lets a slide turned back at 0.4 return from 0.4 instead of
  // jumping to an end first.
  slide_->setStartValue(animate_mode_);
  slide_->setEndValue(right_ ? 1.0 : 0.0);
  slide_->start();
}

// Rewrites both forms, so a hover colour is dropped too. leaveEvent comes through here as well, so
// currentTabShown also runs when the selection has not changed.
void PATwoTabSwitch::showCurrentForms() {
  left_form_ = right_ ? TitleForm::Normal : TitleForm::Current;
  right_form_ = right_ ? TitleForm::Current : TitleForm::Normal;
  currentTabShown();
}

void PATwoTabSwitch::setAnimate_mode(double value) {
  if (animate_mode_ == value) return;
  animate_mode_ = value;
  update();
}

void PATwoTabSwitch::resizeEvent(QResizeEvent*) { placeTitles(); }

void PATwoTabSwitch::placeTitles() {
  const QFontMetricsF metrics(font_);
  const double half = width() * 0.5;
  // Centres a title in its half and above the line: in a switch 300 wide, a title 60 wide starts
  // at 45 on the left or 195 on the right.
  auto place = [&](const QString& title, double left) {
    const QSizeF size(metrics.horizontalAdvance(title), metrics.height());
    return QRectF(QPointF(left + (half - size.width()) / 2, (height() - kLineHeight - size.height()) / 2),
                  size);
  };
  left_title_rect_ = place(style_.left_title, 0);
  right_title_rect_ = place(style_.right_title, half);
  title_ascent_ = metrics.ascent();
}

void PATwoTabSwitch::mouseMoveEvent(QMouseEvent* event) {
  // Only the title that is not selected takes the hover form; over the selected half the other
  // title goes back to normal.
  if (!rightHalf(event->position().x())) {
    if (right_) {
      left_form_ = TitleForm::Hover;
      right_form_ = TitleForm::Current;
      hover_ = true;
    } else {
      right_form_ = TitleForm::Normal;
      hover_ = false;
    }
  } else if (!right_) {
    right_form_ = TitleForm::Hover;
    left_form_ = TitleForm::Current;
    hover_ = true;
  } else {
    left_form_ = TitleForm::Normal;
    hover_ = false;
  }
  update();
}

void PATwoTabSwitch::leaveEvent(QEvent*) {
  hover_ = false;
  showCurrentForms();
  update();
}

void PATwoTabSwitch::mousePressEvent(QMouseEvent* event) {
  hover_ = false;
  update();
  event->accept();
  tabPressed(rightHalf(event->position().x()) ? 1 : 0);
}

void PATwoTabSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.fillPath(PAFunctions::roundedTopBezierWithRect(QRectF(rect()), kCornerRadius), kBackground);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const double line_top = height() - kLineHeight;
  painter.fillRect(QRectF(0, line_top, width(), kLineHeight), hover_ ? kLineHover : kLine);
  // Painted over the grey line. At width 200 and animate_mode_ 0.5 the bar runs from 50 to 150.
  painter.fillRect(QRectF(width() * 0.5 * animate_mode_, line_top, width() * 0.5, kLineHeight), kTeal);

  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font_);
  painter.setPen(colourOf(left_form_));
  // drawText takes the baseline, hence the ascent added to the top of the box.
  painter.drawText(QPointF(left_title_rect_.left(), left_title_rect_.top() + title_ascent_),
                   style_.left_title);
  painter.setPen(colourOf(right_form_));
  painter.drawText(QPointF(right_title_rect_.left(), right_title_rect_.top() + title_ascent_),
                   style_.right_title);
}
