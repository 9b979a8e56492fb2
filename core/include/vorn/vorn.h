#pragma once

// The core interface: every call of the session framework into the core, over
// an embedded local service (see core/README.md).
//
// Threads: every function may be called from any thread at the same time as any
// other, with no lock around the core. Callbacks fire only from inside vorn_poll
// (records.h). Texts are UTF-8; file paths are in the file system's encoding.
// Out-parameters are left untouched when the status is not 1.

#include <vorn/records.h>
#include <vorn/status.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using vorn_OptionalText = std::optional<std::string>;

// Lifecycle.
// `enable_buffering`: a peer transfer is copied to the service before the
// recipient accepts, so it can be fetched while the sender is away; off, the
// copy starts at acceptance. `buffer_limit`: the largest transfer (bytes) that is
// buffered ahead of acceptance; larger ones wait for it. Transfers to people
// without an account are always buffered. Never returns null: a service folder
// that cannot be opened shows as status -14 from the calls that need it.
vorn_State* vorn_new(bool production, std::string const& download_dir, std::string const& persistent_dir,
                     std::string const& non_persistent_dir, bool enable_buffering, uint64_t buffer_limit);
void vorn_free(vorn_State* state);
vorn_Status vorn_poll(vorn_State* state);
uint32_t vorn_null();  // 0: no user

// Callback registration; 1 when registered; a new registration replaces the old.
vorn_Status vorn_critical_callback(vorn_State* state, vorn_CriticalCallback handler);
vorn_Status vorn_connection_callback(vorn_State* state, vorn_ConnectionCallback handler);
vorn_Status vorn_peer_transaction_callback(vorn_State* state, vorn_PeerTransactionCallback handler);
// Peer-transfer reports in bursts: while this handler is registered, the reports that follow one
// another among the pending callbacks reach it in one call, in order, instead of reaching the
// handler above one at a time (another callback between two reports ends a burst).
vorn_Status vorn_peer_transactions_callback(vorn_State* state, vorn_PeerTransactionsCallback handler);
vorn_Status vorn_link_callback(vorn_State* state, vorn_LinkCallback handler);
vorn_Status vorn_update_user_callback(vorn_State* state, vorn_UpdateUserCallback handler);
vorn_Status vorn_user_status_callback(vorn_State* state, vorn_UserStatusCallback handler);
vorn_Status vorn_deleted_favorite_callback(vorn_State* state, vorn_DeletedFavoriteCallback handler);
vorn_Status vorn_deleted_swagger_callback(vorn_State* state, vorn_DeletedSwaggerCallback handler);
vorn_Status vorn_avatar_available_callback(vorn_State* state, vorn_AvatarAvailableCallback handler);
vorn_Status vorn_ghost_code_used_callback(vorn_State* state, vorn_GhostCodeUsedCallback handler);
vorn_Status vorn_contact_joined_callback(vorn_State* state, vorn_ContactJoinedCallback handler);
vorn_Status vorn_external_accounts_changed_callback(vorn_State* state,
                                                    vorn_ExternalAccountsChangedCallback handler);
vorn_Status vorn_account_changed_callback(vorn_State* state, vorn_AccountChangedCallback handler);
// Unlike the others, this handler is called outside vorn_poll, on a thread of the state's own,
// whenever something waits for the next vorn_poll (in network mode: the service's notice was heard
// and what changed was read); the caller may poll at once rather than at its next tick. It must
// return at once and call no vorn_ function itself; calls close together may be merged into one poll.
vorn_Status vorn_wake_up_callback(vorn_State* state, vorn_WakeUpCallback handler);

// Session. The five optional device facts: push token, country, device model,
// device name, language.
vorn_Status vorn_clean_state(vorn_State* state);
vorn_Status vorn_login(vorn_State* state, std::string const& email, std::string const& password,
                       vorn_OptionalText const& push_token, vorn_OptionalText const& country,
                       vorn_OptionalText const& device_model, vorn_OptionalText const& device_name,
                       vorn_OptionalText const& language);
vorn_Status vorn_register(vorn_State* state, std::string const& fullname, std::string const& email,
                          std::string const& password, vorn_OptionalText const& push_token,
                          vorn_OptionalText const& country, vorn_OptionalText const& device_model,
                          vorn_OptionalText const& device_name, vorn_OptionalText const& language);
vorn_Status vorn_facebook_connect(vorn_State* state, std::string const& access_token,
                                  vorn_OptionalText const& email, vorn_OptionalText const& push_token,
                                  vorn_OptionalText const& country, vorn_OptionalText const& device_model,
                                  vorn_OptionalText const& device_name, vorn_OptionalText const& language);
std::string vorn_self_email(vorn_State* state);  // "" when none
vorn_Status vorn_facebook_already_registered(vorn_State* state, std::string const& facebook_id,
                                             bool& registered);
vorn_Status vorn_account_status_for_email(vorn_State* state, std::string const& email,
                                          surface::vorn::AccountStatus& status);
vorn_Status vorn_add_facebook_account(vorn_State* state, std::string const& access_token);
vorn_Status vorn_logout(vorn_State* state);
// A single-use token that signs the user in to the service's pages; it expires
// five minutes after it is made.
vorn_Status vorn_web_login_token(vorn_State* state, std::string& token);
vorn_Status vorn_session_id(vorn_State* state, std::string& session_id);
// Seconds until the service takes a request it refused for now again (its last answer -15, or
// -14 while it is overloaded), as it said; 0 when it named no wait or the wait is over.
uint32_t vorn_retry_after(vorn_State* state);
std::string vorn_facebook_app_id();
vorn_Status vorn_add_fingerprint(vorn_State* state, std::string const& fingerprint);

// Invitations.
vorn_Status vorn_use_ghost_code(vorn_State* state, std::string const& code, bool was_link);
vorn_Status vorn_check_ghost_code(vorn_State* state, std::string const& code, bool& exists);
vorn_Status vorn_plain_invite_contact(vorn_State* state, std::string const& contact,
                                      surface::vorn::PlainInvitation& invitation);
vorn_Status vorn_send_invite(vorn_State* state, std::string const& recipient, std::string const& message,
                             std::string const& ghost_code, std::string const& type, bool user_cancel);
vorn_Status vorn_performed_social_post(vorn_State* state,
                                       std::string const& medium);  // "facebook" or "twitter"

// Profile, users, device.
std::string vorn_self_fullname(vorn_State* state);
std::string vorn_self_handle(vorn_State* state);
vorn_Status vorn_set_self_fullname(vorn_State* state, std::string const& fullname);
vorn_Status vorn_set_self_handle(vorn_State* state, std::string const& handle);
vorn_Status vorn_set_self_email(vorn_State* state, std::string const& email, std::string const& password);
vorn_Status vorn_change_password(vorn_State* state, std::string const& old_password,
                                 std::string const& new_password);
// JPEG or PNG bytes, at most 5 MiB; the own avatar-available callback follows.
vorn_Status vorn_update_avatar(vorn_State* state, unsigned char const* data, std::size_t size);
vorn_Status vorn_user_by_id(vorn_State* state, uint32_t id, surface::vorn::User& user);
vorn_Status vorn_user_by_meta_id(vorn_State* state, std::string const& meta_id, surface::vorn::User& user);
vorn_Status vorn_user_by_email(vorn_State* state, std::string const& email, surface::vorn::User& user);
vorn_Status vorn_user_by_handle(vorn_State* state, std::string const& handle, surface::vorn::User& user);
vorn_Status vorn_users_search(vorn_State* state, std::string const& text,
                              std::vector<surface::vorn::User>& users);
vorn_Status vorn_users_by_emails(vorn_State* state, std::vector<std::string> const& emails,
                                 std::unordered_map<std::string, surface::vorn::User>& users);
vorn_Status vorn_swaggers(vorn_State* state, std::vector<surface::vorn::User>& users);
vorn_Status vorn_favorites(vorn_State* state, std::vector<uint32_t>& ids);
vorn_Status vorn_favorite(vorn_State* state, uint32_t id);
vorn_Status vorn_unfavorite(vorn_State* state, uint32_t id);
uint32_t vorn_self_id(vorn_State* state);  // 0 when nobody is signed in
// This device's id in the text form of volune's device_id_text.
std::string vorn_self_device_id(vorn_State* state);
// On status 1, `data` points to `size` bytes of the encoded picture, owned by the
// core and valid until the next vorn_avatar call on the same thread.
vorn_Status vorn_avatar(vorn_State* state, uint32_t id, unsigned char const*& data, std::size_t& size);
vorn_Status vorn_upload_address_book(
    vorn_State* state, std::vector<pelorin::kestrums::meta::AddressBookContact> const& contacts);
vorn_Status vorn_devices(vorn_State* state, std::vector<pelorin::kestrums::meta::Device>& devices);
vorn_Status vorn_update_device(vorn_State* state, vorn_OptionalText const& name,
                               vorn_OptionalText const& model, vorn_OptionalText const& os);
vorn_Status vorn_set_device_id(vorn_State* state, std::string const& device_id);  // a device id text

// Reports, metrics and settings.
vorn_Status vorn_send_last_crash_logs(vorn_State* state, std::string const& user,
                                      std::string const& crash_path, std::string const& state_log_path,
                                      std::string const& extra_path, bool include_current_log);
vorn_Status vorn_send_user_report(vorn_State* state, std::string const& user, std::string const& message,
                                  std::vector<std::string> const& files);
vorn_Status vorn_send_generic_metric(vorn_State* state, std::string const& event, std::string const& method,
                                     std::unordered_map<std::string, std::string> const& data);
vorn_Status vorn_invitation_message_sent_metric(vorn_State* state, bool success, std::string const& code,
                                                vorn_InviteMessageMethod method, std::string const& reason,
                                                bool reminder);
vorn_Status vorn_send_to_self_limit_metric(vorn_State* state, uint64_t quota);
vorn_Status vorn_file_transfer_limit_metric(vorn_State* state, uint64_t limit, uint64_t size);
vorn_Status vorn_set_proxy(vorn_State* state, vorn_ProxyType type, std::string const& host, uint16_t port,
                           std::string const& user, std::string const& password);
vorn_Status vorn_unset_proxy(vorn_State* state, vorn_ProxyType type);
vorn_Status vorn_set_output_dir(vorn_State* state, std::string const& path, bool fallback);
// Whether this device takes and makes direct transfers with a service on another machine (off until
// set): on, it listens on a port of its own while signed in, and an accepted transfer between two
// such devices that reach each other goes straight between them; off, it opens no port.
vorn_Status vorn_set_direct_delivery(vorn_State* state, bool enabled);
std::vector<std::pair<std::string, std::string>> vorn_fetch_features(vorn_State* state);
vorn_Status vorn_internet_connection(vorn_State* state, bool reachable);

// Transfers. Ids are non-zero and fetchable as soon as they are returned.
float vorn_transaction_progress(vorn_State* state, uint32_t id);  // 0..1; 0 for unknown ids
// Where a state publishes the progress its last poll saw, for readers that read it inline instead of
// calling into the library: `values` (null while it holds nothing: before the first poll of a
// session, while the tests script failures) holds one float per transfer id below `capacity`.
struct vorn_ProgressView {
  std::atomic<float*> values{nullptr};
  uint32_t capacity = 0;
};
// The state's view, valid until vorn_free; null for a null state.
vorn_ProgressView const* vorn_progress_view(vorn_State* state);
// vorn_transaction_progress without the call while the view holds the id: one load from memory.
inline float vorn_progress_read(vorn_ProgressView const* view, vorn_State* state, uint32_t id) {
  if (view != nullptr && id < view->capacity) {
    if (float* values = view->values.load(std::memory_order_acquire); values != nullptr)
      return std::atomic_ref<float>(values[id]).load(std::memory_order_relaxed);
  }
  return vorn_transaction_progress(state, id);
}
vorn_Status vorn_peer_transactions(vorn_State* state,
                                   std::vector<surface::vorn::PeerTransaction>& transactions);
// By id (peer and link): the record as this state's last poll read it, from memory; a change this
// state made shows at once, another state's after the next poll. A record no poll has read yet
// is read from the service.
vorn_Status vorn_peer_transaction_by_id(vorn_State* state, uint32_t id,
                                        surface::vorn::PeerTransaction& transaction);
// To a user; to one of the signed-in user's devices (the user id is then the
// signed-in user's); to an e-mail address or phone number, which need not have
// an account. The new transfer's id, or 0 when refused.
uint32_t vorn_send_files(vorn_State* state, uint32_t recipient_id, std::vector<std::string> const& files,
                         std::string const& message);
uint32_t vorn_send_files(vorn_State* state, uint32_t recipient_id, std::vector<std::string> const& files,
                         std::string const& message, std::string const& device_id);
uint32_t vorn_send_files(vorn_State* state, std::string const& recipient,
                         std::vector<std::string> const& files, std::string const& message);
vorn_Status vorn_accept_transaction(vorn_State* state, uint32_t id);
vorn_Status vorn_reject_transaction(vorn_State* state, uint32_t id);
vorn_Status vorn_pause_transaction(vorn_State* state, uint32_t id);   // peer or link
vorn_Status vorn_resume_transaction(vorn_State* state, uint32_t id);  // peer or link
vorn_Status vorn_cancel_transaction(vorn_State* state, uint32_t id);  // peer or link
vorn_Status vorn_delete_transaction(vorn_State* state, uint32_t id);  // peer or link
vorn_Status vorn_link_transactions(vorn_State* state,
                                   std::vector<surface::vorn::LinkTransaction>& transactions);
vorn_Status vorn_link_transaction_by_id(vorn_State* state, uint32_t id,
                                        surface::vorn::LinkTransaction& transaction);
uint32_t vorn_create_link_transaction(vorn_State* state, std::vector<std::string> const& files,
                                      std::string const& message, bool screenshot);
