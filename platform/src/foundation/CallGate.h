#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::detail {

// Guards the calls of one callback (a timer's, a delayed call's, an observer's)
// against its removal from another thread: once close() returns, the callback is
// never started again and no call of it is running on any other thread. A call
// running on the closing thread itself (removal from inside the callback) is left
// to finish. No lock is held while the callback runs.
class CallGate {
 public:
  // Runs fn unless the gate is closed; returns whether it ran.
  template <typename F>
  bool run(F&& fn) {
    return enter(false) && (invoke(fn), true);
  }

  // Runs fn once: the gate closes as the call starts.
  template <typename F>
  bool runOnce(F&& fn) {
    return enter(true) && (invoke(fn), true);
  }

  // Returns true when the gate was open.
  bool close() {
    std::unique_lock lock(mutex_);
    bool const wasOpen = !closed_;
    closed_ = true;
    auto const self = std::this_thread::get_id();
    ++waiters_;
    finished_.wait(lock, [&] {
      return std::all_of(running_.begin(), running_.end(), [&](auto id) { return id == self; });
    });
    --waiters_;
    return wasOpen;
  }

  bool isOpen() const {
    std::lock_guard lock(mutex_);
    return !closed_;
  }

 private:
  bool enter(bool closeBehind) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    closed_ = closeBehind;
    running_.push_back(std::this_thread::get_id());
    return true;
  }

  template <typename F>
  void invoke(F& fn) {
    struct Leave {
      CallGate& gate;
      ~Leave() { gate.leave(); }
    } leave{*this};
    fn();
  }

  void leave() {
    std::lock_guard lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
    if (waiters_ > 0) finished_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::thread::id> running_;
  int waiters_ = 0;
  bool closed_ = false;
};

}  // namespace platform::detail
