#pragma once

#include <QWidget>

// A light grey separator: fills itself with grey 224. Main thread.
class PelorinLineView : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinLineView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
