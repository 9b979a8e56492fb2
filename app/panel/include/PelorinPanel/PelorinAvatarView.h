#pragma once

#include <QImage>
#include <QWidget>

// A round avatar with a blue progress ring around it. The ring leaves a 40-degree opening centred
// on 47 degrees, where the badge sits; it runs clockwise from 27 degrees and a full ring covers 320
// degrees. Main thread.
class PelorinAvatarView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double progress READ progress WRITE setProgress)

 public:
  static constexpr double kBadgeAngleSize = 40.0;
  static constexpr double kBadgeAngle = 47.0;
  static constexpr double kStartAngle = kBadgeAngle - kBadgeAngleSize / 2;

  explicit PelorinAvatarView(QWidget* parent = nullptr);

  QImage avatar() const { return avatar_; }
  void setAvatar(const QImage& avatar);
  double progress() const { return progress_; }
  // Values above 1 or below 0 are ignored; NaN is kept and draws no ring.
  void setProgress(double progress);
  // The ring's sweep in degrees for a progress (negative: clockwise).
  static double sweepFor(double progress) { return -(360.0 - kBadgeAngleSize) * progress; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage avatar_;
  double progress_ = 0;
};
