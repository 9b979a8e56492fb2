/*
 * Fills the search table with result rows and handles highlighting, scrolling and choosing among
 * them. New results discard the old rows, make a first slice at once and post the rest to the main
 * thread in further slices, so a long list does not block typing. Mouse, keyboard and scrolling
 * all move the same highlight, kept in hover_row and in the rows' own hover flags. Raising
 * centring_generation makes the end of an older centring animation do nothing once the rows or the
 * selection have changed.
 */
#include "PAUserSearchViewControllerPrivate.h"

#include "PelorinSearchPicture.h"

#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <platform/MainThread.h>

#include <QCursor>
#include <QScrollBar>

namespace {

constexpr int centring_ms = 100;
// Between two slices of rows: input and painting run first.
constexpr std::chrono::milliseconds row_slice_pause{1};

}  // namespace

void PAUserSearchViewController::Private::searchControllerGotResults(PelorinSearchController* controller) {
  // The first results arrive while the user reads the field: the rows' glyphs are made then.
  if (!glyphs_prepared) {
    glyphs_prepared = true;
    platform::postToMain([] { PelorinSearchResultCell::prepareGlyphs(); });
  }
  searchLoading(false);
  // Must come before the new list is stored and the chosen destinations are gathered, because it
  // clears both and cancels the slices still pending for the old results.
  dropRows();
  last_device = -1;
  last_user = -1;
  row_source = controller->result_list();
  search_results.reset(row_source);
  // Chosen recipients are not offered again; only their destinations are compared, no row is made.
  for (const PelorinTokenObject& object : search_field->value())
    if (const auto* row = std::get_if<PelorinSearchRowModel>(&object))
      chosen_destinations.append(row->destination());
  // Only the first slice is made before the table is updated, so the first rows appear without
  // waiting for the whole list.
  appendRows(first_row_slice);
  updateResultsTable();
}

// Works through the results from next_result on and leaves off where the next call resumes. With
// 250 results and slices of 100, three calls cover 0 to 99, 100 to 199 and 200 to 249. A slice
// counts results, not rows: one with a user gives at most one row, one without gives a row for
// each email still on offer, possibly none.
void PAUserSearchViewController::Private::appendRows(qsizetype slice) {
  // Read from the list without making the results: a first letter finds tens of thousands.
  auto offered = [this](qsizetype i, qsizetype email) {
    if (chosen_destinations.isEmpty()) return true;
    const PelorinRecipient destination = row_source.destinationAt(i, email);
    return std::none_of(chosen_destinations.begin(), chosen_destinations.end(),
                        [&destination](const PelorinRecipient& c) {
                          return PelorinSearchRowModel::sameDestination(c, destination);
                        });
  };
  const qsizetype end = std::min(row_source.size(), next_result + slice);
  search_results.reserve(search_results.size() + (end - next_result));
  for (qsizetype i = next_result; i < end; ++i) {
    if (row_source.userAt(i)) {
      if (offered(i, PelorinSearchRowModel::noEmailIndex)) search_results.append(i);
      // The group lines close on the last row made from a device or user result, offered or not.
      last_user = search_results.size() - 1;
      // Two devices followed by one other user, all offered, leave last_device at 1 and last_user
      // at 2. A value of -1 means no such row was made.
      if (row_source.isDeviceAt(i)) last_device = search_results.size() - 1;
    } else {
      const qsizetype emails = row_source.emailCountAt(i);
      for (qsizetype e = 0; e < emails; ++e)
        if (offered(i, e)) search_results.append(i, e);
    }
  }
  next_result = end;
  // The next slice is posted under the address of search_results, so dropRows can cancel it
  // without touching other delayed calls.
  if (next_result < row_source.size()) {
    platform::postToMainAfter(
        row_slice_pause, [this] { appendMoreRows(); }, &search_results);
  } else {
    // Everything has been read, so the list and the comparison data are let go.
    row_source = PelorinSearchResultList();
    chosen_destinations.clear();
  }
}

void PAUserSearchViewController::Private::appendMoreRows() {
  const qsizetype before = search_results.size();
  appendRows(row_slice);
  // The rows are kept even when the table is not showing results; only the model and the height
  // are left alone.
  if (link_mode || results_model->kind() != PelorinSearchResultsModel::Kind::results) return;
  results_model->rowsAppended(last_device, last_user);
  // The height stops growing at max_rows_shown. If that is 5, going from 3 rows to 20 changes it,
  // but going from 20 to 40 does not.
  if (before < max_rows_shown) sendHeight(q->height());
}

// The pending slice is cancelled first, or it would later add rows on top of those of the next
// search.
void PAUserSearchViewController::Private::dropRows() {
  platform::cancelDelayedCalls(&search_results);
  row_source = PelorinSearchResultList();
  next_result = 0;
  chosen_destinations.clear();
  search_results.clear();
}

void PAUserSearchViewController::Private::updateResultsTable() {
  if (link_mode) return;
  // The rows have changed, so a centring animation still running must not set highlights by its
  // old row numbers.
  ++centring_generation;
  // An empty field is not a failed search, and typed text that counts as an email is offered as a
  // row of its own.
  if (search_results.isEmpty() && !currentSearchString().isEmpty() && !search_email) {
    no_results = true;
    results_model->reload(PelorinSearchResultsModel::Kind::noResults, {}, -1, -1);
    sendHeight(q->height());
    return;
  }
  // The first row starts out highlighted and hover_row agrees with it, so keyboard moves begin
  // from there.
  hover_row = 0;
  for (const qsizetype row : search_results.hoveredRows()) search_results.setHover(row, false);
  if (!search_results.isEmpty()) search_results.setHover(0, true);
  no_results = false;
  results_model->reload(
      search_email ? PelorinSearchResultsModel::Kind::email : PelorinSearchResultsModel::Kind::results,
      currentSearchString(), last_device, last_user);
  table_view->scrollToTop();
  sendHeight(q->height());
}

// Email mode shows exactly one row, whatever search_results holds. Otherwise the height follows
// the rows up to the limit: with max_rows_shown at 5, 3 rows give 3 row heights and 12 give 5.
double PAUserSearchViewController::Private::tableHeight() const {
  if (no_results && !search_email) return PelorinSearchNoResultsCell::row_height;
  const qsizetype rows = search_email ? 1 : search_results.size();
  return std::min(double(rows) * row_height, double(max_rows_shown) * row_height);
}

void PAUserSearchViewController::Private::setHoverForRow(bool hover, qsizetype row) {
  // Checked: a centring animation ends after the rows may have changed, and views may name no row.
  if (row < 0 || row >= search_results.size()) return;
  search_results.setHover(row, hover);
  results_model->reloadRow(row);
}

// Stepping past either end goes to the other. With 4 rows, one down from row 3 gives 4 and so row
// 0, and one up from row 0 gives -1 and so row 3. A larger step also lands on the end row, not on
// a remainder.
void PAUserSearchViewController::Private::moveTableSelectionBy(qsizetype delta) {
  if (search_results.isEmpty()) return;
  qsizetype next = hover_row + delta;
  if (next < 0) next = search_results.size() - 1;
  if (next > search_results.size() - 1) next = 0;
  hover_row = next;
  scrollRowToCentre(next, true);
}

void PAUserSearchViewController::Private::scrollRowToCentre(qsizetype row, bool animated) {
  QScrollBar* bar = table_view->verticalScrollBar();
  const QRect r = table_view->visualRect(results_model->index(int(row)));
  const int current = bar->value();
  // In content coordinates: the visual rectangle is relative to the scrolled viewport.
  const double row_y = r.y() + current;
  const double clip_height = table_view->viewport()->height();
  // Puts the row's middle at the viewport's middle. A 40 high row at 400 in a 200 high viewport
  // gives 400 + (40 - 200) * 0.5 = 320; a row at 40 gives -40, held at 0. The scroll bar itself
  // limits the other end.
  const int y = int(std::max(0.0, row_y + (r.height() - clip_height) * 0.5));
  const uint64_t generation = ++centring_generation;
  // Clears the rows on both sides, wrapping at the ends as moveTableSelectionBy does, since the
  // highlight came from one of them after a single step.
  auto finish = [this, row, generation] {
    if (generation != centring_generation) return;
    const qsizetype last = search_results.size() - 1;
    setHoverForRow(false, row <= 0 ? last : row - 1);
    setHoverForRow(false, row == last ? 0 : row + 1);
    // Set last: with a single row, both neighbours above are that same row and would clear it
    // again.
    setHoverForRow(true, row);
  };
  // Two animations would fight over the scroll bar. One stopped early does not emit finished, so
  // its highlight step is not run.
  if (centring) centring->stop();
  if (!animated) {
    bar->setValue(y);
    finish();
    return;
  }
  auto* animation = new QVariantAnimation(table_view);
  animation->setDuration(centring_ms);
  animation->setStartValue(current);
  animation->setEndValue(y);
  QObject::connect(animation, &QVariantAnimation::valueChanged, bar,
                   [bar](const QVariant& value) { bar->setValue(value.toInt()); });
  QObject::connect(animation, &QVariantAnimation::finished, table_view, finish);
  centring = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// In email mode the typed text is the choice and the row number is not used. A recipient already
// in the field is not added twice, but the search is still cleared and the focus returned.
void PAUserSearchViewController::Private::actionForRow(qsizetype row) {
  if (search_results.isEmpty() && !search_email) return;
  std::optional<PelorinSearchRowModel> chosen;
  if (search_email) {
    chosen = PelorinSearchRowModel::rowModelWithEmail(currentSearchString());
  } else if (row >= 0 && row < search_results.size()) {
    chosen = search_results.at(row);
  }
  // Done before clearResults, while the search text and rows that gave the choice are still there.
  if (chosen && !valueContains(*chosen)) addElement(*chosen);
  search_field->setFocus();
  cursorAtEndOfSearchBox();
  clearResults();
}

// Checked against the model's row count here; actionForRow checks again against search_results.
void PAUserSearchViewController::Private::tableViewAction(qsizetype row) {
  if (row < 0) return;
  const qsizetype rows = results_model->rowCount();
  if (row < rows) actionForRow(row);
}

// On entry the row is remembered and the other visible rows lose their highlight; the row's own is
// not set here. On exit the first visible highlighted row is cleared, and only if there was none
// does the row being left get the highlight back.
void PAUserSearchViewController::Private::searchResultCell(qsizetype row, bool hover) {
  const QRect visible = table_view->viewport()->rect();
  const qsizetype first = table_view->rowAt(visible.topLeft());
  qsizetype last = table_view->rowAt(QPoint(0, visible.bottom()));
  // No row lies at the bottom edge when the rows do not fill the viewport, so the range then ends
  // at the last row.
  if (last < 0) last = search_results.size() - 1;
  if (hover) {
    hover_row = row;
    for (qsizetype r = std::max<qsizetype>(first, 0); r <= last; ++r)
      if (r != row) setHoverForRow(false, r);
    return;
  }
  for (qsizetype r = std::max<qsizetype>(first, 0); r <= last && r < search_results.size(); ++r) {
    if (search_results.at(r).hover()) {
      setHoverForRow(false, r);
      return;
    }
  }
  // The last row under the mouse stays highlighted, so Return chooses it.
  hover_row = row;
  setHoverForRow(true, row);
}

void PAUserSearchViewController::Private::searchResultCellGotSelected(qsizetype row) { actionForRow(row); }

// Scrolling moves rows under a pointer that stays still, so the row is looked up from the
// pointer's position. With the pointer hidden or elsewhere, the highlight is left as it is.
void PAUserSearchViewController::Private::tableDidScroll() {
  if (PelorinSearchResultsView::pointerHidden() || search_results.isEmpty()) return;
  if (!table_view->underMouse()) return;
  const qsizetype row = table_view->rowAt(table_view->viewport()->mapFromGlobal(QCursor::pos()));
  if (row < 0) return;
  hover_row = row;
  // Goes through all highlighted rows, not just the visible ones, because the old one may have
  // scrolled out of view.
  for (const qsizetype r : search_results.hoveredRows())
    if (r != row) setHoverForRow(false, r);
  if (!search_results.at(row).hover()) setHoverForRow(true, row);
}

// Redraws the row of the user whose picture changed. The search stops at the first match, and rows
// without a user are passed over.
void PAUserSearchViewController::Private::avatarCallback(const platform::Notification& notification) {
  const uint32_t id_ = notification.userInfo.value(QStringLiteral("id")).toUInt();
  const auto user = PelorinUserManager::sharedInstance()->userWithId(id_);
  if (!user) return;
  for (qsizetype r = 0; r < search_results.size(); ++r) {
    const auto& row_user = search_results.userOf(r);
    if (row_user && row_user->isEqual(*user)) {
      // The model can lag behind search_results, for instance in link mode where appended rows are
      // not reported to it, so the row may not be in the table.
      if (r < results_model->rowCount()) {
        // The row shares its result's picture, made again when the row is next drawn.
        const PelorinSearchPersonResult& result = search_results.resultOf(r);
        if (result.picture()) result.picture()->invalidate();
        results_model->reloadRow(r);
      }
      return;
    }
  }
}
