// The interface's calls (vorn.h) over the state's back end: each one's arguments as its call
// describes them (Calls.h), its answer handed back to the caller. What does not depend on where the
// rules run is done here once: the checks of the caller's input, the walks of the files it sends,
// the records kept for the by-id reads.

#include "Backend.h"
#include "Files.h"
#include "Wire.h"

#include <vesk/log.h>

namespace vorn::detail {

namespace {

constexpr char const* interface_component = "vorn.Interface";

// The empty `Call{}` is only a tag that picks the back end's matching overload. Arguments and
// answer take their types from the same `Call`, so pairing a call with another call's arguments or
// answer does not compile.
template <typename Call>
vorn_Status perform(vorn_State* state, typename Call::Args const& args, typename Call::Answer& answer) {
  // This has to come before `state->backend` is read. The form without an answer, `ask` and `self`
  // all pass through here, so the calls built on them need no null check of their own unless they
  // touch the state first.
  if (state == nullptr) return vorn::status::invalid_argument;
  return state->backend->perform(Call{}, *state, args, answer);
}

// A call whose answer has nothing beside its status.
template <typename Call>
vorn_Status perform(vorn_State* state, typename Call::Args const& args) {
  // Bound as `Call::Answer&`, so a call whose answer is some unrelated type does not compile in
  // this form and its result cannot be dropped by mistake.
  calls::None answer;
  return perform<Call>(state, args, answer);
}

// A call whose answer's member `take` hands to the caller on success.
template <typename Call, typename Take>
vorn_Status ask(vorn_State* state, typename Call::Args const& args, Take take) {
  // Lives only until this function returns, which is why the lambdas below move strings and lists
  // out of it instead of copying them.
  typename Call::Answer answer;
  vorn_Status const status = perform<Call>(state, args, answer);
  // On any other status `take` does not run, so the caller's output parameters keep the values
  // they had before the call. A caller must look at the status before reading them.
  if (status == vorn::status::success) take(answer);
  return status;
}

// The status is dropped: with a null state the answer comes back as it was built, and the getters
// return that member. Each getter makes a call of its own, so an email and a handle read one after
// the other can come from different moments.
calls::SelfAnswer self(vorn_State* state) {
  calls::SelfAnswer answer;
  perform<calls::Self>(state, {}, answer);
  return answer;
}

// The common body of the `vorn_send_files` overloads, which differ only in how they fill the
// `Recipient`. The checks throw `Failure` inside the lambda, so they surface in `run_value` and
// not in the caller. The lambda dereferences `state` unchecked and must only be run with a
// non-null one.
uint32_t send_files(vorn_State* state, Recipient const& recipient, std::vector<std::string> const& files,
                    std::string const& message) {
  return run_value<uint32_t>(state, "vorn_send_files", 0, [&] {
    // The cheap checks come first and `build_manifest`, which has to go through the files, comes
    // last, so a call that is refused for its session, an empty list or a long message does not
    // pay for that walk.
    require_session(*state);
    if (files.empty()) throw Failure(vorn::status::invalid_argument, "no files");
    // `size()` counts bytes, not characters: in UTF-8 an "é" takes two, so accented text reaches
    // the limit sooner. A message of exactly `message_limit` bytes still passes.
    if (message.size() > message_limit) throw Failure(vorn::status::too_large, "the message is too long");
    return state->backend->send(*state, recipient, build_manifest(files), message);
  });
}

// A by-id read of a peer or link record: a view asks for its transfers again and again, so what the
// last poll read comes from memory.
template <typename Call, typename Record>
vorn_Status record_by_id(vorn_State* state, uint32_t id, Record& out,
                         std::optional<Record> (*kept)(vorn_State&, uint32_t)) {
  // A record found by `kept` is answered without going to the back end at all. A miss falls
  // through to the real call, and so does a null state, which `perform` then turns into
  // invalid_argument.
  if (state != nullptr) {
    if (auto record = kept(*state, id)) {
      out = std::move(*record);
      return vorn::status::success;
    }
  }
  // `Call` must take an `id` and answer with a `transaction` that can be assigned to `Record`. The
  // fetched record goes straight to the caller and is not stored here.
  return ask<Call>(state, {.id = id}, [&](auto& answer) { out = std::move(answer.transaction); });
}

}  // namespace

}  // namespace vorn::detail

using namespace vorn::detail;
namespace calls = vorn::calls;

vorn_Status vorn_login(vorn_State* state, std::string const& email, std::string const& password,
                       vorn_OptionalText const& push_token, vorn_OptionalText const& country,
                       vorn_OptionalText const& device_model, vorn_OptionalText const& device_name,
                       vorn_OptionalText const& language) {
  // Needed only because the call has an answer type: what it holds is dropped, and the caller
  // learns just the status.
  calls::SignedIn answer;
  // The arguments are matched by position. Several neighbours share the type `vorn_OptionalText`,
  // so swapping country and device model, say, would still compile and send each value under the
  // other's name.
  return perform<calls::Login>(
      state, {email, password, push_token, country, device_model, device_name, language}, answer);
}

vorn_Status vorn_register(vorn_State* state, std::string const& fullname, std::string const& email,
                          std::string const& password, vorn_OptionalText const& push_token,
                          vorn_OptionalText const& country, vorn_OptionalText const& device_model,
                          vorn_OptionalText const& device_name, vorn_OptionalText const& language) {
  calls::SignedIn answer;
  // The same order as for the login, with the full name put in front; the two lists have to be
  // kept in step with their own `Args`, not with each other.
  return perform<calls::Register>(
      state, {fullname, email, password, push_token, country, device_model, device_name, language}, answer);
}

vorn_Status vorn_facebook_connect(vorn_State* state, std::string const& access_token,
                                  vorn_OptionalText const& email, vorn_OptionalText const& push_token,
                                  vorn_OptionalText const& country, vorn_OptionalText const& device_model,
                                  vorn_OptionalText const& device_name, vorn_OptionalText const& language) {
  calls::SignedIn answer;
  // The access token takes the place of the password, and the email is an optional text here,
  // unlike in the two calls above.
  return perform<calls::FacebookConnect>(
      state, {access_token, email, push_token, country, device_model, device_name, language}, answer);
}

vorn_Status vorn_logout(vorn_State* state) { return perform<calls::Logout>(state, {}); }

std::string vorn_self_email(vorn_State* state) { return self(state).email; }
std::string vorn_self_fullname(vorn_State* state) { return self(state).fullname; }
std::string vorn_self_handle(vorn_State* state) { return self(state).handle; }

vorn_Status vorn_facebook_already_registered(vorn_State* state, std::string const& facebook_id,
                                             bool& registered) {
  return ask<calls::FacebookAlreadyRegistered>(state, {facebook_id},
                                               [&](auto& answer) { registered = answer.registered; });
}

vorn_Status vorn_account_status_for_email(vorn_State* state, std::string const& email,
                                          surface::vorn::AccountStatus& status) {
  return ask<calls::AccountStatusForEmail>(state, {email}, [&](auto& answer) {
    // Converted by number, with no range check, so the values the back end answers with have to
    // match those of the interface's enum.
    status = static_cast<surface::vorn::AccountStatus>(answer.account_status);
  });
}

vorn_Status vorn_add_facebook_account(vorn_State* state, std::string const& access_token) {
  return perform<calls::AddFacebookAccount>(state, {access_token});
}

vorn_Status vorn_web_login_token(vorn_State* state, std::string& token) {
  return ask<calls::WebLoginToken>(state, {}, [&](auto& answer) { token = std::move(answer.token); });
}

vorn_Status vorn_add_fingerprint(vorn_State* state, std::string const& fingerprint) {
  return perform<calls::AddFingerprint>(state, {fingerprint});
}

vorn_Status vorn_set_self_fullname(vorn_State* state, std::string const& fullname) {
  return perform<calls::SetSelfFullname>(state, {fullname});
}

vorn_Status vorn_set_self_handle(vorn_State* state, std::string const& handle) {
  return perform<calls::SetSelfHandle>(state, {handle});
}

vorn_Status vorn_set_self_email(vorn_State* state, std::string const& email, std::string const& password) {
  return perform<calls::SetSelfEmail>(state, {email, password});
}

vorn_Status vorn_change_password(vorn_State* state, std::string const& old_password,
                                 std::string const& new_password) {
  return perform<calls::ChangePassword>(state, {old_password, new_password});
}

vorn_Status vorn_use_ghost_code(vorn_State* state, std::string const& code, bool was_link) {
  return perform<calls::UseGhostCode>(state, {code, was_link});
}

vorn_Status vorn_check_ghost_code(vorn_State* state, std::string const& code, bool& exists) {
  return ask<calls::CheckGhostCode>(state, {code}, [&](auto& answer) { exists = answer.exists; });
}

vorn_Status vorn_plain_invite_contact(vorn_State* state, std::string const& contact,
                                      surface::vorn::PlainInvitation& invitation) {
  return ask<calls::PlainInviteContact>(state, {contact},
                                        [&](auto& answer) { invitation = std::move(answer.invitation); });
}

vorn_Status vorn_send_invite(vorn_State* state, std::string const& recipient, std::string const& message,
                             std::string const& ghost_code, std::string const& type, bool user_cancel) {
  return perform<calls::SendInvite>(state, {recipient, message, ghost_code, type, user_cancel});
}

vorn_Status vorn_performed_social_post(vorn_State* state, std::string const& medium) {
  return perform<calls::PerformedSocialPost>(state, {medium});
}

vorn_Status vorn_update_avatar(vorn_State* state, unsigned char const* data, std::size_t size) {
  // The image travels as base64 text, three bytes becoming four characters. A null `data` forces
  // the length to 0 whatever `size` says, so the view never spans a null pointer and the call
  // carries an empty string.
  return perform<calls::UpdateAvatar>(
      state, {vorn::wire::base64_encode(
                 std::string_view(reinterpret_cast<char const*>(data), data == nullptr ? 0 : size))});
}

vorn_Status vorn_avatar(vorn_State* state, uint32_t id, unsigned char const*& data, std::size_t& size) {
  // The caller copies the bytes before its next call on this thread.
  thread_local std::string kept;
  // A failed call leaves the thread's buffer alone, so a pointer handed out earlier on this thread
  // still holds; a successful one overwrites the buffer. The buffer keeps ownership, and the
  // caller must not free the pointer.
  return ask<calls::Avatar>(state, {id}, [&](auto& answer) {
    // The decoded bytes go into the thread's buffer because the answer is gone once `ask` returns.
    kept = vorn::wire::base64_decode(answer.avatar);
    // Taken after the assignment, which may replace the string's storage; a pointer read earlier
    // could be left dangling.
    data = reinterpret_cast<unsigned char const*>(kept.data());
    size = kept.size();
  });
}

vorn_Status vorn_user_by_id(vorn_State* state, uint32_t id, surface::vorn::User& user) {
  return ask<calls::UserById>(state, {id}, [&](auto& answer) { user = std::move(answer.user); });
}

vorn_Status vorn_user_by_meta_id(vorn_State* state, std::string const& meta_id, surface::vorn::User& user) {
  return ask<calls::UserByMetaId>(state, {meta_id}, [&](auto& answer) { user = std::move(answer.user); });
}

vorn_Status vorn_user_by_email(vorn_State* state, std::string const& email, surface::vorn::User& user) {
  return ask<calls::UserByEmail>(state, {email}, [&](auto& answer) { user = std::move(answer.user); });
}

vorn_Status vorn_user_by_handle(vorn_State* state, std::string const& handle, surface::vorn::User& user) {
  return ask<calls::UserByHandle>(state, {handle}, [&](auto& answer) { user = std::move(answer.user); });
}

vorn_Status vorn_users_search(vorn_State* state, std::string const& text,
                              std::vector<surface::vorn::User>& users) {
  // The result replaces whatever the caller's list held; nothing is appended. The other list and
  // map reads here work the same way.
  return ask<calls::UsersSearch>(state, {text}, [&](auto& answer) { users = std::move(answer.users); });
}

vorn_Status vorn_users_by_emails(vorn_State* state, std::vector<std::string> const& emails,
                                 std::unordered_map<std::string, surface::vorn::User>& users) {
  return ask<calls::UsersByEmails>(state, {emails}, [&](auto& answer) { users = std::move(answer.users); });
}

vorn_Status vorn_swaggers(vorn_State* state, std::vector<surface::vorn::User>& users) {
  return ask<calls::Swaggers>(state, {}, [&](auto& answer) { users = std::move(answer.users); });
}

vorn_Status vorn_favorites(vorn_State* state, std::vector<uint32_t>& ids) {
  return ask<calls::Favorites>(state, {}, [&](auto& answer) { ids = std::move(answer.ids); });
}

vorn_Status vorn_favorite(vorn_State* state, uint32_t id) { return perform<calls::Favorite>(state, {id}); }

vorn_Status vorn_unfavorite(vorn_State* state, uint32_t id) {
  return perform<calls::Unfavorite>(state, {id});
}

vorn_Status vorn_upload_address_book(
    vorn_State* state, std::vector<pelorin::kestrums::meta::AddressBookContact> const& contacts) {
  return perform<calls::UploadAddressBook>(state, {contacts});
}

vorn_Status vorn_devices(vorn_State* state, std::vector<pelorin::kestrums::meta::Device>& devices) {
  return ask<calls::Devices>(state, {}, [&](auto& answer) { devices = std::move(answer.devices); });
}

vorn_Status vorn_update_device(vorn_State* state, vorn_OptionalText const& name,
                               vorn_OptionalText const& model, vorn_OptionalText const& os) {
  return perform<calls::UpdateDevice>(state, {name, model, os});
}

std::vector<std::pair<std::string, std::string>> vorn_fetch_features(vorn_State* state) {
  std::vector<std::pair<std::string, std::string>> features;
  // The status is dropped, so a failed call gives the same empty list as an account without
  // features.
  ask<calls::FetchFeatures>(state, {}, [&](auto& answer) { features = std::move(answer.features); });
  return features;
}

vorn_Status vorn_peer_transactions(vorn_State* state,
                                   std::vector<surface::vorn::PeerTransaction>& transactions) {
  return ask<calls::PeerTransactions>(state, {},
                                      [&](auto& answer) { transactions = std::move(answer.transactions); });
}

vorn_Status vorn_peer_transaction_by_id(vorn_State* state, uint32_t id,
                                        surface::vorn::PeerTransaction& transaction) {
  // `Record` is deduced from both `transaction` and the return type of `kept_peer`, so passing the
  // link lookup here by mistake would not compile.
  return record_by_id<calls::PeerTransactionById>(state, id, transaction, &kept_peer);
}

vorn_Status vorn_link_transactions(vorn_State* state,
                                   std::vector<surface::vorn::LinkTransaction>& transactions) {
  return ask<calls::LinkTransactions>(state, {},
                                      [&](auto& answer) { transactions = std::move(answer.transactions); });
}

vorn_Status vorn_link_transaction_by_id(vorn_State* state, uint32_t id,
                                        surface::vorn::LinkTransaction& transaction) {
  return record_by_id<calls::LinkTransactionById>(state, id, transaction, &kept_link);
}

uint32_t vorn_send_files(vorn_State* state, uint32_t recipient_id, std::vector<std::string> const& files,
                         std::string const& message) {
  // Here the recipient is named by id, with the address and the device left empty.
  return send_files(state, Recipient{recipient_id, {}, {}}, files, message);
}

uint32_t vorn_send_files(vorn_State* state, uint32_t recipient_id, std::vector<std::string> const& files,
                         std::string const& message, std::string const& device_id) {
  // The device goes in the third member; the second, the address, stays empty because the id
  // already names the recipient.
  return send_files(state, Recipient{recipient_id, {}, device_id}, files, message);
}

uint32_t vorn_send_files(vorn_State* state, std::string const& recipient,
                         std::vector<std::string> const& files, std::string const& message) {
  // With no address and an id of 0 the `Recipient` below would name nobody, so this is refused
  // first, ahead of the session check in `send_files`.
  if (recipient.empty())
    return run_value<uint32_t>(state, "vorn_send_files", 0, [&]() -> uint32_t {
      // Thrown inside `run_value` so that it takes the same path as the failures of `send_files`.
      // The lambda needs its written return type: with nothing but a throw in it, the deduced type
      // would be void.
      throw Failure(vorn::status::invalid_argument, "no recipient");
    });
  return send_files(state, Recipient{0, recipient, {}}, files, message);
}

uint32_t vorn_create_link_transaction(vorn_State* state, std::vector<std::string> const& files,
                                      std::string const& message, bool screenshot) {
  // The same checks in the same order as in `send_files`, but with no recipient; a change to one
  // set of limits probably belongs in both.
  return run_value<uint32_t>(state, "vorn_create_link_transaction", 0, [&] {
    require_session(*state);
    if (files.empty()) throw Failure(vorn::status::invalid_argument, "no files");
    if (message.size() > message_limit) throw Failure(vorn::status::too_large, "the message is too long");
    return state->backend->create_link(*state, build_manifest(files), message, screenshot);
  });
}

vorn_Status vorn_accept_transaction(vorn_State* state, uint32_t id) {
  // `perform` would catch a null state too, but the mutex and the folder are read before it is
  // reached.
  if (state == nullptr) return vorn::status::invalid_argument;
  // The received files go to this machine's download folder, checked here in both modes. A state
  // the service keeps for a device elsewhere never looks at it.
  std::string download_dir;
  {
    // Held only for the copy, so the file system check and the call itself run without the state's
    // mutex.
    std::lock_guard lock(state->mutex);
    download_dir = state->download_dir;
  }
  // `hosted` is tested first, so the folder is not even looked at for such a state. Otherwise a
  // folder that cannot be written ends the call before the back end hears of it, and the accept is
  // not carried out.
  if (!state->hosted && !writable_folder(download_dir)) {
    VESK_WARN(interface_component, "transfer %d: not accepted, the download folder cannot be written: %s", id,
              download_dir);
    return vorn::status::file_error;
  }
  // Passes on the copy that was checked, so a folder changed in the meantime does not slip in
  // unchecked through this argument.
  return perform<calls::AcceptTransaction>(state, {id, download_dir});
}

vorn_Status vorn_reject_transaction(vorn_State* state, uint32_t id) {
  // Only the id is passed on. Whether such a transfer exists, or is in a state that allows the
  // step, is not checked here, and the same goes for the four calls below.
  return perform<calls::RejectTransaction>(state, {id});
}

vorn_Status vorn_pause_transaction(vorn_State* state, uint32_t id) {
  return perform<calls::PauseTransaction>(state, {id});
}

vorn_Status vorn_resume_transaction(vorn_State* state, uint32_t id) {
  return perform<calls::ResumeTransaction>(state, {id});
}

vorn_Status vorn_cancel_transaction(vorn_State* state, uint32_t id) {
  return perform<calls::CancelTransaction>(state, {id});
}

vorn_Status vorn_delete_transaction(vorn_State* state, uint32_t id) {
  return perform<calls::DeleteTransaction>(state, {id});
}

// There is no status to return, so a null state reads as 0.
uint32_t vorn_retry_after(vorn_State* state) { return state != nullptr ? state->backend->retry_after() : 0; }
