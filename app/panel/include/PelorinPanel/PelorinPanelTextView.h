#pragma once

#include "PelorinApp/PAFunctions.h"

#include <QString>
#include <QWidget>

// A text the panel paints: always plain text (peer names, file names and messages are never read
// as markup), elided or wrapped as its style says, transparent to the mouse so the view under it
// takes hover and clicks. Main thread.
class PelorinPanelTextView : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinPanelTextView(QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  // Font, paragraph (alignment, wrapping, elision) and colour; missing parts take defaults.
  const PATextStyle& style() const { return style_; }
  void setStyle(const PATextStyle& style);
  QColor colour() const;
  // The text as drawn in the current width (elided when the style elides).
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  PATextStyle style_;
};
