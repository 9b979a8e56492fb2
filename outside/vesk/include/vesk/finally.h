#pragma once

#include <functional>

namespace vesk {

// Runs a function when its scope ends, however it ends. A failure of the function is logged as an
// error under "vesk.SafeFinally" and goes no further, so the destructor never throws.
class SafeFinally {
 public:
  explicit SafeFinally(std::function<void()> action) : _action(std::move(action)) {}
  ~SafeFinally();
  SafeFinally(SafeFinally const&) = delete;
  SafeFinally& operator=(SafeFinally const&) = delete;

  // The function will not run.
  void dismiss() noexcept { _action = nullptr; }

 private:
  std::function<void()> _action;
};

}  // namespace vesk
