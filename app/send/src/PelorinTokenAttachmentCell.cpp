#include <PelorinSend/PelorinTokenAttachmentCell.h>

#include "SendStyle.h"

#include <PelorinApp/PAFunctions.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double title_size = 12.5;
// The base cell: the title with room for the picture on its left and a margin on its right.
constexpr double base_padding = 35;
constexpr double extra_width = 10;
constexpr double token_height = 24;
constexpr double baseline_offset = -7;
constexpr double pill_inset = 5;
constexpr double pill_radius = 3;
constexpr double title_x = 35;
constexpr double title_y = 3;
constexpr double title_width_inset = 30;
constexpr double picture_x = 4;
constexpr double picture_radius = 3;
constexpr double picture_edge_retina = 24;
constexpr double picture_edge = 25;

QColor pillColour(bool selected) {
  return selected ? PelorinColor::colorWithRed(45, 209, 205) : PelorinColor::colorWithRed(78, 185, 179);
}

const QFont& attachmentTitleFont() {
  static const QFont font = send_style::helvetica(title_size);
  return font;
}

}  // namespace

PelorinTokenAttachmentCell::PelorinTokenAttachmentCell(const QString& stringValue, const QImage& avatar)
    : string_value_(stringValue), avatar_(avatar) {}

QSizeF PelorinTokenAttachmentCell::cellSize() const {
  const double base = QFontMetricsF(attachmentTitleFont()).horizontalAdvance(string_value_) + base_padding;
  return {base + extra_width, token_height};
}

const QImage& PelorinTokenAttachmentCell::fittedAvatar(const QSizeF& pixels) const {
  if (fitted_avatar_for_ != pixels) {
    fitted_avatar_ = PAFunctions::fittedImage(avatar_, pixels);
    fitted_avatar_for_ = pixels;
  }
  return fitted_avatar_;
}

double PelorinTokenAttachmentCell::cellBaselineOffset() { return baseline_offset; }

void PelorinTokenAttachmentCell::drawTokenWithFrame(QPainter* painter, const QRectF& f, bool selected,
                                                    double devicePixelRatio) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF pill(f.x() + pill_inset, f.y(), f.width() - 2 * pill_inset, f.height());
  QPainterPath path;
  path.addRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), pill_radius, pill_radius);
  painter->setPen(QPen(pillColour(selected), 1));
  painter->setBrush(pillColour(selected));
  painter->drawPath(path);

  painter->setFont(attachmentTitleFont());
  painter->setPen(send_style::white());
  const QRectF title(f.x() + title_x, f.y() + title_y, f.width() - title_width_inset, f.height());
  // A token the field made narrower than its title (a long name in a short field) ends in an
  // ellipsis inside the pill.
  const QString shown = QFontMetricsF(attachmentTitleFont())
                            .elidedText(string_value_, Qt::ElideRight, f.width() - title_x - extra_width);
  painter->drawText(title, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);

  const double edge = devicePixelRatio == 2 ? picture_edge_retina : picture_edge;
  const QRectF picture(f.x() + picture_x, f.y(), edge, edge);
  // The picture stays inside the pill, which its rectangle overhangs by a pixel at the left and,
  // 25 tall on a 24-tall token, at the bottom: a round picture there poked out below the token.
  QPainterPath outline;
  outline.addRoundedRect(pill, pill_radius, pill_radius);
  painter->setClipPath(outline);
  painter->setClipPath(PAFunctions::roundedLeftSideBezierWithRect(picture, picture_radius),
                       Qt::IntersectClip);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  if (!avatar_.isNull()) painter->drawImage(picture, fittedAvatar(picture.size() * devicePixelRatio));
  painter->restore();
}
