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
    : QWidget(parent), m_animation(new QVariantAnimation(this)) {
  setFixedSize(spinner_size, spinner_size);
  m_animation->setStartValue(0);
  m_animation->setEndValue(strokes);
  m_animation->setDuration(turn_ms);
  m_animation->setLoopCount(-1);
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const int step = value.toInt() % strokes;
    if (step == m_step) return;
    m_step = step;
    update();
  });
}

void PelorinSearchSpinner::startAnimation() {
  if (m_animation->state() != QAbstractAnimation::Running) m_animation->start();
}

void PelorinSearchSpinner::stopAnimation() { m_animation->stop(); }

bool PelorinSearchSpinner::animating() const { return m_animation->state() == QAbstractAnimation::Running; }

void PelorinSearchSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < strokes; ++i) {
    const int age = (m_step - i + strokes) % strokes;
    painter.setPen(QPen(PelorinColor::colorWithGray(stroke_grey, 1.0 - double(age) / strokes), stroke_width,
                        Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(0, -inner_radius), QPointF(0, -outer_radius));
    painter.rotate(360.0 / strokes);
  }
}
