#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <metrics/Reporter.h>

namespace pelorin::metrics {

// The reporter that a caller creates and drives: it owns child reporters and hands every event
// to all of them. Its polling thread runs each queued event by running the same hook of every
// child at once, each on the child's own long-lived dispatching thread (made at the first event),
// and goes on to the next event once all of them have finished. The children's own entry points
// and queues are not used.
//
// Lives on one ravlo scheduler, like every reporter; children are added before start() and
// removed only by stop() and the destructor.
class TALLEX_EXPORT CompositeReporter : public Reporter {
 public:
  CompositeReporter();
  // Ends its own polling thread (and with it any dispatch under way) before it deletes the
  // children, last one first.
  ~CompositeReporter() override;

  void add_reporter(std::unique_ptr<Reporter>&& reporter);

  // Stops itself, then every child, then deletes the children.
  void stop() override;
  // Keeps the proxy and passes it on to every child.
  void proxy(ravlo::network::Proxy const& proxy) override;

 protected:
#define PELORIN_METRICS_OVERRIDE(name, params, args) void _##name params override;
  PELORIN_METRICS_HOOKS(PELORIN_METRICS_OVERRIDE)
#undef PELORIN_METRICS_OVERRIDE

 public:
  // Starts the polling thread of every child, then its own.
  virtual void start();

 private:
  template <typename... Params, typename... Args>
  void _fan_out(void (Reporter::*hook)(Params...), Args const&... args) {
    _dispatch([hook, args...](Reporter* child) { (child->*hook)(args...); });
  }
  void _dispatch(std::function<void(Reporter*)> const& call);
  // The body of a child's dispatching thread: runs each call handed to it.
  void _serve(std::size_t index);
  // Ends the dispatching threads (a call under way is interrupted), waiting for their end.
  void _end_dispatches();
  void _delete_children();

  // One child's dispatching thread and the call it has to run, if any.
  struct Dispatch {
    std::unique_ptr<ravlo::Thread> thread;
    std::function<void(Reporter*)> const* call = nullptr;
    ravlo::Barrier handed{"metric handed"};
  };

  std::vector<std::unique_ptr<Reporter>> _reporters;
  std::vector<std::unique_ptr<Dispatch>> _dispatches;
  // Calls handed out for the current event and not yet finished.
  std::size_t _running = 0;
  ravlo::Signal _finished{"dispatch finished"};
};

}  // namespace pelorin::metrics
