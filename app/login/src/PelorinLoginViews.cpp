/*
 * Draws the custom widgets of a login window with QPainter: a panel whose white top band is
 * notched from below by a grey area, a footer in the same grey, a coloured button, framed text
 * fields and a spinner. Setters and event handlers store state and call update(), and the paint
 * events then draw from that state. The geometry sits in functions that work from their arguments,
 * which the paint and resize code calls with the current size. The hover and press tint lives in a
 * button base class, whose subclass calls it at the end of its own painting.
 */
#include "PelorinLogin/PelorinLoginViews.h"

#include "LoginStyle.h"

#include "PelorinApp/PAFunctions.h"
#include "PelorinApp/PAGeometry.h"

#include <Vorn/PelorinColor.h>

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

#include <cmath>

namespace {
// The notch: 15 points wide, 10 high, moved right under the login tab and left under the register
// tab.
constexpr double kNotchWidth = 15;
constexpr double kNotchHeight = 10;
// The offsets are added to the floored middle of the view and place the notch's right foot, not
// its tip. At width 400 the login notch runs from 235 to 250 and the register one from 155 to 170.
constexpr double kNotchOffsetLogin = 50;
constexpr double kNotchOffsetRegister = -30;
constexpr unsigned kGreyFill = 248;
constexpr unsigned kGreyStroke = 224;
constexpr double kFooterRadius = 4;
constexpr double kFieldRadius = 3;
constexpr double kFieldFrameWidth = 2;
const QColor kFieldFrame(205, 205, 205);
// Also the end value of the turn, the modulus for the lit spoke, the fade divisor and the rotation
// step, so changing it keeps them all in agreement.
constexpr int kSpinnerSpokes = 12;
}  // namespace

// ---- PelorinLoginView ---------------------------------------------------------------------------

PelorinLoginView::PelorinLoginView(QWidget* parent) : PAMainView(parent) {}

// Setting the current value again returns early, so repaint_requests_ counts real changes only.
// Zero selects the register position of the notch and any other value the login one.
void PelorinLoginView::setSelector(uint64_t selector) {
  if (selector == selector_) return;
  selector_ = selector;
  ++repaint_requests_;
  update();
}

// Repeats the x of the third point in greyOutline, so the two formulas must change together. At
// width 400 a nonzero selector gives 200 - 7.5 + 50 = 242.5, and zero gives 162.5.
double PelorinLoginView::notchTipX(double width, uint64_t selector) {
  const double c = std::floor(width / 2);
  const double o = selector != 0 ? kNotchOffsetLogin : kNotchOffsetRegister;
  return c - kNotchWidth / 2 + o;
}

QPainterPath PelorinLoginView::greyOutline(double width, double height, uint64_t selector) {
  // Drawn upwards from the bottom left as the design gives it, then flipped into Qt's coordinates.
  const double c = std::floor(width / 2);
  const double o = selector != 0 ? kNotchOffsetLogin : kNotchOffsetRegister;
  const double band = height - kBandHeight;
  // The points at -1 push the left and bottom edges outside the view, so the outline stroked along
  // this path does not show there. The tip lies above the band line before the flip, and so points
  // up into the white band afterwards.
  const QPointF points[] = {{-1, band},
                            {c - kNotchWidth + o, band},
                            {c - kNotchWidth / 2 + o, band + kNotchHeight},
                            {c + o, band},
                            {width, band},
                            {width, -1},
                            {-1, -1}};
  QPainterPath path;
  path.moveTo(pa_geometry::flip(points[0], height));
  for (size_t i = 1; i < std::size(points); ++i) path.lineTo(pa_geometry::flip(points[i], height));
  path.closeSubpath();
  return path;
}

void PelorinLoginView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // White goes down first because the grey shape covers only what lies below the band line, plus
  // the notch that cuts into the band.
  painter.fillRect(QRectF(0, 0, width(), kBandHeight), Qt::white);
  const QPainterPath outline = greyOutline(width(), height(), selector_);
  painter.fillPath(outline, PelorinColor::colorWithGray(kGreyFill));
  painter.setPen(QPen(PelorinColor::colorWithGray(kGreyStroke), 1));
  painter.drawPath(outline);
}

// ---- PelorinLoginFooterView ---------------------------------------------------------------------

PelorinLoginFooterView::PelorinLoginFooterView(QWidget* parent) : PAFooterView(parent) {}

void PelorinLoginFooterView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(PAFunctions::roundedBottomBezierWithRect(QRectF(rect()), kFooterRadius),
                   PelorinColor::colorWithGray(kGreyFill));
}

// ---- PelorinHoverOverlayButton ------------------------------------------------------------------

PelorinHoverOverlayButton::PelorinHoverOverlayButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

// Pressed is tested before hover, since a button under the pointer is usually both. A disabled
// button gets the default, invalid QColor, which paintOverlay takes to mean that nothing is drawn.
QColor PelorinHoverOverlayButton::overlayColor(bool enabled, bool pressed, bool hover) {
  if (enabled && pressed) return PelorinColor::colorWithGray(0, 0.1);
  if (enabled && hover) return PelorinColor::colorWithGray(255, 0.1);
  return {};
}

void PelorinHoverOverlayButton::paintOverlay(QPainter& painter, const QPainterPath& shape) const {
  const QColor overlay = overlayColor(isEnabled(), isDown(), hover_);
  if (overlay.isValid()) painter.fillPath(shape, overlay);
}

void PelorinHoverOverlayButton::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void PelorinHoverOverlayButton::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// ---- PelorinLoginButton -------------------------------------------------------------------------

PelorinLoginButton::PelorinLoginButton(QWidget* parent) : PelorinHoverOverlayButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
}

void PelorinLoginButton::setColor(const QColor& color) {
  color_ = color;
  update();
}

void PelorinLoginButton::setText(const QString& text) {
  QAbstractButton::setText(text);
  update();
}

void PelorinLoginButton::setImage(const QImage& image) {
  image_ = image;
  update();
}

// Centres image, gap and title as one group, so the title moves right by half of the image width
// plus the gap. With a cell 260 wide, a title of 100, an image of 20 and a gap of 6, the title
// starts at 93 and imageRect puts the image at 67, leaving 67 free on both sides. An empty image
// size drops the gap too.
QRectF PelorinLoginButton::titleRect(const QSizeF& cell, const QSizeF& title, const QSizeF& image) {
  const bool has_image = !image.isEmpty();
  const double w = has_image ? image.width() : 0;
  const double g = has_image ? kImageSpacing : 0;
  return {std::floor((cell.width() - title.width() + w + g) / 2),
          std::floor((cell.height() - title.height()) / 2), title.width(), title.height()};
}

QRectF PelorinLoginButton::imageRect(const QRectF& title_rect, const QSizeF& image) {
  return {title_rect.x() - image.width() - kImageSpacing, title_rect.y() + 2, image.width(), image.height()};
}

QSize PelorinLoginButton::sizeHint() const { return {260, 38}; }

void PelorinLoginButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(shape, color_);

  const QFont font = login_style::buttonTitleFont();
  const QFontMetricsF metrics(font);
  const QSizeF title(metrics.horizontalAdvance(text()), metrics.height());
  // Pixel size is divided by the device pixel ratio to get layout units: a 40 pixel image at ratio
  // 2 takes up 20. A null image gives an empty size, which titleRect reads as no image.
  const QSizeF image_size = image_.isNull() ? QSizeF() : QSizeF(image_.size()) / image_.devicePixelRatio();
  const QRectF title_rect = titleRect(size(), title, image_size);
  painter.setFont(font);
  painter.setPen(login_style::kButtonTitleColour);
  painter.drawText(title_rect, Qt::AlignCenter, text());
  if (!image_.isNull()) painter.drawImage(imageRect(title_rect, image_size), image_);

  // The overlay comes last so that it tints the title and image along with the fill, within the
  // same rounded shape.
  paintOverlay(painter, shape);
}

// ---- PACentredTextFieldCell ---------------------------------------------------------------------

PACentredTextFieldCell::PACentredTextFieldCell(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
}

// Half the height left over by the text, rounded down, less 3. For height 38, ascent 12 and
// descent 4 that is 11 - 3 = 8.
int PACentredTextFieldCell::verticalInset(int height, int ascent, int descent) {
  const int m = static_cast<int>(std::floor((height - (ascent + descent)) / 2.0));
  return m - 3;
}

void PACentredTextFieldCell::updateMargins() {
  const QFontMetrics metrics(font());
  const int inset = verticalInset(height(), metrics.ascent(), metrics.descent());
  setTextMargins(kHorizontalInset, inset, kHorizontalInset, inset);
}

// The inset depends on both height and font, so it is worked out again here and in changeEvent.
// The margins are set before the base class handles the event.
void PACentredTextFieldCell::resizeEvent(QResizeEvent* event) {
  updateMargins();
  QLineEdit::resizeEvent(event);
}

void PACentredTextFieldCell::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateMargins();
  QLineEdit::changeEvent(event);
}

void PACentredTextFieldCell::paintEvent(QPaintEvent* event) {
  const QRectF box(rect());
  QPainterPath frame;
  frame.addRoundedRect(box, kFieldRadius, kFieldRadius);
  {
    // This painter lives in its own block so that it has ended before QLineEdit::paintEvent opens
    // one on the same widget; only one may be active at a time.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(frame, Qt::white);
  }
  QLineEdit::paintEvent(event);
  // The frame is the inside half of a line along the box's edge: the ring between the box and the
  // box half a line in (filled between the two outlines), which needs no clip and no stroke.
  const double inset = kFieldFrameWidth / 2;
  // QPainterPath fills by the odd-even rule unless told otherwise, so adding the inner box turns
  // the solid shape into a ring. The inset is 1, which makes the inner radius 2 and keeps the ring
  // even around the corners. It is painted after the base class, so the field's contents cannot
  // cover it.
  frame.addRoundedRect(box.adjusted(inset, inset, -inset, -inset), kFieldRadius - inset,
                       kFieldRadius - inset);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(frame, kFieldFrame);
}

PACentredSecureCell::PACentredSecureCell(QWidget* parent) : PACentredTextFieldCell(parent) {
  setEchoMode(QLineEdit::Password);
}

// ---- PelorinLoginSpinner ------------------------------------------------------------------------

PelorinLoginSpinner::PelorinLoginSpinner(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  turn_.setStartValue(0);
  turn_.setEndValue(kSpinnerSpokes);
  turn_.setDuration(1000);
  turn_.setLoopCount(-1);
  // The value climbs from 0 to 12 in one second and loops without end. The modulo maps the final
  // 12 to spoke 0, where the next loop begins, so there is no jump. The signal can arrive several
  // times for one spoke, hence the check before repainting.
  connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const int spoke = value.toInt() % kSpinnerSpokes;
    if (spoke == spoke_) return;
    spoke_ = spoke;
    update();
  });
  hide();
}

// Calling this while the spinner is already turning leaves the current turn alone instead of
// starting it again from zero.
void PelorinLoginSpinner::startAnimation() {
  show();
  if (turn_.state() != QAbstractAnimation::Running) turn_.start();
}

void PelorinLoginSpinner::stopAnimation() {
  turn_.stop();
  hide();
}

bool PelorinLoginSpinner::isAnimating() const { return turn_.state() == QAbstractAnimation::Running; }

void PelorinLoginSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = std::min(width(), height()) / 2.0;
  painter.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < kSpinnerSpokes; ++i) {
    // Counts how many steps ago spoke i was the lit one; adding the spoke count keeps the left
    // side of % from going negative. With spoke_ 2 and i 5 the age is 9, giving an alpha of 1 -
    // 9/12 = 0.25, while the lit spoke itself is opaque.
    const int age = (spoke_ - i + kSpinnerSpokes) % kSpinnerSpokes;
    QColor colour(90, 90, 90);
    colour.setAlphaF(1.0 - age / static_cast<double>(kSpinnerSpokes));
    painter.setPen(QPen(colour, std::max(1.5, radius / 5), Qt::SolidLine, Qt::RoundCap));
    // Each spoke is drawn pointing up from the centre, and the rotation that builds up over the
    // loop carries it round. The round cap adds half the pen width, so at a width of radius / 5
    // the spoke ends exactly at the radius.
    painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
    painter.rotate(360.0 / kSpinnerSpokes);
  }
}
