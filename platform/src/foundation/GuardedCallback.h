#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::detail {

// A callback (a timer's, a delayed call's, an observer's) that can be closed from
// any thread: once close() returns, it is never started again and no call of it is
// running on any other thread. A call running on the closing thread itself
// (removal from inside the callback) is left to finish. The callback, and what it
// captured, is released as soon as it can no longer run. No lock is held while it
// runs.
template <typename... Args>
class GuardedCallback {
 public:
  using Function = std::function<void(Args...)>;

  explicit GuardedCallback(Function fn) : fn_(std::move(fn)) {}
  GuardedCallback(const GuardedCallback&) = delete;
  GuardedCallback& operator=(const GuardedCallback&) = delete;

  // Calls the callback unless closed; returns whether it ran.
  bool run(Args... args) { return call(false, args...); }
  // The same, closing behind the call: it runs at most once.
  bool runOnce(Args... args) { return call(true, args...); }

  // Returns true when it was open.
  bool close() {
    Function released;
    std::unique_lock lock(mutex_);
    bool const wasOpen = !closed_;
    closed_ = true;
    auto const self = std::this_thread::get_id();
    ++waiters_;
    finished_.wait(lock, [&] {
      return std::all_of(running_.begin(), running_.end(), [&](auto id) { return id == self; });
    });
    --waiters_;
    if (running_.empty()) released = std::move(fn_);
    lock.unlock();
    return wasOpen;
  }

  bool isOpen() const {
    std::lock_guard lock(mutex_);
    return !closed_;
  }

 private:
  bool call(bool once, Args... args) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      closed_ = once;
      running_.push_back(std::this_thread::get_id());
    }
    struct Leave {
      GuardedCallback& callback;
      ~Leave() { callback.leave(); }
    } leave{*this};
    fn_(args...);  // fn_ is only released while no call runs
    return true;
  }

  void leave() {
    Function released;  // destroyed after the lock
    std::lock_guard lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
    if (waiters_ > 0) finished_.notify_all();
    if (closed_ && running_.empty()) released = std::move(fn_);
  }

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::thread::id> running_;
  int waiters_ = 0;
  bool closed_ = false;
  Function fn_;
};

}  // namespace platform::detail
