#pragma once

#include <PelorinSend/PelorinIndexIterator.h>
#include <PelorinSend/PelorinSearchResultList.h>
#include <PelorinSend/PelorinSearchRowModel.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// The rows of the recipient results: one small entry per offered destination (a search result
// and, for an address-book person, one of its addresses). A row's model is made when the row is
// first read (drawn, highlighted, chosen) and kept until the list changes, so a search over many
// candidates costs one entry per row, not one row model. Main thread.
class PelorinSearchRowList {
 public:
  // Keeps the results the rows are made from (the search model's aggregated list).
  void reset(const PelorinSearchResultList& results);
  void clear();
  // A row of results()[result]; `email_index` names one of an address-book person's addresses.
  void append(qsizetype result, qsizetype email_index = PelorinSearchRowModel::noEmailIndex);
  void reserve(qsizetype rows) { entries_.reserve(std::size_t(rows)); }

  qsizetype size() const { return qsizetype(entries_.size()); }
  bool isEmpty() const { return entries_.empty(); }

  // The row's model, made on first read; valid until the list changes.
  const PelorinSearchRowModel& at(qsizetype row) const;
  const PelorinSearchRowModel& operator[](qsizetype row) const { return at(row); }
  const PelorinSearchRowModel& first() const { return at(0); }
  // The result a row comes from, without making the row.
  const PelorinSearchPersonResult& resultOf(qsizetype row) const;
  // The user of that result, without making the row or the result.
  const std::shared_ptr<PelorinUser>& userOf(qsizetype row) const;

  void setHover(qsizetype row, bool hover);
  // Every highlighted row, in order (only rows that were made can be).
  std::vector<qsizetype> hoveredRows() const;
  // How many row models were made since the list last changed.
  qsizetype madeCount() const { return qsizetype(made_.size()); }

  using const_iterator = PelorinIndexIterator<PelorinSearchRowList, PelorinSearchRowModel>;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  struct Entry {
    uint32_t result;
    int32_t email_index;
  };

  PelorinSearchResultList results_;
  std::vector<Entry> entries_;
  // Made rows by row; node-based, so references stay valid while others are made.
  mutable std::unordered_map<qsizetype, PelorinSearchRowModel> made_;
};
