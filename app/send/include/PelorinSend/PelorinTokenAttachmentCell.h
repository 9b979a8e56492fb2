#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

// The drawing of one recipient token: a rounded pill with the recipient's picture at its
// left end and the name in white. A light value the token field keeps per token. Main thread.
class PelorinTokenAttachmentCell {
 public:
  PelorinTokenAttachmentCell() = default;
  PelorinTokenAttachmentCell(const QString& stringValue, const QImage& avatar);

  QString stringValue() const { return string_value_; }
  QImage avatar() const { return avatar_; }
  void setAvatar(const QImage& avatar) {
    avatar_ = avatar;
    fitted_avatar_for_ = {};
  }

  // The base size (the title's) widened by 10 and 24 tall.
  QSizeF cellSize() const;
  // From the text baseline to the token's bottom edge (negative: below the baseline).
  static double cellBaselineOffset();
  // Draws into `frame` (top-left origin); `selected` when the token lies in the field's
  // selection while the field has the focus.
  void drawTokenWithFrame(QPainter* painter, const QRectF& frame, bool selected,
                          double devicePixelRatio) const;

 private:
  // The avatar resized for a picture of `pixels`, kept for the next drawing at that size.
  const QImage& fittedAvatar(const QSizeF& pixels) const;

  QString string_value_;
  QImage avatar_;
  mutable QImage fitted_avatar_;
  mutable QSizeF fitted_avatar_for_;
};
