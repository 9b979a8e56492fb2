#pragma once

#include <QWidget>

// The box around the recipient field: white with a grey bottom edge, light grey in link mode.
// Main thread.
class PelorinSearchBoxView : public QWidget {
  Q_OBJECT
 public:
  explicit PelorinSearchBoxView(QWidget* parent = nullptr);

  bool link_mode() const { return link_mode_; }
  void setLink_mode(bool link_mode);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool link_mode_ = false;
};
