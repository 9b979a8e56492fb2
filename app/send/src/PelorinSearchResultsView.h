#pragma once

#include <PelorinSend/PelorinSearchResultCell.h>
#include <PelorinSend/PelorinSearchRowModel.h>

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

// The rows of the results table as a list model: the row models, or the one send-to row, or the
// one no-results row. The controller owns the row list; the model only tells the view. Main
// thread.
class PelorinSearchResultsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum class Kind { results, email, noResults };

  PelorinSearchResultsModel(const QList<PelorinSearchRowModel>* rows, QObject* parent);

  // Everything may have changed (the table's reload).
  void reload(Kind kind, const QString& email, qsizetype last_device, qsizetype last_user);
  // One row's look changed.
  void reloadRow(qsizetype row);

  Kind kind() const { return m_kind; }
  QString email() const { return m_email; }
  bool hasLine(qsizetype row) const { return row == m_last_device || row == m_last_user; }
  const PelorinSearchRowModel* rowModel(qsizetype row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const QList<PelorinSearchRowModel>* m_rows;
  Kind m_kind = Kind::results;
  QString m_email;
  qsizetype m_last_device = -1;
  qsizetype m_last_user = -1;
};

// Paints the rows with the result, send-to and no-results cells.
class PelorinSearchResultsDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The row under the mouse, drawn highlighted while the mouse is on it.
  void setMouseRow(qsizetype row) { m_mouse_row = row; }
  qsizetype mouseRow() const { return m_mouse_row; }

 private:
  qsizetype m_mouse_row = -1;
};

// The results table: rows never selected, the highlight follows the row models; the mouse reports
// entering and leaving rows and single clicks to the cell delegate, while the pointer is visible
// (typing hides it until the mouse really moves). Main thread.
class PelorinSearchResultsView : public QListView {
  Q_OBJECT
 public:
  PelorinSearchResultsView(PelorinSearchResultsModel* model, QWidget* parent);

  void setCellDelegate(PelorinSearchResultCellProtocol* delegate) { m_cell_delegate = delegate; }
  // Clicks on rows that are no result cell (send-to, no results).
  void setClickHandler(std::function<void(qsizetype row)> handler) { m_click = std::move(handler); }
  PelorinSearchResultsDelegate* rowDelegate() const { return m_delegate; }
  PelorinSearchResultsModel* resultsModel() const { return m_model; }

  // The pointer counts as hidden from a key press in the field until the mouse moves.
  static void setPointerHidden(bool hidden);
  static bool pointerHidden();

  // The row at a point of the viewport, or -1.
  qsizetype rowAt(const QPoint& point) const;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void enterRow(qsizetype row);

  PelorinSearchResultsModel* m_model;
  PelorinSearchResultsDelegate* m_delegate;
  PelorinSearchResultCellProtocol* m_cell_delegate = nullptr;
  std::function<void(qsizetype)> m_click;
  QPoint m_last_mouse{-1, -1};
};
