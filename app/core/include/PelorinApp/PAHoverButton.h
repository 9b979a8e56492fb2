#pragma once

#include "PelorinApp/PAFunctions.h"

#include <QAbstractButton>
#include <QImage>

// A flat button with a normal and a hover look: an image and a title style for each. The title
// text of each look is taken from text() the first time that look is shown and kept (a later
// setText does not change a look already built). Paints itself; `alpha` fades the whole button.
// Main thread only.
class PAHoverButton : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(double alpha READ alpha WRITE setAlpha)

 public:
  explicit PAHoverButton(QWidget* parent = nullptr);
  ~PAHoverButton() override;

  void setNormal_image(const QImage& image);
  void setHover_image(const QImage& image);
  // Defaults: the application font at 11 pt in (103, 181, 214), and (11, 117, 162) when hovered.
  PATextStyle normal_attrs() const { return normal_attrs_; }
  void setNormal_attrs(const PATextStyle& attrs);
  PATextStyle hover_attrs() const { return hover_attrs_; }
  void setHover_attrs(const PATextStyle& attrs);
  // The pointing-hand cursor over the button (the default), else the arrow.
  bool hand_cursor() const { return hand_cursor_; }
  void setHand_cursor(bool hand_cursor);
  // The title texts of the two looks, empty until each look was first shown.
  std::optional<QString> normal_attr_str() const { return normal_attr_str_; }
  std::optional<QString> hover_attr_str() const { return hover_attr_str_; }

  bool hovered() const { return hovered_; }
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void mouseEntered();
  void mouseExited();

  QImage normal_image_;
  QImage hover_image_;
  PATextStyle normal_attrs_;
  PATextStyle hover_attrs_;
  bool hand_cursor_ = true;
  std::optional<QString> normal_attr_str_;
  std::optional<QString> hover_attr_str_;
  bool hovered_ = false;
  double alpha_ = 1.0;
};
