#pragma once

#include <functional>

namespace platform::detail {

// Hands work to the main thread in batches: one main-queue call delivers everything added while it
// is the last call queued. Under the main queue's lock, when the last queued call is the batch call
// of `owner` and has not started, runs `append`, which adds to that call's batch and returns true
// (false when `owner` has no open batch: another owner, gone, had the same address); otherwise, or
// on false, runs `start`, which opens a new batch and returns the call that delivers it, queued
// last. A call
// queued by anyone afterwards, or the batch call starting, closes the batch, so items keep their
// order among every other main-queue call. Both functions run under the lock: they must be short,
// take no other lock that a main-queue call holds while posting, and never post.
void postToMainBatched(const void* owner, const std::function<bool()>& append,
                       const std::function<std::function<void()>()>& start);

}  // namespace platform::detail
