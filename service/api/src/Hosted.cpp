// The states the service keeps for the devices: made for a session, opened on the shared
// database, and what their callbacks tell kept as events for the device's next poll.

#include "ApiImpl.h"

#include "Backend.h"
#include "Crypto.h"
#include "Files.h"
#include "Wire.h"

#include <boost/json.hpp>

#include <filesystem>

namespace json = boost::json;

namespace vorn::service {

namespace hosting {

using namespace vorn::detail;

// Turns a session token into a live state and gathers what that state reports. session_state looks
// up the token's digest; on a miss make_state builds a state on the pool from shared_database,
// listen hooks its callbacks, and adopt_session gives it the session before it enters the map. The
// callbacks append JSON objects, told apart by `type`, to the state's event list. `mutex` covers
// lookups and assignments, not the opening of the database or the adoption of a session.
void listen(std::shared_ptr<Hosted> const& hosted) {
  // A weak pointer, because the Hosted owns the state that holds these callbacks: a shared one
  // would form a cycle and neither would be deleted. A callback that fires after the last owner is
  // gone drops its event.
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
    // A list becomes one event per record, in the same form as a single change from on.peer: three
    // records give three events.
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

}  // namespace hosting

using namespace hosting;

std::shared_ptr<Database> Api::Impl::shared_database() {
  {
    std::lock_guard lock(mutex);
    if (pool) return pool;
  }
  // Requests that find no pool queue here, and the second look at `pool` lets those that waited
  // use what the first one made. `mutex` is taken inside this lock; taking the two in the reverse
  // order could deadlock.
  std::lock_guard opening(opening_database);
  {
    std::lock_guard lock(mutex);
    if (pool) return pool;
  }
  std::error_code error;
  // The error code keeps this call from throwing and is not read: make_private_dirs decides below
  // whether the folder can be used. A failure leaves `pool` null, so a later request tries again.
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

std::shared_ptr<Hosted> Api::Impl::make_state(std::string const& device) {
  // Comes before the allocation, so that a throw from here leaves no state behind.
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

std::shared_ptr<Hosted> Api::Impl::session_state(Request const& request, std::string const& token,
                                                 int64_t seq, Response& refusal) {
  std::string const digest = sha256_hex(token);
  {
    std::lock_guard lock(mutex);
    auto found = hosted.find(digest);
    if (found != hosted.end()) {
      // The digest alone is not enough: a known token presented under another device id is
      // refused.
      if (found->second->state->device_id != request.device) {
        refusal = error_answer(401, "the session is another device's");
        return nullptr;
      }
      return found->second;
    }
  }
  // Runs with `mutex` released, since shared_database locks it again and a std::mutex cannot be
  // locked twice by one thread.
  auto made = make_state(request.device);
  auto connection = database(*made->state);
  if (adopt_session(*made->state, *connection, token, seq) != vorn::status::success) {
    refusal = json_answer(200, {{"status", vorn::status::session_ended}});
    return nullptr;
  }
  std::lock_guard lock(mutex);
  // Two requests may both miss and each build a state. emplace keeps the first one, both requests
  // return it, and the second state goes with its last pointer.
  return hosted.emplace(digest, made).first->second;
}

}  // namespace vorn::service
