#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/optional.hpp>

#include <ravlo/Barrier.h>
#include <ravlo/Proxy.h>
#include <ravlo/Signal.h>
#include <ravlo/Thread.h>
#include <traxa/Transaction.h>
#include <vesk/printable.h>

#include <metrics/MetricHooks.h>
#include <metrics/Types.h>

namespace pelorin::metrics {

class CompositeReporter;

// The base of every metrics sink, and the library's public face: the process-wide sender
// information, one entry point per kind of metric event and, behind each, a virtual hook of the
// same name with a leading underscore.
//
// An entry point only queues a call of its hook and returns; the reporter's coroutine thread, the
// "metrics polling thread" made by start(), runs the queued calls one at a time in arrival order.
// The base hooks do nothing. A reporter lives on one ravlo scheduler: its entry points, start(),
// stop() and destructor are called from that scheduler's OS thread. The static sender
// information may be set from any OS thread.
class TALLEX_EXPORT Reporter : public vesk::Printable {
 public:
  explicit Reporter(std::string const& name);
  // Terminates the polling thread, if any, and waits for its end.
  ~Reporter() override;
  Reporter(Reporter const&) = delete;
  Reporter& operator=(Reporter const&) = delete;

  // "metrics reporter (<name>)".
  void print(std::ostream& out) const override;
  // Lets the queue drain for a bounded time (see Timing), then terminates the polling thread;
  // a post still running is interrupted. start() may be called again afterwards.
  virtual void stop();
  // The HTTP proxy of later posts; a default-made proxy means none.
  virtual void proxy(ravlo::network::Proxy const& proxy);

  void name(std::string name);
  std::string const& name() const { return _name; }
  // Starts (or restarts) the polling thread on the current scheduler. Calls queued before it
  // run once a further call arrives.
  void start();

  // The entry points: each copies its arguments into a queued call of its hook.
#define PELORIN_METRICS_ENTRY_POINT(name, params, args) void name params;
  PELORIN_METRICS_HOOKS(PELORIN_METRICS_ENTRY_POINT)
#undef PELORIN_METRICS_ENTRY_POINT

  // The sender information shared by every reporter of the process, read when an event is sent.
  static std::string client_version();
  static std::string user_agent();
  static std::string metric_sender_id();
  static void metric_sender_id(std::string const& id);
  static std::string metric_device_id();
  static void metric_device_id(std::string const& id);
  static std::string metric_sender_plan();
  static void metric_sender_plan(std::string const& plan);
  static std::string metric_sender_language();
  static void metric_sender_language(std::string const& language);
  static std::unordered_map<std::string, std::string> metric_features();
  static void metric_features(std::unordered_map<std::string, std::string> const& features);

 protected:
  // The hooks, run by the polling thread (or, for the children of a composite, by one of its
  // dispatching threads). Those of the base do nothing.
#define PELORIN_METRICS_HOOK(name, params, args) virtual void _##name params;
  PELORIN_METRICS_HOOKS(PELORIN_METRICS_HOOK)
#undef PELORIN_METRICS_HOOK

  ravlo::network::Proxy const& _current_proxy() const { return _proxy; }
  // Raised by every change of the sender information or of the timing: what a reporter made from
  // them stays current while this stays the same.
  static std::uint64_t _settings_generation();
  // Terminates the polling thread and waits for its end. Every class whose hooks use its own
  // members calls it first in its destructor, so that no hook is unwound over destroyed members.
  void _end_polling();

 private:
  friend class CompositeReporter;

  template <typename... Params, typename... Args>
  void _queue(void (Reporter::*hook)(Params...), Args const&... args) {
    // Called through the member pointer, the hook dispatches to the most derived override.
    _push([this, hook, args...] { (this->*hook)(args...); });
  }
  void _push(std::function<void()> const& call);
  void _poll();

  std::string _name;
  ravlo::network::Proxy _proxy;
  ravlo::Barrier _metric_available{"metric available"};
  std::deque<std::function<void()>> _metric_queue;
  ravlo::Signal _queue_drained;
  bool _no_metrics = false;
  std::unique_ptr<ravlo::Thread> _polling_thread;
};

}  // namespace pelorin::metrics
