/*
 * Connects the search rows to a list view: a model that reports how many rows to show, a delegate
 * that paints them with the cells, and a view that turns mouse events into hover changes and
 * choices. The model shows either the results or a single row for a typed address or for no
 * results. The rows belong to someone else, so whoever changes them must call reload() or
 * rowsAppended() for the view to follow. Hover under the mouse is kept in the delegate and changed
 * through enterRow().
 */
#include "PelorinSearchResultsView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

// One flag for the whole process, shared by all views.
bool pointer_hidden = false;

}  // namespace

// The list is only pointed to and must outlive the model.
PelorinSearchResultsModel::PelorinSearchResultsModel(const PelorinSearchRowList* rows, QObject* parent)
    : QAbstractListModel(parent), rows_(rows) {}

// For changes of any sort: the reset makes the view drop what it knew about the rows. The count is
// taken anew here, also when `kind` shows a single row.
void PelorinSearchResultsModel::reload(Kind kind, const QString& email, qsizetype last_device,
                                       qsizetype last_user) {
  beginResetModel();
  kind_ = kind;
  email_ = email;
  last_device_ = last_device;
  last_user_ = last_user;
  count_ = rows_->size();
  endResetModel();
}

// For rows added at the end, with those before them unchanged. Unlike a reset, this lets the view
// keep its place.
void PelorinSearchResultsModel::rowsAppended(qsizetype last_device, qsizetype last_user) {
  const qsizetype old_lines[] = {last_device_, last_user_};
  const qsizetype count = rows_->size();
  if (count > count_) {
    // The count must change between the begin and end calls, as the view expects the old one
    // before and the new one after. Going from 10 rows to 14 announces rows 10 to 13.
    beginInsertRows({}, int(count_), int(count - 1));
    count_ = count;
    last_device_ = last_device;
    last_user_ = last_user;
    endInsertRows();
  } else {
    last_device_ = last_device;
    last_user_ = last_user;
  }
  // Both the former and the present last rows are repainted, since either may have changed its
  // look. A row of -1 is skipped by reloadRow().
  for (const qsizetype row : old_lines) reloadRow(row);
  reloadRow(last_device_);
  reloadRow(last_user_);
}

void PelorinSearchResultsModel::reloadRow(qsizetype row) {
  if (row < 0 || row >= rowCount()) return;
  const QModelIndex at = index(int(row));
  emit dataChanged(at, at);
}

// Null for the single-row kinds and for an index outside the list, so callers must check it.
const PelorinSearchRowModel* PelorinSearchResultsModel::rowModel(qsizetype row) const {
  if (kind_ != Kind::results || row < 0 || row >= rows_->size()) return nullptr;
  return &rows_->at(row);
}

int PelorinSearchResultsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // Rows already added to the list but not yet announced are not counted, and if the list has
  // become shorter the smaller size wins, so no row beyond its end is asked for.
  return kind_ == Kind::results ? int(std::min(count_, rows_->size())) : 1;
}

QVariant PelorinSearchResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) {
    if (kind_ == Kind::email) return email_;
    if (const auto* row = rowModel(index.row())) return row->fullname();
  }
  return {};
}

Qt::ItemFlags PelorinSearchResultsModel::flags(const QModelIndex& index) const {
  // Rows are never selected; the highlight is the row models' own.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// Uses short-lived cells set up anew for each row, so no state passes from one row to the next.
// The cast requires that the delegate is used with this model only.
void PelorinSearchResultsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  const auto* model = static_cast<const PelorinSearchResultsModel*>(index.model());
  const QRectF bounds = option.rect;
  switch (model->kind()) {
    case PelorinSearchResultsModel::Kind::email: {
      PelorinSearchEmailCell cell;
      cell.setEmail(model->email());
      cell.draw(painter, bounds);
      return;
    }
    case PelorinSearchResultsModel::Kind::noResults:
      PelorinSearchNoResultsCell::draw(painter, bounds);
      return;
    case PelorinSearchResultsModel::Kind::results:
      break;
  }
  const PelorinSearchRowModel* row = model->rowModel(index.row());
  if (!row) return;
  PelorinSearchResultCell cell;
  cell.setModel(*row);
  // A row is lit either by its own model or by the mouse, so two rows can be lit at once.
  cell.setHover(row->hover() || index.row() == mouse_row_);
  cell.setLine(model->hasLine(index.row()));
  cell.draw(painter, bounds);
}

QSize PelorinSearchResultsDelegate::sizeHint(const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
  const auto* model = static_cast<const PelorinSearchResultsModel*>(index.model());
  const double height = model->kind() == PelorinSearchResultsModel::Kind::noResults
                            ? PelorinSearchNoResultsCell::row_height
                            : PelorinSearchResultCell::row_height;
  return {option.rect.width(), int(height)};
}

PelorinSearchResultsView::PelorinSearchResultsView(PelorinSearchResultsModel* model, QWidget* parent)
    : QListView(parent), model_(model), delegate_(new PelorinSearchResultsDelegate(this)) {
  setModel(model);
  setItemDelegate(delegate_);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Every row of one kind has one height: the view lays out the rows in view only.
  setUniformItemSizes(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // One wheel or arrow step moves by half a row.
  verticalScrollBar()->setSingleStep(int(PelorinSearchResultCell::row_height / 2));
}

void PelorinSearchResultsView::setPointerHidden(bool hidden) { pointer_hidden = hidden; }
bool PelorinSearchResultsView::pointerHidden() { return pointer_hidden; }

// Gives -1 where there is no row, the value enterRow() takes as leaving all rows.
qsizetype PelorinSearchResultsView::rowAt(const QPoint& point) const {
  const QModelIndex at = indexAt(point);
  return at.isValid() ? at.row() : -1;
}

// Repaints only the two rows concerned and then tells the cell delegate, the row left before the
// row entered. The single-row kinds are repainted but not reported.
void PelorinSearchResultsView::enterRow(qsizetype row) {
  const qsizetype old = delegate_->mouseRow();
  if (old == row) return;
  delegate_->setMouseRow(row);
  model_->reloadRow(old);
  model_->reloadRow(row);
  if (model_->kind() != PelorinSearchResultsModel::Kind::results || !cell_delegate_) return;
  if (old >= 0) cell_delegate_->searchResultCell(old, false);
  if (row >= 0) cell_delegate_->searchResultCell(row, true);
}

void PelorinSearchResultsView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  // A move event at an unchanged position is not taken as movement, so it does not bring a hidden
  // pointer back.
  if (position != last_mouse_) {
    last_mouse_ = position;
    setPointerHidden(false);
  }
  // While the pointer is hidden the mouse row stays as it is, whatever row lies under it.
  if (!pointerHidden()) enterRow(rowAt(position));
  QListView::mouseMoveEvent(event);
}

// The choice is made on the press, not on the release. The base class is not called, so its own
// selection and click handling does not run.
void PelorinSearchResultsView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const qsizetype row = rowAt(event->position().toPoint());
  if (row < 0) return;
  if (model_->kind() == PelorinSearchResultsModel::Kind::results) {
    if (cell_delegate_) cell_delegate_->searchResultCellGotSelected(row);
  } else if (click_) {
    // Reached for the single-row kinds, which have no row model for the cell delegate to act on.
    click_(row);
  }
}

// Left empty so that the base class does not report a click for a press already handled.
void PelorinSearchResultsView::mouseReleaseEvent(QMouseEvent*) {}

// A second click of a double click is not a new choice.
void PelorinSearchResultsView::mouseDoubleClickEvent(QMouseEvent*) {}

void PelorinSearchResultsView::leaveEvent(QEvent* event) {
  // With the pointer hidden, leaving the view does not clear the mouse row.
  if (!pointerHidden()) enterRow(-1);
  QListView::leaveEvent(event);
}
