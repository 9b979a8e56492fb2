#pragma once

#include <QWidget>

class PelorinUsageBar;

// Told of the pointer and of clicks over the usage bar (the main panel).
class PelorinUsageBarProtocol {
 public:
  virtual ~PelorinUsageBarProtocol() = default;
  virtual void mouseEnteredUsageBar(PelorinUsageBar* bar) = 0;
  virtual void mouseExitedUsageBar(PelorinUsageBar* bar) = 0;
  virtual void clickedUsageBar(PelorinUsageBar* bar) = 0;
};

// The thin quota bar of the panel: a 6-point white bar over a translucent track with a shadow
// one point below it. Its value is a used proportion from 0 to 1. Hidden, it ignores the mouse.
// Main thread.
class PelorinUsageBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMaximumValue = 1.0;

  explicit PelorinUsageBar(QWidget* parent = nullptr);
  ~PelorinUsageBar() override;

  double doubleValue() const { return double_value_; }
  // Stored as given; drawing takes values outside 0..1 as the nearest end and NaN as 0.
  void setDoubleValue(double value);
  // Not owned.
  void setDelegate(PelorinUsageBarProtocol* delegate) { delegate_ = delegate; }
  PelorinUsageBarProtocol* delegate() const { return delegate_; }

  // Width of the fill for `value` over `width` points.
  static double fillWidth(double value, double width);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  double double_value_ = 0;
  PelorinUsageBarProtocol* delegate_ = nullptr;
};
