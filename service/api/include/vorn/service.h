#pragma once

// The service side of the network mode: the rules of the service answering the requests of states
// on other machines (PELORIN_SERVICE_URL). The transport (TLS, HTTP/1.1, limits, deadlines) is the
// host program's; it hands each whole request here and sends back the answer. The requests and
// their answers are described in service/README.md.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::service {

struct Settings {
  // A libpq connection string or URI of the service's PostgreSQL database.
  std::string database;
  // The service's own folder: the payloads (blobs/) and the liveness of its work (owners/). Made
  // private to the service's user (0700) when it is opened.
  std::string data_folder;
  // How clients reach the service, "https://host[:port]", for what it hands out: a link's page is
  // "<public_url>/l/<id>".
  std::string public_url;
  // A client that makes no request for this long is away: the other side of its transfers waits
  // for data, and its hosted state is released (its session stays).
  double away_after_seconds = 30;
};

struct Request {
  std::string method;          // "GET", "POST", "HEAD", ...
  std::string target;          // the path and query, "/v1/login"
  std::string authorization;   // the Authorization header, "Bearer <session>"; empty when none
  std::string device;          // the X-Pelorin-Device header: the client's device id text
  std::string client_address;  // the peer's IP address, for throttling and the log
  std::string range;           // the Range header ("bytes=100-"), empty when none
  std::string if_range;        // the If-Range header, empty when none
  std::string body;
};

// A body too large to hold in memory, which the transport sends piece by piece after the header,
// on the request's connection, each write within the request deadline.
struct StreamedBody {
  // Its length in bytes, sent as Content-Length.
  uint64_t length = 0;
  // Fills `buffer` with up to `size` next bytes of the body and answers how many; 0 only once all
  // `length` bytes were read. Throws std::exception when the body cannot go on: the transport then
  // closes the connection, so the client sees a body cut short.
  std::function<std::size_t(char* buffer, std::size_t size)> read;
  // Called once the last byte was written to the client, on the same thread; never for a body cut
  // short, nor for a HEAD request (whose answer is the header alone). May be empty.
  std::function<void()> sent;
};

struct Response {
  unsigned status = 200;  // HTTP status
  std::string content_type = "application/json";
  std::string body;
  // More header fields, sent as they are (names and values without line breaks).
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body, in place of `body`.
  std::shared_ptr<StreamedBody> stream;
};

// A request whose body the service takes as it arrives (a step of file data going up), so that
// storing it runs alongside its reading and only the step's record follows the last byte. The
// transport reads the body into memory of the body's declared length (checked against
// largest_request_body before any of it is read), which stays in place until the receiver is
// dropped, and tells the receiver how far it has come; all on the connection's thread.
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  // The body's first `available` bytes are in place. Never blocks.
  virtual void arrived(std::size_t available) = 0;
  // The whole body is in place: the answer, once what it carries is stored and recorded.
  virtual Response finish() = 0;
  // Dropped without finish() (the client left, or missed a deadline): nothing of the body is
  // recorded, and the destructor returns once none of it is read any more.
};

// The largest request body the service takes (a step of file data with its frame headers), from a
// signed-in device only (Api::admits_large_body).
inline constexpr std::size_t largest_request_body = 9 * 1024 * 1024;
// The largest body of any other request: a sign-in, a call without a session, a metric event (whose
// own limit, 64 KiB, the core answers with its reason).
inline constexpr std::size_t largest_small_request_body = 128 * 1024;

class Api {
 public:
  // Opens nothing yet: the database is reached at the first request that needs it.
  explicit Api(Settings settings);
  ~Api();
  Api(Api const&) = delete;
  Api& operator=(Api const&) = delete;

  // Answers one request; any thread, several at once.
  Response handle(Request const& request);
  // A receiver for the body of `request` (its header read, its `body` unused) that the transport
  // reads into `body`, or null when the request is to be handled whole by handle().
  std::unique_ptr<BodyReceiver> receive(Request const& request, std::string_view body);
  // Whether a request (its header read, its `body` unused) may bring a body of `length` bytes, over
  // largest_small_request_body: only a request of a device whose session is open may (a call that
  // carries a file list or a report, an upload step of a transfer that the device sends). Looks the
  // session up (a database read when the service keeps no state for it, or for an upload).
  bool admits_large_body(Request const& request, uint64_t length);
  // Releases the hosted states of clients that are away, tells their contacts, and removes the
  // payloads of the transfers that ended; the host calls it every few seconds.
  void release_idle();
  // Releases everything before the host exits: work in flight was committed step by step.
  void shut_down();

  // The notification connections (the host's push server) lean on these two. Any thread.
  //
  // Whether `session` is open, held over the network, and is user `user_id`'s (its decimal text)
  // on device `device` (a device id's text): what a notification connection must present. Empty
  // when the database cannot be reached: the session can then be neither taken nor refused.
  std::optional<bool> session_holds(std::string const& user_id, std::string const& session,
                                    std::string const& device);
  // Devices whose notification connections are live, present as if they had made a request now:
  // their hosted states stay, and their leases (which every service process on the database reads)
  // are renewed. Throws std::exception when the database cannot be reached.
  struct Presence {
    std::string session;
    std::string device;
  };
  void keep_present(std::vector<Presence> const& devices);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace vorn::service
