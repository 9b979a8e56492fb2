// The network mode of a state: calls answered by the service's state for this device.

#include "Remote.h"

#include "DirectLink.h"

#include "RemoteMetrics.h"

#include "Network.h"
#include "Wire.h"

#include <vesk/log.h>

#include <boost/json.hpp>

#include <set>

namespace json = boost::json;

namespace vorn::detail {

namespace {

constexpr char const* remote_component = "vorn.Remote";
// A new connection is made in a few seconds or not at all (a cut link drops every packet); an
// exchange fails once nothing moved for longer than the service takes over its slowest call,
// however long a large body takes while it moves.
constexpr HttpsDeadlines request_deadlines{.connect = std::chrono::seconds(5),
                                           .idle = std::chrono::seconds(20)};

// A field that is absent or not an integer becomes a service_unavailable failure; a fractional
// number is refused, not rounded.
int64_t integer(json::object const& in, char const* key) {
  auto const* value = in.if_contains(key);
  if (value == nullptr || !(value->is_int64() || value->is_uint64()))
    throw Failure(vorn::status::service_unavailable, std::string("the service's answer has no ") + key);
  return value->to_number<int64_t>();
}

// Empty when nobody is signed in, which exchange takes as a request without an Authorization
// header.
std::string session_token(vorn_State& state) {
  std::lock_guard lock(state.mutex);
  return state.session ? state.session->id : std::string();
}

std::string device(vorn_State& state) {
  std::lock_guard lock(state.mutex);
  return state.device_id;
}

// One callback the service's state fired, queued to fire here.
void queue_event(vorn_State& state, json::object const& event) {
  std::string const type(event.at("type").as_string());
  // Called only by the branches that need it, as not every event carries an id; at() throws where
  // it is missing, and remote_pass turns that into a failed poll.
  auto id = [&] { return static_cast<uint32_t>(event.at("id").to_number<int64_t>()); };
  // A type that no branch names is passed over: it does not fail the poll, and last_seq still
  // moves past it.
  if (type == "peer") {
    auto record = json::value_to<surface::vorn::PeerTransaction>(event.at("record"));
    keep_record(state, records_epoch(state), record);
    metric_record(state, record.id, record.status, record.status_info);
    // The move comes last because keep_record and metric_record still read the record.
    queue_peer(state, std::move(record));
  } else if (type == "link") {
    auto record = json::value_to<surface::vorn::LinkTransaction>(event.at("record"));
    keep_record(state, records_epoch(state), record);
    metric_record(state, record.id, record.status, record.status_info);
    queue(state, [record](Callbacks const& on) {
      if (on.link) on.link(record);
    });
  } else if (type == "user") {
    auto user = json::value_to<surface::vorn::User>(event.at("record"));
    queue(state, [user](Callbacks const& on) {
      if (on.user) on.user(user);
    });
  } else if (type == "user_status") {
    bool const online = event.at("online").as_bool();
    // id() runs here, while the event is alive; the callback holds the number and no reference
    // into the answer, which is gone by the time it fires.
    queue(state, [id = id(), online](Callbacks const& on) {
      if (on.user_status) on.user_status(id, online);
    });
  } else if (type == "deleted_favorite") {
    queue(state, [id = id()](Callbacks const& on) {
      if (on.deleted_favorite) on.deleted_favorite(id);
    });
  } else if (type == "deleted_swagger") {
    queue(state, [id = id()](Callbacks const& on) {
      if (on.deleted_swagger) on.deleted_swagger(id);
    });
  } else if (type == "avatar") {
    queue(state, [id = id()](Callbacks const& on) {
      if (on.avatar) on.avatar(id);
    });
  } else if (type == "ghost_code_used") {
    std::string const code(event.at("code").as_string()), reason(event.at("reason").as_string());
    bool const success = event.at("success").as_bool();
    queue(state, [code, success, reason](Callbacks const& on) {
      if (on.ghost_code_used) on.ghost_code_used(code, success, reason);
    });
  } else if (type == "contact_joined") {
    std::string const contact(event.at("contact").as_string());
    queue(state, [id = id(), contact](Callbacks const& on) {
      if (on.contact_joined) on.contact_joined(id, contact);
    });
  } else if (type == "external_accounts") {
    queue(state,
          report_external_accounts(
              json::value_to<std::vector<pelorin::kestrums::meta::ExternalAccount>>(event.at("accounts"))));
  } else if (type == "account") {
    auto account = json::value_to<pelorin::kestrums::meta::Account>(event.at("record"));
    queue(state, [account](Callbacks const& on) {
      if (on.account) on.account(account);
    });
  } else if (type == "connection") {
    queue_connection(state, event.at("connected").as_bool(), event.at("still_trying").as_bool(),
                     std::string(event.at("error").as_string()));
  } else if (type == "critical") {
    queue(state, [](Callbacks const& on) {
      if (on.critical) on.critical();
    });
  }
}

}  // namespace

Remote::Remote(std::string const& url, std::string const& fingerprint) : _url(url) {
  // An address that does not parse does not throw here: _https stays empty and exchange fails with
  // the reason kept in _unusable.
  auto address = parse_service_address(url, fingerprint, _unusable);
  if (address) _https.emplace(std::move(*address), request_deadlines);
}

// Sends one POST and returns the body of a 200. Any other status ends in a Failure, after the
// service's Retry-After has been stored for retry_after() to read from any thread.
std::string Remote::exchange(std::string const& target, std::string_view body,
                             std::string const& content_type, std::string const& device,
                             std::string const& session, std::string reuse) {
  if (!_https)
    throw Failure(vorn::status::service_unavailable, "the service's address cannot be used: " + _unusable);
  Headers headers{{"X-Pelorin-Device", device}};
  if (!session.empty()) headers.emplace_back("Authorization", "Bearer " + session);
  HttpsResponse answer = _https->request("POST", target, body, content_type, headers, std::move(reuse));
  if (answer.status == 200) return std::move(answer.body);
  // Retry-After in seconds (its date form is not used by the service), within a day.
  unsigned long wait = 0;
  // At most eight digits and nothing else, so stoul can neither throw nor overflow: "120" gives
  // 120 s, "99999999" is cut to 86400 s, and "-5" or a date leaves the wait at 0.
  if (!answer.retry_after.empty() &&
      answer.retry_after.find_first_not_of("0123456789") == std::string::npos &&
      answer.retry_after.size() < 9)
    wait = std::min(std::stoul(answer.retry_after), 86400ul);
  // A refusal without a usable wait stores 0 and so clears the deadline of an earlier one. A 200
  // has returned above and leaves the stored value as it was.
  _retry_at.store(
      wait == 0 ? 0
                : (std::chrono::steady_clock::now() + std::chrono::seconds(wait)).time_since_epoch().count());
  throw Failure(status_of_refusal(answer.status),
                "the service answered HTTP " + std::to_string(answer.status) +
                    (wait == 0 ? "" : ", try again in " + std::to_string(wait) + " s"));
}

uint32_t Remote::retry_after() const {
  auto const at =
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(_retry_at.load()));
  // Rounded up, so that a caller who waits the answer out is not early: 0.2 s left reads as 1, and
  // a deadline already passed as 0.
  auto const left = std::chrono::ceil<std::chrono::seconds>(at - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// A path, method or body the service does not accept is taken as a sign that the two sides are of
// different versions. Codes without a case, 401 and 503 among them, read as service_unavailable;
// the end of a session is told by the status inside a poll's answer, in remote_pass.
vorn_Status status_of_refusal(unsigned http_status) {
  switch (http_status) {
    case 429:
      return vorn::status::too_many_attempts;
    case 400:
    case 404:
    case 405:
      return vorn::status::version_mismatch;
    case 500:
      return vorn::status::internal_error;
    default:
      return vorn::status::service_unavailable;
  }
}

// The order matters: the push goes first because its notices ask for reads, the reader next
// because a read may start moving data, and the moving is stopped last.
Remote::~Remote() {
  push_stop();
  stop_reading();
  stop_moving();
}

void Remote::push_start(vorn_State& state, std::string const& user_id, std::string const& device,
                        std::string const& session) {
  if (!_https || !push_enabled) return;
  ServiceAddress const& address = _https->address();
  // A service that the authorities vouch for is pinned, for its notices, to the certificate that
  // its requests' verified connection saw.
  std::vector<unsigned char> fingerprint =
      address.fingerprint.empty() ? _https->trusted_fingerprint() : address.fingerprint;
  // Without a certificate to pin, no connection for notices is made; while _push is empty,
  // poll_due makes every poll ask.
  if (fingerprint.empty()) return;
  {
    // Set before the push exists, because its callback runs want_read, which does nothing while
    // _reader_state is null. The block ends before _push_mutex is taken, so the two locks are not
    // nested here.
    std::lock_guard lock(_reader_mutex);
    if (_reader_stopping) return;
    _reader_state = &state;
  }
  std::lock_guard lock(_push_mutex);
  if (!_push)
    _push = std::make_unique<RemotePush>(address.host, address.port, std::move(fingerprint),
                                         [this] { want_read(); });
  // A push left from an earlier sign-in is kept, with the address and fingerprint it was made
  // with, and told to connect for the new user, device and session.
  _push->connect(user_id, device, session);
}

void Remote::push_stop() {
  std::unique_ptr<RemotePush> ended;
  {
    std::lock_guard lock(_push_mutex);
    // Taken out under the lock but destroyed after it is released, so push_connected and poll_due
    // do not wait for the teardown.
    ended = std::move(_push);
  }
}

void Remote::network_back() {
  if (_https) _https->cut();
}

bool Remote::push_connected() {
  std::lock_guard lock(_push_mutex);
  return _push && _push->connected();
}

// Decides whether this poll goes to the service, and is more than a question: a true answer counts
// the poll and marks it unanswered. The caller must then ask, and the mark stays until asked()
// clears it.
bool Remote::poll_due() {
  bool due = _unanswered;  // the last ask failed: every poll asks until one is answered
  {
    std::lock_guard lock(_push_mutex);
    // Without a push the count stands as unchanged, but the test below makes the poll due anyway.
    uint64_t const count = _push ? _push->due_count() : _due_seen;
    if (!_push || !_push->connected() || count != _due_seen) due = true;
    _due_seen = count;
  }
  // Loaded once, so the value compared is the value kept; a change marked after this load still
  // differs at the next poll.
  uint64_t const changes = _changes.load();
  if (changes != _changes_seen || _work_named) due = true;
  _changes_seen = changes;
  auto const period = std::chrono::steady_clock::duration(safety_period.load());
  if (std::chrono::steady_clock::now() - _last_asked >= period) due = true;
  if (due) {
    ++service_polls;
    // Set before the request is made, so one that throws and never reaches asked() leaves the next
    // poll due.
    _unanswered = true;
  }
  return due;
}

std::optional<json::object> Remote::take_read_ahead(std::string const& session) {
  std::optional<ReadAhead> taken;
  // The slot is emptied even if the answer is dropped below, since read_once reads nothing while
  // it is full.
  taken.swap(_read_ahead);
  // One read for a session that has ended since is of no use to the next.
  if (!taken || taken->session != session) return std::nullopt;
  // Counted as the poll's own ask: it is the answer that poll would have asked for, and it read
  // what the calls made before it changed.
  ++service_polls;
  // The larger count wins, so an older read cannot move it back: with 9 seen, a read made at 7
  // leaves 9. A change since the read leaves the seen count behind, and the next poll asks.
  _changes_seen = std::max(_changes_seen, taken->changes);
  return std::move(taken->answer);
}

// remote_pass calls this last, so a pass that threw earlier leaves _unanswered set. With `work`
// true the next poll is due whatever the notices say; otherwise the safety period starts again
// from now.
void Remote::asked(bool work) {
  _unanswered = false;
  _work_named = work;
  _last_asked = std::chrono::steady_clock::now();
}

// The reader thread is started by the first notice that needs it. Notices that come before it
// wakes merge into one read, as they set the same flag.
void Remote::want_read() {
  std::lock_guard lock(_reader_mutex);
  if (_reader_stopping || _reader_state == nullptr) return;
  _read_wanted = true;
  if (!_reader.joinable()) _reader = std::thread([this, state = _reader_state] { read_ahead(*state); });
  _reader_wake.notify_one();
}

void Remote::stop_reading() {
  {
    std::lock_guard lock(_reader_mutex);
    // Once set, want_read starts no thread and push_start leaves before it makes a push.
    _reader_stopping = true;
    _reader_wake.notify_one();
  }
  // Joined without the lock: the reader has to take _reader_mutex to see the flag, and would wait
  // for ever if it were held here.
  if (_reader.joinable()) _reader.join();
}

void Remote::read_ahead(vorn_State& state) {
  for (;;) {
    {
      std::unique_lock lock(_reader_mutex);
      _reader_wake.wait(lock, [&] { return _reader_stopping || _read_wanted; });
      if (_reader_stopping) return;
      // Cleared before the read, so a notice that arrives during read_once sets it again and gets
      // a round of its own.
      _read_wanted = false;
    }
    if (read_once(state)) wake_up(state);
  }
}

// Answers whether a new answer was put aside for the poll. ask_mutex is held to the end, request
// included, while state.mutex and _push_mutex are held only to copy or compare, so other calls do
// not wait on the network for them.
bool Remote::read_once(vorn_State& state) {
  std::lock_guard ask(ask_mutex);
  if (_read_ahead) return false;  // the poll has not taken the last one yet: it asks itself after it
  std::optional<Session> session;
  {
    std::lock_guard lock(state.mutex);
    // A copy, as the session may end during the request; the id kept with the answer lets
    // take_read_ahead drop it then.
    if (state.connection == vorn::testing::Connection::connected && state.reachable) session = state.session;
  }
  if (!session) return false;
  {
    // Only what the notices made due: a poll already asked for it, or the notices cannot be
    // heard (every poll asks then).
    std::lock_guard lock(_push_mutex);
    if (!_push || !_push->connected() || _push->due_count() == _due_seen) return false;
    // Marked seen before the request: a notice that comes while it runs raises the count again and
    // is not lost. If the request fails, _unanswered makes up for it.
    _due_seen = _push->due_count();
  }
  try {
    // Loaded before the request, because a change made while it runs may be missing from the
    // answer; the lower count keeps the poll after it due.
    uint64_t const changes = _changes.load();
    _read_ahead = ReadAhead{session->id, changes, remote_poll(state, *session)};
    // The data it names starts moving now; its callbacks still wait for the next poll, which the
    // state's wake-up handler may call at once.
    remote_move_ahead(state, _read_ahead->answer);
    return true;
  } catch (std::exception const& error) {
    // The next poll asks again.
    _unanswered = true;
    VESK_DEBUG(remote_component, "reading ahead failed: %s", error.what());
    return false;
  }
}

// A 200 means only that the service answered: the outcome of the call is the "status" inside the
// object, which is left to the caller.
json::object Remote::request(std::string const& target, json::object const& body, std::string const& device,
                             std::string const& session) {
  std::string const answer = exchange(target, json::serialize(body), "application/json", device, session);
  try {
    json::value parsed = json::parse(answer);
    if (!parsed.is_object())
      throw Failure(vorn::status::service_unavailable, "the service's answer is not an object");
    return std::move(parsed.get_object());
  } catch (boost::system::system_error const&) {
    throw Failure(vorn::status::service_unavailable, "the service's answer is not JSON");
  }
}

json::object remote_data(vorn_State& state, std::string const& target, std::string_view frames) {
  std::string const answer = network(state).remote->exchange(target, frames, "application/octet-stream",
                                                             device(state), session_token(state));
  try {
    json::value parsed = json::parse(answer);
    // An answer that parses but is no object with a status falls through to the same failure as
    // one that does not parse.
    if (parsed.is_object() && parsed.get_object().contains("status")) return std::move(parsed.get_object());
  } catch (boost::system::system_error const&) {
  }
  throw Failure(vorn::status::service_unavailable, "the service's answer is not JSON");
}

// The ranges go out as JSON, but the body comes back as it was received, unparsed.
std::string remote_fetch(vorn_State& state, std::string const& target, json::object const& ranges,
                         std::string reuse) {
  return network(state).remote->exchange(target, json::serialize(ranges), "application/json", device(state),
                                         session_token(state), std::move(reuse));
}

json::object call_service(vorn_State& state, char const* name, bool changes, json::object const& args) {
  // What a call changes reaches this device by the poll after it, not by a notice of its own.
  // Marked once the call is over, made or not: a poll that ran alongside it may have read too early.
  struct Changed {
    vorn_State& state;
    bool changes;
    // Runs on each way out, a scripted failure and a thrown one included, and on a normal return
    // only once the answer is in.
    ~Changed() {
      if (changes) network(state).remote->changed();
    }
  } const changed{state, changes};
  // A failure the tests scripted for this call is answered as the service answers a call that failed.
  if (state.scripted_failures.load())
    if (auto const failure = take_failure(state, name)) return json::object{{"status", *failure}};
  return network(state).remote->request("/v1/call/" + std::string(name), args, device(state),
                                        session_token(state));
}

vorn_Status answer_status(json::object const& answer) {
  return static_cast<vorn_Status>(integer(answer, "status"));
}

vorn_Status signed_in(vorn_State& state, char const* call, calls::SignedIn const& answer) {
  Session session;
  session.id = answer.session;
  session.user_id = answer.user_id;
  session.meta_id = answer.meta_id;
  {
    // The new session and the clearing of what the last one left happen under one lock, so no
    // other holder of it sees the two mixed.
    std::lock_guard lock(state.mutex);
    state.session = session;
    forget_progress(state);
    state.pending.clear();
    // Inside the block because state.mutex guards the reconnection; a wait left by earlier
    // failures does not hold up the new session.
    network(state).reconnection.reset();
    state.connection = vorn::testing::Connection::connected;
  }
  VESK_INFO(remote_component, "user %d signed in on the service at %s", session.user_id,
            network(state).remote->url());
  metric_signed_in(state, call);
  // After the block above, as device() takes state.mutex itself.
  network(state).remote->push_start(state, std::to_string(session.user_id), device(state), session.id);
  return vorn::status::success;
}

// Uses the session passed in, not the state's current one, so it works after the state has let go
// of it. A failure is only logged, and the sign-out goes on at this end.
void remote_sign_out(vorn_State& state, Session const& session) {
  try {
    network(state).remote->request("/v1/call/logout", json::object(), device(state), session.id);
  } catch (std::exception const& error) {
    VESK_WARN(remote_component, "the service did not hear of the sign-out: %s", error.what());
  }
}

// Sends the last seq taken in. remote_pass moves it on, so an answer lost or dropped before that
// is asked for again from the same place.
json::object remote_poll(vorn_State& state, Session const& session) {
  return network(state).remote->request("/v1/poll", {{"seq", session.last_seq}}, device(state), session.id);
}

// Takes in one poll answer, asked for just now or read ahead. False means the session is over; a
// failed or malformed answer throws, and asked() is then not reached.
bool remote_pass(vorn_State& state, Session const& session, json::object const& answer) {
  auto const status = static_cast<vorn_Status>(integer(answer, "status"));
  if (status == vorn::status::session_ended) {
    VESK_INFO(remote_component, "the service ended the session of user %d", session.user_id);
    close_session(state, false);
    // Still trying is false: a session the service ended is not retried, unlike a service that
    // cannot be reached.
    queue_connection(state, false, false, "signed out by the service");
    return false;
  }
  if (status != vorn::status::success)
    throw Failure(vorn::status::service_unavailable,
                  "the service could not poll (" + std::to_string(status) + ")");
  try {
    // Read before the progress is written and compared before it is published, so values are not
    // shown if the generation has moved meanwhile.
    uint64_t const generation = state.progress_generation.load();
    for (json::value const& event : answer.at("events").as_array()) queue_event(state, event.as_object());
    for (json::value const& item : answer.at("progress").as_array()) {
      // An item [12, 0.5] writes 0.5 under 12; at() throws on a shorter one.
      json::array const& pair = item.as_array();
      state.progress.write(static_cast<uint32_t>(pair.at(0).to_number<int64_t>()),
                           pair.at(1).to_number<float>());
    }
    int64_t const seq = integer(answer, "seq");
    std::lock_guard lock(state.mutex);
    // Stored only after every event and progress pair was read, so a malformed answer leaves
    // last_seq alone. The id is compared because the session may have been closed or replaced
    // since the poll was sent.
    if (state.session && state.session->id == session.id) state.session->last_seq = seq;
    if (state.progress_generation.load() == generation && !state.scripted_failures.load())
      state.progress_view.values.store(state.progress.values(), std::memory_order_release);
  } catch (std::exception const& error) {
    throw Failure(vorn::status::service_unavailable,
                  std::string("the service's poll answer is malformed: ") + error.what());
  }
  // Events the service's state was still firing when it answered are read by the next poll.
  bool named = false;
  if (auto const* more = answer.if_contains("more"); more && more->is_bool() && more->get_bool())
    named = true;
  try {
    // Has its own catch, so trouble here does not fail a pass whose events are already queued.
    direct_keep_registered(state, session);
  } catch (std::exception const& error) {
    // Told again at a later poll.
    VESK_WARN(remote_component, "the service did not hear of this device's listener: %s", error.what());
  }
  if (auto const* work = answer.if_contains("work"); work && work->is_object()) {
    // Any list that is not empty counts, whatever its key, and makes the next poll due.
    for (auto const& [key, list] : work->get_object())
      if (list.is_array() && !list.get_array().empty()) named = true;
    remote_move(state, work->get_object());
  }
  network(state).remote->asked(named);
  return true;
}

}  // namespace vorn::detail
