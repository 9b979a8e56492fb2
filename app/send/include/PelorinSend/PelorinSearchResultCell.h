#pragma once

#include <PelorinSend/PelorinSearchRowModel.h>

#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

// What a result row tells the recipient controller. Main thread.
class PelorinSearchResultCellProtocol {
 public:
  virtual ~PelorinSearchResultCellProtocol() = default;
  // searchResultCell:gotHover: the mouse entered (true) or left (false) the row.
  virtual void searchResultCell(qsizetype row, bool hover) = 0;
  // A single click on the row.
  virtual void searchResultCellGotSelected(qsizetype row) = 0;
};

// The drawing of one result row: the round picture, the name (with the address in a smaller
// grey text for an address-book row), a type icon, the highlight and the separator line. A light
// value made from the row model when the row is drawn. Main thread.
class PelorinSearchResultCell {
 public:
  static constexpr double row_height = 38;

  PelorinSearchResultCell() = default;
  void setModel(const PelorinSearchRowModel& model);
  void setHover(bool hover) { m_hover = hover; }
  void setLine(bool line) { m_line = line; }

  bool hover() const { return m_hover; }
  bool line() const { return m_line; }
  // The shown texts and the type icon's name (empty: none).
  QString nameText() const { return m_name; }
  QString addressText() const { return m_address; }
  QString typeIcon() const { return m_type_icon; }

  void draw(QPainter* painter, const QRectF& bounds) const;

 private:
  PelorinSearchRowModel m_model = PelorinSearchRowModel::rowModelWithEmail(QString());
  QString m_name;
  QString m_address;
  QString m_type_icon;
  bool m_hover = false;
  bool m_line = false;
};

// The send-to row of an address typed in: always highlighted, "Send to "<address>"".
class PelorinSearchEmailCell {
 public:
  void setEmail(const QString& email);
  QString text() const { return m_text; }
  void draw(QPainter* painter, const QRectF& bounds) const;

 private:
  QString m_text;
};

// The row shown when a search found nothing.
class PelorinSearchNoResultsCell {
 public:
  static constexpr double row_height = 153;
  static void draw(QPainter* painter, const QRectF& bounds);
};
