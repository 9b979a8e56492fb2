/*
 * Base for the panel's lists: it feeds a table from the rows a subclass reports and stands in a
 * placeholder row when there are none. listedRows() is the switch for the row count, row height,
 * scrolling, tutorial button and panel height, so the table always has at least one row while
 * attached. The table calls back into this object, so it is detached before the object goes.
 */
#include "PelorinPanel/PelorinPanelList.h"

#include "PanelStyle.h"
#include "PelorinApp/PAHoverButton.h"
#include "PelorinPlaceholderRow.h"
#include "PelorinTutorialButton.h"

#include <algorithm>

PelorinPanelList::PelorinPanelList(double placeholder_height, QString title, QString help, QWidget* parent)
    : QWidget(parent),
      placeholder_height_(placeholder_height),
      placeholder_title_(std::move(title)),
      placeholder_help_(std::move(help)),
      table_view_(new PelorinTableView(this)),
      tutorial_button_(makeTutorialButton(this)) {
  connect(tutorial_button_, &QAbstractButton::clicked, this, [this] {
    if (tutorial_opener_) tutorial_opener_();
  });
}

// The table is a child widget and outlives this destructor's body, so it must lose its data source
// here, while the subclassing is being undone.
PelorinPanelList::~PelorinPanelList() { detachTable(); }

void PelorinPanelList::detachTable() {
  stopProgressTimer();
  table_view_->setDataSource(nullptr);
}

int PelorinPanelList::rowCount(const PelorinTableView&) const {
  const int listed = listedRows();
  return listed == 0 ? 1 : listed;
}

double PelorinPanelList::rowHeight(const PelorinTableView&, int) const {
  return listedRows() == 0 ? placeholder_height_ : panel_style::kRowHeight;
}

QWidget* PelorinPanelList::createRow(PelorinTableView&, int row) {
  if (listedRows() == 0) return new PelorinPlaceholderRow(placeholder_title_, placeholder_help_);
  return createListedRow(row);
}

bool PelorinPanelList::scrolls(const PelorinTableView&) const { return listedRows() != 0; }

void PelorinPanelList::reloadTable() {
  // Setting the source reloads by itself, so the first call attaches the table and later ones only
  // reload.
  if (table_view_->dataSource()) {
    table_view_->reloadData();
  } else {
    table_view_->setDataSource(this);
  }
  placeTutorialButton();
}

void PelorinPanelList::slideInTopRow() {
  using Animation = PelorinTableView::RowAnimation;
  // One listed row means the list was empty before, so the table still holds the placeholder: it
  // leaves to the right as the new row enters from the left. Call this inside a table batch with
  // the model already changed; otherwise the removal alone gives 0 rows against the source's 1 and
  // the table reloads.
  if (listedRows() == 1) {
    table_view_->removeRows(0, 1, Animation::SlideRight);
    table_view_->insertRows(0, 1, Animation::SlideRight);
  } else {
    table_view_->insertRows(0, 1, Animation::SlideDown);
  }
}

void PelorinPanelList::scrollToTop() { table_view_->scrollToTop(); }

double PelorinPanelList::height() const {
  if (listedRows() == 0) return kEmptyHeight;
  return std::min(table_view_->numberOfRows() * panel_style::kRowHeight, panel_style::kListMaximumHeight);
}

void PelorinPanelList::startProgressTimer(std::function<void()> tick) {
  // While a timer is running the new tick is ignored and the first one stays in use.
  if (!progress_timer_.isActive())
    progress_timer_ = platform::clock()->repeating(kProgressInterval, std::move(tick));
}

void PelorinPanelList::stopProgressTimer() {
  progress_timer_.stop();
  progress_timer_ = platform::Timer();
}

void PelorinPanelList::setTutorialOpener(std::function<void()> opener) {
  tutorial_opener_ = std::move(opener);
  placeTutorialButton();
}

void PelorinPanelList::resizeEvent(QResizeEvent*) {
  table_view_->setGeometry(rect());
  placeTutorialButton();
}

void PelorinPanelList::placeTutorialButton() {
  placeTutorialButtonInList(tutorial_button_, width(), listedRows() == 0 && tutorial_opener_);
}
