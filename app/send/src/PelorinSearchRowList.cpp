/*
 * Keeps the search results and a list of rows, each an index into the results plus an email index,
 * and builds a row's model only when it is first needed. A reset comes first and empties the rows,
 * then append adds them in display order. Reads go from the row through its entry to the result,
 * and the highlight lives in the built models.
 */
#include <PelorinSend/PelorinSearchPersonResult.h>
#include <PelorinSend/PelorinSearchRowList.h>

#include <algorithm>

void PelorinSearchRowList::reset(const PelorinSearchResultList& results) {
  results_ = results;
  entries_.clear();
  // The built models are keyed by row number, so keeping them would show old people in the new
  // rows.
  made_.clear();
}

void PelorinSearchRowList::clear() { reset(PelorinSearchResultList()); }

void PelorinSearchRowList::append(qsizetype result, qsizetype email_index) {
  Q_ASSERT(result >= 0 && result < results_.size());
  entries_.push_back({uint32_t(result), int32_t(email_index)});
}

const PelorinSearchRowModel& PelorinSearchRowList::at(qsizetype row) const {
  Q_ASSERT(row >= 0 && row < size());
  auto it = made_.find(row);
  if (it == made_.end()) {
    const Entry& entry = entries_[std::size_t(row)];
    it = made_
             .emplace(row, PelorinSearchRowModel::rowModelWithSearchPersonResult(*results_.at(entry.result),
                                                                                 entry.email_index))
             .first;
  }
  return it->second;
}

const PelorinSearchPersonResult& PelorinSearchRowList::resultOf(qsizetype row) const {
  return *results_.at(entries_[std::size_t(row)].result);
}

const std::shared_ptr<PelorinUser>& PelorinSearchRowList::userOf(qsizetype row) const {
  return results_.userAt(entries_[std::size_t(row)].result);
}

void PelorinSearchRowList::setHover(qsizetype row, bool hover) {
  if (!hover && !made_.count(row)) return;  // a row never made was never highlighted
  // Builds the model if it is missing, so that the lookup on the next line finds it.
  at(row);
  made_.at(row).setHover(hover);
}

std::vector<qsizetype> PelorinSearchRowList::hoveredRows() const {
  std::vector<qsizetype> rows;
  for (const auto& [row, model] : made_)
    if (model.hover()) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  return rows;
}
