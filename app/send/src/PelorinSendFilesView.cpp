/*
 * Draws the background of the files area and, while there are no rows, a drop zone with a dashed
 * frame, two lines of text and a fan of four icons. Entering and leaving the widget animate hover_
 * between 0 and 1, which lightens the zone and spreads the fan. Clicks on the empty zone and
 * dropped files are passed to the delegate; the view keeps no files, only a row count set from
 * outside.
 */
#include "PelorinSend/PelorinSendFilesView.h"

#include <PelorinApp/PAFonts.h>
#include <PelorinApp/PAFunctions.h>
#include <PelorinApp/PAGeometry.h>
#include <PelorinApp/PALocalized.h>
#include <PelorinApp/PelorinDropTarget.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace {

// The drop zone, as drawn in bottom-left coordinates.
const QColor kSendFilesBackground(248, 248, 248);
const QColor kTopLine(224, 224, 224);
const QColor kDash(215, 215, 215);
constexpr double kDashInset = 15;
constexpr double kFillInset = 16;
constexpr double kRestGrey = 248;
constexpr double kHoverGreyStep = 7;
constexpr double kTitleY = 65;
constexpr double kSubtitleY = 45;
const QColor kTitleColour(81, 81, 73);
const QColor kSubtitleColour(164, 164, 164);
constexpr double kTextPointSize = 12;
// The fan: each icon's base angle, its spread at full hover, the radius and rotations.
constexpr std::array<double, 4> kBaseAngles{120, 99.75, 80.25, 60};
constexpr double kSpread = 10;
constexpr double kFanRadius = 150;
constexpr std::array<double, 4> kBaseRotations{20, 7.5, -7.5, -20};
constexpr double kHoverRotation = 15;
constexpr double kFanDrop = 25;
constexpr int kHoverDuration = 250;
const char* const kIconNames[] = {"send-icon-media-picture", "send-icon-media-folder", "send-icon-media-ps",
                                  "send-icon-media-video"};
constexpr double kIconScale = 0.75;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

// Places one icon of the fan on a circle around a point at the middle of the bottom edge, lowered
// by kFanDrop. Hover moves the angle and the rotation together: at full hover icon 0 goes from 120
// to 130 degrees and turns from 20 to 35, while icon 3 goes from 60 to 50 and from -20 to -35.
PelorinSendFilesView::IconPlacement PelorinSendFilesView::iconPlacement(int index, QSizeF icon, double hover,
                                                                        double view_width,
                                                                        double view_height) {
  // The left two icons move counter-clockwise and the right two clockwise, so the fan opens to
  // both sides.
  const double sign = index < 2 ? 1 : -1;
  const double angle = radians(kBaseAngles[index] + sign * kSpread * hover);
  const double lx = kFanRadius * std::cos(angle);
  const double ly = kFanRadius * std::sin(angle);
  const double rotation = kBaseRotations[index] + sign * kHoverRotation * hover;
  double dx = 0;
  double dy = 0;
  // The icon turns about its lower left corner, so its origin is shifted to make up for the turn.
  // At rest and 60 by 60 in size, icon 0 moves right by 60 * sin(20°) / 2, about 10, and icon 3
  // moves up by 60 * sin(20°), about 21.
  if (index < 2)
    dx = icon.height() * std::sin(radians(rotation)) * 0.5;
  else
    dy = icon.width() * std::sin(radians(rotation));
  // The origin in bottom-left coordinates, then turned into Qt's: the icon's top-left corner sits
  // at the flipped top of its rectangle, and a counter-clockwise rotation becomes clockwise.
  const QPointF origin(std::floor(lx + view_width / 2 - icon.width() / 2 + dx),
                       std::floor(ly - icon.height() / 2 - kFanDrop - dy));
  return {QPointF(origin.x(), pa_geometry::flipY(origin.y(), view_height)), -rotation};
}

PelorinSendFilesView::PelorinSendFilesView(PelorinSendFilesSubViewProtocol* delegate, QWidget* parent)
    : QWidget(parent), delegate_(delegate) {
  // Qt no longer clears the background with this set, so paintEvent must go on filling the whole
  // rectangle first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAcceptDrops(true);
  for (std::size_t i = 0; i < icons_.size(); ++i) {
    const QImage image = PAFunctions::imageNamed(QString::fromLatin1(kIconNames[i]));
    // A missing image stays null here, and the paint loop skips it.
    icons_[i] = image.isNull()
                    ? image
                    : image.scaled(image.size() * kIconScale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  setCursor(Qt::PointingHandCursor);
}

void PelorinSendFilesView::setRows(int rows) {
  if (rows == rows_) return;
  rows_ = rows;
  // The hand cursor shows only while a click on the view itself does something, which is when
  // there are no rows.
  if (rows_ == 0)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  // The size hint depends on the row count, so layouts have to ask for it again.
  updateGeometry();
  update();
}

void PelorinSendFilesView::setHover(double hover) {
  // Ending the animation on a value already reached costs no repaint.
  if (hover == hover_) return;
  hover_ = hover;
  update();
}

int PelorinSendFilesView::intrinsicHeight(int rows) {
  return rows == 0 ? kEmptyHeight : rows * kRowHeight + kRowsExtra;
}

QSize PelorinSendFilesView::sizeHint() const { return {kWidth, intrinsicHeight(rows_)}; }

void PelorinSendFilesView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double w = width();
  const double h = height();
  painter.fillRect(rect(), kSendFilesBackground);
  painter.fillRect(QRectF(0, 0, w, 1), kTopLine);
  // With rows, the background and the top line are all that is drawn.
  if (rows_ != 0) return;

  QPen dash(kDash, 1);
  dash.setDashPattern({10, 5});
  painter.setPen(dash);
  painter.setBrush(Qt::NoBrush);
  // The line's centre runs 15.5 from each edge, so the fill, inset by 16, starts just inside it.
  painter.drawRect(
      QRectF(kDashInset + 0.5, kDashInset + 0.5, w - 2 * kDashInset - 1, h - 2 * kDashInset - 1));
  // The grey goes from 248 at rest over 252 at half hover (251.5 rounded) to 255, pure white. A
  // larger step would leave the valid colour range.
  const int grey = static_cast<int>(std::lround(hover_ * kHoverGreyStep + kRestGrey));
  painter.fillRect(QRectF(kFillInset, kFillInset, w - 2 * kFillInset, h - 2 * kFillInset),
                   QColor(grey, grey, grey));

  QFont title = PAFonts::font(PAFonts::kMontserrat, kTextPointSize, QFont::Black);
  QFont subtitle = PAFonts::font(PAFonts::kHelvetica, kTextPointSize, QFont::Light);
  const QFontMetricsF title_metrics(title);
  const QFontMetricsF subtitle_metrics(subtitle);
  painter.setFont(title);
  painter.setPen(kTitleColour);
  // Each text's baseline area starts at its y in bottom-left coordinates.
  painter.drawText(
      QRectF(0, pa_geometry::flipY(kTitleY, h) - title_metrics.height(), w, title_metrics.height()),
      Qt::AlignHCenter | Qt::AlignBottom, pa_localized("DROP FILES HERE"));
  painter.setFont(subtitle);
  painter.setPen(kSubtitleColour);
  painter.drawText(
      QRectF(0, pa_geometry::flipY(kSubtitleY, h) - subtitle_metrics.height(), w, subtitle_metrics.height()),
      Qt::AlignHCenter | Qt::AlignBottom, pa_localized("or click to add files..."));

  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 4; ++i) {
    if (icons_[i].isNull()) continue;
    const QSizeF size = icons_[i].size();
    const IconPlacement place = iconPlacement(i, size, hover_, w, h);
    // Each icon's placement counts from the widget's own origin, so the transform is restored
    // after every icon; otherwise the moves would add up.
    painter.save();
    // The bottom-left origin is the icon's lower left corner; rotate about it.
    painter.translate(place.origin);
    painter.rotate(place.rotation);
    // Drawn from -height up to 0, the image has its lower left corner on the point it turns about.
    painter.drawImage(QPointF(0, -size.height()), icons_[i]);
    painter.restore();
  }
}

void PelorinSendFilesView::enterEvent(QEnterEvent*) { animateHover(1.0); }

void PelorinSendFilesView::leaveEvent(QEvent*) { animateHover(0.0); }

void PelorinSendFilesView::animateHover(double to) {
  if (!hover_animation_) {
    hover_animation_ = new QVariantAnimation(this);
    hover_animation_->setDuration(kHoverDuration);
    connect(hover_animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setHover(value.toDouble()); });
  }
  hover_animation_->stop();
  // A hover that turns back halfway goes on from where it is: left at 0.6, the fan closes from 0.6
  // to 0.
  hover_animation_->setStartValue(hover_);
  hover_animation_->setEndValue(to);
  hover_animation_->start();
}

void PelorinSendFilesView::mousePressEvent(QMouseEvent* event) {
  // Once there are rows, a click on this view adds nothing.
  if (event->button() == Qt::LeftButton && rows_ == 0 && delegate_)
    delegate_->sendFilesViewWantsAddFiles(this);
}

void PelorinSendFilesView::dragEnterEvent(QDragEnterEvent* event) {
  // Any URL is enough to let the drag in; whether the files can be taken is settled at the drop.
  if (!event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  // The copy action is set explicitly, as the source may have proposed a move.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void PelorinSendFilesView::dropEvent(QDropEvent* event) {
  // Only local files; a drop with anything else in it adds nothing.
  const QStringList files = PelorinDropTarget::acceptFileDrop(event);
  if (!files.isEmpty() && delegate_) delegate_->sendFilesView(this, files);
}
