#include <metrics/CompositeReporter.h>

#include <sstream>

#include <ravlo/exceptions.h>
#include <vesk/exception.h>
#include <vesk/log.h>

namespace pelorin::metrics {

namespace {
constexpr char const* composite_component = "pelorin.metrics.CompositeReporter";
}

CompositeReporter::CompositeReporter() : Reporter("composite reporter") {}

CompositeReporter::~CompositeReporter() {
  // A dispatch under way runs hooks of the children: end it before the children go.
  _end_polling();
  _delete_children();
}

void CompositeReporter::add_reporter(std::unique_ptr<Reporter>&& reporter) {
  _reporters.push_back(std::move(reporter));
}

void CompositeReporter::start() {
  for (auto& child : _reporters) child->Reporter::start();
  Reporter::start();
}

void CompositeReporter::stop() {
  Reporter::stop();
  for (auto& child : _reporters) child->stop();
  _delete_children();
}

void CompositeReporter::_delete_children() {
  // The dispatching threads run the children's hooks: they end first.
  _end_dispatches();
  while (!_reporters.empty()) _reporters.pop_back();
}

void CompositeReporter::_end_dispatches() {
  for (auto& dispatch : _dispatches) {
    if (!dispatch->thread) continue;
    dispatch->thread->terminate();
    ravlo::wait_uninterruptible(*dispatch->thread);
  }
  _dispatches.clear();
  _running = 0;
}

void CompositeReporter::proxy(ravlo::network::Proxy const& proxy) {
  Reporter::proxy(proxy);
  for (auto& child : _reporters) child->proxy(proxy);
}

void CompositeReporter::_dispatch(std::function<void(Reporter*)> const& call) {
  VESK_TRACE(composite_component, "%s: dispatching metrics to all reporters", *this);
  if (_reporters.empty()) return;
  while (_dispatches.size() < _reporters.size()) _dispatches.push_back(std::make_unique<Dispatch>());
  for (std::size_t i = 0; i < _reporters.size(); ++i) {
    auto& dispatch = *_dispatches[i];
    if (!dispatch.thread || dispatch.thread->done()) {
      std::ostringstream name;  // "<composite>: <child>"
      name << *this << ": " << *_reporters[i];
      dispatch.thread = std::make_unique<ravlo::Thread>(name.str(), [this, i] { _serve(i); });
    }
    dispatch.call = &call;
    dispatch.handed.open();
  }
  _running = _reporters.size();
  // Should this thread be ended meanwhile (stop, destruction), the calls under way end with it:
  // none outlives the event it belongs to.
  struct Interrupted {
    CompositeReporter& composite;
    ~Interrupted() {
      if (composite._running > 0) composite._end_dispatches();
    }
  } interrupted{*this};
  while (_running > 0) _finished.wait();
}

void CompositeReporter::_serve(std::size_t index) {
  auto& dispatch = *_dispatches[index];
  Reporter* const reporter = _reporters[index].get();
  for (;;) {
    ravlo::wait(dispatch.handed);
    dispatch.handed.close();
    VESK_DUMP(composite_component, "%s: sending metric using %s", *this, *reporter);
    try {
      (*dispatch.call)(reporter);
    } catch (ravlo::Terminate const&) {
      throw;
    } catch (...) {
      VESK_WARN(composite_component, "%s: %s failed: %s", *this, *reporter, vesk::exception_string());
    }
    dispatch.call = nullptr;
    --_running;
    _finished.signal();
  }
}

// Each hook runs the same hook of every child with copies of its arguments.
#define PELORIN_METRICS_OVERRIDE(name, params, args) \
  void CompositeReporter::_##name params { _fan_out(&Reporter::_##name PELORIN_METRICS_ARGS args); }
PELORIN_METRICS_HOOKS(PELORIN_METRICS_OVERRIDE)
#undef PELORIN_METRICS_OVERRIDE

}  // namespace pelorin::metrics
