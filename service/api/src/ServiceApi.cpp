// The service side of the network mode: requests from states on other machines, answered by the
// same rules the embedded service runs (service/README.md describes the requests).
//
// The service keeps a state per signed-in device ("hosted"), found by the digest of the session the
// device presents. It is only a cache: a device whose hosted state was released (it was away, or
// the service restarted) gets a new one that takes its session over, from the events the device
// says it has read.

#include <vorn/service.h>

#include "Backend.h"
#include "Crypto.h"
#include "Files.h"
#include "HostedMover.h"
#include "LinkPages.h"
#include "MoverSteps.h"
#include "ServiceCalls.h"
#include "ServiceMetrics.h"
#include "Wire.h"

#include <vesk/log.h>
#include <volune/Device.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace json = boost::json;

namespace vorn::service {

// Named (not anonymous): Api::Impl, declared in the public header, holds these.
namespace hosting {

using namespace vorn::detail;

constexpr char const* service_component = "vorn.Service";
constexpr std::string_view call_prefix = "/v1/call/";
// Sign-in attempts that failed, per address and per client address, before more are refused for a
// while.
constexpr int failed_sign_ins_allowed = 10;
constexpr double sign_in_window_seconds = 300;

Response json_answer(unsigned status, json::object body) {
  Response response;
  response.status = status;
  response.body = json::serialize(body);
  return response;
}

Response error_answer(unsigned status, std::string const& reason) {
  return json_answer(status, {{"error", reason}});
}

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The transfer id of a data request's target, "<prefix><id>".
std::optional<uint32_t> transfer_of(std::string const& target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return std::nullopt;
  std::string_view const digits = std::string_view(target).substr(prefix.size());
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  uint64_t id = 0;
  for (char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    id = id * 10 + static_cast<uint64_t>(digit - '0');
  }
  if (id == 0 || id > 0xffffffffu) return std::nullopt;
  return static_cast<uint32_t>(id);
}

// The state the service keeps for one device, and the callbacks its polls fired, waiting for the
// device's next poll.
struct Hosted {
  explicit Hosted(vorn_State* state) : state(state) {}
  ~Hosted() { delete state; }  // its session stays: the device signs out by asking
  Hosted(Hosted const&) = delete;
  Hosted& operator=(Hosted const&) = delete;

  vorn_State* state;
  std::mutex mutex;
  json::array events;
  std::atomic<double> last_request{seconds_now()};

  void add(json::object event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
};

void listen(std::shared_ptr<Hosted> const& hosted) {
  std::weak_ptr<Hosted> weak = hosted;
  auto add = [weak](json::object event) {
    if (auto alive = weak.lock()) alive->add(std::move(event));
  };
  Callbacks& on = hosted->state->callbacks;
  on.critical = [add] { add({{"type", "critical"}}); };
  on.connection = [add](bool connected, bool still_trying, std::string const& error) {
    add({{"type", "connection"}, {"connected", connected}, {"still_trying", still_trying}, {"error", error}});
  };
  on.peers = [add](std::vector<surface::vorn::PeerTransaction> const& records) {
    for (auto const& record : records) add({{"type", "peer"}, {"record", json::value_from(record)}});
  };
  on.peer = [add](surface::vorn::PeerTransaction const& record) {
    add({{"type", "peer"}, {"record", json::value_from(record)}});
  };
  on.link = [add](surface::vorn::LinkTransaction const& record) {
    add({{"type", "link"}, {"record", json::value_from(record)}});
  };
  on.user = [add](surface::vorn::User const& user) {
    add({{"type", "user"}, {"record", json::value_from(user)}});
  };
  on.user_status = [add](uint32_t id, bool online) {
    add({{"type", "user_status"}, {"id", id}, {"online", online}});
  };
  on.deleted_favorite = [add](uint32_t id) { add({{"type", "deleted_favorite"}, {"id", id}}); };
  on.deleted_swagger = [add](uint32_t id) { add({{"type", "deleted_swagger"}, {"id", id}}); };
  on.avatar = [add](uint32_t id) { add({{"type", "avatar"}, {"id", id}}); };
  on.ghost_code_used = [add](std::string const& code, bool success, std::string const& reason) {
    add({{"type", "ghost_code_used"}, {"code", code}, {"success", success}, {"reason", reason}});
  };
  on.contact_joined = [add](uint32_t id, std::string const& contact) {
    add({{"type", "contact_joined"}, {"id", id}, {"contact", contact}});
  };
  on.external_accounts =
      [add](std::vector<std::shared_ptr<pelorin::kestrums::meta::ExternalAccount const>> list) {
        json::array accounts;
        for (auto const& account : list)
          if (account) accounts.push_back(json::value_from(*account));
        add({{"type", "external_accounts"}, {"accounts", std::move(accounts)}});
      };
  on.account = [add](pelorin::kestrums::meta::Account const& account) {
    add({{"type", "account"}, {"record", json::value_from(account)}});
  };
}

// Failed sign-ins in the last window, per key (an address, or a client address). They live in the
// database, so every service process on it counts the same failures; the keys are kept as digests.
//
// Only refusals count, but the password checks of attempts made at once must not pass the limit on
// one reading either: each attempt is kept beside the failures while it is under way (`pending`),
// so that the failures and the attempts under way together never pass the limit. An attempt that
// would pass it waits for the ones under way to end (or for their process to go): those that end
// refused fill the limit, and the rest make room. So a guesser's burst gets at most the limit's
// password checks, and an honest user's sign-ins, however many at once, are only delayed.
enum class SignInTurn { taken, refused, later };

// An attempt under way is taken back after this long at most: its process may have ended with it.
constexpr double sign_in_attempt_seconds = 60;
// How long an attempt waits for its turn before it is answered "busy".
constexpr double sign_in_turn_seconds = 30;

// What the failures and the attempts under way of `keys` leave an attempt made `now`.
SignInTurn sign_in_turn(Connection& connection, std::vector<std::string> const& keys, double now) {
  SignInTurn turn = SignInTurn::taken;
  for (std::string const& key : keys) {
    Statement count(
        connection,
        "SELECT COALESCE(SUM(1 - pending), 0), COUNT(*) FROM sign_in_failures WHERE key_digest = ? "
        "AND ((pending = 0 AND at > ?) OR (pending = 1 AND at > ?))");
    if (!count.with(sha256_hex(key), now - sign_in_window_seconds, now - sign_in_attempt_seconds).step())
      continue;
    if (count.i64(0) >= failed_sign_ins_allowed) return SignInTurn::refused;
    if (count.i64(1) >= failed_sign_ins_allowed) turn = SignInTurn::later;
  }
  return turn;
}

// Counts the attempt `attempt` under way for every key, unless their failures reach the limit
// (refused) or their failures and attempts under way do (later). In the one write transaction
// that reads the count: every writer of the store waits for it, in every process.
SignInTurn take_sign_in_attempt(Connection& connection, std::vector<std::string> const& keys,
                                std::string const& attempt, double now) {
  // Looked at first without the write lock, so that the attempts waiting for their turn do not
  // queue on it each time they look again.
  {
    ReadTransaction reading(connection);
    if (SignInTurn const seen = sign_in_turn(connection, keys, now); seen != SignInTurn::taken) return seen;
  }
  WriteTransaction transaction(connection);
  Statement(connection,
            "DELETE FROM sign_in_failures WHERE (pending = 0 AND at <= ?) OR (pending = 1 AND at <= ?)")
      .with(now - sign_in_window_seconds, now - sign_in_attempt_seconds)
      .run();
  SignInTurn const turn = sign_in_turn(connection, keys, now);
  if (turn == SignInTurn::taken)
    for (std::string const& key : keys)
      Statement(connection,
                "INSERT INTO sign_in_failures (key_digest, at, pending, attempt) VALUES (?, ?, 1, ?)")
          .with(sha256_hex(key), now, attempt)
          .run();
  transaction.commit();
  return turn;
}

// Ends the attempt under way: a refusal (`refused`) stays as a failure of its keys from `now`,
// anything else leaves nothing.
void settle_sign_in_attempt(Connection& connection, std::vector<std::string> const& keys,
                            std::string const& attempt, bool refused, double now) {
  WriteTransaction transaction(connection);
  Statement(connection, "DELETE FROM sign_in_failures WHERE attempt = ?").with(attempt).run();
  if (refused)
    for (std::string const& key : keys)
      Statement(connection, "INSERT INTO sign_in_failures (key_digest, at) VALUES (?, ?)")
          .with(sha256_hex(key), now)
          .run();
  transaction.commit();
}

// Wakes the attempts of this process that wait for their turn when one of its attempts ends;
// those of other processes are looked for again every little while.
class SignInTurns {
 public:
  void settled() {
    {
      std::lock_guard lock(_mutex);
      ++_settled;
    }
    _changed.notify_all();
  }
  // Waits until an attempt of this process ends, or a little while.
  void wait() {
    std::unique_lock lock(_mutex);
    uint64_t const seen = _settled;
    _changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return _settled != seen; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  uint64_t _settled = 0;
};

// The outcomes of a sign-in that are the user's refusal (a wrong password, an unknown address, a
// token its verifier refused): only these count as failed sign-ins, never a failure of the service.
bool refused_by_credentials(vorn_Status status) {
  return status == vorn::status::wrong_credentials || status == vorn::status::facebook_refused;
}

// An upload's body taken as it arrives (UploadReceiver), in place of the request's whole body:
// given the device's state and the transfer, the step's answer.
using UploadTaker = std::function<json::object(vorn_State&, uint32_t)>;

// The threads that store the uploads' bodies as they arrive, shared by every upload of the service:
// an upload beyond them waits for one while its body is read.
constexpr std::size_t upload_threads = 32;

// The body of an upload request handed to an UploadReceipt as the transport reads it. The request
// is answered on a thread of the uploads' pool, as a whole request would be (the session found, the
// lease renewed), and that thread feeds the receipt the body's bytes in pieces of at least
// `piece_bytes` as they arrive, while the transport reads on. The transport writes only past what
// it has said arrived; the thread reads only what it was told of.
class UploadReceiver final : public BodyReceiver {
 public:
  // `answer`: the request's answer, given what takes its body.
  UploadReceiver(boost::asio::thread_pool& threads, std::function<Response(UploadTaker const&)> answer,
                 std::string_view body)
      : _body(body) {
    boost::asio::post(threads, [this, answer = std::move(answer)] {
      UploadTaker const take = [this](vorn_State& state, uint32_t id) { return take_body(state, id); };
      Response answered;
      try {
        answered = answer(take);
      } catch (Abandoned const&) {
      } catch (std::exception const& error) {
        VESK_ERR(service_component, "an upload failed: %s", error.what());
        answered = json_answer(500, {{"status", vorn::status::internal_error}});
      }
      std::lock_guard lock(_mutex);
      _answer = std::move(answered);
      _done = true;
      _wake.notify_all();
    });
  }
  ~UploadReceiver() override {
    std::unique_lock lock(_mutex);
    _abandoned = true;
    _wake.notify_all();
    _wake.wait(lock, [this] { return _done; });
  }
  UploadReceiver(UploadReceiver const&) = delete;
  UploadReceiver& operator=(UploadReceiver const&) = delete;

  void arrived(std::size_t available) override {
    std::lock_guard lock(_mutex);
    _available = available;
    if (_available >= _wanted) _wake.notify_all();
  }
  Response finish() override {
    std::unique_lock lock(_mutex);
    _available = _body.size();
    _whole = true;
    _wake.notify_all();
    _wake.wait(lock, [this] { return _done; });
    return std::move(_answer);
  }

 private:
  // What ends the worker's answer when the body will not come whole.
  struct Abandoned {};
  // Large enough for a piece's digest to be taken alongside its write (write_digested).
  static constexpr std::size_t piece_bytes = 1 << 20;

  json::object take_body(vorn_State& state, uint32_t id) {
    UploadReceipt receipt(state, id);
    std::size_t taken = 0;
    for (;;) {
      std::size_t available = 0;
      bool whole = false;
      {
        std::unique_lock lock(_mutex);
        _wanted = taken + piece_bytes;
        _wake.wait(lock, [&] { return _abandoned || _whole || _available >= _wanted; });
        if (_abandoned && !_whole) throw Abandoned{};
        available = _available;
        whole = _whole;
      }
      receipt.take(_body.substr(0, available), whole);
      taken = available;
      if (whole) return receipt.finish();
    }
  }

  std::string_view const _body;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::size_t _available = 0;  // mutex
  std::size_t _wanted = 0;     // mutex: what wakes the worker
  bool _whole = false;         // mutex
  bool _abandoned = false;     // mutex
  bool _done = false;          // mutex: the answer is in
  Response _answer;            // mutex
};

}  // namespace hosting

using namespace hosting;

struct Api::Impl {
  // The answer to a request; `take`, when given, takes an upload's body.
  Response answer(Request const& request, UploadTaker const* take);
  // A device's request, by route, once its body is read and its session's state found (none for a
  // sign-in without a session). Throw what answer() turns into a refusal.
  Response answer_data(Request const& request, Hosted& hosted, std::optional<uint32_t> upload,
                       std::optional<uint32_t> download, json::object const& in, UploadTaker const* take);
  Response answer_poll(Hosted& hosted, int64_t seq);
  Response answer_sign_in(Request const& request, ServiceCall call, std::string const& token,
                          std::shared_ptr<Hosted> hosted, json::object const& in);
  Response answer_call(std::string const& name, ServiceCall call, std::string const& token, Hosted& hosted,
                       json::object const& in);

  Settings settings;
  std::mutex mutex;
  bool shut_down = false;
  std::map<std::string, std::shared_ptr<Hosted>> hosted;  // by session digest
  std::shared_ptr<Database> pool;                         // one pool of connections for every hosted state
  std::mutex opening_database;                            // held while the pool is made
  // Service time up to which the leases that ran out were looked at (publish_lapses): from a little
  // before the process started (the leases that ran out while no process looked, say).
  double lapses_seen = 0;
  SignInTurns sign_in_turns;

  // Tells the contacts of the users whose devices' leases ran out since the last look, and who are
  // present on no other device, that they went away.
  void publish_lapses();

  // The service's folder and database, opened at the first request that needs them (-14 until
  // they can be). Opened under a lock of its own, not `mutex`: a request that needs no database (a
  // health check, answered on an I/O thread) is not held while another waits for the database.
  std::shared_ptr<Database> shared_database() {
    {
      std::lock_guard lock(mutex);
      if (pool) return pool;
    }
    std::lock_guard opening(opening_database);
    {
      std::lock_guard lock(mutex);
      if (pool) return pool;
    }
    std::error_code error;
    std::filesystem::create_directories(settings.data_folder, error);
    close_to_others(settings.data_folder);
    if (!make_private_dirs(settings.data_folder, settings.data_folder + "/blobs") ||
        !make_private_dirs(settings.data_folder, settings.data_folder + "/owners"))
      throw Failure(vorn::status::service_unavailable,
                    "the data folder cannot be used: " + settings.data_folder);
    auto opened = std::make_shared<Database>(StoreAddress{StoreAddress::Kind::postgresql, settings.database});
    std::lock_guard lock(mutex);
    pool = opened;
    return pool;
  }

  std::shared_ptr<Hosted> make_state(std::string const& device) {
    auto shared = shared_database();
    auto* state = new vorn_State;
    state->backend = make_embedded_backend();
    state->database = std::move(shared);
    state->production = true;
    state->hosted = true;
    state->lease_seconds = settings.away_after_seconds;
    state->service_dir = settings.data_folder;
    state->public_url = settings.public_url;
    state->blob_dir = settings.data_folder + "/blobs";
    state->store = StoreAddress{StoreAddress::Kind::postgresql, settings.database};
    state->owner = random_hex(16);
    state->device_id = device;
    // The device reads its progress from the polls' answers (progress_changes): no table here.
    auto made = std::make_shared<Hosted>(state);
    listen(made);
    return made;
  }

  // The hosted state of the session the request presents, made and given the session when the
  // service keeps none; null with the answer to send when the session is not this device's.
  std::shared_ptr<Hosted> session_state(Request const& request, std::string const& token, int64_t seq,
                                        Response& refusal) {
    std::string const digest = sha256_hex(token);
    {
      std::lock_guard lock(mutex);
      auto found = hosted.find(digest);
      if (found != hosted.end()) {
        if (found->second->state->device_id != request.device) {
          refusal = error_answer(401, "the session is another device's");
          return nullptr;
        }
        return found->second;
      }
    }
    auto made = make_state(request.device);
    auto connection = database(*made->state);
    if (adopt_session(*made->state, *connection, token, seq) != vorn::status::success) {
      refusal = json_answer(200, {{"status", vorn::status::session_ended}});
      return nullptr;
    }
    std::lock_guard lock(mutex);
    return hosted.emplace(digest, made).first->second;
  }

  // Last, so that it is joined before what its work uses goes.
  boost::asio::thread_pool uploads{upload_threads};
};

Api::Api(Settings settings) : _impl(std::make_unique<Impl>()) {
  _impl->settings = std::move(settings);
  _impl->lapses_seen = wall_seconds() - 2 * _impl->settings.away_after_seconds;
}

Api::~Api() { shut_down(); }

Response Api::Impl::answer(Request const& request, UploadTaker const* take) {
  {
    std::lock_guard lock(mutex);
    if (shut_down) return error_answer(503, "the service is shutting down");
  }
  // Links on the web: browsers, without a session or a device.
  if (request.target.starts_with(link_page_prefix))
    return serve_link(
        request, [this] { return shared_database(); }, settings.data_folder + "/blobs");
  if (request.target == "/v1/health") {
    if (request.method != "GET") return error_answer(405, "GET only");
    return json_answer(200, {{"status", 1}});
  }
  if (request.target.starts_with(metrics_prefix))
    return post_metric(request, [this] { return shared_database(); });
  bool const poll = request.target == "/v1/poll";
  // File data: a body of frames up to the service ("/v1/upload?id=N"), or down from it.
  std::optional<uint32_t> upload = transfer_of(request.target, "/v1/upload?id=");
  std::optional<uint32_t> download = transfer_of(request.target, "/v1/download?id=");
  bool const data = upload || download;
  if (!poll && !data && !request.target.starts_with(call_prefix)) return error_answer(404, "no such request");
  if (request.method != "POST") return error_answer(405, "POST only");
  std::string const name = poll       ? "poll"
                           : upload   ? "upload"
                           : download ? "download"
                                      : request.target.substr(call_prefix.size());
  ServiceCall const call = poll || data ? nullptr : find_service_call(name);
  if (!poll && !data && call == nullptr) {
    VESK_WARN(service_component, "%s: unknown call refused", request.client_address);
    return error_answer(404, "no such call");
  }
  if (!pelorin::kestrums::meta::parse_device_id(request.device)) return error_answer(400, "no device id");
  std::string token;
  if (!request.authorization.empty()) {
    if (!request.authorization.starts_with("Bearer ")) return error_answer(401, "not a session");
    token = request.authorization.substr(7);
  }
  try {
    if (data && token.empty()) return json_answer(200, {{"status", vorn::status::not_signed_in}});
    json::value body = upload ? json::value(json::object()) : json::parse(request.body);
    if (!body.is_object()) return error_answer(400, "the body is not an object");
    json::object const& in = body.get_object();
    int64_t seq = 0;
    if (auto const* given = in.if_contains("seq"); given && given->is_int64()) seq = given->get_int64();

    std::shared_ptr<Hosted> hosted;
    if (token.empty()) {
      if (poll || !signs_in(name)) hosted = make_state(request.device);
    } else {
      Response refusal;
      hosted = session_state(request, token, seq, refusal);
      if (!hosted) {
        VESK_INFO(service_component, "%s: a request with an unknown session", request.client_address);
        return refusal;
      }
    }
    if (data) return answer_data(request, *hosted, upload, download, in, take);
    if (poll) {
      if (token.empty()) return json_answer(200, {{"status", vorn::status::not_signed_in}});
      return answer_poll(*hosted, seq);
    }
    if (signs_in(name)) return answer_sign_in(request, call, token, std::move(hosted), in);
    return answer_call(name, call, token, *hosted, in);
  } catch (std::invalid_argument const& error) {
    VESK_WARN(service_component, "%s: a malformed %s refused: %s", request.client_address, name,
              error.what());
    return error_answer(400, error.what());
  } catch (boost::system::system_error const& error) {
    VESK_WARN(service_component, "%s: a malformed %s refused: %s", request.client_address, name,
              error.what());
    return error_answer(400, "malformed JSON");
  } catch (Failure const& failure) {
    VESK_WARN(service_component, "%s: %s: %s", request.client_address, name, failure.what());
    return json_answer(200, {{"status", failure.status}});
  } catch (std::exception const& error) {
    VESK_ERR(service_component, "%s: %s failed: %s", request.client_address, name, error.what());
    return json_answer(500, {{"status", vorn::status::internal_error}});
  }
}

Response Api::Impl::answer_data(Request const& request, Hosted& hosted, std::optional<uint32_t> upload,
                                std::optional<uint32_t> download, json::object const& in,
                                UploadTaker const* take) {
  hosted.last_request = seconds_now();
  renew_lease(*hosted.state, *database(*hosted.state));
  if (upload)
    return json_answer(
        200, take ? (*take)(*hosted.state, *upload) : hosted_upload(*hosted.state, *upload, request.body));
  Response frames;
  frames.content_type = "application/octet-stream";
  frames.body = hosted_download(*hosted.state, *download, in);
  return frames;
}

Response Api::Impl::answer_poll(Hosted& hosted, int64_t seq) {
  json::object out;
  hosted.last_request = seconds_now();
  renew_lease(*hosted.state, *database(*hosted.state));
  {
    // A device asks when it was told something changed, or after its own calls: its state
    // reads the database whole rather than trust that nothing moved since its last pass.
    std::lock_guard work(hosted.state->work_mutex);
    hosted.state->quiet_poll.reset();
  }
  vorn_Status const status = vorn_poll(hosted.state);
  json::array progress;
  {
    std::lock_guard work(hosted.state->work_mutex);
    for (auto const& [id, value] : hosted.state->progress_changes) progress.push_back(json::array{id, value});
    hosted.state->progress_changes.clear();
  }
  {
    std::lock_guard lock(hosted.mutex);
    out["events"] = std::move(hosted.events);
    hosted.events = json::array();
  }
  {
    std::lock_guard lock(hosted.state->mutex);
    out["seq"] = hosted.state->session ? hosted.state->session->last_seq : seq;
    // Callbacks that another request of the device is firing now reach the events after this
    // answer took them: the device asks again at once rather than at its next notice.
    out["more"] = hosted.state->dispatching || !hosted.state->pending.empty();
  }
  out["progress"] = std::move(progress);
  if (hosted.state->session) out["work"] = hosted_work(*hosted.state);
  out["status"] = status;
  return json_answer(200, std::move(out));
}

Response Api::Impl::answer_sign_in(Request const& request, ServiceCall call, std::string const& token,
                                   std::shared_ptr<Hosted> hosted, json::object const& in) {
  json::object out;
  std::string const address = in.contains("email") && in.at("email").is_string()
                                  ? normalize_email(std::string(in.at("email").get_string()))
                                  : std::string();
  std::vector<std::string> keys{request.client_address};
  if (!address.empty()) keys.push_back(address);
  std::string const attempt = random_hex(16);
  SignInTurn turn = SignInTurn::later;
  for (double const until = seconds_now() + sign_in_turn_seconds; turn == SignInTurn::later;) {
    turn = take_sign_in_attempt(*shared_database()->acquire(), keys, attempt, wall_seconds());
    if (turn != SignInTurn::later) break;
    if (seconds_now() >= until) {
      VESK_WARN(service_component, "%s: sign-in put off, too many sign-ins under way",
                request.client_address);
      Response busy = error_answer(503, "busy");
      busy.headers.emplace_back("Retry-After", "1");
      return busy;
    }
    sign_in_turns.wait();
  }
  if (turn == SignInTurn::refused) {
    VESK_WARN(service_component, "%s: sign-in refused, too many failed attempts", request.client_address);
    Response refused = error_answer(429, "too many failed sign-ins; try again later");
    // The failures that count lapse within the window: by then sign-ins are taken again.
    refused.headers.emplace_back("Retry-After", std::to_string(static_cast<int>(sign_in_window_seconds)));
    return refused;
  }
  vorn_Status status = vorn::status::internal_error;
  // An attempt that cannot be ended here lapses by itself (sign_in_attempt_seconds).
  auto const settle = [&](bool refused) {
    try {
      settle_sign_in_attempt(*shared_database()->acquire(), keys, attempt, refused, wall_seconds());
    } catch (std::exception const& error) {
      VESK_WARN(service_component, "%s: a sign-in attempt not ended: %s", request.client_address,
                error.what());
    }
    sign_in_turns.settled();
  };
  try {
    if (!hosted) hosted = make_state(request.device);
    status = call(*hosted->state, in, out);
  } catch (...) {
    settle(false);
    throw;
  }
  out["status"] = status;
  settle(refused_by_credentials(status));
  if (status != vorn::status::success) return json_answer(200, std::move(out));
  std::string session;
  vorn_session_id(hosted->state, session);
  renew_lease(*hosted->state, *database(*hosted->state));
  {
    std::lock_guard lock(hosted->state->mutex);
    out["user_id"] = hosted->state->session->user_id;
    out["meta_id"] = hosted->state->session->meta_id;
  }
  out["session"] = session;
  std::lock_guard lock(mutex);
  if (!token.empty()) this->hosted.erase(sha256_hex(token));
  this->hosted[sha256_hex(session)] = hosted;
  return json_answer(200, std::move(out));
}

Response Api::Impl::answer_call(std::string const& name, ServiceCall call, std::string const& token,
                                Hosted& hosted, json::object const& in) {
  json::object out;
  if (!token.empty()) {
    hosted.last_request = seconds_now();
    renew_lease(*hosted.state, *database(*hosted.state));
  }
  vorn_Status const status = call(*hosted.state, in, out);
  out["status"] = status;
  if (name == "logout" && !token.empty()) {
    std::lock_guard lock(mutex);
    this->hosted.erase(sha256_hex(token));
  }
  return json_answer(200, std::move(out));
}

Response Api::handle(Request const& request) { return _impl->answer(request, nullptr); }

std::unique_ptr<BodyReceiver> Api::receive(Request const& request, std::string_view body) {
  if (request.method != "POST" || !transfer_of(request.target, "/v1/upload?id=")) return nullptr;
  return std::make_unique<UploadReceiver>(
      _impl->uploads,
      [impl = _impl.get(), request](UploadTaker const& take) { return impl->answer(request, &take); }, body);
}

void Api::release_idle() {
  double const now = seconds_now();
  std::vector<std::shared_ptr<Hosted>> released;
  {
    std::lock_guard lock(_impl->mutex);
    for (auto it = _impl->hosted.begin(); it != _impl->hosted.end();) {
      if (now - it->second->last_request > _impl->settings.away_after_seconds) {
        released.push_back(std::move(it->second));
        it = _impl->hosted.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!released.empty())
    VESK_INFO(service_component, "%d devices away; their states released", released.size());
  try {
    _impl->publish_lapses();
  } catch (std::exception const& error) {
    VESK_WARN(service_component, "the devices that went away cannot be told: %s", error.what());
  }
}

void Api::Impl::publish_lapses() {
  double const now = wall_seconds();
  double since = 0;
  {
    std::lock_guard lock(mutex);
    if (shut_down) return;
    since = lapses_seen;
    lapses_seen = now;
  }
  auto connection = shared_database()->acquire();
  WriteTransaction transaction(*connection);
  std::vector<uint32_t> users;
  {
    Statement lapsed(*connection,
                     "SELECT DISTINCT s.user_id FROM sessions s JOIN owner_leases l ON l.owner = s.owner "
                     "WHERE s.remote <> 0 AND l.expires > ? AND l.expires <= ?");
    lapsed.with(since, now);
    while (lapsed.step()) users.push_back(lapsed.u32(0));
  }
  int away = 0;
  for (uint32_t user : users) {
    if (user_present(*connection, user, now)) continue;
    emit_to_contacts(*connection, user, EventKind::user_status, user, now);
    ++away;
  }
  transaction.commit();
  if (away > 0) VESK_INFO(service_component, "%d users away: their contacts are told", away);
}

namespace {

// Device ids compare by their value: the same device may spell its id in either case.
bool same_device(std::string const& a, std::string const& b) {
  auto const first = pelorin::kestrums::meta::parse_device_id(a);
  auto const second = pelorin::kestrums::meta::parse_device_id(b);
  return first && second && *first == *second;
}

}  // namespace

bool Api::admits_large_body(Request const& request, uint64_t length) {
  if (length > largest_request_body || request.method != "POST" ||
      !request.authorization.starts_with("Bearer ") ||
      !pelorin::kestrums::meta::parse_device_id(request.device))
    return false;
  bool const upload = transfer_of(request.target, "/v1/upload?id=").has_value();
  bool const call = request.target.starts_with(call_prefix) &&
                    !signs_in(std::string_view(request.target).substr(call_prefix.size()));
  if (!upload && !call) return false;
  std::string const digest = sha256_hex(request.authorization.substr(7));
  {
    std::lock_guard lock(_impl->mutex);
    if (_impl->shut_down) return false;
    auto found = _impl->hosted.find(digest);
    if (!upload && found != _impl->hosted.end())
      return same_device(found->second->state->device_id, request.device);
  }
  try {
    auto connection = _impl->shared_database()->acquire();
    Statement row(*connection, "SELECT user_id, device_id, remote FROM sessions WHERE id = ?");
    if (!row.with(digest).step() || !same_device(row.text(1), request.device) || row.i64(2) == 0)
      return false;
    if (!upload) return true;
    // An upload step's body only for a transfer that this device sends.
    uint32_t const user = row.u32(0);
    row.reset();
    Statement transfer(*connection, "SELECT sender_id, sender_device FROM transfers WHERE id = ?");
    return transfer.with(*transfer_of(request.target, "/v1/upload?id=")).step() && transfer.u32(0) == user &&
           same_device(transfer.text(1), request.device);
  } catch (std::exception const& error) {
    VESK_WARN(service_component, "%s: a large body's session cannot be checked: %s", request.client_address,
              error.what());
    return false;
  }
}

std::optional<bool> Api::session_holds(std::string const& user_id, std::string const& session,
                                       std::string const& device) {
  if (session.empty() || !pelorin::kestrums::meta::parse_device_id(device)) return false;
  try {
    auto connection = _impl->shared_database()->acquire();
    Statement row(*connection, "SELECT user_id, device_id, remote FROM sessions WHERE id = ?");
    if (!row.with(sha256_hex(session)).step()) return false;
    return std::to_string(row.u32(0)) == user_id && same_device(row.text(1), device) && row.i64(2) != 0;
  } catch (std::exception const& error) {
    VESK_WARN(service_component, "a notification connection's session cannot be checked: %s", error.what());
    return std::nullopt;
  }
}

void Api::keep_present(std::vector<Presence> const& devices) {
  if (devices.empty()) return;
  double const now = seconds_now();
  std::unordered_map<std::string, std::string> sessions;  // digest: the device that presents it
  std::string digests;                                    // the same digests, joined by ","
  {
    std::lock_guard lock(_impl->mutex);
    if (_impl->shut_down) return;
    for (Presence const& present : devices) {
      std::string digest = sha256_hex(present.session);
      auto found = _impl->hosted.find(digest);
      if (found != _impl->hosted.end() && same_device(found->second->state->device_id, present.device))
        found->second->last_request = now;
      if (sessions.emplace(digest, present.device).second) {
        if (!digests.empty()) digests += ',';
        digests += digest;
      }
    }
  }
  // The lease of each session's owner, whichever process made its hosted state (or none did): one
  // read of the sessions and one write of the leases for all of them (the digests are hex, the
  // owners too), however many devices are connected.
  auto connection = _impl->shared_database()->acquire();
  double const expires = wall_seconds() + _impl->settings.away_after_seconds;
  std::set<std::string> owners;
  {
    ReadTransaction read(*connection);
    Statement rows(
        *connection,
        "SELECT id, owner, device_id FROM sessions WHERE id = ANY (string_to_array(?, ',')) AND remote <> 0");
    rows.with(digests);
    while (rows.step()) {
      auto found = sessions.find(rows.text(0));
      std::string owner = rows.text(1);
      if (found != sessions.end() && same_device(rows.text(2), found->second) && !owner.empty() &&
          owner.find(',') == std::string::npos)
        owners.insert(std::move(owner));
    }
  }
  if (owners.empty()) return;
  std::string joined;
  for (std::string const& owner : owners) {
    if (!joined.empty()) joined += ',';
    joined += owner;
  }
  WriteTransaction transaction(*connection);
  // The users of devices back after their leases ran out, and away until now: their contacts hear
  // they are back.
  std::vector<uint32_t> back;
  {
    double const time = wall_seconds();
    Statement returning(*connection,
                        "SELECT DISTINCT s.user_id FROM sessions s JOIN owner_leases l ON l.owner = s.owner "
                        "WHERE s.id = ANY (string_to_array(?, ',')) AND s.remote <> 0 AND l.expires <= ?");
    returning.with(digests, time);
    while (returning.step()) back.push_back(returning.u32(0));
    returning.reset();
    std::erase_if(back, [&](uint32_t user) { return user_present(*connection, user, time); });
  }
  Statement(*connection,
            "INSERT INTO owner_leases (owner, expires) SELECT unnest(string_to_array(?, ',')), ? "
            "ON CONFLICT (owner) DO UPDATE SET expires = GREATEST(owner_leases.expires, excluded.expires)")
      .with(joined, expires)
      .run();
  for (uint32_t user : back)
    emit_to_contacts(*connection, user, EventKind::user_status, user, wall_seconds());
  transaction.commit();
}

void Api::shut_down() {
  std::map<std::string, std::shared_ptr<Hosted>> released;
  std::lock_guard lock(_impl->mutex);
  _impl->shut_down = true;
  released.swap(_impl->hosted);
}

}  // namespace vorn::service
