#include "PelorinPanel/PelorinUsageBar.h"

#include <Vorn/PelorinColor.h>

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTrackHeight = 6.0;
constexpr double kCornerRadius = 3.0;
// The shadow lies one point below the track.
constexpr double kShadowDrop = 1.0;

QColor barColour() { return PelorinColor::colorWithGray(255); }
QColor trackColour() { return PelorinColor::colorWithGray(255, 0.6); }
QColor shadowColour() { return PelorinColor::colorWithGray(0, 0.3); }

}  // namespace

PelorinUsageBar::PelorinUsageBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::PointingHandCursor);
}

PelorinUsageBar::~PelorinUsageBar() { delegate_ = nullptr; }

void PelorinUsageBar::setDoubleValue(double value) {
  if (double_value_ == value) return;
  double_value_ = value;
  update();
}

double PelorinUsageBar::fillWidth(double value, double width) {
  // A quota of 0 gives NaN and usage beyond the quota more than 1: neither may leave the track.
  const double proportion = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, kMaximumValue);
  return std::floor(proportion / kMaximumValue * width);
}

void PelorinUsageBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double inset = std::floor((height() - kTrackHeight) / 2);
  const QRectF track(0, inset, width(), height() - 2 * inset);
  painter.setBrush(shadowColour());
  painter.drawRoundedRect(track.translated(0, kShadowDrop), kCornerRadius, kCornerRadius);
  painter.setBrush(trackColour());
  painter.drawRoundedRect(track, kCornerRadius, kCornerRadius);
  const double fill = fillWidth(double_value_, width());
  if (fill <= 0) return;
  // The fill starts at the track's origin, which lies at its bottom edge.
  painter.setBrush(barColour());
  painter.drawRoundedRect(QRectF(track.x(), track.bottom() - kTrackHeight, fill, kTrackHeight), kCornerRadius,
                          kCornerRadius);
}

void PelorinUsageBar::enterEvent(QEnterEvent*) {
  if (delegate_ && isVisible()) delegate_->mouseEnteredUsageBar(this);
}

void PelorinUsageBar::leaveEvent(QEvent*) {
  if (delegate_ && isVisible()) delegate_->mouseExitedUsageBar(this);
}

void PelorinUsageBar::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && delegate_ && isVisible()) delegate_->clickedUsageBar(this);
}

void PelorinUsageBar::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double click opens nothing.
  event->accept();
}
