#pragma once

#include <cstddef>
#include <iterator>

#include <QtGlobal>

// A forward iterator over a list read by place (`list.at(i)` returning `const Value&`), for the
// lists of the recipient search that make their items when first read.
template <class List, class Value>
class PelorinIndexIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = const Value*;
  using reference = const Value&;

  PelorinIndexIterator(const List* list, qsizetype at) : list_(list), at_(at) {}
  reference operator*() const { return list_->at(at_); }
  pointer operator->() const { return &list_->at(at_); }
  PelorinIndexIterator& operator++() {
    ++at_;
    return *this;
  }
  PelorinIndexIterator operator++(int) {
    PelorinIndexIterator before = *this;
    ++at_;
    return before;
  }
  bool operator==(const PelorinIndexIterator& other) const { return at_ == other.at_; }
  bool operator!=(const PelorinIndexIterator& other) const { return at_ != other.at_; }

 private:
  const List* list_;
  qsizetype at_;
};
