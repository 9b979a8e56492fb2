#include "PAUserSearchViewControllerPrivate.h"

#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <QCursor>
#include <QScrollBar>

namespace {

constexpr int centring_ms = 100;

}  // namespace

void PAUserSearchViewController::Private::searchControllerGotResults(PelorinSearchController* controller) {
  searchLoading(false);
  search_results.clear();
  last_device = -1;
  last_user = -1;
  const QList<PelorinTokenObject> value = search_field->value();
  auto inValue = [&value](const PelorinSearchRowModel& row) {
    return std::any_of(value.begin(), value.end(), [&row](const PelorinTokenObject& object) {
      const auto* existing = std::get_if<PelorinSearchRowModel>(&object);
      return existing && existing->isEqual(row);
    });
  };
  for (const auto& result : controller->result_list()) {
    if (result->pelorin_user()) {
      PelorinSearchRowModel row = PelorinSearchRowModel::rowModelWithSearchPersonResult(*result);
      if (!inValue(row)) search_results.append(row);
      // The group lines close on the last row made from a device or user result, offered or not.
      last_user = search_results.size() - 1;
      if (result->device()) last_device = search_results.size() - 1;
    } else {
      for (qsizetype i = 0; i < result->emails().size(); ++i) {
        PelorinSearchRowModel row = PelorinSearchRowModel::rowModelWithSearchPersonResult(*result, i);
        if (!inValue(row)) search_results.append(row);
      }
    }
  }
  if (last_user < 0) last_user = -1;
  if (last_device < 0) last_device = -1;
  updateResultsTable();
}

void PAUserSearchViewController::Private::updateResultsTable() {
  if (link_mode) return;
  ++centring_generation;
  if (search_results.isEmpty() && !currentSearchString().isEmpty() && !search_email) {
    no_results = true;
    results_model->reload(PelorinSearchResultsModel::Kind::noResults, {}, -1, -1);
    sendHeight(q->height());
    return;
  }
  hover_row = 0;
  for (auto& row : search_results) row.setHover(false);
  if (!search_results.isEmpty()) search_results.first().setHover(true);
  no_results = false;
  results_model->reload(
      search_email ? PelorinSearchResultsModel::Kind::email : PelorinSearchResultsModel::Kind::results,
      currentSearchString(), last_device, last_user);
  table_view->scrollToTop();
  sendHeight(q->height());
}

double PAUserSearchViewController::Private::tableHeight() const {
  if (no_results && !search_email) return PelorinSearchNoResultsCell::row_height;
  const qsizetype rows = search_email ? 1 : search_results.size();
  return std::min(double(rows) * row_height, double(max_rows_shown) * row_height);
}

void PAUserSearchViewController::Private::setHoverForRow(bool hover, qsizetype row) {
  // Checked: a centring animation ends after the rows may have changed, and views may name no row.
  if (row < 0 || row >= search_results.size()) return;
  search_results[row].setHover(hover);
  results_model->reloadRow(row);
}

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
  const int y = int(std::max(0.0, row_y + (r.height() - clip_height) * 0.5));
  const uint64_t generation = ++centring_generation;
  auto finish = [this, row, generation] {
    if (generation != centring_generation) return;
    const qsizetype last = search_results.size() - 1;
    setHoverForRow(false, row <= 0 ? last : row - 1);
    setHoverForRow(false, row == last ? 0 : row + 1);
    setHoverForRow(true, row);
  };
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

void PAUserSearchViewController::Private::actionForRow(qsizetype row) {
  if (search_results.isEmpty() && !search_email) return;
  std::optional<PelorinSearchRowModel> chosen;
  if (search_email) {
    chosen = PelorinSearchRowModel::rowModelWithEmail(currentSearchString());
  } else if (row >= 0 && row < search_results.size()) {
    chosen = search_results.at(row);
  }
  if (chosen && !valueContains(*chosen)) addElement(*chosen);
  search_field->setFocus();
  cursorAtEndOfSearchBox();
  clearResults();
}

void PAUserSearchViewController::Private::tableViewAction(qsizetype row) {
  if (row < 0) return;
  const qsizetype rows = results_model->rowCount();
  if (row < rows) actionForRow(row);
}

void PAUserSearchViewController::Private::searchResultCell(qsizetype row, bool hover) {
  const QRect visible = table_view->viewport()->rect();
  const qsizetype first = table_view->rowAt(visible.topLeft());
  qsizetype last = table_view->rowAt(QPoint(0, visible.bottom()));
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

void PAUserSearchViewController::Private::tableDidScroll() {
  if (PelorinSearchResultsView::pointerHidden() || search_results.isEmpty()) return;
  if (!table_view->underMouse()) return;
  const qsizetype row = table_view->rowAt(table_view->viewport()->mapFromGlobal(QCursor::pos()));
  if (row < 0) return;
  hover_row = row;
  for (qsizetype r = 0; r < search_results.size(); ++r)
    if (search_results.at(r).hover() != (r == row)) setHoverForRow(r == row, r);
}

void PAUserSearchViewController::Private::avatarCallback(const platform::Notification& notification) {
  const uint32_t id_ = notification.userInfo.value(QStringLiteral("id")).toUInt();
  const auto user = PelorinUserManager::sharedInstance()->userWithId(id_);
  if (!user) return;
  for (qsizetype r = 0; r < search_results.size(); ++r) {
    const auto row_user = search_results.at(r).user();
    if (row_user && row_user->isEqual(*user)) {
      if (r < results_model->rowCount()) {
        search_results[r].refreshAvatar();
        results_model->reloadRow(r);
      }
      return;
    }
  }
}
