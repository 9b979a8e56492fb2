#pragma once

#include <QWidget>

#include <cstdint>

// The round counter beside a tab title of the panel's tab header: teal while its tab is the
// current one, grey otherwise, hidden while the count is 0. Main thread.
class PelorinMainCounterView : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinMainCounterView(QWidget* parent = nullptr);

  uint64_t count() const { return count_; }
  // 0 hides the counter and keeps the stored count; any other count shows it.
  void setCount(uint64_t count);
  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  // "+" above 9, else the count; empty until the first count above 0.
  QString text() const { return text_; }

  // The text drawn for a count.
  static QString textForCount(uint64_t count);
  // Where the text's box starts, from the view's bottom left (y up), for a text of `text` size.
  static QPointF textOrigin(QSizeF view, QSizeF text, uint64_t count);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  uint64_t count_ = 0;
  bool highlighted_ = false;
  QString text_;
};
