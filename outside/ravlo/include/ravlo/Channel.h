#pragma once

#include <cstddef>
#include <deque>
#include <utility>

#include <ravlo/Waitable.h>

namespace ravlo {

// A first-in first-out queue between coroutine threads of one scheduler. put() never suspends
// (the channel is unbounded). Items are released to get() only while the channel is open: close()
// holds them back (later items queue behind them) until open(). clear() destroys every queued item.
template <typename T>
class Channel {
 public:
  explicit Channel(bool opened = true) : _opened(opened) {}
  Channel(Channel const&) = delete;
  Channel& operator=(Channel const&) = delete;

  void put(T item) {
    _items.push_back(std::move(item));
    if (_opened) _waiters.notify_all();
  }

  // Suspends until an item is released, then takes the oldest one.
  T get() {
    _waiters.wait([this] { return _opened && !_items.empty(); }, boost::none);
    T item = std::move(_items.front());
    _items.pop_front();
    return item;
  }

  void open() {
    _opened = true;
    if (!_items.empty()) _waiters.notify_all();
  }
  void close() { _opened = false; }
  void clear() { _items.clear(); }

  bool opened() const { return _opened; }
  std::size_t size() const { return _items.size(); }
  bool empty() const { return _items.empty(); }

 private:
  std::deque<T> _items;
  bool _opened;
  detail::WaitQueue _waiters;
};

}  // namespace ravlo
