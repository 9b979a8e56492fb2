#pragma once

// Scripting the embedded service from tests. Every function works on the
// service folder of the given state (and so on every state that shares it), or on
// the state itself where it says so. Nothing here is meant for the program.

#include <vorn/vorn.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::testing {

// Users.
struct NewUser {
  std::string fullname;
  std::string email;     // may be empty for a ghost known by phone number
  std::string password;  // ignored for ghosts
  std::string handle;    // empty: made from the full name
  std::string phone;
  bool ghost = false;     // a person without an account, with a ghost code
  bool confirmed = true;  // e-mail address confirmed
};
// The new user's id, or 0 when the e-mail address or handle is taken or a field
// is invalid.
uint32_t add_user(vorn_State* state, NewUser const& user);
// Makes two users each other's contacts; both hear of it at their next poll.
vorn_Status add_contact(vorn_State* state, uint32_t a, uint32_t b);
vorn_Status confirm_email(vorn_State* state, std::string const& email);
// Ends every session of the user, as a password reset elsewhere would.
vorn_Status end_sessions(vorn_State* state, uint32_t user);

// Account limits. An absent quota or limit is unlimited.
vorn_Status set_plan(vorn_State* state, uint32_t user, uint32_t plan);
vorn_Status set_link_quota(vorn_State* state, uint32_t user, std::optional<uint64_t> bytes);
vorn_Status set_send_to_self_quota(vorn_State* state, uint32_t user, std::optional<uint64_t> transfers);
vorn_Status set_transfer_limit(vorn_State* state, uint32_t user, std::optional<uint64_t> bytes);
// Transfers to a ghost above this size wait until the ghost installs (-224).
vorn_Status set_ghost_download_limit(vorn_State* state, uint32_t user, std::optional<uint64_t> bytes);

// Service switches.
void set_email_confirmation_required(vorn_State* state, bool required);
struct FacebookIdentity {
  std::string id;
  std::string fullname;
  std::string email;
};
// Decides which access tokens are valid; without one Facebook sign-in is refused.
using FacebookVerifier = std::function<std::optional<FacebookIdentity>(std::string const& token)>;
void set_facebook_verifier(vorn_State* state, FacebookVerifier verifier);
void set_feature(vorn_State* state, std::string const& key, std::string const& value);

// Transfers.
vorn_Status set_transaction_status(vorn_State* state, uint32_t id, int32_t status,
                                   std::optional<int32_t> status_info = std::nullopt);
// How much data one poll of this state moves: `chunk` bytes per step, at most
// `chunks_per_poll` steps (0: as many as fit in the poll's time budget).
void set_transfer_pace(vorn_State* state, uint64_t chunk, unsigned chunks_per_poll);
// The largest transfer this state copies into the service before it is accepted, in place of the
// size it was made with; larger ones it sends from now on are copied once they are accepted.
void set_buffer_limit(vorn_State* state, uint64_t bytes);
// Lets a finished upload be handed to the recipient by a hard link when both lie
// on one file system (on by default); off, it is always copied in chunks.
void set_link_delivery(vorn_State* state, bool enabled);
// The file data a state in network mode put into its upload requests (`sent`) and asked for in its
// download requests (`asked`) since it was made, every attempt counted: a step cut off and made
// again counts twice. Zeros for an embedded state.
struct DataMoved {
  uint64_t sent = 0;
  uint64_t asked = 0;
  uint64_t direct = 0;  // moved straight between this device and another, either way
};
DataMoved data_moved(vorn_State* state);
// The network mode's push: the period after which a state that hears the service's notices asks
// the service anyway (a minute unless set), the polls that asked the service (its /v1/poll
// requests) since the state was made, and whether the notices can be heard now. No effect, zero
// and false for an embedded state.
void set_safety_poll(vorn_State* state, std::chrono::milliseconds period);
uint64_t service_polls(vorn_State* state);
bool push_connected(vorn_State* state);
// Cuts this state's push and keeps it off (as a machine gone to sleep has none), or lets its next
// sign-in start it again.
void set_push(vorn_State* state, bool enabled);
// A visit of a link, as the service counts it; the owner hears of it.
vorn_Status click_link(vorn_State* state, uint32_t link_id);

// The connection of this state. still_trying: the service is unreachable and the
// state keeps trying; lost: the session ends (the state is signed out); connected:
// back. Each change raises the connection callback at the next poll.
enum class Connection {
  connected,
  still_trying,
  lost,
};
vorn_Status set_connection(vorn_State* state, Connection connection, std::string const& error = "");

// Makes the next call of the named function on this state (for example
// "vorn_login") fail with the status: status-returning calls return it,
// id-returning calls return 0, text-returning calls "". On the network, a call
// of the client to its service (for example "direct_ticket") is answered with
// the status, as the service answers a call that failed.
void fail_next(vorn_State* state, std::string const& function, vorn_Status status);

// Raising callbacks by hand on this state: each fires at the next poll, in order.
void raise_critical(vorn_State* state);
void raise_connection(vorn_State* state, bool connected, bool still_trying, std::string const& error);
void raise_peer_transaction(vorn_State* state, surface::vorn::PeerTransaction const& transaction);
void raise_link(vorn_State* state, surface::vorn::LinkTransaction const& transaction);
void raise_update_user(vorn_State* state, surface::vorn::User const& user);
void raise_user_status(vorn_State* state, uint32_t id, bool online);
// Calls the wake-up handler now, on the caller's thread, as the state does when something waits.
void wake_up(vorn_State* state);
// How many times vorn_poll ran on the state.
uint64_t polls(vorn_State* state);
void raise_deleted_favorite(vorn_State* state, uint32_t id);
void raise_deleted_swagger(vorn_State* state, uint32_t id);
void raise_avatar_available(vorn_State* state, uint32_t id);
void raise_ghost_code_used(vorn_State* state, std::string const& code, bool success,
                           std::string const& reason);
void raise_contact_joined(vorn_State* state, uint32_t id, std::string const& contact);
void raise_external_accounts_changed(vorn_State* state,
                                     std::vector<pelorin::kestrums::meta::ExternalAccount> const& accounts);
void raise_account_changed(vorn_State* state, pelorin::kestrums::meta::Account const& account);

// The service clock of this state (token expiry, months of the send-to-self
// quota, modification times) runs this much ahead of the system clock, and the
// waits before an unreachable service is asked again pass as much sooner.
void advance_clock(vorn_State* state, std::chrono::milliseconds by);

// Web sign-in as the service's pages do it: the token's user id, or 0 when the
// token is unknown, used or expired.
uint32_t redeem_web_login_token(vorn_State* state, std::string const& token);

std::string service_dir(vorn_State* state);

}  // namespace vorn::testing
