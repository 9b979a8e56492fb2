#pragma once

#include "PelorinApp/PAFunctions.h"

#include <QLabel>
#include <QPalette>

// Gives a label the font, colour and alignment of a text style (plain text only).
namespace login_text {

inline void applyStyle(QLabel* label, const PATextStyle& style) {
  label->setTextFormat(Qt::PlainText);
  if (style.font) label->setFont(*style.font);
  if (style.colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, *style.colour);
    palette.setColor(QPalette::Text, *style.colour);
    label->setPalette(palette);
  }
  if (style.paragraph_style) label->setAlignment(style.paragraph_style->alignment | Qt::AlignVCenter);
}

inline QColor colourOf(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

}  // namespace login_text
