#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

// The lock shared by the thread-safe containers. Reads take it shared, changes exclusively, so the
// operations one thread issues take effect in issue order and a read sees every change issued
// before it. An enumeration holds it exclusively while the caller's block runs; from inside that
// block, reads of the same container are served directly and changes are kept and applied when the
// enumeration ends, so the block neither deadlocks nor sees its own changes.
template <class Container>
class PelorinContainerGuard {
 public:
  PelorinContainerGuard() = default;
  explicit PelorinContainerGuard(Container initial) : contents_(std::move(initial)) {}

  template <class Fn>
  auto read(Fn&& fn) const {
    if (insideEnumeration()) return fn(contents_);
    std::shared_lock lock(mutex_);
    return fn(contents_);
  }

  template <class Fn>
  void write(Fn&& fn) {
    if (insideEnumeration()) {
      deferred_.emplace_back(std::forward<Fn>(fn));
      return;
    }
    std::unique_lock lock(mutex_);
    fn(contents_);
  }

  template <class Fn>
  void enumerate(Fn&& fn) const {
    if (insideEnumeration()) {  // an enumeration nested in one of the same container
      fn(contents_);
      return;
    }
    std::unique_lock lock(mutex_);
    enumerating_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    try {
      fn(contents_);
    } catch (...) {
      finishEnumeration();
      throw;
    }
    finishEnumeration();
  }

 private:
  bool insideEnumeration() const {
    return enumerating_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  void finishEnumeration() const {
    enumerating_.store(std::thread::id(), std::memory_order_relaxed);
    for (auto& change : deferred_) change(contents_);
    deferred_.clear();
  }

  mutable std::shared_mutex mutex_;
  mutable std::atomic<std::thread::id> enumerating_{};
  // Only touched by the thread that holds the lock for an enumeration.
  mutable std::vector<std::function<void(Container&)>> deferred_;
  mutable Container contents_;
};
