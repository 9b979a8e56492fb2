#include "PelorinPanel/PelorinMainTransactionLinkView.h"

#include "PanelPainting.h"
#include "PanelStyle.h"
#include "PelorinApp/PAFonts.h"
#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PALocalized.h"
#include "PelorinPanel/PelorinMainCounterView.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr double kTitlePointSize = 11.0;
constexpr double kCornerRadius = 6.0;
constexpr double kLineHeight = 2.0;
const QColor kBackground(255, 255, 255);
const QColor kLine(230, 230, 230);
const QColor kLineHover(213, 213, 213);
// The counters sit right of their titles, centred on the titles' middle.
constexpr int kCounterSize = 18;
constexpr double kCounterGap = 6.0;

QColor colourOf(PelorinMainTransactionLinkView::TitleForm form) {
  switch (form) {
    case PelorinMainTransactionLinkView::TitleForm::Hover:
      return panel_style::kTitleHover;
    case PelorinMainTransactionLinkView::TitleForm::Current:
      return panel_style::kTeal;
    case PelorinMainTransactionLinkView::TitleForm::Normal:
      break;
  }
  return panel_style::kTitleNormal;
}

QFont titleFont() { return PAFonts::font(PAFonts::kMontserrat, kTitlePointSize); }

// Ease in and out, as the system's own curve: a cubic through (0.42, 0) and (0.58, 1).
QEasingCurve easeInEaseOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

}  // namespace

PelorinMainTransactionLinkView::PelorinMainTransactionLinkView(QWidget* parent)
    : QWidget(parent),
      transaction_counter_(new PelorinMainCounterView(this)),
      link_counter_(new PelorinMainCounterView(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  transaction_title_ = pa_localized("PEOPLE");
  link_title_ = pa_localized("LINKS");
}

PelorinMainTransactionLinkView::~PelorinMainTransactionLinkView() = default;

void PelorinMainTransactionLinkView::setupViewForPeopleView(bool people) {
  if (mode_animation_) mode_animation_->stop();
  mode_ = people ? 0 : 1;
  applyModeForms();
  animate_mode_ = people ? 0.0 : 1.0;
  update();
}

void PelorinMainTransactionLinkView::applyModeForms() {
  const bool people = mode_ == 0;
  transaction_form_ = people ? TitleForm::Current : TitleForm::Normal;
  link_form_ = people ? TitleForm::Normal : TitleForm::Current;
  transaction_counter_->setHighlighted(people);
  link_counter_->setHighlighted(!people);
}

void PelorinMainTransactionLinkView::setMode(uint64_t mode) {
  if (mode == mode_) return;
  mode_ = mode;
  applyModeForms();
  update();
  const double target = mode_ == 1 ? 1.0 : 0.0;
  if (!mode_animation_) {
    mode_animation_ = new QVariantAnimation(this);
    mode_animation_->setDuration(kModeAnimationMilliseconds);
    mode_animation_->setEasingCurve(easeInEaseOut());
    connect(mode_animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setAnimate_mode(value.toDouble()); });
    connect(mode_animation_, &QAbstractAnimation::finished, this,
            [this] { setAnimate_mode(mode_animation_->endValue().toDouble()); });
  }
  mode_animation_->stop();
  mode_animation_->setStartValue(animate_mode_);
  mode_animation_->setEndValue(target);
  mode_animation_->start();
}

void PelorinMainTransactionLinkView::setLinkCount(uint64_t count) { link_counter_->setCount(count); }

void PelorinMainTransactionLinkView::setTransactionCount(uint64_t count) {
  transaction_counter_->setCount(count);
}

void PelorinMainTransactionLinkView::setAnimate_mode(double value) {
  if (animate_mode_ == value) return;
  animate_mode_ = value;
  update();
}

void PelorinMainTransactionLinkView::mouseMoveEvent(QMouseEvent* event) {
  const bool people = mode_ == 0;
  if (!rightHalf(event->position().x())) {
    if (!people) {
      transaction_form_ = TitleForm::Hover;
      link_form_ = TitleForm::Current;
      hover_ = true;
    } else {
      link_form_ = TitleForm::Normal;
      hover_ = false;
    }
  } else if (people) {
    link_form_ = TitleForm::Hover;
    transaction_form_ = TitleForm::Current;
    hover_ = true;
  } else {
    transaction_form_ = TitleForm::Normal;
    hover_ = false;
  }
  update();
}

void PelorinMainTransactionLinkView::leaveEvent(QEvent*) {
  hover_ = false;
  applyModeForms();
  update();
}

void PelorinMainTransactionLinkView::mousePressEvent(QMouseEvent* event) {
  hover_ = false;
  update();
  event->accept();
  if (!delegate_) return;
  if (!rightHalf(event->position().x())) {
    delegate_->gotUserClick(this);
  } else {
    delegate_->gotLinkClick(this);
  }
}

void PelorinMainTransactionLinkView::resizeEvent(QResizeEvent*) { placeCounters(); }

void PelorinMainTransactionLinkView::placeCounters() {
  const QFont font = titleFont();
  const double half = width() * 0.5;
  const double middle = (height() - kLineHeight) / 2;
  auto place = [&](PelorinMainCounterView* counter, const QString& title, double left) {
    const double title_right = left + (half + panel_paint::textSize(font, title).width()) / 2;
    counter->setGeometry(static_cast<int>(std::floor(title_right + kCounterGap)),
                         static_cast<int>(std::floor(middle - kCounterSize / 2.0)), kCounterSize,
                         kCounterSize);
  };
  place(transaction_counter_, transaction_title_, 0);
  place(link_counter_, link_title_, half);
}

void PelorinMainTransactionLinkView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.fillPath(PAFunctions::roundedTopBezierWithRect(QRectF(rect()), kCornerRadius), kBackground);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const double line_top = height() - kLineHeight;
  painter.fillRect(QRectF(0, line_top, width(), kLineHeight), hover_ ? kLineHover : kLine);
  painter.fillRect(QRectF(width() * 0.5 * animate_mode_, line_top, width() * 0.5, kLineHeight),
                   panel_style::kTeal);

  painter.setRenderHint(QPainter::TextAntialiasing);
  const QFont font = titleFont();
  const double half = width() * 0.5;
  auto title = [&](const QString& text, TitleForm form, double left) {
    const QSizeF size = panel_paint::textSize(font, text);
    const double x = left + (half - size.width()) / 2;
    const double y = kLineHeight + (height() - kLineHeight - size.height()) / 2;
    panel_paint::drawTextAt(painter, font, colourOf(form), x, y, height(), text);
  };
  title(transaction_title_, transaction_form_, 0);
  title(link_title_, link_form_, half);
}
