#pragma once

#include <QColor>
#include <QPushButton>
#include <QWidget>

// The tutorial's row of five dots: the dot of `progress_count` black, the others light grey.
class PWOnboardingProgressView : public QWidget {
  Q_OBJECT

 public:
  explicit PWOnboardingProgressView(QWidget* parent = nullptr);
  unsigned progress_count() const { return progress_count_; }
  void setProgress_count(unsigned count);
  // The centre of dot `i` (1 to 5) for a view of `size`.
  static QPoint dotCentre(unsigned i, const QSize& size);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  unsigned progress_count_ = 0;
};

// The tutorial's Back and Next buttons: a pill of `background_color` with a white title, veiled
// in black while pressed.
class PWOnboardingButton : public QPushButton {
  Q_OBJECT

 public:
  explicit PWOnboardingButton(const QString& title, QWidget* parent = nullptr);
  QColor background_color() const { return background_color_; }
  void setBackground_color(const QColor& colour);
  // Where the title is drawn for a title of `text_size` in a button of `size`.
  static QRect titleRect(const QSize& text_size, const QSize& size);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor background_color_;
};

// Plain colour views of the tutorial's pages: white, black and the border grey 237.
class PWWhiteView : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class PWBlackView : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class PWBorderView : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
