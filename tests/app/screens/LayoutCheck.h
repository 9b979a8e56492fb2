#pragma once

#include <QSize>
#include <QStringList>

#include <optional>

class QWidget;

// What a user sees at once on a window that is laid out wrong. Each fault is one line naming the
// widget (its class and object name) and what is wrong with it:
// - a visible widget lies partly outside its window, or partly outside the part of a scrolled
//   list that it can be scrolled into;
// - a label's, a button's or a painted panel text's text does not fit and is cut without an
//   ellipsis;
// - the window's size differs from `expected` (when given).
namespace screens {

QStringList layoutFaults(const QWidget& window, std::optional<QSize> expected = std::nullopt);

}  // namespace screens
