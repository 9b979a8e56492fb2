/*
 * Sorts a connection's errors into ordinary departures and real faults, and builds completion
 * handlers that log an escaped exception before calling an optional follow-up.
 */
#include "Coroutines.h"

#include <vesk/log.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

namespace pelorin::service {

namespace asio = boost::asio;

bool client_left(boost::system::error_code const& error) {
  namespace http = boost::beast::http;
  // A timeout is not in this list, so callers that report one test for it themselves; a code
  // without an error also answers false.
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
         error == asio::error::connection_reset || error == asio::error::operation_aborted ||
         error == asio::error::broken_pipe || error == asio::error::bad_descriptor ||
         error == http::error::end_of_stream || error == http::error::partial_message;
}

std::function<void(std::exception_ptr)> logged_end(char const* component, std::string what,
                                                   std::function<void()> then) {
  // `component` is kept as a bare pointer, so its text must outlive the handler; `what` is owned
  // by it.
  return [component, what = std::move(what), then = std::move(then)](std::exception_ptr failure) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (std::exception const& e) {
        VESK_ERR(component, "%s failed: %s", what, e.what());
      } catch (...) {
        VESK_ERR(component, "%s failed", what);
      }
    }
    if (then) then();
  };
}

}  // namespace pelorin::service
