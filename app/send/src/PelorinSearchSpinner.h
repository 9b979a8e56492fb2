#pragma once

#include <QWidget>

class QVariantAnimation;

// The small indeterminate spinner shown while a search waits: a ring of fading strokes turning
// on the animation clock. Main thread.
class PelorinSearchSpinner : public QWidget {
  Q_OBJECT
 public:
  explicit PelorinSearchSpinner(QWidget* parent = nullptr);
  void startAnimation();
  void stopAnimation();
  bool animating() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation* animation_;
  int step_ = 0;
};
