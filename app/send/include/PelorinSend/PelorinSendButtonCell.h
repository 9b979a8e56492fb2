#pragma once

#include <QPushButton>

// The composer's send button: its title in white Montserrat with a shadow (half transparent while
// disabled), a bezel with the top-right corner cut that lightens under the pointer and darkens
// while pressed, and a red line along its left edge. Main thread only.
class PelorinSendButtonCell : public QPushButton {
  Q_OBJECT

 public:
  static constexpr double kTitlePointSize = 13;
  static constexpr int kTitlePadding = 40;

  explicit PelorinSendButtonCell(QWidget* parent = nullptr);

  bool hover() const { return hover_; }
  // The title's width in the title font (the button is that plus 40 wide).
  double titleWidth() const;
  // The colour the bezel is filled with in this state.
  static QColor bezelColour(bool enabled, bool hover, bool pressed);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hover_ = false;
};
