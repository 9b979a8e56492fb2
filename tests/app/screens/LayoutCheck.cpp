/*
 * Finds what is visibly wrong in a window's layout and tells it as lines of text; an empty list
 * means that nothing was found. layoutFaults walks down the widget tree, hands each level the
 * rectangle its widgets must lie in, and passes labels, buttons and panel texts to their own
 * checks of whether the text fits. contentFaults takes the rows that shownRows gathers and
 * compares them with a picture of the same window. screenFaults looks only at the window's frame
 * and its screen. Sizes are read as they stand, so the layout must have settled before these
 * functions are called.
 */
#include "LayoutCheck.h"

#include <PelorinApp/PAHoverButton.h>
#include <PelorinPanel/PelorinPanelTextView.h>
#include <PelorinPanel/PelorinTableView.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QWidget>

namespace screens {
namespace {

// Rounding in the text layout: a text may overrun its room by this much and still show whole.
constexpr int kSlack = 1;
// A list row lower than this holds no line of text: a spacer (the conversation's margins), blank
// by design.
constexpr int kSpacerHeight = 16;

// Names a widget by its class, then its object name if it has one, then the text of a label or
// button, cut to 40 characters to keep the line short. A label with the text Fits and no object
// name becomes QLabel "Fits".
QString nameOf(const QWidget& widget) {
  QString name = QString::fromLatin1(widget.metaObject()->className());
  if (!widget.objectName().isEmpty()) name += QLatin1Char(' ') + widget.objectName();
  if (const auto* label = qobject_cast<const QLabel*>(&widget); label && !label->text().isEmpty()) {
    name += QStringLiteral(" \"%1\"").arg(label->text().left(40));
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget);
             button && !button->text().isEmpty()) {
    name += QStringLiteral(" \"%1\"").arg(button->text().left(40));
  }
  return name;
}

// Gives the position first and then the size, as in (150, 10 80 × 20).
QString rectText(const QRect& r) {
  return QStringLiteral("(%1, %2 %3 × %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Accepts both the single ellipsis character and three dots. The text checks take such an ending
// as a sign that the text was shortened on purpose, and pass over it without measuring.
bool endsInEllipsis(const QString& text) {
  return text.endsWith(QChar(0x2026)) || text.endsWith(QLatin1String("..."));
}

// The widest line of a plain text in a font.
int textWidth(const QFontMetrics& metrics, const QString& text) {
  // horizontalAdvance measures a string as one line, so the lines are measured one by one and the
  // widest counts. An empty text gives 0.
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n')))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

// Measures in one of two ways. Wrapped or rich text is laid out in a QTextDocument, because its
// size depends on line breaks and markup. Plain text without wrapping needs only the font's
// metrics. A label gets at most one fault.
void checkLabel(const QLabel& label, QStringList* faults) {
  const QString text = label.text();
  if (text.isEmpty() || endsInEllipsis(text)) return;
  // QLabel keeps its margin apart from the contents margins, so contentsRect() still includes it
  // and it has to be taken off on all four sides.
  const QRect room =
      label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
  // With AutoText a QLabel decides by the content whether the text is rich, so the same test is
  // made here.
  const bool rich =
      label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  if (label.wordWrap() || rich) {
    // Wrapped: the lines the text needs at the label's width must fit its height.
    QTextDocument document;
    document.setDefaultFont(label.font());
    // A QTextDocument has a margin of its own by default, which would be counted as part of the
    // text's size.
    document.setDocumentMargin(0);
    if (rich) {
      document.setHtml(text);
    } else {
      document.setPlainText(text);
    }
    if (label.wordWrap()) {
      // Only a wrapping label breaks its lines at the room's width. Rich text without wrapping
      // keeps its natural width, which is compared with the room first; if it is too wide, the
      // height is not looked at.
      document.setTextWidth(room.width());
    } else if (document.idealWidth() > room.width() + kSlack) {
      faults->append(QStringLiteral("%1: text %2 wide in %3 and cut")
                         .arg(nameOf(label))
                         .arg(document.idealWidth())
                         .arg(room.width()));
      return;
    }
    // The cast drops the fraction, and two pixels of slack are allowed in height: in a room 16
    // high a text of 18 passes and one of 19 is a fault.
    const int needed = static_cast<int>(document.size().height());
    if (needed > room.height() + 2 * kSlack) {
      faults->append(
          QStringLiteral("%1: text %2 high in %3 and cut").arg(nameOf(label)).arg(needed).arg(room.height()));
    }
    return;
  }
  const int needed = textWidth(label.fontMetrics(), text);
  // With one pixel of slack, a room 80 wide accepts a text of 81 and reports one of 82.
  if (needed > room.width() + kSlack) {
    faults->append(QStringLiteral("%1: text %2 wide in %3 and cut without an ellipsis")
                       .arg(nameOf(label))
                       .arg(needed)
                       .arg(room.width()));
  }
}

// Compares the title with the button's whole width. Padding and icons are not taken off, so a
// fault means that the text is wider than the button itself.
void checkButton(const QAbstractButton& button, QStringList* faults) {
  const QString text = button.text();
  if (text.isEmpty() || endsInEllipsis(text)) return;
  // A link button paints in its text style's font.
  QFont font = button.font();
  if (const auto* link = qobject_cast<const PAHoverButton*>(&button); link && link->normal_attrs().font) {
    font = *link->normal_attrs().font;
  }
  // An ampersand in a button's text marks the shortcut letter and is not painted, so it is removed
  // from a copy before measuring.
  const int needed = textWidth(QFontMetrics(font), QString(text).remove(QLatin1Char('&')));
  if (needed > button.width() + kSlack) {
    faults->append(QStringLiteral("%1: text %2 wide on a button %3 wide")
                       .arg(nameOf(button))
                       .arg(needed)
                       .arg(button.width()));
  }
}

// A text the panel paints on one line: what it shows (elided where its style elides) fits.
void checkPanelText(const PelorinPanelTextView& view, QStringList* faults) {
  // A view whose style has no paragraph style is judged by a default one. Wrapped texts are left
  // out, since the measure below holds for a single line.
  const PAParagraphStyle paragraph = view.style().paragraph_style.value_or(PAParagraphStyle{});
  const QString shown = view.shownText();
  if (paragraph.wraps || shown.isEmpty() || endsInEllipsis(shown)) return;
  // The style's font comes first, and the widget's own font is used only when the style names
  // none.
  const int needed = textWidth(QFontMetrics(view.style().font.value_or(view.font())), shown);
  if (needed > view.width() + kSlack) {
    faults->append(QStringLiteral("%1 \"%2\": text %3 wide in %4 and cut without an ellipsis")
                       .arg(nameOf(view), shown.left(40))
                       .arg(needed)
                       .arg(view.width()));
  }
}

// Whether a list could scroll the part of `item` outside its viewport into view.
bool scrollsIntoView(const QAbstractScrollArea& area, const QRect& item, const QRect& viewport) {
  // On each side where the item stands out, the matching scroll bar must have some way left to go.
  // A row from y = 50 that is 60 high ends at 109; in a viewport that ends at 99, with value and
  // maximum both 0, the answer is false. How far the bar can still move is not compared with how
  // much is hidden.
  const QScrollBar* vertical = area.verticalScrollBar();
  const QScrollBar* horizontal = area.horizontalScrollBar();
  if (item.bottom() > viewport.bottom() && vertical->value() >= vertical->maximum()) return false;
  if (item.top() < viewport.top() && vertical->value() <= vertical->minimum()) return false;
  if (item.right() > viewport.right() && horizontal->value() >= horizontal->maximum()) return false;
  if (item.left() < viewport.left() && horizontal->value() <= horizontal->minimum()) return false;
  return true;
}

// `bounds`: where the widgets below `parent` must lie, in the window's coordinates.
void walk(const QWidget& window, const QWidget& parent, const QRect& bounds, QStringList* faults) {
  // The parent is a viewport when the widget above it is a scroll area that names it as such. At
  // the top of the walk the window may have no parent, and the cast of null then gives null.
  const auto* area = qobject_cast<const QAbstractScrollArea*>(parent.parentWidget());
  const bool viewport = area && area->viewport() == &parent;
  const QRect viewport_rect = viewport ? QRect(parent.mapTo(&window, QPoint(0, 0)), parent.size()) : QRect();
  for (QObject* object : parent.children()) {
    auto* child = qobject_cast<QWidget*>(object);
    // Whatever is skipped here takes its whole subtree with it. Child windows are left out because
    // they have a place of their own on the screen. isVisibleTo() asks whether the child would
    // show if the window did, so the walk also works before the window is shown.
    if (!child || child->isWindow() || !child->isVisibleTo(&window) || child->size().isEmpty()) continue;
    const QRect rect(child->mapTo(&window, QPoint(0, 0)), child->size());
    // Below an ordinary widget the bounds pass on unchanged. A child that stands out of its direct
    // parent but stays within these bounds is therefore no fault.
    QRect inner = bounds;
    if (viewport) {
      // A list's row may stand out of the viewport as far as the list can scroll it back in; what
      // lies in the row must lie in the row.
      if (!viewport_rect.contains(rect) && rect.intersects(viewport_rect) &&
          !scrollsIntoView(*area, rect, viewport_rect)) {
        // Only a row that shows in part gets here. One wholly outside the viewport is merely
        // scrolled away.
        faults->append(QStringLiteral("%1 at %2: cut by the end of its list %3")
                           .arg(nameOf(*child), rectText(rect), rectText(viewport_rect)));
      }
      inner = rect;
    } else if (!bounds.contains(rect) && rect.intersects(bounds)) {
      // A widget at x = 150 that is 80 wide reaches 229 in a window whose last column is 199, and
      // is reported. One that lies wholly outside the bounds is not.
      faults->append(QStringLiteral("%1 at %2: partly outside %3")
                         .arg(nameOf(*child), rectText(rect), rectText(bounds)));
    }
    if (const auto* label = qobject_cast<const QLabel*>(child)) checkLabel(*label, faults);
    if (const auto* button = qobject_cast<const QAbstractButton*>(child)) checkButton(*button, faults);
    if (const auto* text = qobject_cast<const PelorinPanelTextView*>(child)) checkPanelText(*text, faults);
    walk(window, *child, inner, faults);
  }
}

// Every widget of type T inside `window` that shows.
template <typename T>
QList<const T*> visibleOf(const QWidget& window) {
  // findChildren searches all levels below the window but not the window itself, so a window that
  // is itself a list adds no rows.
  QList<const T*> found;
  for (const T* widget : window.findChildren<T*>()) {
    if (widget->isVisibleTo(&window) && !widget->size().isEmpty()) found.append(widget);
  }
  return found;
}

// Whether an image holds more than one colour inside `rect`.
bool drawnIn(const QImage& picture, const QRect& rect) {
  // The rectangle is in points and the image in pixels: at ratio 2 a row at (0, 30) of 200 × 30
  // covers the pixels from (0, 60) with 400 × 60. Clipping to the picture keeps the pixel reads
  // within the image.
  const qreal ratio = picture.devicePixelRatio();
  const QRect inside = QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio)
                           .toRect()
                           .intersected(picture.rect());
  if (inside.isEmpty()) return false;
  // One pixel that differs from the first is enough, and the search stops there. An even fill of
  // any colour counts as not drawn.
  const QRgb first = picture.pixel(inside.topLeft());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (picture.pixel(x, y) != first) return true;
    }
  }
  return false;
}

}  // namespace

QList<ShownRow> shownRows(const QWidget& window) {
  QList<ShownRow> rows;
  for (const QAbstractItemView* view : visibleOf<QAbstractItemView>(window)) {
    const QAbstractItemModel* model = view->model();
    if (!model) continue;
    const QRect viewport = view->viewport()->rect();
    // visualRect answers in the viewport's coordinates, so the row is clipped there first and
    // moved into the window's coordinates only when it is stored.
    const QPoint origin = view->viewport()->mapTo(&window, QPoint(0, 0));
    // Only the rows directly under the view's root are looked at, by their first column.
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
      const QRect whole = view->visualRect(model->index(row, 0, view->rootIndex()));
      const QRect shown = whole.intersected(viewport);
      // The height of the whole row decides whether it is a spacer. A row 30 high with 5 showing
      // is kept, while one 10 high is left out.
      if (!shown.isEmpty() && whole.height() >= kSpacerHeight)
        rows.append({view, whole.translated(origin), shown.translated(origin)});
    }
  }
  for (const PelorinTableView* table : visibleOf<PelorinTableView>(window)) {
    const QWidget* viewport = table->viewport();
    const QRect bounds(viewport->mapTo(&window, QPoint(0, 0)), viewport->size());
    for (int row = 0; row < table->numberOfRows(); ++row) {
      // Rows of a panel table are widgets, so their place is mapped directly to the window. A row
      // without a widget, or with a hidden one, is passed over.
      const QWidget* widget = table->rowWidget(row);
      if (!widget || !widget->isVisibleTo(&window)) continue;
      const QRect whole(widget->mapTo(&window, QPoint(0, 0)), widget->size());
      const QRect shown = whole.intersected(bounds);
      if (!shown.isEmpty() && whole.height() >= kSpacerHeight) rows.append({table, whole, shown});
    }
  }
  return rows;
}

// The picture must show this window from its top left corner in its present state, because the
// rows' rectangles are used to find their pixels. `rows` is a minimum, and with 0 the rows that do
// show are still checked.
QStringList contentFaults(const QWidget& window, const QImage& picture, int rows) {
  QStringList faults;
  const QList<ShownRow> shown = shownRows(window);
  if (shown.size() < rows) {
    faults.append(QStringLiteral("%1: %2 list rows shown where at least %3 are promised")
                      .arg(nameOf(window))
                      .arg(shown.size())
                      .arg(rows));
  }
  for (const ShownRow& row : shown) {
    // childAt gives the innermost widget at the centre of the visible part. For an uncovered row
    // that is the list or something inside it, such as its viewport. A cover that misses the
    // centre is not noticed.
    const QWidget* on_top = window.childAt(row.shown.center());
    if (on_top != row.list && !row.list->isAncestorOf(on_top)) {
      faults.append(QStringLiteral("%1: the row at %2 lies under %3")
                        .arg(nameOf(window), rectText(row.shown),
                             on_top ? nameOf(*on_top) : QStringLiteral("nothing")));
      // The picture shows the covering widget at this place, so looking for a blank row there
      // would tell nothing about the row.
      continue;
    }
    // A row the list's end cuts may show only its empty margin.
    if (row.shown.height() == row.row.height() && !drawnIn(picture, row.shown)) {
      faults.append(QStringLiteral("%1: the row at %2 is blank in the picture")
                        .arg(nameOf(window), rectText(row.shown)));
    }
  }
  return faults;
}

QStringList screenFaults(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  // screenAt finds nothing when the frame's centre lies off every screen, as with a popup pushed
  // mostly past the edge. The window's own screen is then used, so the fault can still name the
  // edge.
  if (!screen) screen = window.screen();
  if (!screen) return {QStringLiteral("%1 at %2: on no screen").arg(nameOf(window), rectText(frame))};
  const QRect available = screen->availableGeometry();
  if (available.contains(frame)) return {};
  return {QStringLiteral("%1 at %2: passes the edge of its screen %3")
              .arg(nameOf(window), rectText(frame), rectText(available))};
}

QStringList layoutFaults(const QWidget& window, std::optional<QSize> expected) {
  QStringList faults;
  if (expected && window.size() != *expected) {
    faults.append(QStringLiteral("%1: %2 × %3 where %4 × %5 is asked")
                      .arg(nameOf(window))
                      .arg(window.width())
                      .arg(window.height())
                      .arg(expected->width())
                      .arg(expected->height()));
  }
  // The walk starts with the window's own rectangle, whose corner is (0, 0), matching the mapped
  // positions of the children. The window itself is not checked as a label or button.
  walk(window, window, window.rect(), &faults);
  return faults;
}

}  // namespace screens
