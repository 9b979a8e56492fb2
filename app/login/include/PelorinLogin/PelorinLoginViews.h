#pragma once

#include "PelorinApp/PAPanelViews.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QVariantAnimation>

class QPainter;

// The painted pieces of the sign-in form. Geometry is worked out by pure functions in the views'
// own Qt coordinates (origin top left), converted from the Cocoa-style drawing once. Main thread.

// The form's content: a white band of 170 points at the top with a notch pointing up under the
// active tab, grey below. `selector` 0 points at the register tab, anything else at the login tab.
class PelorinLoginView : public PAMainView {
  Q_OBJECT

 public:
  static constexpr double kBandHeight = 170;

  explicit PelorinLoginView(QWidget* parent = nullptr);

  uint64_t selector() const { return selector_; }
  // Repaints only when the value changes.
  void setSelector(uint64_t selector);
  // How many repaints setSelector asked for (what a test reads instead of timing paint events).
  int repaint_requests() const { return repaint_requests_; }

  // The outline of the grey area with its notch, for a view of `width` x `height`.
  static QPainterPath greyOutline(double width, double height, uint64_t selector);
  // The x of the notch's tip.
  static double notchTipX(double width, uint64_t selector);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  uint64_t selector_ = 0;
  int repaint_requests_ = 0;
};

// The form's footer: grey 248 with its two bottom corners rounded (radius 4).
class PelorinLoginFooterView : public PAFooterView {
  Q_OBJECT

 public:
  explicit PelorinLoginFooterView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A painted button of the sign-in pages that follows the pointer: it knows whether the pointer is
// over it, and lays the overlay both pages' buttons share over its shape: dark (black at 0.1)
// while pressed, light (white at 0.1) while hovered, none when disabled. (The cells of the
// original design are folded into the buttons: Qt draws a button in one piece.)
class PelorinHoverOverlayButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PelorinHoverOverlayButton(QWidget* parent = nullptr);

  bool hovered() const { return hover_; }
  // The overlay colour, or an invalid colour for none.
  static QColor overlayColor(bool enabled, bool pressed, bool hover);

 protected:
  // Fills `shape` with the overlay of the button's present state, if it has one.
  void paintOverlay(QPainter& painter, const QPainterPath& shape) const;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hover_ = false;
};

// A coloured button with rounded corners (radius 5), a centred title in "Source Sans Pro Bold"
// 12 pt white and an optional image 7 points left of the title, under the shared overlay.
class PelorinLoginButton : public PelorinHoverOverlayButton {
  Q_OBJECT

 public:
  static constexpr double kCornerRadius = 5;
  static constexpr double kImageSpacing = 7;

  explicit PelorinLoginButton(QWidget* parent = nullptr);

  QColor color() const { return color_; }
  void setColor(const QColor& color);
  // The title in the shared button-title style.
  void setText(const QString& text);
  QImage image() const { return image_; }
  void setImage(const QImage& image);

  // Where the title of size `title` and an image of size `image` (empty: none) go in a cell of
  // size `cell`: the title rectangle, and the image's.
  static QRectF titleRect(const QSizeF& cell, const QSizeF& title, const QSizeF& image);
  static QRectF imageRect(const QRectF& title_rect, const QSizeF& image);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  QImage image_;
};

// A text field whose text is centred vertically in a white box with rounded corners (radius 3)
// and a 2-point grey frame, inset 9 points left and right. The secure form below hides the text.
// (The cells of the original design become the fields themselves.)
class PACentredTextFieldCell : public QLineEdit {
  Q_OBJECT

 public:
  explicit PACentredTextFieldCell(QWidget* parent = nullptr);

  // The vertical inset of the text for a field `height` high with the font's ascent and descent
  // (both positive, as Qt gives them): floor((height - (ascent + descent)) / 2) - 3.
  static int verticalInset(int height, int ascent, int descent);
  static constexpr int kHorizontalInset = 9;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateMargins();
};

class PACentredSecureCell : public PACentredTextFieldCell {
  Q_OBJECT

 public:
  explicit PACentredSecureCell(QWidget* parent = nullptr);
};

// The turning progress indicator of the sign-in pages: twelve spokes, one turn a second on the
// animation driver (so it follows the platform clock), hidden while stopped.
class PelorinLoginSpinner : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinLoginSpinner(QWidget* parent = nullptr);
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation turn_;
  int spoke_ = 0;
};
