#pragma once

// The service API's own state: the states it keeps for the devices by their sessions, the database
// they share, the sign-ins under way and the uploads' threads. Any thread, several requests at once:
// `mutex` guards the states and the flags.

#include "Database.h"
#include "Hosted.h"
#include "Hosting.h"
#include "ServiceCalls.h"
#include "SignInTurns.h"
#include "UploadReceiver.h"

#include <vorn/service.h>

#include <boost/asio/thread_pool.hpp>
#include <boost/json/object.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::service {

struct Api::Impl {
  using Hosted = hosting::Hosted;
  using UploadTaker = hosting::UploadTaker;
  using ServiceCall = vorn::detail::ServiceCall;

  // The answer to a request; `take`, when given, takes an upload's body.
  Response answer(Request const& request, UploadTaker const* take);
  // The requests of browsers and of anyone, without a session or a device (links, health,
  // metric events); nothing when the request is a device's.
  std::optional<Response> answer_open(Request const& request);
  // A device's request, by route, once its body is read and its session's state found (none for a
  // sign-in without a session). Throw what answer() turns into a refusal.
  Response answer_data(Request const& request, Hosted& hosted, std::optional<uint32_t> upload,
                       std::optional<uint32_t> download, boost::json::object const& in,
                       UploadTaker const* take);
  Response answer_poll(Hosted& hosted, int64_t seq);
  Response answer_sign_in(Request const& request, ServiceCall call, std::string const& token,
                          std::shared_ptr<Hosted> hosted, boost::json::object const& in);
  Response answer_call(std::string const& name, ServiceCall call, std::string const& token, Hosted& hosted,
                       boost::json::object const& in);
  // Takes a turn for the sign-in attempt `attempt` of `keys`, waiting while too many are under way;
  // the refusal to send when it gets none.
  std::optional<Response> take_sign_in_turn(Request const& request, std::vector<std::string> const& keys,
                                            std::string const& attempt);

  Settings settings;
  std::mutex mutex;
  bool shut_down = false;
  std::map<std::string, std::shared_ptr<Hosted>> hosted;  // by session digest
  std::shared_ptr<vorn::detail::Database> pool;           // one pool of connections for every hosted state
  std::mutex opening_database;                            // held while the pool is made
  // Service time up to which the leases that ran out were looked at (publish_lapses): from a little
  // before the process started (the leases that ran out while no process looked, say).
  double lapses_seen = 0;
  hosting::SignInTurns sign_in_turns;

  // Tells the contacts of the users whose devices' leases ran out since the last look, and who are
  // present on no other device, that they went away.
  void publish_lapses();
  // Removes what the transfers that ended left in the service (their payloads), for every device at
  // once: a few batches on `cleaner`, a state of the service's own made at the first clean-up; and
  // every 30 s the records that no state looks after any more (sweep).
  void clean_up_transfers();
  std::mutex cleaning;
  std::shared_ptr<Hosted> cleaner;  // cleaning
  // Renews the leases of the owners of the sessions `sessions` (digest: the device that presents
  // it; `digests`, the same joined by ","), and tells the contacts of the users back after theirs
  // ran out.
  void renew_leases(std::unordered_map<std::string, std::string> const& sessions, std::string const& digests);

  // The service's folder and database, opened at the first request that needs them (-14 until
  // they can be). Opened under a lock of its own, not `mutex`: a request that needs no database (a
  // health check, answered on an I/O thread) is not held while another waits for the database.
  std::shared_ptr<vorn::detail::Database> shared_database();
  std::shared_ptr<Hosted> make_state(std::string const& device);
  // The hosted state of the session the request presents, made and given the session when the
  // service keeps none; null with the answer to send when the session is not this device's.
  std::shared_ptr<Hosted> session_state(Request const& request, std::string const& token, int64_t seq,
                                        Response& refusal);

  // Last, so that it is joined before what its work uses goes.
  boost::asio::thread_pool uploads{hosting::upload_threads};
};

}  // namespace vorn::service
