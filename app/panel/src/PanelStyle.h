#pragma once

#include <QColor>

// Colours and sizes that several of the panel's views share.
namespace panel_style {

// The row background of the lists and the two one-point lines at the bottom of each row.
inline const QColor kRowBackground(248, 248, 248);
inline const QColor kRowUnreadBackground(255, 255, 255);
inline const QColor kRowLine(230, 230, 230);
inline const QColor kRowLineBelow(255, 255, 255);
// The teal of a highlighted counter and the grey of the others, those of the tab titles.
inline const QColor kTeal(0, 195, 192);
inline const QColor kTitleNormal(139, 139, 131);
// The title size of the tutorial buttons of both lists.
inline constexpr double kTutorialButtonPointSize = 13.0;

inline constexpr double kRowHeight = 72.0;
// The lists show four rows at most; more scroll.
inline constexpr double kListMaximumHeight = 288.0;

}  // namespace panel_style
