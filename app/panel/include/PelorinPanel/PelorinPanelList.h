#pragma once

#include "PelorinPanel/PelorinTableView.h"

#include <platform/Clock.h>

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class PAHoverButton;

// What both lists of the main panel share: the table filling the list, the one placeholder row
// while nothing is listed with the tutorial button below it (shown only while an opener is set),
// the height the list asks of the panel, and the 1 s timer refreshing the rows with progress.
// Main thread.
class PelorinPanelList : public QWidget, protected PelorinTableViewDataSource {
  Q_OBJECT

 public:
  static constexpr double kEmptyHeight = 278.0;
  static constexpr platform::Duration kProgressInterval{1000};

  ~PelorinPanelList() override;

  void scrollToTop();
  double height() const;
  // What the tutorial button opens; the button shows only while one is set.
  void setTutorialOpener(std::function<void()> opener);

  const std::vector<uint64_t>& rows_with_progress() const { return rows_with_progress_; }
  bool progressTimerRunning() const { return progress_timer_.isActive(); }
  PelorinTableView* table_view() const { return table_view_; }
  PAHoverButton* tutorial_button() const { return tutorial_button_; }

 protected:
  // The placeholder row is `placeholder_height` high and says `title` and `help`.
  PelorinPanelList(double placeholder_height, QString title, QString help, QWidget* parent);

  // How many rows are listed, and the row widget of a listed row.
  virtual int listedRows() const = 0;
  virtual QWidget* createListedRow(int row) = 0;

  // The table asks the list again (after the list was replaced) and the button follows.
  void reloadTable();
  // The list gained a row at its top, already counted by listedRows(), inside the table's updates:
  // a first row slides in from the left as the placeholder slides out to the right; below others,
  // the rows slide down to make room.
  void slideInTopRow();
  void placeTutorialButton();
  // The timer runs `tick` every second until stopped; starting a running timer keeps it.
  void startProgressTimer(std::function<void()> tick);
  void stopProgressTimer();
  // The derived list's destructor calls it first: the table must not ask a half-destroyed list.
  void detachTable();

  void resizeEvent(QResizeEvent* event) override;

  std::vector<uint64_t> rows_with_progress_;

 private:
  int rowCount(const PelorinTableView& table) const override;
  double rowHeight(const PelorinTableView& table, int row) const override;
  QWidget* createRow(PelorinTableView& table, int row) override;
  // The placeholder row stands a point taller than the empty list and does not scroll.
  bool scrolls(const PelorinTableView& table) const override;

  double placeholder_height_;
  QString placeholder_title_;
  QString placeholder_help_;
  PelorinTableView* table_view_;
  PAHoverButton* tutorial_button_;
  std::function<void()> tutorial_opener_;
  platform::Timer progress_timer_;
};
