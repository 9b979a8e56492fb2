#pragma once

// The state the service keeps for one signed-in device, and the callbacks its polls fired, which
// wait for the device's next poll. Any thread: `mutex` guards the events.

#include "Hosting.h"
#include "Service.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace vorn::service::hosting {

struct Hosted {
  explicit Hosted(vorn_State* state) : state(state) {}
  ~Hosted() { delete state; }  // its session stays: the device signs out by asking
  Hosted(Hosted const&) = delete;
  Hosted& operator=(Hosted const&) = delete;

  vorn_State* state;
  std::mutex mutex;
  boost::json::array events;
  std::atomic<double> last_request{seconds_now()};

  void add(boost::json::object event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
};

// Sets the callbacks of `hosted`'s state to keep what they tell as events for the device, for as
// long as `hosted` lives.
void listen(std::shared_ptr<Hosted> const& hosted);

}  // namespace vorn::service::hosting
