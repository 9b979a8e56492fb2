#pragma once

#include <QLabel>

// A text label whose size hint, while it wraps, is its own width and the height its text needs at
// that width. Shows plain text only (names from other people never become markup). Main thread.
class PelorinSizedTextField : public QLabel {
  Q_OBJECT

 public:
  explicit PelorinSizedTextField(QWidget* parent = nullptr);
  explicit PelorinSizedTextField(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // The size the text needs on one line (what the tooltip measures its bubble by).
  QSize singleLineSize() const;
};
