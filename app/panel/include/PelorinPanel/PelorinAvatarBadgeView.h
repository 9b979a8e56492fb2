#pragma once

#include <QWidget>

#include <cstdint>

// The blue count badge on a person's avatar; nothing is drawn for 0. Main thread.
class PelorinAvatarBadgeView : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinAvatarBadgeView(QWidget* parent = nullptr);

  uint64_t count() const { return count_; }
  void setCount(uint64_t count);
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  uint64_t count_ = 0;
  QString text_;
};
