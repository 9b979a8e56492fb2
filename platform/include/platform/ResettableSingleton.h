#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// A process-wide slot holding at most one instance of T: instance() makes it on
// first use, reset() empties the slot so that the next instance() makes a fresh
// one. Whoever still holds the shared_ptr keeps a live object; the last holder
// destroys it, on its own thread. Callable from any thread.
//
// The factory runs under the slot's lock (two threads never make two instances),
// so T's constructor must not reach its own slot. The dropped instance is released
// outside the lock.
template <typename T>
class ResettableSingleton {
 public:
  using Factory = std::function<std::shared_ptr<T>()>;

  ResettableSingleton() : factory_([] { return std::make_shared<T>(); }) {}
  explicit ResettableSingleton(Factory factory) : factory_(std::move(factory)) {}
  ResettableSingleton(const ResettableSingleton&) = delete;
  ResettableSingleton& operator=(const ResettableSingleton&) = delete;

  std::shared_ptr<T> instance() {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = factory_();
    return instance_;
  }

  // The current instance, or null; never makes one.
  std::shared_ptr<T> peek() const {
    std::lock_guard lock(mutex_);
    return instance_;
  }

  // Empties the slot and returns what it held.
  std::shared_ptr<T> reset() {
    std::shared_ptr<T> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(instance_);
    return dropped;
  }

  // set() for an instance, reset() for nullptr: a test's object goes in, and
  // nullptr lets the next instance() make a fresh one. Returns what the slot held.
  std::shared_ptr<T> replace(std::shared_ptr<T> instance) {
    return instance ? set(std::move(instance)) : reset();
  }

  // Puts `instance` in the slot (a test's own object, for instance) and returns
  // what it held.
  std::shared_ptr<T> set(std::shared_ptr<T> instance) {
    std::lock_guard lock(mutex_);
    instance_.swap(instance);
    return instance;
  }

 private:
  mutable std::mutex mutex_;
  Factory factory_;
  std::shared_ptr<T> instance_;
};

}  // namespace platform
