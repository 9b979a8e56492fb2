#pragma once

#include <PelorinSend/PelorinSearchResultCell.h>
#include <PelorinSend/PelorinSearchRowList.h>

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

  PelorinSearchResultsModel(const PelorinSearchRowList* rows, QObject* parent);

  // Everything may have changed (the table's reload).
  void reload(Kind kind, const QString& email, qsizetype last_device, qsizetype last_user);
  // Rows were added at the end of the list (results only); the group lines may have moved.
  void rowsAppended(qsizetype last_device, qsizetype last_user);
  // One row's look changed.
  void reloadRow(qsizetype row);

  Kind kind() const { return kind_; }
  QString email() const { return email_; }
  bool hasLine(qsizetype row) const { return row == last_device_ || row == last_user_; }
  const PelorinSearchRowModel* rowModel(qsizetype row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const PelorinSearchRowList* rows_;
  Kind kind_ = Kind::results;
  QString email_;
  qsizetype last_device_ = -1;
  qsizetype last_user_ = -1;
  // The rows the view knows of.
  qsizetype count_ = 0;
};

// Paints the rows with the result, send-to and no-results cells.
class PelorinSearchResultsDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The row under the mouse, drawn highlighted while the mouse is on it.
  void setMouseRow(qsizetype row) { mouse_row_ = row; }
  qsizetype mouseRow() const { return mouse_row_; }

 private:
  qsizetype mouse_row_ = -1;
};

// The results table: rows never selected, the highlight follows the row models; the mouse reports
// entering and leaving rows and single clicks to the cell delegate, while the pointer is visible
// (typing hides it until the mouse really moves). Main thread.
class PelorinSearchResultsView : public QListView {
  Q_OBJECT
 public:
  PelorinSearchResultsView(PelorinSearchResultsModel* model, QWidget* parent);

  void setCellDelegate(PelorinSearchResultCellProtocol* delegate) { cell_delegate_ = delegate; }
  // Clicks on rows that are no result cell (send-to, no results).
  void setClickHandler(std::function<void(qsizetype row)> handler) { click_ = std::move(handler); }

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

  PelorinSearchResultsModel* model_;
  PelorinSearchResultsDelegate* delegate_;
  PelorinSearchResultCellProtocol* cell_delegate_ = nullptr;
  std::function<void(qsizetype)> click_;
  QPoint last_mouse_{-1, -1};
};
