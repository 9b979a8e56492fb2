// The service side of the network mode: requests from states on other machines, answered by the
// same rules the embedded service runs (service/README.md describes the requests).

#include <vorn/service.h>

#include <boost/json.hpp>

#include <mutex>

namespace vorn::service {

namespace {

Response json_answer(unsigned status, boost::json::object body) {
  Response response;
  response.status = status;
  response.body = boost::json::serialize(body);
  return response;
}

Response error_answer(unsigned status, std::string const& reason) {
  return json_answer(status, {{"error", reason}});
}

}  // namespace

struct Api::Impl {
  Settings settings;
  std::mutex mutex;
  bool shut_down = false;
};

Api::Api(Settings settings) : _impl(std::make_unique<Impl>()) { _impl->settings = std::move(settings); }

Api::~Api() { shut_down(); }

Response Api::handle(Request const& request) {
  {
    std::lock_guard lock(_impl->mutex);
    if (_impl->shut_down) return error_answer(503, "the service is shutting down");
  }
  if (request.target == "/v1/health") {
    if (request.method != "GET") return error_answer(405, "GET only");
    return json_answer(200, {{"status", 1}});
  }
  return error_answer(404, "no such request");
}

void Api::release_idle() {}

void Api::shut_down() {
  std::lock_guard lock(_impl->mutex);
  _impl->shut_down = true;
}

}  // namespace vorn::service
