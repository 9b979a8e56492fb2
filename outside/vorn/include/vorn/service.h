#pragma once

// The service side of the network mode: the rules of the service answering the requests of states
// on other machines (PELORIN_SERVICE_URL). The transport (TLS, HTTP/1.1, limits, deadlines) is the
// host program's; it hands each whole request here and sends back the answer. The requests and
// their answers are described in service/README.md.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorn::service {

struct Settings {
  // A libpq connection string or URI of the service's PostgreSQL database.
  std::string database;
  // The service's own folder: the payloads (blobs/) and the liveness of its work (owners/). Made
  // private to the service's user (0700) when it is opened.
  std::string data_folder;
  // How clients reach the service, "https://host[:port]", for what it hands out.
  std::string public_url;
  // A client that makes no request for this long is away: the other side of its transfers waits
  // for data, and its hosted state is released (its session stays).
  double away_after_seconds = 30;
};

struct Request {
  std::string method;          // "GET", "POST", ...
  std::string target;          // the path and query, "/v1/login"
  std::string authorization;   // the Authorization header, "Bearer <session>"; empty when none
  std::string device;          // the X-Pelorin-Device header: the client's device id text
  std::string client_address;  // the peer's IP address, for throttling and the log
  std::string body;
};

struct Response {
  unsigned status = 200;  // HTTP status
  std::string content_type = "application/json";
  std::string body;
};

// The largest request body the service takes (a step of file data with its frame headers).
inline constexpr std::size_t largest_request_body = 9 * 1024 * 1024;

class Api {
 public:
  // Opens nothing yet: the database is reached at the first request that needs it.
  explicit Api(Settings settings);
  ~Api();
  Api(Api const&) = delete;
  Api& operator=(Api const&) = delete;

  // Answers one request; any thread, several at once.
  Response handle(Request const& request);
  // Releases the hosted states of clients that are away; the host calls it every few seconds.
  void release_idle();
  // Releases everything before the host exits: work in flight was committed step by step.
  void shut_down();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace vorn::service
