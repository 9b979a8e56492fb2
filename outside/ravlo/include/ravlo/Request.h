#pragma once

#include <iosfwd>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include <ravlo/Proxy.h>
#include <ravlo/Waitable.h>
#include <ravlo/exceptions.h>

namespace ravlo::http {

enum class Method { GET, HEAD, POST, PUT, DELETE };
std::ostream& operator<<(std::ostream& out, Method method);

// An HTTP status; any number may be cast to it, the names are the common ones.
enum class StatusCode : unsigned {
  ok = 200,
  created = 201,
  accepted = 202,
  no_content = 204,
  moved_permanently = 301,
  found = 302,
  not_modified = 304,
  bad_request = 400,
  unauthorized = 401,
  forbidden = 403,
  not_found = 404,
  proxy_authentication_required = 407,
  request_timeout = 408,
  internal_server_error = 500,
  bad_gateway = 502,
  service_unavailable = 503,
  gateway_timeout = 504,
};
// Prints the number and, for a known one, its reason ("200 OK").
std::ostream& operator<<(std::ostream& out, StatusCode status);

// A request that failed: a malformed URL, an unsupported proxy, resolving, connecting, a time-out,
// a malformed answer, or an answer whose status is not the expected one (status() tells it then).
class RequestError : public vesk::Error {
 public:
  explicit RequestError(std::string message, boost::optional<StatusCode> status = boost::none);
  boost::optional<StatusCode> status() const { return _status; }

 private:
  boost::optional<StatusCode> _status;
};

// One HTTP request over HTTP/1.1 (or 1.0), to an "http://host[:port][/path][?query]" URL. The
// body is written to the request itself, as a stream. Waiting on it (ravlo::wait) performs it in
// the waiting coroutine thread: connect (directly or through an HTTP proxy), send, read the whole
// answer; a failure is raised from the wait as RequestError. With keep-alive the connection goes
// back to a pool of the scheduler afterwards and a later request to the same place reuses it.
class Request : public std::ostream, public Waitable {
 public:
  struct Configuration {
    // The whole exchange must end within it (no limit when not a date time or infinite).
    Duration timeout = boost::posix_time::pos_infin;
    // Each step (connecting, each read or write) must progress within it; none: no such limit.
    boost::optional<Duration> stall_timeout;
    // 1: HTTP/1.1; 0: HTTP/1.0.
    int version = 1;
    bool keep_alive = true;
    // A proxy that is not enabled() is the same as none.
    boost::optional<network::Proxy> proxy;
    StatusCode expected_status = StatusCode::ok;
    std::vector<std::pair<std::string, std::string>> headers;

    void header_add(std::string name, std::string value) {
      headers.emplace_back(std::move(name), std::move(value));
    }
  };

  // Parses the URL at once; a URL that is not plain http with a host and a numeric port, or
  // that carries user information, is refused with RequestError.
  Request(std::string const& url, Method method, std::string content_type, Configuration configuration);
  ~Request() override;

  // The answer's status and body, once the request was performed (the status also when it was
  // not the expected one).
  boost::optional<StatusCode> status() const;
  std::string const& response_body() const;

  struct Impl;

 protected:
  bool _done() const override;
  bool _wait(boost::optional<Duration> const& limit, bool interruptible) override;

 private:
  std::stringbuf _body;
  std::unique_ptr<Impl> _impl;
};

}  // namespace ravlo::http
