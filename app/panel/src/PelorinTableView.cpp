/*
 * Shows a scrolling column of row widgets made by a data source, keeping widgets only for the rows
 * in view and one more at each end. rows_ holds heights and widgets, and offsets_ the tops derived
 * from them, so offsets_dirty_ must be set when a height or the row order changes. Announced
 * changes gather until the outermost endUpdates(); applyBatch() then checks the count, takes
 * heights and lets layoutRows() place and slide the rows. Scrolling and resizing use layoutRows()
 * without animation. Removed widgets wait in leaving_ until their slide ends.
 */
#include "PelorinPanel/PelorinTableView.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// The painted scroll bar: a knob over the right edge of the rows.
constexpr int kScrollerWidth = 7;
constexpr int kKnobInset = 1;
constexpr int kKnobMinimumLength = 20;
constexpr qreal kKnobRadius = 2.5;
const QColor kKnobColor(0, 0, 0, 90);
// One wheel notch or arrow step.
constexpr int kSingleStep = 24;

}  // namespace

// The thin scroll bar of the table. It only paints the knob and drags it; the
// value lives in the scroll area's own (hidden) scroll bar.
class PelorinTableView::Scroller : public QWidget {
 public:
  explicit Scroller(PelorinTableView* table) : QWidget(table), table_(table) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
  }

  // Knob for the present scroll state, or an empty rectangle when nothing can scroll. With a
  // height of 102, a page of 100 and a maximum of 300, the track is 100 and the knob 100 * 100 /
  // 400 = 25 long; at value 150 it starts at 1 + 75 * 0.5 = 38.5.
  QRectF knobRect() const {
    const QScrollBar* bar = table_->verticalScrollBar();
    const double range = bar->maximum() - bar->minimum();
    const double total = range + bar->pageStep();
    if (range <= 0 || total <= 0) return {};
    const double track = height() - 2 * kKnobInset;
    const double length = std::max<double>(kKnobMinimumLength, track * bar->pageStep() / total);
    const double y = kKnobInset + (track - length) * (bar->value() - bar->minimum()) / range;
    return QRectF(kKnobInset, y, width() - 2 * kKnobInset, length);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QRectF knob = knobRect();
    if (knob.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kKnobColor);
    painter.drawRoundedRect(knob, kKnobRadius, kKnobRadius);
  }

  void mousePressEvent(QMouseEvent* event) override {
    QScrollBar* bar = table_->verticalScrollBar();
    const QRectF knob = knobRect();
    const double y = event->position().y();
    // A press on the knob starts a drag from the present value. Beside it the view moves one page
    // towards the press, and drag_from_ stays negative, so moving the mouse then does nothing.
    if (knob.contains(event->position())) {
      drag_from_ = y;
      drag_value_ = bar->value();
    } else {
      bar->setValue(bar->value() + (y < knob.top() ? -bar->pageStep() : bar->pageStep()));
    }
    event->accept();
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (drag_from_ < 0) return;
    QScrollBar* bar = table_->verticalScrollBar();
    const QRectF knob = knobRect();
    const double free = height() - 2 * kKnobInset - knob.height();
    if (free <= 0) return;
    // Turns knob travel into scroll value. With 75 pixels of free track and a range of 300, a move
    // of 15 gives 60. It is added to the value at the press, so rounding does not build up over a
    // drag.
    const double delta = (event->position().y() - drag_from_) * (bar->maximum() - bar->minimum()) / free;
    bar->setValue(drag_value_ + static_cast<int>(std::lround(delta)));
  }

  void mouseReleaseEvent(QMouseEvent*) override { drag_from_ = -1; }

 private:
  PelorinTableView* table_;
  double drag_from_ = -1;
  int drag_value_ = 0;
};

PelorinTableView::PelorinTableView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  // The scroll area's own bar is hidden but still holds range and value; Scroller draws them.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(kSingleStep);
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { placeScroller(); });
  scroller_ = new Scroller(this);
  scroller_->hide();
}

PelorinTableView::~PelorinTableView() {
  // The slides must not touch rows while the children are destroyed.
  delete animation_;
  animation_ = nullptr;
}

void PelorinTableView::setDataSource(PelorinTableViewDataSource* source) {
  source_ = source;
  reloadData();
}

// Starts over from the source. The widgets are dropped before resetRows(), which overwrites the
// entries holding the only pointers to them here.
void PelorinTableView::reloadData() {
  stopAnimation();
  dropLeaving();
  for (Row& row : rows_) {
    if (row.widget) dropWidget(row.widget);
  }
  resetRows();
  updateScrollRange();
  layoutRows(false);
  recheckHover();
}

void PelorinTableView::resetRows() {
  // No source, or a negative count, gives an empty table.
  const int count = source_ ? std::max(0, source_->rowCount(*this)) : 0;
  rows_.assign(static_cast<size_t>(count), Row{});
  for (int i = 0; i < count; ++i) takeHeight(static_cast<size_t>(i));
  offsets_dirty_ = true;
  updateOffsets();
  // Records each row as already standing in its place, so the next animated layout does not slide
  // it in from elsewhere.
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i].laid_out_at = offsets_[i];
}

// Replaces one row's widget and keeps its height; noteHeightOfRowChanged() is the call for a new
// height. A row without a widget needs nothing, as it is created afresh when it comes into view.
void PelorinTableView::reloadRow(int row) {
  if (row < 0 || row >= numberOfRows()) return;
  Row& entry = rows_[static_cast<size_t>(row)];
  if (!entry.widget) return;
  const QRect geometry = entry.widget->geometry();
  dropWidget(entry.widget);
  entry.widget = nullptr;
  QWidget* widget = makeRow(row);
  if (!widget) return;
  updateOffsets();
  widget->setGeometry(0, static_cast<int>(offsets_[static_cast<size_t>(row)]) - scrollValue(),
                      viewport()->width(), geometry.height());
  widget->show();
  recheckHover();
}

void PelorinTableView::noteHeightOfRowChanged(int row) {
  if (row < 0 || row >= numberOfRows()) return;
  rows_[static_cast<size_t>(row)].height_known = false;
  batch_changed_ = true;
  if (batch_depth_ == 0) applyBatch();
}

void PelorinTableView::beginUpdates() { ++batch_depth_; }

void PelorinTableView::endUpdates() {
  // An unmatched end is ignored. In nested batches only the outermost end applies the changes.
  if (batch_depth_ == 0) return;
  if (--batch_depth_ == 0 && batch_changed_) applyBatch();
}

void PelorinTableView::insertRows(int row, int count, RowAnimation animation) {
  if (count <= 0) return;
  // A position past the end appends, and a negative one inserts at the top.
  row = std::clamp(row, 0, numberOfRows());
  Row fresh;
  fresh.inserted = animation;
  fresh.just_inserted = true;
  rows_.insert(rows_.begin() + row, static_cast<size_t>(count), fresh);
  offsets_dirty_ = true;
  batch_changed_ = true;
  if (batch_depth_ == 0) applyBatch();
}

void PelorinTableView::removeRows(int row, int count, RowAnimation animation) {
  if (row < 0 || count <= 0 || row >= numberOfRows()) return;
  // A count reaching past the end is cut: removing 5 rows from row 8 of 10 removes 2.
  count = std::min(count, numberOfRows() - row);
  for (int i = row; i < row + count; ++i) {
    Row& entry = rows_[static_cast<size_t>(i)];
    if (entry.widget) {
      if (hovered_ == entry.widget) hovered_ = nullptr;
      // The widget leaves rows_ but lives on in leaving_, so that layoutRows() can slide it out.
      leaving_.push_back({entry.widget, animation});
    }
  }
  rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
  offsets_dirty_ = true;
  batch_changed_ = true;
  if (batch_depth_ == 0) applyBatch();
}

// Brings the table in line with the source after one or more announced changes. The source must
// already report its new row count, as that is compared with the rows kept here.
void PelorinTableView::applyBatch() {
  batch_changed_ = false;
  if (!source_) return;
  if (source_->rowCount(*this) != numberOfRows()) {
    // The owner's model and the changes it announced disagree: start again from
    // the model rather than show rows that do not match it.
    qWarning("PelorinTableView: %d rows after the changes, the data source has %d; reloading", numberOfRows(),
             source_->rowCount(*this));
    reloadData();
    return;
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    if (row.height_known) continue;
    if (!row.just_inserted && !row.estimated) {
      // A row already measured is measured again: its estimate would be a step back.
      row.height = std::max(0.0, source_->rowHeight(*this, static_cast<int>(i)));
      row.height_known = true;
    } else {
      takeHeight(i);
    }
  }
  offsets_dirty_ = true;
  updateScrollRange();
  layoutRows(true);
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Remembered for the next change: a row without a widget that comes into view then slides in
    // from this place.
    rows_[i].laid_out_at = offsets_[i];
    rows_[i].just_inserted = false;
  }
  // With slides running, the hover check waits for their end, when the rows have stopped moving.
  if (!isAnimating()) recheckHover();
}

void PelorinTableView::takeHeight(size_t index) {
  Row& row = rows_[index];
  const std::optional<double> estimate = source_->estimatedRowHeight(*this, static_cast<int>(index));
  row.estimated = estimate.has_value();
  row.height = std::max(0.0, estimate ? *estimate : source_->rowHeight(*this, static_cast<int>(index)));
  row.height_known = true;
}

// Replaces estimates by measured heights for the given rows and tells whether any height changed.
// Each row loses its estimated mark even if the height proves right, so repeated calls come to an
// end.
bool PelorinTableView::measureRows(int first, int last) {
  if (!source_) return false;
  updateOffsets();
  const int scroll = scrollValue();
  double shift = 0;
  bool changed = false;
  for (int i = std::max(first, 0); i <= last && i < numberOfRows(); ++i) {
    Row& row = rows_[static_cast<size_t>(i)];
    if (!row.estimated) continue;
    row.estimated = false;
    const double measured = std::max(0.0, source_->rowHeight(*this, i));
    if (measured == row.height) continue;
    // Keeps the visible rows still when a row starting above the view changes. If it was estimated
    // at 40 and measures 60, the scroll value rises by 20.
    if (offsets_[static_cast<size_t>(i)] < scroll) shift += measured - row.height;
    row.height = measured;
    changed = true;
  }
  if (!changed) return false;
  offsets_dirty_ = true;
  // The range must grow before the value moves, or the scroll bar would clamp the shifted value to
  // the old maximum.
  updateScrollRange();
  if (shift != 0) {
    // Without a layout in between: the caller lays the rows out at the new place.
    adjusting_range_ = true;
    verticalScrollBar()->setValue(scroll + static_cast<int>(std::lround(shift)));
    adjusting_range_ = false;
  }
  return true;
}

void PelorinTableView::visibleRange(int scroll, int& first, int& last) const {
  updateOffsets();
  const int count = numberOfRows();
  first = 0;
  last = -1;
  if (count == 0) return;
  const int page = viewport()->height();
  // The first row is the last one starting at or above the scroll position, and the last row the
  // last one starting above the bottom edge. With four rows of 50, scroll 60 and page 80, these
  // are rows 1 and 2; widened by one at each end, the range is 0 to 3.
  first = static_cast<int>(std::upper_bound(offsets_.begin(), offsets_.end(), double(scroll)) -
                           offsets_.begin()) -
          1;
  last = static_cast<int>(std::lower_bound(offsets_.begin(), offsets_.end(), double(scroll + page)) -
                          offsets_.begin()) -
         1;
  first = std::clamp(first - 1, 0, count - 1);
  last = std::clamp(last + 1, 0, count - 1);
}

void PelorinTableView::updateOffsets() const {
  if (!offsets_dirty_) return;
  // One entry more than there are rows: the last is the total height. Heights of 30 and 40 give 0,
  // 30, 70.
  offsets_.resize(rows_.size() + 1);
  double sum = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    offsets_[i] = sum;
    sum += rows_[i].height;
  }
  offsets_[rows_.size()] = sum;
  offsets_dirty_ = false;
}

double PelorinTableView::contentHeight() const {
  updateOffsets();
  return offsets_.back();
}

void PelorinTableView::updateScrollRange() {
  const int page = viewport()->height();
  // Rounded up so that the last fraction of a pixel can be reached; content shorter than the page
  // gives 0, and no scrolling.
  const int maximum = std::max(0, static_cast<int>(std::ceil(contentHeight())) - page);
  // A smaller range can change the value and so call scrollContentsBy(). The flag keeps that from
  // laying out half-way; callers do the layout themselves.
  adjusting_range_ = true;
  verticalScrollBar()->setPageStep(std::max(1, page));
  verticalScrollBar()->setRange(0, maximum);
  adjusting_range_ = false;
  placeScroller();
}

int PelorinTableView::scrollValue() const { return verticalScrollBar()->value(); }

int PelorinTableView::rowAt(int y) const {
  updateOffsets();
  const double content_y = y + scrollValue();
  if (rows_.empty() || content_y < 0 || content_y >= offsets_.back()) return -1;
  // Finds the first offset beyond the point and steps back one. With offsets 0, 50, 100, a point
  // at 49 is in row 0 and one at 50 in row 1.
  const auto it = std::upper_bound(offsets_.begin(), offsets_.end(), content_y);
  return static_cast<int>(it - offsets_.begin()) - 1;
}

QRectF PelorinTableView::rowRect(int row) const {
  if (row < 0 || row >= numberOfRows()) return {};
  updateOffsets();
  return QRectF(0, offsets_[static_cast<size_t>(row)], viewport()->width(),
                rows_[static_cast<size_t>(row)].height);
}

QWidget* PelorinTableView::rowWidget(int row) const {
  if (row < 0 || row >= numberOfRows()) return nullptr;
  return rows_[static_cast<size_t>(row)].widget;
}

// Accepts a widget nested anywhere inside a row and climbs to the viewport's direct child. A row
// already sliding out is no longer in rows_ and gives -1.
int PelorinTableView::rowForWidget(const QWidget* widget) const {
  while (widget && widget->parentWidget() != viewport()) widget = widget->parentWidget();
  if (!widget) return -1;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].widget == widget) return static_cast<int>(i);
  }
  return -1;
}

bool PelorinTableView::isAnimating() const {
  return animation_ && animation_->state() == QAbstractAnimation::Running;
}

void PelorinTableView::scrollRowToVisible(int row) {
  if (row < 0 || row >= numberOfRows()) return;
  // The row and a view's worth above it are measured first, so that it lands where it is shown.
  int from = row;
  double above = 0;
  while (from > 0 && above < viewport()->height()) above += rows_[static_cast<size_t>(--from)].height;
  // Measuring may move the scroll value, so the row's rectangle and the view's top are read after
  // it.
  const bool measured = measureRows(from, row);
  const QRectF rect = rowRect(row);
  const int top = scrollValue();
  const int bottom = top + viewport()->height();
  int wanted = top;
  if (rect.top() < top) {
    wanted = static_cast<int>(std::floor(rect.top()));
  } else if (rect.bottom() > bottom) {
    // Scrolls just far enough: in a view 100 high at 0, a row from 150 to 180 gives 180 - 100 =
    // 80.
    wanted = static_cast<int>(std::ceil(rect.bottom())) - viewport()->height();
  }
  wanted = std::clamp(wanted, 0, verticalScrollBar()->maximum());
  if (wanted != top) {
    verticalScrollBar()->setValue(wanted);
  } else if (measured) {
    // A changed scroll value lays the rows out by itself. If only heights changed, nothing else
    // would, so it is done here.
    layoutRows(false);
  }
}

QWidget* PelorinTableView::makeRow(int row) {
  QWidget* widget = source_ ? source_->createRow(*this, row) : nullptr;
  if (!widget) return nullptr;
  widget->setParent(viewport());
  // The filter lets eventFilter() follow which row the pointer is in.
  widget->installEventFilter(this);
  rows_[static_cast<size_t>(row)].widget = widget;
  return widget;
}

void PelorinTableView::dropWidget(QWidget* widget) {
  if (!widget) return;
  if (hovered_ == widget) hovered_ = nullptr;
  widget->removeEventFilter(this);
  widget->hide();
  // Later: the row may be the one whose click asked for its own removal.
  widget->deleteLater();
}

void PelorinTableView::stopAnimation() {
  if (!animation_) return;
  animation_->stop();
  animation_->deleteLater();
  animation_ = nullptr;
}

void PelorinTableView::dropLeaving() {
  for (Leaving& leaving : leaving_) dropWidget(leaving.widget);
  leaving_.clear();
}

// Creates, places and drops row widgets for the present scroll position, sliding them if asked.
// Slides already running are stopped where they stand, and the new ones start from there; without
// animation the rows jump to their places and leaving rows are dropped.
void PelorinTableView::layoutRows(bool animate) {
  updateOffsets();
  stopAnimation();
  int first = 0;
  int last = -1;
  visibleRange(scrollValue(), first, last);
  // Measuring may bring further rows into view; a few rounds settle it.
  for (int round = 0; round < 8 && measureRows(first, last); ++round)
    visibleRange(scrollValue(), first, last);
  updateOffsets();
  const int scroll = scrollValue();
  const int width = viewport()->width();
  const int count = numberOfRows();
  for (int i = 0; i < count; ++i) {
    Row& row = rows_[static_cast<size_t>(i)];
    if ((i < first || i > last) && row.widget) {
      // Rows out of range lose their widget and get a new one from the source when they return, so
      // a row's lasting state must live in the source.
      dropWidget(row.widget);
      row.widget = nullptr;
    }
  }

  auto* group = animate ? new QParallelAnimationGroup(this) : nullptr;
  auto slide = [&](QWidget* widget, QPoint from, QPoint to) {
    // Placed at its start at once, so that a new row does not flash at its final place before the
    // slide begins.
    widget->move(from);
    if (!group || from == to) {
      widget->move(to);
      return;
    }
    auto* move = new QPropertyAnimation(widget, "pos", group);
    move->setDuration(kSlideMilliseconds);
    move->setStartValue(from);
    move->setEndValue(to);
  };

  for (int i = first; i <= last && count > 0; ++i) {
    Row& row = rows_[static_cast<size_t>(i)];
    const int height = static_cast<int>(std::lround(row.height));
    const QPoint to(0, static_cast<int>(std::lround(offsets_[static_cast<size_t>(i)])) - scroll);
    QPoint from = to;
    if (row.widget) {
      from = row.widget->pos();
      row.widget->resize(width, height);
    } else {
      if (!makeRow(i)) continue;
      row.widget->resize(width, height);
      if (row.just_inserted) {
        switch (row.inserted) {
          case RowAnimation::SlideLeft:
          case RowAnimation::SlideRight:
            from = QPoint(-width, to.y());
            break;
          case RowAnimation::SlideDown:
            // Starts one row height above its place: a row of 40 going to y = 80 comes from 40.
            from = QPoint(0, to.y() - height);
            break;
          case RowAnimation::None:
            break;
        }
      } else if (row.laid_out_at >= 0) {
        // An older row that had no widget slides from where it was last laid out, along with its
        // neighbours.
        from = QPoint(0, static_cast<int>(std::lround(row.laid_out_at)) - scroll);
      }
    }
    slide(row.widget, from, to);
    row.widget->show();
  }

  std::vector<Leaving> staying;
  for (Leaving& leaving : leaving_) {
    QWidget* widget = leaving.widget;
    if (!widget) continue;
    // Nothing to watch for these rows, so they go at once instead of waiting for a slide.
    if (!group || leaving.animation == RowAnimation::None || !widget->isVisible()) {
      dropWidget(widget);
      continue;
    }
    QPoint to = widget->pos();
    switch (leaving.animation) {
      case RowAnimation::SlideLeft:
        to.setX(-width);
        break;
      case RowAnimation::SlideRight:
        to.setX(width);
        break;
      case RowAnimation::SlideDown:
        to.setY(to.y() + widget->height());
        break;
      case RowAnimation::None:
        break;
    }
    // The leaving row slides beneath the rows that close up over its place.
    widget->lower();
    slide(widget, widget->pos(), to);
    staying.push_back(leaving);
  }
  leaving_ = std::move(staying);

  if (group && group->animationCount() > 0) {
    animation_ = group;
    connect(group, &QAbstractAnimation::finished, this, [this, group] {
      // Only the group still in charge may clean up; a replaced one must not drop rows that belong
      // to a newer slide.
      if (animation_ != group) return;
      animation_ = nullptr;
      group->deleteLater();
      dropLeaving();
      recheckHover();
    });
    group->start();
  } else {
    // Nothing had to move, so no finished signal would come: the unused group and the leaving rows
    // are cleared here.
    delete group;
    dropLeaving();
  }
}

// Rows move under a resting pointer when the table scrolls or changes. This finds the row now
// under it and sends the leave and enter events itself, leave first. Rows sliding out are not in
// rows_ and cannot be chosen.
void PelorinTableView::recheckHover() {
  QWidget* under = nullptr;
  const QPoint global = QCursor::pos();
  if (isVisible() && viewport()->rect().contains(viewport()->mapFromGlobal(global))) {
    const QPoint local = viewport()->mapFromGlobal(global);
    for (const Row& row : rows_) {
      if (row.widget && row.widget->isVisible() && row.widget->geometry().contains(local)) {
        under = row.widget;
        break;
      }
    }
  }
  if (under == hovered_) return;
  if (QWidget* old = hovered_) {
    hovered_ = nullptr;
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(old, &leave);
  }
  hovered_ = under;
  if (under) {
    const QPointF local = under->mapFromGlobal(QPointF(global));
    QEnterEvent enter(local, local, QPointF(global));
    QCoreApplication::sendEvent(under, &enter);
  }
}

bool PelorinTableView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter) {
    hovered_ = qobject_cast<QWidget*>(watched);
  } else if (event->type() == QEvent::Leave && hovered_ == watched) {
    hovered_ = nullptr;
  }
  // Only watches: the event still goes on to the row.
  return QAbstractScrollArea::eventFilter(watched, event);
}

void PelorinTableView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The new page size changes the range, and with it perhaps the scroll value, so this comes
  // before the layout that reads them.
  updateScrollRange();
  layoutRows(false);
  recheckHover();
}

void PelorinTableView::scrollContentsBy(int, int) {
  // Set while the table itself adjusts range or value; the code doing so lays the rows out
  // afterwards.
  if (adjusting_range_) return;
  layoutRows(false);
  scroller_->update();
  recheckHover();
}

void PelorinTableView::placeScroller() {
  const QRect area = viewport()->geometry();
  // QRect::right() is the last pixel inside, hence the + 1. In an area 320 wide from 0, the bar
  // starts at 319 + 1 - 7 = 313.
  scroller_->setGeometry(area.right() + 1 - kScrollerWidth, area.top(), kScrollerWidth, area.height());
  // The source can refuse scrolling, and the bar then stays hidden even if the content is taller
  // than the view.
  scroller_->setVisible(verticalScrollBar()->maximum() > 0 && (!source_ || source_->scrolls(*this)));
  scroller_->raise();
  scroller_->update();
}

bool PelorinTableView::scrollerShown() const { return !scroller_->isHidden(); }

void PelorinTableView::mousePressEvent(QMouseEvent* event) {
  pressed_row_ = event->button() == Qt::LeftButton ? rowAt(static_cast<int>(event->position().y())) : -1;
  event->accept();
}

void PelorinTableView::mouseReleaseEvent(QMouseEvent* event) {
  const int row = rowAt(static_cast<int>(event->position().y()));
  // A click is a left press and release in the same row; a release outside the rows gives -1 and
  // never counts.
  const bool clicked = event->button() == Qt::LeftButton && row >= 0 && row == pressed_row_;
  pressed_row_ = -1;
  event->accept();
  // Emitted last, with the press already forgotten, so a handler may change or reload the table.
  if (clicked) emit rowClicked(row);
}
