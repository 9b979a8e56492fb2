#pragma once

#include <volune/volune.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Records that cross the core interface, and the handler types of its callbacks.

struct vorn_State;

// Result of most calls: 1 success, any other value an error code (see
// <vorn/status.h>).
using vorn_Status = int32_t;

namespace surface::vorn {

// A transfer between users, or to one of the sender's devices, seen from the
// signed-in device. `id` is the same on both ends and never 0.
struct PeerTransaction {
  uint32_t id = 0;
  int32_t status = 0;  // pelorin::kestrums::Transaction::Status
  uint32_t sender_id = 0;
  std::string sender_device_id;  // device id text (see volune's device_id_text)
  uint32_t recipient_id = 0;
  std::string recipient_device_id;  // empty unless sent to one device
  double mtime = 0;                 // seconds since 1970
  std::vector<std::string> files;   // top-level names, in sending order
  int64_t total_size = 0;           // bytes
  bool is_directory = false;        // true when a folder is among the files
  std::string message;
  std::string canceler;  // server id of the user who canceled; empty when none
  std::string meta_id;   // server id
  std::optional<int32_t>
      status_info;  // -221 link quota, -222 send to self, -223 size limit, -224 ghost download limit,
                    // -225 no other device, -226 a sent file was gone (see <vorn/status.h>)
  std::string missing_file;  // with -226: the file that was gone, its path as sent ("box/a.txt")

  bool operator==(PeerTransaction const&) const = default;
};

// An upload that yields a web link.
struct LinkTransaction {
  uint32_t id = 0;
  std::string name;  // the first file's name
  double mtime = 0;
  std::optional<std::string> hash;  // set once the link exists
  std::optional<std::string> link;  // the service's URL of the stored copy
  uint32_t click_count = 0;
  uint64_t size = 0;
  int32_t status = 0;
  std::string sender_device_id;
  std::string message;
  std::string meta_id;
  bool screenshot = false;
  std::optional<int32_t> status_info;

  bool operator==(LinkTransaction const&) const = default;
};

// A user of the service, or a ghost: a recipient without an account, known by an
// e-mail address or phone number and an invitation (ghost) code.
struct User {
  uint32_t id = 0;
  bool status = false;  // online
  std::string fullname;
  std::string handle;
  std::string meta_id;
  bool swagger = false;  // a contact: someone the signed-in user has exchanged with
  bool deleted = false;
  bool ghost = false;
  std::string phone_number;
  std::string ghost_code;         // only for ghosts, only to the user who invited them
  std::string ghost_profile_url;  // the invitation link of a ghost

  bool operator==(User const&) const = default;
};

// The outcome of inviting a contact: the ghost user's server id, its invitation
// code and its invitation link.
struct PlainInvitation {
  std::string identifier;
  std::string ghost_code;
  std::string ghost_profile_url;
};

// What an e-mail address is to the service.
enum class AccountStatus : int32_t {
  none = 0,         // unknown address
  registered = 1,   // an account
  ghost = 2,        // an invited person without an account
  unconfirmed = 3,  // an account whose address is not confirmed yet
};

}  // namespace surface::vorn

enum class vorn_ProxyType : int32_t {
  http = 0,
  https = 1,
  socks = 2,
};

// How an invitation message went out; values outside the list are refused.
enum class vorn_InviteMessageMethod : int32_t {
  email = 0,
  native = 1,
  sms = 2,
};

// Callback handlers. They run on the thread that calls vorn_poll, from inside
// vorn_poll, while the core holds no lock of its own: a handler may call any
// vorn_ function, vorn_poll included (a nested poll does its work and leaves the
// callbacks to the outer one). Records are valid for the duration of the call.
using vorn_CriticalCallback = std::function<void()>;
using vorn_ConnectionCallback =
    std::function<void(bool connected, bool still_trying, std::string const& last_error)>;
using vorn_PeerTransactionCallback = std::function<void(surface::vorn::PeerTransaction const&)>;
// Peer-transfer reports that follow one another, in order (vorn_peer_transactions_callback).
using vorn_PeerTransactionsCallback = std::function<void(std::vector<surface::vorn::PeerTransaction> const&)>;
using vorn_LinkCallback = std::function<void(surface::vorn::LinkTransaction const&)>;
using vorn_UpdateUserCallback = std::function<void(surface::vorn::User const&)>;
using vorn_UserStatusCallback = std::function<void(uint32_t id, bool online)>;
using vorn_DeletedFavoriteCallback = std::function<void(uint32_t id)>;
using vorn_DeletedSwaggerCallback = std::function<void(uint32_t id)>;
using vorn_AvatarAvailableCallback = std::function<void(uint32_t id)>;
using vorn_GhostCodeUsedCallback =
    std::function<void(std::string const& code, bool success, std::string const& reason)>;
using vorn_ContactJoinedCallback = std::function<void(uint32_t id, std::string const& contact)>;
// The list is the handler's own copy.
using vorn_ExternalAccountsChangedCallback =
    std::function<void(std::vector<std::shared_ptr<pelorin::kestrums::meta::ExternalAccount const>>)>;
using vorn_AccountChangedCallback = std::function<void(pelorin::kestrums::meta::Account const&)>;
// Something waits for the next vorn_poll (vorn_wake_up_callback).
using vorn_WakeUpCallback = std::function<void()>;
