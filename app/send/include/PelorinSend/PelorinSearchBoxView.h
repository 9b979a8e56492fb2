#pragma once

#include <QWidget>

// The box around the recipient field: white with a grey bottom edge, light grey in link mode.
// Main thread.
class PelorinSearchBoxView : public QWidget {
  Q_OBJECT
 public:
  explicit PelorinSearchBoxView(QWidget* parent = nullptr);

  bool link_mode() const { return m_link_mode; }
  void setLink_mode(bool link_mode);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_link_mode = false;
};
