#pragma once

// The network mode of a state (PELORIN_SERVICE_URL): every rule runs on the service, which keeps a
// state for this device; this state holds the session, fires the callbacks its polls bring, keeps
// the progress table and the records they carried, and walks the files it sends.

#include "Calls.h"
#include "Crypto.h"
#include "Fields.h"
#include "Https.h"
#include "RemotePush.h"
#include "Transfers.h"

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn::detail {

// What an HTTP answer other than 200 means for the call: 429 too_many_attempts (the service
// refuses more sign-ins for now), 400, 404 and 405 version_mismatch (the service does not know the
// request as this library sends it), 500 internal_error (the service failed), anything else (502,
// 503, 504, ...) service_unavailable, an outage to wait out.
vorn_Status status_of_refusal(unsigned http_status);

class DirectLinks;

class Remote {
 public:
  // An address that is not a service's makes every call answer -14 with the reason.
  Remote(std::string const& url, std::string const& fingerprint);
  ~Remote();
  Remote(Remote const&) = delete;
  Remote& operator=(Remote const&) = delete;

  // One request to the service with the device's id and, when given, the session. Throws
  // Failure(-14) when the service cannot be reached, and for an HTTP error the status of
  // status_of_refusal.
  boost::json::object request(std::string const& target, boost::json::object const& body,
                              std::string const& device, std::string const& session);
  // The same with any body, answering the body as it came (file data in frames).
  std::string exchange(std::string const& target, std::string_view body, std::string const& content_type,
                       std::string const& device, std::string const& session, std::string reuse = {});

  std::string const& url() const { return _url; }
  // Seconds until the service takes a refused request again, as its last Retry-After said; 0
  // when none or the time has come.
  uint32_t retry_after() const;

  // Moving data between polls (RemoteMover.cpp): the transfers the last poll named are moved on a
  // thread of the state's own, step after step as fast as the link allows, until none has more
  // to move; the next poll's work follows. Callbacks still come only from polls.
  void hand_over(vorn_State& state, boost::json::object work);
  // Stops the thread (the step under way ends first); before the state goes.
  void stop_moving();

  // Push (RemotePush): the service's notices for the signed-in session, from its sign-in to its
  // end; they decide when a poll asks the service. Any thread.
  void push_start(vorn_State& state, std::string const& user_id, std::string const& device,
                  std::string const& session);
  void push_stop();

  // The network came back: the requests under way end at once (they may hang on the link that went
  // away), so that the next attempt starts now. Any thread.
  void network_back();

  // The service's poll. Its answer fills the state's queue of callbacks in order, so one ask at a
  // time, and each answer is taken by the poll that follows: every ask and what the members below
  // the ask mutex say are under it.
  std::mutex ask_mutex;
  // Whether this poll asks the service: a notice came, the notices cannot be heard (every poll
  // asks then, as without push), a call changed something, the last poll named data to move, or
  // the safety period passed since the last ask.
  bool poll_due();
  // The answer read ahead for the session `session` when a notice came (see read_ahead), if any.
  std::optional<boost::json::object> take_read_ahead(std::string const& session);
  // The service answered the poll (`work`: it named data to move); a call changed something.
  void asked(bool work);
  void changed() { ++_changes; }
  // Ends the reading ahead (an ask under way ends first); before the state goes.
  void stop_reading();

  // The safety poll's period (vorn::testing::set_safety_poll) and the polls that asked the
  // service, or took what a notice had read ahead (vorn::testing::service_polls).
  // Only while the notices are heard (without them every poll asks): it stands in for a notice
  // lost, which a reconnection makes up for anyway, so it is long. Each one is a request, often a
  // new TLS connection, and the hosted state's full read: a minute made it most of an idle
  // service's work.
  std::atomic<std::chrono::steady_clock::rep> safety_period{
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::minutes(10)).count()};
  std::atomic<uint64_t> service_polls{0};
  bool push_connected();
  // Off, sign-ins start no push (vorn::testing::set_push).
  std::atomic<bool> push_enabled{true};

  // The file data this state put into upload requests and asked for in download requests, in
  // bytes, every attempt counted: a step cut off and made again counts twice
  // (vorn::testing::data_moved).
  std::atomic<uint64_t> data_sent{0};
  std::atomic<uint64_t> data_asked{0};
  // The same moved straight between this device and another, either way (DirectLink.h).
  std::atomic<uint64_t> data_direct{0};
  // Direct delivery while it is on and a session stands: the listener and the links under way.
  std::mutex direct_mutex;
  std::shared_ptr<DirectLinks> direct;  // direct mutex

  // Kept from one step of moving data to the next (RemoteMover.cpp): the memory of the bodies sent
  // and received (step_memory_mutex), reused rather than faulted in anew each step, and the digests
  // of the files sent and received, taken as their data goes by.
  std::mutex step_memory_mutex;
  std::vector<char> upload_body;
  std::string download_body;
  RunningDigests sent_digests;
  RunningDigests received_digests;

 private:
  void move_on(vorn_State& state);

  std::mutex _work_mutex;
  std::condition_variable _work_ready;
  std::optional<boost::json::object> _work;
  bool _stopping = false;
  std::thread _mover;

  std::string _url;
  std::string _unusable;  // why the address cannot be used; "" when it can
  std::optional<HttpsClient> _https;
  // When the service said it takes a refused request again (steady clock), 0 when it did not.
  std::atomic<std::chrono::steady_clock::rep> _retry_at{0};

  // A notice starts the service's poll at once, on a thread of the state's own, rather than at
  // the state's next poll: the answer waits there for it (take_read_ahead), and the callbacks it
  // brings still fire from that poll.
  void want_read();
  void read_ahead(vorn_State& state);
  // One read ahead, when a notice made one due; true when an answer now waits for the poll.
  bool read_once(vorn_State& state);

  std::mutex _push_mutex;
  std::unique_ptr<RemotePush> _push;                  // under the push mutex
  std::atomic<uint64_t> _changes{0};                  // the calls that changed something
  uint64_t _changes_seen = 0;                         // ask mutex: as many as the last ask saw made
  bool _work_named = false;                           // ask mutex
  bool _unanswered = false;                           // ask mutex
  uint64_t _due_seen = 0;                             // ask mutex: the push's count at the last ask
  std::chrono::steady_clock::time_point _last_asked;  // ask mutex
  struct ReadAhead {
    std::string session;
    uint64_t changes = 0;  // the calls made before it asked
    boost::json::object answer;
  };
  std::optional<ReadAhead> _read_ahead;  // ask mutex

  std::mutex _reader_mutex;
  std::condition_variable _reader_wake;
  vorn_State* _reader_state = nullptr;  // reader mutex: whose polls it reads ahead
  bool _read_wanted = false;            // reader mutex
  bool _reader_stopping = false;        // reader mutex
  std::thread _reader;
};

// A call on the service for the signed-in session (or none), named and sent as it is described
// (Calls.h): its whole answer, "status" among it. Throws Failure(-14) when the service cannot be
// reached, and for an HTTP error the status of status_of_refusal.
boost::json::object call_service(vorn_State& state, char const* name, bool changes,
                                 boost::json::object const& args);
template <typename Call>
boost::json::object call(vorn_State& state, typename Call::Args const& args) {
  return call_service(state, Call::name, Call::effect != calls::Effect::reads, wire::to_object(args));
}
// An answer's "status"; Failure(-14) when it has none.
vorn_Status answer_status(boost::json::object const& answer);

// A sign-in call's answer: the session the service opened becomes this state's.
vorn_Status signed_in(vorn_State& state, char const* call, calls::SignedIn const& answer);
// Tells the service the session ends (sign-out, release), as far as it can be reached.
void remote_sign_out(vorn_State& state, Session const& session);
// File data up to the service (a body of frames; the answer is JSON), and down from it (the
// ranges asked as JSON; the answer is a body of frames). Throw Failure(-14) as call_service.
boost::json::object remote_data(vorn_State& state, std::string const& target, std::string_view frames);
// `reuse`: memory for the answer (HttpsClient::request).
std::string remote_fetch(vorn_State& state, std::string const& target, boost::json::object const& ranges,
                         std::string reuse = {});
// Moves the data the poll's answer named (`work`: uploads, downloads, temporaries to remove): on
// the state's mover thread, or within the poll where the tests set a pace of steps per poll
// (RemoteMover.cpp).
void remote_move(vorn_State& state, boost::json::object const& work);
// The data a poll's answer read ahead of its poll names, handed to the mover thread at once (when
// it moves data between polls); the poll that takes the answer hands it over again.
void remote_move_ahead(vorn_State& state, boost::json::object const& answer);

// The service's poll for the session (under the ask mutex). Throws Failure(-14) when unreachable.
boost::json::object remote_poll(vorn_State& state, Session const& session);
// The network share of a poll, from the service's answer to remote_poll: the callbacks, progress
// and events the service's state has for this device. False when the service ended the session.
// Throws Failure(-14) when the answer is not one.
bool remote_pass(vorn_State& state, Session const& session, boost::json::object const& answer);

}  // namespace vorn::detail
