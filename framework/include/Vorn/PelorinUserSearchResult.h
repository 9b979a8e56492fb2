#pragma once

#include <Vorn/PelorinUser.h>

#include <QList>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

// What a local search of the user manager found, in the search's order, without a count taken per
// user: the users of the manager's index as it stood at the search, and the places of the hits
// among them. Copying one is cheap (two shared counts); it keeps the users alive as long as it
// lives. Immutable: may be read from any thread.
class PelorinUserSearchResult {
 public:
  using Users = std::vector<std::shared_ptr<PelorinUser>>;

  // Reads the users in order; each is the user's own pointer, held by the result.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::shared_ptr<PelorinUser>;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return (*users_)[*at_]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return (*users_)[at_[n]]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --at_;
      return before;
    }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    friend class PelorinUserSearchResult;
    const_iterator(const Users* users, const uint32_t* at) : users_(users), at_(at) {}
    const Users* users_ = nullptr;
    const uint32_t* at_ = nullptr;
  };

  // Nobody found.
  PelorinUserSearchResult() = default;
  // The users at `places` of `users`, in that order (made by the user manager).
  PelorinUserSearchResult(std::shared_ptr<const Users> users,
                          std::shared_ptr<const std::vector<uint32_t>> places)
      : users_(std::move(users)), places_(std::move(places)) {}

  qsizetype size() const { return places_ ? static_cast<qsizetype>(places_->size()) : 0; }
  bool isEmpty() const { return size() == 0; }
  // The user at `i`, 0 <= i < size().
  const std::shared_ptr<PelorinUser>& at(qsizetype i) const { return (*users_)[(*places_)[std::size_t(i)]]; }
  const std::shared_ptr<PelorinUser>& operator[](qsizetype i) const { return at(i); }

  const_iterator begin() const {
    return places_ ? const_iterator(users_.get(), places_->data()) : const_iterator();
  }
  const_iterator end() const {
    return places_ ? const_iterator(users_.get(), places_->data() + places_->size()) : const_iterator();
  }

  // The same users as a list of pointers that share one count with this result (what
  // PelorinUserManager::searchLocalUsers answers).
  QList<std::shared_ptr<PelorinUser>> toList() const {
    QList<std::shared_ptr<PelorinUser>> list(size());
    std::shared_ptr<PelorinUser>* out = list.data();
    for (qsizetype i = 0; i < list.size(); ++i) out[i] = std::shared_ptr<PelorinUser>(users_, at(i).get());
    return list;
  }

 private:
  std::shared_ptr<const Users> users_;
  std::shared_ptr<const std::vector<uint32_t>> places_;
};
