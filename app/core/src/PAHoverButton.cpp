/*
 * A button that draws an image, a title or both, with a second look while the pointer is over it.
 * The enter, leave and show events go through mouseEntered() and mouseExited(), which set hovered_
 * and ask for a repaint; paintEvent() then picks the image, style and title from that flag. The
 * size hint comes from the normal look only, so hovering does not move the layout.
 */
#include "PelorinApp/PAHoverButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>

namespace {

constexpr double kTitleFontSize = 11;
const QColor kNormalTitle(103, 181, 214);
const QColor kHoverTitle(11, 117, 162);
// Between the image and the title when the button shows both.
constexpr int kImageTitleGap = 4;

PATextStyle defaultStyle(const QColor& colour) {
  QFont font = QApplication::font();
  font.setPixelSize(static_cast<int>(kTitleFontSize));
  return {font, PAParagraphStyle{}, colour, std::nullopt};
}

QSize imageSize(const QImage& image) {
  // The size in logical pixels: a 32x32 image with ratio 2 takes 16x16 on the button.
  return image.isNull() ? QSize() : (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
}

}  // namespace

PAHoverButton::PAHoverButton(QWidget* parent)
    : QAbstractButton(parent),
      normal_attrs_(defaultStyle(kNormalTitle)),
      hover_attrs_(defaultStyle(kHoverTitle)) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

PAHoverButton::~PAHoverButton() = default;

void PAHoverButton::setNormal_image(const QImage& image) {
  normal_image_ = image;
  // sizeHint() depends on the normal image, so the layout must be told. The hover image needs only
  // a repaint.
  updateGeometry();
  update();
}

void PAHoverButton::setHover_image(const QImage& image) {
  hover_image_ = image;
  update();
}

void PAHoverButton::setNormal_attrs(const PATextStyle& attrs) {
  normal_attrs_ = attrs;
  update();
}

void PAHoverButton::setHover_attrs(const PATextStyle& attrs) {
  hover_attrs_ = attrs;
  update();
}

void PAHoverButton::setHand_cursor(bool hand_cursor) {
  hand_cursor_ = hand_cursor;
  setCursor(hand_cursor ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void PAHoverButton::setAlpha(double alpha) {
  // Clamped before the comparison, so setting 1.5 on a fully opaque button changes nothing and
  // causes no repaint.
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == alpha_) return;
  alpha_ = alpha;
  update();
}

void PAHoverButton::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  // An image set as the button's icon is the normal image when none was given.
  if (normal_image_.isNull() && !icon().isNull()) normal_image_ = icon().pixmap(iconSize()).toImage();
  // The look follows where the pointer is as soon as the button shows.
  if (underMouse())
    mouseEntered();
  else
    mouseExited();
}

void PAHoverButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  mouseEntered();
}

void PAHoverButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  mouseExited();
}

void PAHoverButton::mouseEntered() {
  // The title is taken from text() the first time this look is entered, unless one is already
  // held. From then on a changed text() does not alter it. mouseExited() does the same for the
  // normal title.
  if (!hover_attr_str_) hover_attr_str_ = text();
  hovered_ = true;
  update();
}

void PAHoverButton::mouseExited() {
  if (!normal_attr_str_) normal_attr_str_ = text();
  hovered_ = false;
  update();
}

QSize PAHoverButton::sizeHint() const {
  QSize const image = imageSize(normal_image_);
  QString const title = normal_attr_str_.value_or(text());
  QSize text_size;
  if (!title.isEmpty()) {
    QFontMetrics const metrics(normal_attrs_.font.value_or(font()));
    text_size = QSize(metrics.horizontalAdvance(title), metrics.height());
  }
  int const gap = (!image.isEmpty() && !text_size.isEmpty()) ? kImageTitleGap : 0;
  return QSize(image.width() + gap + text_size.width(), std::max(image.height(), text_size.height()));
}

void PAHoverButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(alpha_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Without a hover image the normal one stays, so a button may change only its title style under
  // the pointer.
  const QImage& image = (hovered_ && !hover_image_.isNull()) ? hover_image_ : normal_image_;
  const PATextStyle& style = hovered_ ? hover_attrs_ : normal_attrs_;
  QString const title = hovered_ ? hover_attr_str_.value_or(text()) : normal_attr_str_.value_or(text());

  QSize const image_size = imageSize(image);
  QFont const title_font = style.font.value_or(font());
  QFontMetrics const metrics(title_font);
  int const text_width = title.isEmpty() ? 0 : metrics.horizontalAdvance(title);
  int const gap = (!image_size.isEmpty() && text_width > 0) ? kImageTitleGap : 0;
  // Image, gap and title are centred as one block. On a button 100 wide, an image of 16, the gap
  // of 4 and a title of 40 start at (100 - 60) / 2 = 20, and the title at 40.
  int x = (width() - (image_size.width() + gap + text_width)) / 2;
  if (!image_size.isEmpty()) {
    painter.drawImage(QRect(QPoint(x, (height() - image_size.height()) / 2), image_size), image);
    x += image_size.width() + gap;
  }
  if (text_width > 0) {
    if (style.shadow) {
      // The shadow is drawn first so that the title lies over it. Only its offset and colour are
      // used here, not the blur radius.
      painter.setPen(style.shadow->colour);
      painter.setFont(title_font);
      painter.drawText(QRectF(x, 0, text_width, height()).translated(style.shadow->offset),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    }
    painter.setPen(style.colour.value_or(palette().color(QPalette::ButtonText)));
    painter.setFont(title_font);
    painter.drawText(QRect(x, 0, text_width, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     title);
  }
}
