#include <metrics/CompositeReporter.h>

#include <sstream>

#include <ravlo/with_scope.h>
#include <vesk/log.h>

namespace pelorin::metrics {

namespace {
constexpr char const* component = "pelorin.metrics.CompositeReporter";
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
  while (!_reporters.empty()) _reporters.pop_back();
}

void CompositeReporter::proxy(ravlo::network::Proxy const& proxy) {
  Reporter::proxy(proxy);
  for (auto& child : _reporters) child->proxy(proxy);
}

void CompositeReporter::_dispatch(std::function<void(Reporter*)> const& call) {
  VESK_TRACE(component, "%s: dispatching metrics to all reporters", *this);
  vesk::With<ravlo::Scope>()([&](ravlo::Scope& scope) {
    for (auto& child : _reporters) {
      Reporter* reporter = child.get();
      std::ostringstream name;  // "<composite>: <child>", made once per child and event
      name << *this << ": " << *reporter;
      scope.run_background(name.str(), [this, reporter, &call] {
        VESK_DUMP(component, "%s: sending metric using %s", *this, *reporter);
        call(reporter);
      });
    }
  });
}

// Each hook runs the same hook of every child with copies of its arguments.
#define PELORIN_METRICS_OVERRIDE(name, params, args)                                                    \
  void CompositeReporter::_##name params { _fan_out(&Reporter::_##name PELORIN_METRICS_ARGS args); }
PELORIN_METRICS_HOOKS(PELORIN_METRICS_OVERRIDE)
#undef PELORIN_METRICS_OVERRIDE

}  // namespace pelorin::metrics
