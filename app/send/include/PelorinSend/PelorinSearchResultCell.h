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
  void setHover(bool hover) { hover_ = hover; }
  void setLine(bool line) { line_ = line; }

  bool hover() const { return hover_; }
  bool line() const { return line_; }
  // The type icon's name (empty: none).
  QString typeIcon() const { return type_icon_; }

  void draw(QPainter* painter, const QRectF& bounds) const;

  // The first rows drawn in a process rasterise their texts' glyphs (a few milliseconds for the
  // names, addresses and initials pictures): drawn once ahead, so that no keystroke pays it.
  // Once per process; later calls do nothing.
  static void prepareGlyphs();

 private:
  PelorinSearchRowModel model_ = PelorinSearchRowModel::rowModelWithEmail(QString());
  QString name_;
  QString address_;
  QString type_icon_;
  bool hover_ = false;
  bool line_ = false;
};

// The send-to row of an address typed in: always highlighted, "Send to "<address>"".
class PelorinSearchEmailCell {
 public:
  void setEmail(const QString& email);
  QString text() const { return text_; }
  void draw(QPainter* painter, const QRectF& bounds) const;

 private:
  QString text_;
};

// The row shown when a search found nothing.
class PelorinSearchNoResultsCell {
 public:
  static constexpr double row_height = 153;
  static void draw(QPainter* painter, const QRectF& bounds);
};
