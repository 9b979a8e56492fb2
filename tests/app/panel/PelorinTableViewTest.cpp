/*
 * Checks the table view against a plain list of ids and heights kept beside it. A test changes the
 * model first and then announces the change to the table, which reads counts, heights and rows
 * back through the data source. TableFixture joins a manual clock, the model and the table, and
 * its expectConsistent works out from the model alone which rows should exist and where. Scripted
 * sequences run that check after each finished change, while separate tests cover slides, hover,
 * clicks, scrolling, mismatched announcements, destruction and estimated heights.
 */
#include "PanelTestSupport.h"

#include "PelorinPanel/PelorinTableView.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

// Enters and leaves seen by the rows of one model entry, kept beyond the rows' lives.
struct Crossings {
  int enters = 0;
  int leaves = 0;
};

// A row that remembers which model entry it was made for and counts its enters and leaves.
class TestRow : public QWidget {
 public:
  TestRow(int id, std::map<int, Crossings>* log) : id(id), log_(log) {}
  int id;

 protected:
  // The count goes to the model's log under the entry's id, so it can still be read after the
  // table has deleted this row. The first access to an id creates its zero counts.
  void enterEvent(QEnterEvent*) override { ++(*log_)[id].enters; }
  void leaveEvent(QEvent*) override { ++(*log_)[id].leaves; }

 private:
  std::map<int, Crossings>* log_;
};

// The plain model the table is checked against: one id and one height per row.
struct PlainModel : PelorinTableViewDataSource {
  std::vector<int> ids;
  std::vector<double> heights;
  // Grows with each inserted row and never goes back, so an entry removed and inserted again at
  // the same place has a new id. A table that kept the old row widget would fail the id check.
  int next_id = 0;
  int created = 0;
  std::map<int, Crossings> crossings;

  int rowCount(const PelorinTableView&) const override { return static_cast<int>(ids.size()); }
  double rowHeight(const PelorinTableView&, int row) const override {
    return heights[static_cast<size_t>(row)];
  }
  QWidget* createRow(PelorinTableView&, int row) override {
    ++created;
    // The row is handed over without a parent. The table places it in its viewport, where
    // expectConsistent looks for it.
    return new TestRow(ids[static_cast<size_t>(row)], &crossings);
  }
  void insert(int at, int count, double height = 72) {
    for (int i = 0; i < count; ++i) {
      // Adding i keeps new ids in ascending order: insert(0, 3) into an empty model gives 0, 1, 2,
      // so in a fresh model id and row number agree.
      ids.insert(ids.begin() + at + i, next_id++);
      heights.insert(heights.begin() + at + i, height);
    }
  }
  // The range must lie inside the model: at + count may not exceed the number of rows, or erase is
  // undefined.
  void remove(int at, int count) {
    ids.erase(ids.begin() + at, ids.begin() + at + count);
    heights.erase(heights.begin() + at, heights.begin() + at + count);
  }
};

using Anim = PelorinTableView::RowAnimation;
// The steps of a sequence. Positions refer to the rows as they stand when the step runs, after the
// steps before it, also inside a batch.
struct Insert {
  int at, count;
  Anim anim;
};
struct Remove {
  int at, count;
  Anim anim;
};
struct Height {
  int row;
  double height;
};
// The scroll bar clamps the value to its range: 1000 on ten rows of 72 becomes 720 - 288 = 432.
struct Scroll {
  int value;
};
struct Reload {};
struct Begin {};
struct End {};
using Op = std::variant<Insert, Remove, Height, Scroll, Reload, Begin, End>;

// One scripted case: the model starts with initial_rows rows of the default height, then the steps
// run in order.
struct Sequence {
  std::string name;
  int initial_rows;
  std::vector<Op> ops;
};

class TableFixture {
 public:
  TableFixture() {
    // A height of 288 shows exactly four default rows of 72. The scroll positions and overflow
    // checks in the tests below count on this.
    table.resize(320, 288);
    table.show();
  }

  // After every step: exactly the rows in view plus one either side exist, each for its model
  // entry, at the prefix sums, and nothing else is left alive in the viewport.
  void expectConsistent(const std::string& where) {
    SCOPED_TRACE(where);
    // Slides must end first: until then rows are away from their final places, and removed ones
    // are still alive and would be counted below.
    panel_test::finishSlides(*time.clock);
    const int n = static_cast<int>(model.ids.size());
    ASSERT_EQ(table.numberOfRows(), n);
    double sum = 0;
    std::vector<double> offsets;
    for (double h : model.heights) {
      offsets.push_back(sum);
      sum += h;
    }
    EXPECT_DOUBLE_EQ(table.contentHeight(), sum);
    const int scroll = table.verticalScrollBar()->value();
    const int page = table.viewport()->height();
    // The range is in whole pixels, so a fractional content height is rounded up to keep its last
    // part reachable. Content shorter than the page gives 0, not a negative maximum.
    EXPECT_EQ(table.verticalScrollBar()->maximum(), std::max(0, static_cast<int>(std::ceil(sum)) - page));
    int first = -1, last = -1;
    for (int i = 0; i < n; ++i) {
      const double top = offsets[static_cast<size_t>(i)];
      const double bottom = top + model.heights[static_cast<size_t>(i)];
      // Both comparisons are strict, so a row that only touches an edge is out of view. At scroll
      // 0 row 4 starts at 288, the page's end, which leaves rows 0 to 3.
      if (bottom > scroll && top < scroll + page) {
        if (first < 0) first = i;
        last = i;
      }
    }
    // Adds the neighbour on either side, held within the model: rows 0 to 3 in view become 0 to 4
    // when a fifth row exists. With nothing in view, first stays -1 and no row is expected.
    if (first >= 0) {
      first = std::max(0, first - 1);
      last = std::min(n - 1, last + 1);
    }
    int alive = 0;
    for (int i = 0; i < n; ++i) {
      auto* row = static_cast<TestRow*>(table.rowWidget(i));
      const bool expected = first >= 0 && i >= first && i <= last;
      // A failed ASSERT leaves only this helper, and the calling test goes on to its next step.
      ASSERT_EQ(row != nullptr, expected) << "row " << i;
      if (!row) continue;
      ++alive;
      EXPECT_EQ(row->id, model.ids[static_cast<size_t>(i)]) << "row " << i;
      // Row geometry is in viewport coordinates, so the scroll position is subtracted: row 5 of a
      // default model scrolled to 300 starts at 360 - 300 = 60.
      EXPECT_EQ(row->geometry(),
                QRect(0, static_cast<int>(offsets[static_cast<size_t>(i)]) - scroll,
                      table.viewport()->width(), static_cast<int>(model.heights[static_cast<size_t>(i)])))
          << "row " << i;
      EXPECT_EQ(table.rowForWidget(row), i);
      EXPECT_TRUE(row->isVisible());
    }
    EXPECT_EQ(table.viewport()->findChildren<TestRow*>().size(), alive) << "a removed row is still alive";
  }

  // The order of these members matters. The table is destroyed first, while the model it reads and
  // the log its rows write to still exist, and the clock scope goes last.
  panel_test::ClockScope time;
  PlainModel model;
  PelorinTableView table;
};

class TableOperations : public ::testing::TestWithParam<Sequence> {};

TEST_P(TableOperations, rowsFollowThePlainModelAfterEveryStep) {
  TableFixture f;
  // The model is filled before the table gets it, so the first load already sees the initial rows.
  f.model.insert(0, GetParam().initial_rows);
  f.table.setDataSource(&f.model);
  f.expectConsistent("initial");
  int step = 0;
  int depth = 0;
  for (const Op& op : GetParam().ops) {
    ++step;
    if (auto* insert = std::get_if<Insert>(&op)) {
      // Model first, then the announcement: the table compares what it is told with the data
      // source's count and asks it for the new rows.
      f.model.insert(insert->at, insert->count);
      f.table.insertRows(insert->at, insert->count, insert->anim);
    } else if (auto* remove = std::get_if<Remove>(&op)) {
      f.model.remove(remove->at, remove->count);
      f.table.removeRows(remove->at, remove->count, remove->anim);
    } else if (auto* height = std::get_if<Height>(&op)) {
      f.model.heights[static_cast<size_t>(height->row)] = height->height;
      f.table.noteHeightOfRowChanged(height->row);
    } else if (auto* scroll = std::get_if<Scroll>(&op)) {
      f.table.verticalScrollBar()->setValue(scroll->value);
    } else if (std::holds_alternative<Reload>(op)) {
      f.table.reloadData();
    } else if (std::holds_alternative<Begin>(op)) {
      f.table.beginUpdates();
      ++depth;
    } else {
      f.table.endUpdates();
      --depth;
    }
    // Inside a batch the table may lag behind the model, so the check waits until the outermost
    // endUpdates. In nestedBatches that is the sixth step, not the fourth.
    if (depth == 0) f.expectConsistent("step " + std::to_string(step));
  }
  f.expectConsistent("end");
}

// Each case aims at one kind of change. In removeAtEndClampsScroll ten rows are 720 high and the
// scroll stops at 432; dropping three leaves 504 and a maximum of 216, and dropping the rest
// leaves 0. In insertFarBelowMakesNothing the five rows added at 9 lie below the view, so rows 0
// to 4 remain the only widgets. Height 0 in heightChangesAboveAndInView covers a row that takes no
// space.
const Sequence kSequences[] = {
    {"insertIntoEmpty",
     0,
     {Insert{0, 1, Anim::SlideDown}, Insert{0, 1, Anim::SlideDown}, Insert{2, 3, Anim::None}}},
    {"removeInViewWhileScrolled",
     20,
     {Scroll{300}, Remove{5, 1, Anim::SlideRight}, Remove{0, 2, Anim::None}}},
    {"moveToTopInOneBatch",
     10,
     {Begin{}, Remove{3, 1, Anim::SlideRight}, Insert{0, 1, Anim::SlideLeft}, End{}}},
    {"placeholderReplaced",
     1,
     {Begin{}, Remove{0, 1, Anim::SlideRight}, Insert{0, 1, Anim::SlideRight}, End{}}},
    {"removeReinsertSamePlace", 6, {Begin{}, Remove{2, 1, Anim::None}, Insert{2, 1, Anim::None}, End{}}},
    {"heightChangesAboveAndInView", 12, {Scroll{200}, Height{0, 150}, Height{4, 20}, Height{3, 0}}},
    {"removeAtEndClampsScroll",
     10,
     {Scroll{1000}, Remove{7, 3, Anim::SlideRight}, Remove{0, 7, Anim::SlideRight}}},
    {"insertFarBelowMakesNothing",
     10,
     {Insert{9, 5, Anim::SlideDown}, Scroll{700}, Insert{0, 2, Anim::SlideDown}}},
    {"reloadAfterModelChange",
     8,
     {Scroll{100}, Reload{}, Begin{}, Insert{1, 2, Anim::SlideDown}, Remove{5, 1, Anim::SlideLeft}, End{}}},
    {"nestedBatches",
     5,
     {Begin{}, Begin{}, Insert{0, 1, Anim::SlideDown}, End{}, Remove{2, 2, Anim::SlideRight}, End{}}},
};

// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Sequences, TableOperations, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return info.param.name; });

TEST(PelorinTableView, slidesRunOnTheClockAndRemovedRowsDieAtTheEnd) {
  TableFixture f;
  f.model.insert(0, 3);
  f.table.setDataSource(&f.model);
  // QPointer turns null when the widget is deleted, which lets the test see the removed row's end
  // without touching freed memory.
  QPointer<QWidget> old_row = f.table.rowWidget(1);
  f.table.beginUpdates();
  f.model.remove(1, 1);
  f.table.removeRows(1, 1, Anim::SlideRight);
  f.model.insert(0, 1);
  f.table.insertRows(0, 1, Anim::SlideLeft);
  f.table.endUpdates();
  ASSERT_TRUE(f.table.isAnimating());
  // Half of the slide's time. The table is 320 wide, so the rows should be about 160 from their
  // places, with 20 pixels allowed for tick size.
  panel_test::advance(*f.time.clock, std::chrono::milliseconds(PelorinTableView::kSlideMilliseconds / 2));
  QWidget* inserted = f.table.rowWidget(0);
  ASSERT_NE(inserted, nullptr);
  // Half-way: the new row is half in from the left, the removed one half out to the right.
  EXPECT_NEAR(inserted->x(), -160, 20);
  ASSERT_TRUE(old_row);
  EXPECT_NEAR(old_row->x(), 160, 20);
  EXPECT_EQ(f.table.rowForWidget(old_row), -1);
  panel_test::advance(*f.time.clock, std::chrono::milliseconds(PelorinTableView::kSlideMilliseconds));
  EXPECT_FALSE(f.table.isAnimating());
  // The finished row is deleted through a deferred delete, which has to be delivered by hand as no
  // event loop runs here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(old_row);
  f.expectConsistent("after the slide");
}

TEST(PelorinTableView, aRowMovedUnderAStillPointerGetsEnterAndTheOtherLeave) {
  TableFixture f;
  f.model.insert(0, 3);
  f.table.setDataSource(&f.model);
  QCursor::setPos(f.table.viewport()->mapToGlobal(QPoint(100, 30)));
  QCoreApplication::processEvents();
  f.table.recheckHover();
  // References into a std::map stay valid when other ids are added, so these follow the counts
  // through the rest of the test. The number of enters on first placement is not fixed, hence the
  // comparison with saved counts.
  auto& first = f.model.crossings[0];
  auto& second = f.model.crossings[1];
  ASSERT_GE(first.enters, 1);
  const int first_leaves = first.leaves;
  const int second_enters = second.enters;

  // Row 0 slides away: row 1 moves up under the pointer.
  f.model.remove(0, 1);
  f.table.removeRows(0, 1, Anim::SlideRight);
  panel_test::finishSlides(*f.time.clock);
  EXPECT_GT(first.leaves, first_leaves);
  EXPECT_EQ(second.enters, second_enters + 1);
  EXPECT_EQ(second.leaves, 0);

  // Scrolling moves the next row under it.
  f.model.insert(2, 6);
  // Two rows are only 144 high and cannot scroll. Six more make 576 in a view of 288, enough for
  // the move by 72 that brings entry 2 under the pointer.
  f.table.insertRows(2, 6, Anim::None);
  auto& third = f.model.crossings[2];
  const int third_enters = third.enters;
  f.table.verticalScrollBar()->setValue(72);
  EXPECT_EQ(third.enters, third_enters + 1);
  EXPECT_EQ(second.leaves, 1);
}

// The click at (20, 30) misses the button, which covers x from 250 to 289, and reaches the table.
// The button's own click and the one at y 250, below three rows ending at 216, must add no signal.
TEST(PelorinTableView, clickOnARowIsReportedUnlessAChildTakesIt) {
  struct ButtonModel : PlainModel {
    QWidget* createRow(PelorinTableView& table, int row) override {
      QWidget* widget = PlainModel::createRow(table, row);
      auto* button = new QPushButton(widget);
      button->setGeometry(250, 10, 40, 40);
      return widget;
    }
  };
  TableFixture f;
  ButtonModel model;
  model.insert(0, 3);
  f.table.setDataSource(&model);
  QSignalSpy clicked(&f.table, &PelorinTableView::rowClicked);
  QTest::mouseClick(f.table.rowWidget(1), Qt::LeftButton, {}, QPoint(20, 30));
  ASSERT_EQ(clicked.size(), 1);
  EXPECT_EQ(clicked[0][0].toInt(), 1);
  QTest::mouseClick(f.table.rowWidget(1)->findChild<QPushButton*>(), Qt::LeftButton);
  QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {}, QPoint(20, 250));  // below the last row
  EXPECT_EQ(clicked.size(), 1);
  // This model is declared after the fixture and so is destroyed before the table, which must let
  // go of it first.
  f.table.setDataSource(nullptr);
}

TEST(PelorinTableView, wheelScrollsAndTheThinBarShowsOnlyWhileRowsOverflow) {
  TableFixture f;
  f.model.insert(0, 4);
  f.table.setDataSource(&f.model);
  // Finds the thin bar by its shape, as a visible direct child other than the viewport and
  // narrower than 20 pixels.
  auto visibleScroller = [&] {
    for (QWidget* child : f.table.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child != f.table.viewport() && child->isVisible() && child->width() < 20) return true;
    }
    return false;
  };
  // Four rows of 72 fill the 288 pixels exactly, which is not yet an overflow.
  EXPECT_FALSE(visibleScroller());
  f.model.insert(4, 6);
  f.table.insertRows(4, 6, Anim::None);
  EXPECT_TRUE(visibleScroller());
  const QPointF at(100, 100);
  QWheelEvent wheel(at, f.table.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.table.viewport(), &wheel);
  EXPECT_GT(f.table.verticalScrollBar()->value(), 0);
  f.expectConsistent("after the wheel");
  f.table.scrollRowToVisible(9);
  // Row 9 is brought in by the shortest move, with its bottom on the view's bottom edge: 720 - 288
  // = 432.
  EXPECT_EQ(f.table.verticalScrollBar()->value(), 10 * 72 - 288);
  f.table.scrollToTop();
  EXPECT_EQ(f.table.verticalScrollBar()->value(), 0);
}

TEST(PelorinTableView, changesThatDisagreeWithTheModelReloadFromIt) {
  TableFixture f;
  f.model.insert(0, 5);
  f.table.setDataSource(&f.model);
  f.model.insert(0, 2);
  // The table would count 5 + 1 = 6 rows while the model has 7. It has to notice and load
  // everything afresh.
  f.table.insertRows(0, 1, Anim::SlideDown);  // one row announced, two added
  f.expectConsistent("reloaded");
}

// Under ASan also: no slide step reaches a row or table that is gone.
TEST(PelorinTableView, destroyedMidSlideLeavesNothingBehind) {
  const auto widgets = QApplication::allWidgets().size();
  auto f = std::make_unique<TableFixture>();
  // A shared copy keeps the clock alive after the fixture is gone, so its pending timers can still
  // be counted.
  const auto clock = f->time.clock;
  f->model.insert(0, 6);
  f->table.setDataSource(&f->model);
  f->model.remove(0, 2);
  f->table.removeRows(0, 2, Anim::SlideRight);
  // Stops a quarter of the way through the 0.2 s slide, with the removed rows still moving when
  // the table is destroyed.
  panel_test::advance(*clock, std::chrono::milliseconds(50));
  ASSERT_TRUE(f->table.isAnimating());
  ASSERT_GT(QApplication::allWidgets().size(), widgets);
  f.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(QApplication::allWidgets().size(), widgets) << "the table and every row are gone";
  EXPECT_EQ(clock->pendingTimers(), 0u) << "no slide is left to step";
}

}  // namespace

namespace {

// Rows that cost something to measure: each counts with an estimate until the table measures it.
struct EstimatedModel : PlainModel {
  double estimate = 50;
  // Records each row asked for its real height. It is mutable because the data source's methods
  // are const.
  mutable std::vector<int> measured;
  std::optional<double> estimatedRowHeight(const PelorinTableView&, int) const override { return estimate; }
  double rowHeight(const PelorinTableView& table, int row) const override {
    measured.push_back(row);
    return PlainModel::rowHeight(table, row);
  }
};

TEST(PelorinTableViewHeights, rowsAreMeasuredOnlyWhenSeenAndACorrectionAboveKeepsTheViewStill) {
  panel_test::ClockScope time;
  EstimatedModel model;
  // Rows are really 100 high but estimated at 50, so a row's height tells whether it was measured.
  // The estimated content is about 50000, which puts 25000 in the middle.
  for (int i = 0; i < 1000; ++i) model.insert(i, 1, 100);
  PelorinTableView table;
  table.resize(320, 288);
  table.setDataSource(&model);
  table.show();
  // Only the rows around the view were measured, not the thousand.
  EXPECT_LT(model.measured.size(), 20u);
  EXPECT_DOUBLE_EQ(table.rowRect(0).height(), 100.0);
  EXPECT_DOUBLE_EQ(table.rowRect(500).height(), 50.0);

  // Jump into the middle: the rows there are measured; those above still count 50.
  table.verticalScrollBar()->setValue(25000);
  QWidget* shown = table.rowWidget(table.rowAt(10));
  ASSERT_NE(shown, nullptr);
  const int row = table.rowForWidget(shown);
  const QPoint place = shown->pos();
  EXPECT_DOUBLE_EQ(table.rowRect(row).height(), 100.0);
  // Measuring a row above the view moves the scroll position by the difference: the rows on
  // screen do not move.
  const int before = table.verticalScrollBar()->value();
  table.scrollRowToVisible(row);
  EXPECT_EQ(shown->pos(), place);
  EXPECT_GT(table.verticalScrollBar()->value(), before);
  // A row noted as changed that was measured before is measured again, not estimated.
  model.heights[static_cast<size_t>(row)] = 130;
  table.noteHeightOfRowChanged(row);
  EXPECT_DOUBLE_EQ(table.rowRect(row).height(), 130.0);
  // Scrolling to the last row lands on it, measured.
  table.scrollRowToVisible(999);
  ASSERT_NE(table.rowWidget(999), nullptr);
  // QRect's bottom() is y + height - 1, so one is added to get the edge itself.
  EXPECT_EQ(table.rowWidget(999)->geometry().bottom() + 1, table.viewport()->height());
  EXPECT_DOUBLE_EQ(table.rowRect(999).height(), 100.0);
}

}  // namespace
