#pragma once

#include <QAbstractScrollArea>
#include <QPointer>

#include <optional>
#include <vector>

class PelorinTableView;
class QParallelAnimationGroup;

// What a PelorinTableView asks of its owner. The owner keeps every piece of row
// state that must outlive a row widget: the table makes widgets only for the rows
// in view and destroys them when they leave.
class PelorinTableViewDataSource {
 public:
  virtual ~PelorinTableViewDataSource() = default;
  virtual int rowCount(const PelorinTableView& table) const = 0;
  virtual double rowHeight(const PelorinTableView& table, int row) const = 0;
  // A cheap stand-in for rowHeight when measuring a row is dear. A row with an estimate counts
  // with it until the row comes into view (or is scrolled to), and is measured then; nothing
  // (the default) measures every row at once.
  virtual std::optional<double> estimatedRowHeight(const PelorinTableView& table, int row) const {
    (void)table;
    (void)row;
    return std::nullopt;
  }
  // A new widget for the row; the table takes ownership.
  virtual QWidget* createRow(PelorinTableView& table, int row) = 0;
  // Whether the rows are meant to scroll when they overflow the view; a source whose content
  // stands out only by a point it never means to show (an empty list's placeholder) says no, and
  // the table then shows no scroll bar for it. Yes by default.
  virtual bool scrolls(const PelorinTableView& table) const {
    (void)table;
    return true;
  }
};

// A virtual list of row widgets for the panel's lists (main thread). Rows lie at
// the prefix sums of their heights; only the rows that intersect the viewport,
// plus one on either side, exist as widgets. Inserts and removes are applied in
// the order they are made, batched between beginUpdates() and endUpdates() (a call
// outside a batch is a batch of its own), and the rows then slide to their new
// places on the application's animation driver. There is no selection; a click on
// a row that no child of the row takes is reported by rowClicked(). The scroll
// bar is a thin painted one, shown only while the content overflows. Qt sends no
// enter or leave when a row moves under a still pointer, so after every scroll,
// change and slide the table compares the pointer with the rows and sends them.
// Rows with an estimated height are measured when they come into view; a row
// above the view that turns out taller or shorter moves the scroll position by
// the difference, so the rows on screen stay still.
class PelorinTableView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  enum class RowAnimation {
    None,
    // Inserted rows come in from the left; removed rows leave to the left.
    SlideLeft,
    // Inserted rows come in from the left; removed rows leave to the right.
    SlideRight,
    // Inserted rows come down from above their place; removed rows drop away.
    SlideDown,
  };

  // Length of the row slides.
  static constexpr int kSlideMilliseconds = 200;

  explicit PelorinTableView(QWidget* parent = nullptr);
  ~PelorinTableView() override;

  // Not owned; must outlive the table or be cleared first. Setting it reloads.
  void setDataSource(PelorinTableViewDataSource* source);
  PelorinTableViewDataSource* dataSource() const { return source_; }

  int numberOfRows() const { return static_cast<int>(rows_.size()); }
  // Forgets every row widget and asks the data source for everything again; the
  // scroll position is kept where it still fits.
  void reloadData();
  // Makes the row's widget again when it exists; the height is kept.
  void reloadRow(int row);
  // Asks the data source for the row's height again.
  void noteHeightOfRowChanged(int row);

  void beginUpdates();
  void endUpdates();
  // `row` counts in the rows as they are at the moment of the call.
  void insertRows(int row, int count, RowAnimation animation);
  void removeRows(int row, int count, RowAnimation animation);

  // The row's widget, null while the row is not in view (none is made).
  QWidget* rowWidget(int row) const;
  // The row holding the widget (or one of its descendants); -1 for any other.
  int rowForWidget(const QWidget* widget) const;
  // The row at a viewport y, -1 below the last row.
  int rowAt(int y) const;
  // The row's place in content coordinates (y from the top of the first row).
  QRectF rowRect(int row) const;
  double contentHeight() const;
  void scrollRowToVisible(int row);
  void scrollToTop() { scrollRowToVisible(0); }
  // Whether the thin scroll bar shows (the content overflows and the source scrolls).
  bool scrollerShown() const;
  // Whether rows are sliding.
  bool isAnimating() const;

  // Sends Enter to the row under the pointer and Leave to the row that was.
  void recheckHover();

 signals:
  void rowClicked(int row);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Scroller;
  struct Row {
    double height = 0;
    bool height_known = false;
    // The height is the data source's estimate; the row is measured when seen.
    bool estimated = false;
    // Offset at the last layout; negative when the row was never laid out.
    double laid_out_at = -1;
    RowAnimation inserted = RowAnimation::None;
    bool just_inserted = false;
    QPointer<QWidget> widget;
  };
  struct Leaving {
    QPointer<QWidget> widget;
    RowAnimation animation;
  };

  void applyBatch();
  void takeHeight(size_t index);
  // Measures the estimated rows among [first, last]; true when a height changed.
  bool measureRows(int first, int last);
  void visibleRange(int scroll, int& first, int& last) const;
  void layoutRows(bool animate);
  void updateOffsets() const;
  void updateScrollRange();
  void resetRows();
  QWidget* makeRow(int row);
  void dropWidget(QWidget* widget);
  void stopAnimation();
  void dropLeaving();
  int scrollValue() const;
  void placeScroller();

  PelorinTableViewDataSource* source_ = nullptr;
  std::vector<Row> rows_;
  mutable std::vector<double> offsets_;
  mutable bool offsets_dirty_ = true;
  int batch_depth_ = 0;
  bool batch_changed_ = false;
  // Set while the table itself moves the scroll range, so that the clamp does not
  // lay the rows out in the middle of a batch.
  bool adjusting_range_ = false;
  std::vector<Leaving> leaving_;
  QParallelAnimationGroup* animation_ = nullptr;
  QPointer<QWidget> hovered_;
  int pressed_row_ = -1;
  Scroller* scroller_ = nullptr;
};
