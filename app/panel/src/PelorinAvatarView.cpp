/*
 * Paints a picture centred in the widget and, for a progress above zero, an arc around it. The
 * setters store a value and ask for a repaint; the arc's radius follows the picture's width, not
 * the widget's.
 */
#include "PelorinPanel/PelorinAvatarView.h"

#include <QPainter>

#include <cmath>

namespace {

constexpr double kRingWidth = 3.0;
const QColor kRingColour(65, 165, 236);

}  // namespace

PelorinAvatarView::PelorinAvatarView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void PelorinAvatarView::setAvatar(const QImage& avatar) {
  avatar_ = avatar;
  update();
}

void PelorinAvatarView::setProgress(double progress) {
  // A value outside 0 to 1 leaves the previous one. NaN passes both comparisons and is stored, and
  // the negated test in paintEvent then draws no arc for it.
  if (progress > 1 || progress < 0) return;
  progress_ = progress;
  update();
}

void PelorinAvatarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF image_size = avatar_.isNull() ? QSizeF() : avatar_.deviceIndependentSize();
  if (!avatar_.isNull()) {
    const double x = std::floor((width() - image_size.width()) / 2);
    const double y = std::floor((height() - image_size.height()) / 2);
    // With a height of 51 and a picture 48 high, y is 1 and the top edge 51 - 1 - 48 = 2.
    painter.drawImage(QRectF(QPointF(x, height() - y - image_size.height()), image_size), avatar_);
  }
  if (!(progress_ > 0)) return;
  // The centre and the angles are the drawing's own: y grows upwards, angles turn
  // counter-clockwise, as Qt's arcs do on screen.
  const QPointF centre(std::floor(width() / 2.0), height() - std::floor(height() / 2.0));
  // A picture 48 wide gives a radius of 25.
  const double radius = std::floor(image_size.width() / 2) + 1;
  QPen pen(kRingColour, kRingWidth);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius),
                  static_cast<int>(std::lround(kStartAngle * 16)),
                  static_cast<int>(std::lround(sweepFor(progress_) * 16)));
}
