#include "PelorinSearchResultsView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

bool pointer_hidden = false;

}  // namespace

PelorinSearchResultsModel::PelorinSearchResultsModel(const QList<PelorinSearchRowModel>* rows,
                                                     QObject* parent)
    : QAbstractListModel(parent), m_rows(rows) {}

void PelorinSearchResultsModel::reload(Kind kind, const QString& email, qsizetype last_device,
                                       qsizetype last_user) {
  beginResetModel();
  m_kind = kind;
  m_email = email;
  m_last_device = last_device;
  m_last_user = last_user;
  endResetModel();
}

void PelorinSearchResultsModel::reloadRow(qsizetype row) {
  if (row < 0 || row >= rowCount()) return;
  const QModelIndex at = index(int(row));
  emit dataChanged(at, at);
}

const PelorinSearchRowModel* PelorinSearchResultsModel::rowModel(qsizetype row) const {
  if (m_kind != Kind::results || row < 0 || row >= m_rows->size()) return nullptr;
  return &m_rows->at(row);
}

int PelorinSearchResultsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return m_kind == Kind::results ? int(m_rows->size()) : 1;
}

QVariant PelorinSearchResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) {
    if (m_kind == Kind::email) return m_email;
    if (const auto* row = rowModel(index.row())) return row->fullname();
  }
  return {};
}

Qt::ItemFlags PelorinSearchResultsModel::flags(const QModelIndex& index) const {
  // Rows are never selected; the highlight is the row models' own.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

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
  cell.setHover(row->hover() || index.row() == m_mouse_row);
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
    : QListView(parent), m_model(model), m_delegate(new PelorinSearchResultsDelegate(this)) {
  setModel(model);
  setItemDelegate(m_delegate);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setUniformItemSizes(false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  verticalScrollBar()->setSingleStep(int(PelorinSearchResultCell::row_height / 2));
}

void PelorinSearchResultsView::setPointerHidden(bool hidden) { pointer_hidden = hidden; }
bool PelorinSearchResultsView::pointerHidden() { return pointer_hidden; }

qsizetype PelorinSearchResultsView::rowAt(const QPoint& point) const {
  const QModelIndex at = indexAt(point);
  return at.isValid() ? at.row() : -1;
}

void PelorinSearchResultsView::enterRow(qsizetype row) {
  const qsizetype old = m_delegate->mouseRow();
  if (old == row) return;
  m_delegate->setMouseRow(row);
  m_model->reloadRow(old);
  m_model->reloadRow(row);
  if (m_model->kind() != PelorinSearchResultsModel::Kind::results || !m_cell_delegate) return;
  if (old >= 0) m_cell_delegate->searchResultCell(old, false);
  if (row >= 0) m_cell_delegate->searchResultCell(row, true);
}

void PelorinSearchResultsView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  if (position != m_last_mouse) {
    m_last_mouse = position;
    setPointerHidden(false);
  }
  if (!pointerHidden()) enterRow(rowAt(position));
  QListView::mouseMoveEvent(event);
}

void PelorinSearchResultsView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const qsizetype row = rowAt(event->position().toPoint());
  if (row < 0) return;
  if (m_model->kind() == PelorinSearchResultsModel::Kind::results) {
    if (m_cell_delegate) m_cell_delegate->searchResultCellGotSelected(row);
  } else if (m_click) {
    m_click(row);
  }
}

void PelorinSearchResultsView::mouseReleaseEvent(QMouseEvent*) {}

// A second click of a double click is not a new choice.
void PelorinSearchResultsView::mouseDoubleClickEvent(QMouseEvent*) {}

void PelorinSearchResultsView::leaveEvent(QEvent* event) {
  if (!pointerHidden()) enterRow(-1);
  QListView::leaveEvent(event);
}
