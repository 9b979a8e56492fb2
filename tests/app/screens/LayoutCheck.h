#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <optional>

class QImage;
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

// A row a list shows, in the window's coordinates: the whole row and the part in the viewport.
struct ShownRow {
  const QWidget* list = nullptr;
  QRect row;
  QRect shown;
};

// The rows a window's lists show: of every visible list (an item view, or a panel list of row
// widgets), each row that lies at least partly in its viewport, spacer rows left out.
QList<ShownRow> shownRows(const QWidget& window);

// What a state that promises at least `rows` list rows lacks in its picture: fewer rows shown, a row
// another widget covers (a list still opening under its neighbour), or a row shown at its whole
// height that the picture shows as one flat colour (nothing drawn in it yet).
QStringList contentFaults(const QWidget& window, const QImage& picture, int rows);

// A window (a popup, a menu, a tooltip, any window) that passes the edge of its screen's available
// area, named as in layoutFaults.
QStringList screenFaults(const QWidget& window);

}  // namespace screens
