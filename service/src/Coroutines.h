#pragma once

// What the service's coroutines share: how a step's error is taken, which errors are a client
// leaving rather than a fault, and the completion of a coroutine that runs on its own.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <exception>
#include <functional>
#include <string>

namespace pelorin::service {

// A step's completion token that leaves its error in `error` rather than throw it.
inline auto redirected(boost::system::error_code& error) {
  return boost::asio::redirect_error(boost::asio::use_awaitable, error);
}

// The connection ended on the client's side (or by our own close), not by a fault to log.
bool client_left(boost::system::error_code const& error);

// The completion of a coroutine spawned to run on its own: its failure is logged under `component`
// as "<what> failed: <why>", never dropped unseen; then `then` runs, if given, however it ended.
std::function<void(std::exception_ptr)> logged_end(char const* component, std::string what,
                                                   std::function<void()> then = {});

}  // namespace pelorin::service
