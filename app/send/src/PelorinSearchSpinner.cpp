/*
 * Draws twelve strokes around the centre, the one at step_ opaque and those behind it ever
 * fainter. A looping animation counts from 0 to 12 in a second and moves step_, which is the only
 * state the painting reads.
 */
#include "PelorinSearchSpinner.h"

#include <Vorn/PelorinColor.h>

#include <QPainter>
#include <QVariantAnimation>

namespace {

constexpr int strokes = 12;
constexpr int turn_ms = 1000;
constexpr int spinner_size = 16;
constexpr double stroke_width = 1.5;
constexpr double inner_radius = 3.5;
constexpr double outer_radius = 7;
constexpr unsigned stroke_grey = 120;

}  // namespace

PelorinSearchSpinner::PelorinSearchSpinner(QWidget* parent)
    : QWidget(parent), animation_(new QVariantAnimation(this)) {
  setFixedSize(spinner_size, spinner_size);
  animation_->setStartValue(0);
  animation_->setEndValue(strokes);
  animation_->setDuration(turn_ms);
  animation_->setLoopCount(-1);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // The end value 12 is the same position as 0, so the remainder keeps the step within 0 to 11.
    const int step = value.toInt() % strokes;
    // The clock ticks more often than the step changes, about every 83 ms, so equal steps cause no
    // repaint.
    if (step == step_) return;
    step_ = step;
    update();
  });
}

void PelorinSearchSpinner::startAnimation() {
  if (animation_->state() != QAbstractAnimation::Running) animation_->start();
}

void PelorinSearchSpinner::stopAnimation() { animation_->stop(); }

bool PelorinSearchSpinner::animating() const { return animation_->state() == QAbstractAnimation::Running; }

void PelorinSearchSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < strokes; ++i) {
    // Adding strokes keeps the remainder from going negative: at step 2, stroke 11 has age (2 - 11
    // + 12) % 12 = 3 and opacity 0.75.
    const int age = (step_ - i + strokes) % strokes;
    painter.setPen(QPen(PelorinColor::colorWithGray(stroke_grey, 1.0 - double(age) / strokes), stroke_width,
                        Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(0, -inner_radius), QPointF(0, -outer_radius));
    painter.rotate(360.0 / strokes);
  }
}
