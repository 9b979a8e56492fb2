#pragma once

#include "platform/OperationQueue.h"

#include <functional>
#include <future>
#include <string>
#include <type_traits>

namespace platform {

// A private serial thread: blocks run one at a time in the order they were
// dispatched. async() returns at once; sync() waits for its block and hands back
// its result or exception. sync() called on the queue's own thread (from inside a
// block) runs inline, so nested reads do not deadlock. Destroying the queue runs
// the blocks still queued, then ends the thread.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return queue_.name(); }
  bool isCurrent() const { return queue_.isCurrent(); }

  // An exception escaping an asynchronous block is reported like an
  // OperationQueue's (a warning by default).
  void async(std::function<void()> block);

  template <typename F>
  auto sync(F&& block) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (isCurrent()) return block();
    std::packaged_task<R()> task(std::ref(block));
    auto result = task.get_future();
    queue_.addOperation([&task](Operation&) { task(); });
    return result.get();
  }

 private:
  OperationQueue queue_;
};

}  // namespace platform
