/*
 * Holds the settings that the whole process shares, and the queue that carries a metric event from
 * its caller to a hook. An entry point copies its arguments into a call and appends it; the
 * coroutine made by start() runs calls from the front and signals once the queue is empty, which
 * is what stop() waits for. The queue has no lock because its users share one scheduler, while the
 * shared settings, which other OS threads may set, are guarded by a mutex.
 */
#include <metrics/Reporter.h>

#include <metrics/Timing.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string_view>
#include <tuple>

#include <vesk/assert.h>
#include <vesk/log.h>
#include <vesk/os.h>

namespace pelorin::metrics {

namespace {

constexpr char const* reporter_component = "pelorin.metrics.Reporter";

// The sender information and the timing, shared by every reporter of the process. The caller may
// set them from any OS thread while polling threads read them, hence the lock.
struct Shared {
  std::mutex mutex;
  std::string const client_version = "0.9.44";
  // Must stay declared after client_version, from which it is formatted: members are initialized
  // in declaration order. Gives "Pelorin/0.9.44 (OS X)".
  std::string const user_agent = vesk::sprintf("Pelorin/%s (%s)", client_version, std::string("OS X"));
  std::string sender_id;
  std::string device_id;
  std::string sender_plan;
  std::string sender_language;
  std::unordered_map<std::string, std::string> features;
  Timing timing;
  // Raised under the lock by every write, read without it.
  std::atomic<std::uint64_t> generation{0};
};

Shared& shared() {
  static Shared instance;
  return instance;
}

template <typename T>
T read(T Shared::*field) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  // The copy is made before the lock is released, so a later write cannot change what the caller
  // holds.
  return s.*field;
}

template <typename T>
void write(T Shared::*field, T const& value) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.*field = value;
  // Raised even when the new value equals the old. A cache should take the generation before it
  // reads the values: a write in between then leaves the cache with an outdated number, and it is
  // made again.
  s.generation.fetch_add(1, std::memory_order_release);
}

// The sign-in entry points note each call, so that sign-in reporting can be followed from the
// caller's call on.
void announce(Reporter const& reporter, std::string_view entry_point) {
  // Runs before _push() looks at _no_metrics, so the call is noted even when the event is then
  // dropped.
  if (entry_point == "user_login" || entry_point == "facebook_connect")
    VESK_DUMP(reporter_component, "%s: got %s metric", reporter, entry_point);
}

}  // namespace

Timing timing() { return read(&Shared::timing); }

std::uint64_t Reporter::_settings_generation() { return shared().generation.load(std::memory_order_acquire); }
void set_timing(Timing const& value) { write(&Shared::timing, value); }

// Constant after construction, hence read without the lock.
std::string Reporter::client_version() { return shared().client_version; }
std::string Reporter::user_agent() { return shared().user_agent; }
std::string Reporter::metric_sender_id() { return read(&Shared::sender_id); }
void Reporter::metric_sender_id(std::string const& id) { write(&Shared::sender_id, id); }
std::string Reporter::metric_device_id() { return read(&Shared::device_id); }
void Reporter::metric_device_id(std::string const& id) { write(&Shared::device_id, id); }
std::string Reporter::metric_sender_plan() { return read(&Shared::sender_plan); }
void Reporter::metric_sender_plan(std::string const& plan) { write(&Shared::sender_plan, plan); }
std::string Reporter::metric_sender_language() { return read(&Shared::sender_language); }
void Reporter::metric_sender_language(std::string const& language) {
  write(&Shared::sender_language, language);
}
std::unordered_map<std::string, std::string> Reporter::metric_features() { return read(&Shared::features); }
void Reporter::metric_features(std::unordered_map<std::string, std::string> const& features) {
  write(&Shared::features, features);
}

Reporter::Reporter(std::string const& name)
    : _name(name), _no_metrics(vesk::os::inenv("PELORIN_NO_METRICS")) {
  VESK_DEBUG(reporter_component, "%s: creating metrics reporter (%s)", *this, _name);
}

// Does not drain: calls still queued are discarded with the queue.
Reporter::~Reporter() { _end_polling(); }

void Reporter::_end_polling() {
  if (_polling_thread) _polling_thread->terminate_now();
}

void Reporter::print(std::ostream& out) const { out << "metrics reporter (" << _name << ")"; }

void Reporter::name(std::string name) { _name = std::move(name); }

// Does not raise the settings generation, so a subclass that caches something built from the proxy
// must renew it in its own override.
void Reporter::proxy(ravlo::network::Proxy const& proxy) { _proxy = proxy; }

void Reporter::start() {
  // Calls left in the queue do not open the barrier again: with three waiting, the fourth _push()
  // gets all four run.
  _metric_available.close();
  _polling_thread = std::make_unique<ravlo::Thread>("metrics polling thread", [this] { _poll(); });
}

void Reporter::stop() {
  if (!_metric_queue.empty()) {
    auto limit = timing().stop_drain;
    // Returns early when _poll() signals an empty queue; by default it gives up after 5000 ms.
    _queue_drained.wait(boost::posix_time::milliseconds(limit.count()));
  }
  if (_polling_thread) _polling_thread->terminate_now();
}

void Reporter::_push(std::function<void()> const& call) {
  if (_no_metrics) return;
  // Queued before the barrier opens, since _poll() asserts a non-empty queue when it wakes.
  _metric_queue.push_back(call);
  _metric_available.open();
}

void Reporter::_poll() {
  if (_no_metrics) {
    VESK_TRACE(reporter_component, "%s: no metrics, will not poll metrics queue", *this);
    return;
  }
  VESK_TRACE(reporter_component, "%s: start polling", *this);
  for (;;) {
    ravlo::wait(_metric_available);
    VESK_ASSERT(!this->_metric_queue.empty());
    VESK_DEBUG(reporter_component, "%s: new metric in %s queue", *this, _name);
    // The call stays at the front while it runs, so that the queue reads as busy meanwhile.
    auto call = _metric_queue.front();
    VESK_DUMP(reporter_component, "%s: run metric for %s", *this, _name);
    call();
    _metric_queue.pop_front();
    // The barrier stays open while calls remain, so the next wait returns at once.
    if (_metric_queue.empty()) {
      VESK_DUMP(reporter_component, "%s: metric queue for %s empty", *this, _name);
      _metric_available.close();
      _queue_drained.signal();
    }
  }
}

// Each entry point queues a call of its own hook with copies of its arguments.
#define PELORIN_METRICS_ENTRY_POINT(name, params, args)   \
  void Reporter::name params {                            \
    announce(*this, #name);                               \
    _queue(&Reporter::_##name PELORIN_METRICS_ARGS args); \
  }
// user_login, for example, queues &Reporter::_user_login with success and fail_reason; for
// user_heartbeat the argument list expands to nothing, not even a comma.
PELORIN_METRICS_HOOKS(PELORIN_METRICS_ENTRY_POINT)
#undef PELORIN_METRICS_ENTRY_POINT

#define PELORIN_METRICS_HOOK(name, params, args) \
  void Reporter::_##name params { static_cast<void>(std::forward_as_tuple args); }
PELORIN_METRICS_HOOKS(PELORIN_METRICS_HOOK)
#undef PELORIN_METRICS_HOOK

}  // namespace pelorin::metrics
