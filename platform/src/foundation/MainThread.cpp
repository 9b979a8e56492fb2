#include "platform/MainThread.h"

#include "foundation/GuardedCallback.h"
#include "foundation/MainQueueBatch.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// The application that main-thread calls go to. Qt calls the start-up routine
// from the QCoreApplication constructor and the post routine from its destructor,
// which lets calls from any thread reach the application without racing its
// destruction, and keeps calls made before it exists.
//
// Calls wait in our own queue, guarded by our own mutex, and the application is only
// asked to drain it. Handing the calls over through this mutex rather than through Qt's
// event queue makes the hand-over visible to ThreadSanitizer (Qt's internal locks are not
// instrumented), so everything a thread wrote before posting is seen as written before
// the call runs.
struct MainQueue {
  std::mutex mutex;
  QCoreApplication* application = nullptr;
  std::deque<std::function<void()>> pending;
  // The owner of the last queued call when that call delivers a batch that may still grow
  // (postToMainBatched); null otherwise.
  const void* openBatchOwner = nullptr;
  bool drainScheduled = false;
  std::atomic<std::thread::id> mainThread{};
};

MainQueue& mainQueue() {
  static auto* queue = new MainQueue;  // never destroyed: threads may post during exit
  return *queue;
}

// Runs the calls queued so far, in order, taking them one at a time from the shared queue: a
// call that turns a nested event loop lets the calls after it (and those posted meanwhile) run
// there in their order. Calls posted while the drain runs are left to the next drain, so a call
// that posts again never keeps the event loop from other events.
void drain() {
  auto& queue = mainQueue();
  std::size_t count = 0;
  {
    std::lock_guard lock(queue.mutex);
    count = queue.pending.size();
    queue.drainScheduled = false;
  }
  for (; count > 0; --count) {
    std::function<void()> fn;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.pending.empty()) return;  // a nested drain ran them
      fn = std::move(queue.pending.front());
      queue.pending.pop_front();
      if (queue.pending.empty()) queue.openBatchOwner = nullptr;  // its batch is taken
    }
    fn();
  }
}

void scheduleDrainLocked(MainQueue& queue) {
  if (!queue.application || queue.drainScheduled || queue.pending.empty()) return;
  queue.drainScheduled = true;
  QMetaObject::invokeMethod(queue.application, &drain, Qt::QueuedConnection);
}

void applicationDestroyed() {
  auto& queue = mainQueue();
  std::lock_guard lock(queue.mutex);
  queue.application = nullptr;
  queue.mainThread.store(std::thread::id{});
}

void applicationCreated() {
  auto& queue = mainQueue();
  std::lock_guard lock(queue.mutex);
  queue.application = QCoreApplication::instance();
  queue.mainThread.store(std::this_thread::get_id());
  queue.drainScheduled = false;
  qAddPostRoutine(applicationDestroyed);
  scheduleDrainLocked(queue);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(applicationCreated)

bool isMainThread() {
  auto const main = mainQueue().mainThread.load();
  return main != std::thread::id{} && main == std::this_thread::get_id();
}

void postToMain(std::function<void()> fn) {
  auto& queue = mainQueue();
  std::lock_guard lock(queue.mutex);
  queue.pending.push_back(std::move(fn));
  queue.openBatchOwner = nullptr;
  scheduleDrainLocked(queue);
}

namespace detail {

void postToMainBatched(const void* owner, FunctionRef<bool()> append,
                       FunctionRef<std::function<void()>()> start) {
  auto& queue = mainQueue();
  std::lock_guard lock(queue.mutex);
  if (owner != nullptr && queue.openBatchOwner == owner && append()) return;
  queue.pending.push_back(start());
  queue.openBatchOwner = owner;
  scheduleDrainLocked(queue);
}

}  // namespace detail

// ---- delayed calls ----

class DelayedCall::State {
 public:
  State(const void* owner, std::function<void()> fn) : owner(owner), callback(std::move(fn)) {}

  const void* const owner;
  detail::GuardedCallback<> callback;
  Timer timer;
  std::mutex timerMutex;
};

namespace {

// Pending calls that have an owner, so that they can be cancelled together.
struct OwnedCalls {
  std::mutex mutex;
  std::unordered_multimap<const void*, std::shared_ptr<DelayedCall::State>> calls;

  void add(const std::shared_ptr<DelayedCall::State>& call) {
    std::lock_guard lock(mutex);
    calls.emplace(call->owner, call);
  }

  void remove(const DelayedCall::State* call) {
    std::lock_guard lock(mutex);
    auto [first, last] = calls.equal_range(call->owner);
    for (auto it = first; it != last; ++it) {
      if (it->second.get() == call) {
        calls.erase(it);
        return;
      }
    }
  }

  std::vector<std::shared_ptr<DelayedCall::State>> take(const void* owner) {
    std::vector<std::shared_ptr<DelayedCall::State>> taken;
    std::lock_guard lock(mutex);
    auto [first, last] = calls.equal_range(owner);
    for (auto it = first; it != last; ++it) taken.push_back(std::move(it->second));
    calls.erase(first, last);
    return taken;
  }
};

OwnedCalls& ownedCalls() {
  static auto* calls = new OwnedCalls;
  return *calls;
}

bool cancelCall(DelayedCall::State& call) {
  bool const wasPending = call.callback.close();
  Timer timer;
  {
    std::lock_guard lock(call.timerMutex);
    timer = call.timer;
  }
  timer.stop();
  if (call.owner) ownedCalls().remove(&call);
  return wasPending;
}

// Held by the timer's callback. When the timer lets go of it, after firing or
// without (stopped, or its clock gone), the call is over: it leaves its owner's
// list then, so that cancelDelayedCalls from another thread waits for a run in
// progress.
struct CallEnding {
  explicit CallEnding(std::shared_ptr<DelayedCall::State> call) : call(std::move(call)) {}
  ~CallEnding() { cancelCall(*call); }
  std::shared_ptr<DelayedCall::State> const call;
};

}  // namespace

bool DelayedCall::cancel() const { return state_ && cancelCall(*state_); }

bool DelayedCall::isPending() const { return state_ && state_->callback.isOpen(); }

DelayedCall postToMainAfter(std::chrono::milliseconds delay, std::function<void()> fn, const void* owner) {
  auto call = std::make_shared<DelayedCall::State>(owner, std::move(fn));
  if (owner) ownedCalls().add(call);
  auto timer = clock()->singleShot(
      delay, [ending = std::make_shared<CallEnding>(call)] { ending->call->callback.runOnce(); });
  std::lock_guard lock(call->timerMutex);
  call->timer = std::move(timer);
  return DelayedCall(call);
}

std::size_t cancelDelayedCalls(const void* owner) {
  if (!owner) return 0;
  std::size_t cancelled = 0;
  for (auto& call : ownedCalls().take(owner)) cancelled += cancelCall(*call) ? 1 : 0;
  return cancelled;
}

}  // namespace platform
