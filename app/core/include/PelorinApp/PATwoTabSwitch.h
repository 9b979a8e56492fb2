#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

class QVariantAnimation;

// What tells one two-tab switch from another.
struct PATwoTabSwitchStyle {
  QString left_title;
  QString right_title;
  // How the teal half of the bottom line moves from one tab to the other.
  QEasingCurve slide_curve;
};

// A switch of two tabs side by side, each titled on its half, on white with rounded top corners and
// a two-point line along the bottom whose teal half slides under the current tab. The current title
// is teal; while the pointer is over the other tab, that title and the line darken. A press on
// either half is handed to tabPressed(). The page tabs of the main panel and the composer's
// send-or-link switch are its two kinds. Main thread.
class PATwoTabSwitch : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double animate_mode READ animate_mode WRITE setAnimate_mode)

 public:
  // How a title is drawn.
  enum class TitleForm { Normal, Hover, Current };
  static constexpr int kSlideMilliseconds = 200;
  static constexpr double kLineHeight = 2.0;

  ~PATwoTabSwitch() override;

  // The position of the teal half: 0 under the left tab, 1 under the right one.
  double animate_mode() const { return animate_mode_; }
  void setAnimate_mode(double value);
  // The pointer is over the tab that is not current.
  bool hover() const { return hover_; }
  TitleForm leftForm() const { return left_form_; }
  TitleForm rightForm() const { return right_form_; }

 protected:
  PATwoTabSwitch(PATwoTabSwitchStyle style, QWidget* parent);

  // 0 the left tab, 1 the right one.
  int currentTab() const { return right_ ? 1 : 0; }
  // Makes `tab` current with the teal half under it at once.
  void showTab(int tab);
  // Makes `tab` current and slides the teal half under it; nothing when it is current already.
  void slideToTab(int tab);
  // Where the title of `tab` is drawn.
  QRectF titleRect(int tab) const { return tab == 0 ? left_title_rect_ : right_title_rect_; }

  // The current tab changed, or its forms were restored after a hover.
  virtual void currentTabShown() {}
  virtual void tabPressed(int tab) = 0;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void showCurrentForms();
  void placeTitles();
  bool rightHalf(double x) const { return x >= width() * 0.5; }

  PATwoTabSwitchStyle style_;
  QFont font_;
  QRectF left_title_rect_;
  QRectF right_title_rect_;
  double title_ascent_ = 0;
  QVariantAnimation* slide_ = nullptr;
  TitleForm left_form_ = TitleForm::Current;
  TitleForm right_form_ = TitleForm::Normal;
  bool hover_ = false;
  bool right_ = false;
  double animate_mode_ = 0;
};
