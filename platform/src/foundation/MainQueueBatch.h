#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace platform::detail {

// A callable passed down for the length of one call: it refers to the caller's callable, copying
// and allocating nothing.
template <class Signature>
class FunctionRef;

template <class Result, class... Args>
class FunctionRef<Result(Args...)> {
 public:
  template <class Callable>
  requires(!std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef> &&
           std::is_invocable_r_v<Result, Callable&, Args...>)
      FunctionRef(Callable&& callable)  // NOLINT(google-explicit-constructor): passed like a function
      : callable_(const_cast<void*>(static_cast<const void*>(&callable))),
        call_([](void* callable, Args... args) -> Result {
          return (*static_cast<std::remove_reference_t<Callable>*>(callable))(std::forward<Args>(args)...);
        }) {}

  Result operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

 private:
  void* callable_;
  Result (*call_)(void*, Args...);
};

// Hands work to the main thread in batches: one main-queue call delivers everything added while it
// is the last call queued. Under the main queue's lock, when the last queued call is the batch call
// of `owner` and has not started, runs `append`, which adds to that call's batch and returns true
// (false when `owner` has no open batch: another owner, gone, had the same address); otherwise, or
// on false, runs `start`, which opens a new batch and returns the call that delivers it, queued
// last. A call
// queued by anyone afterwards, or the batch call starting, closes the batch, so items keep their
// order among every other main-queue call. Both functions run under the lock: they must be short,
// take no other lock that a main-queue call holds while posting, and never post.
void postToMainBatched(const void* owner, FunctionRef<bool()> append,
                       FunctionRef<std::function<void()>()> start);

}  // namespace platform::detail
