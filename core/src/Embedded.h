/*
 * Declares the rules as free functions on a vorn_State, which carries what they share, such as the
 * signed-in session. A call reaches them through the overload of answer for its type, which passes
 * the address of the state and the fields of the arguments. Most return a vorn_Status and write
 * their result through a reference given last, to be used only on success; the few that return
 * text or a list directly have no way to report a failure. Sending files and creating links are
 * not among them: those go through functions in detail that return an id or throw a Failure.
 */
#pragma once

// The embedded back end: the rules run here, on the store. The functions below are the rules of
// the interface's calls as this back end answers them (Accounts.cpp, Invitations.cpp, Links.cpp,
// Reports.cpp, Transfers.cpp, Users.cpp), each as its vorn_ namesake; Embedded.cpp makes them the
// back end's calls.

#include "Backend.h"

#include <vorn/vorn.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::embedded {

// Success must leave the new session on the state: the caller reads its id, user id and meta id
// from there and answers internal_error when none is found. The same holds for register_account
// and facebook_connect.
vorn_Status login(vorn_State* state, std::string const& email, std::string const& password,
                  vorn_OptionalText const& push_token, vorn_OptionalText const& country,
                  vorn_OptionalText const& device_model, vorn_OptionalText const& device_name,
                  vorn_OptionalText const& language);
vorn_Status register_account(vorn_State* state, std::string const& fullname, std::string const& email,
                             std::string const& password, vorn_OptionalText const& push_token,
                             vorn_OptionalText const& country, vorn_OptionalText const& device_model,
                             vorn_OptionalText const& device_name, vorn_OptionalText const& language);
vorn_Status facebook_connect(vorn_State* state, std::string const& access_token,
                             vorn_OptionalText const& email, vorn_OptionalText const& push_token,
                             vorn_OptionalText const& country, vorn_OptionalText const& device_model,
                             vorn_OptionalText const& device_name, vorn_OptionalText const& language);
std::string self_email(vorn_State* state);
vorn_Status facebook_already_registered(vorn_State* state, std::string const& facebook_id, bool& registered);
// Two results that are easily confused: the return value tells whether the question was answered,
// the reference receives the answer about the account.
vorn_Status account_status_for_email(vorn_State* state, std::string const& email,
                                     surface::vorn::AccountStatus& status);
vorn_Status add_facebook_account(vorn_State* state, std::string const& access_token);
vorn_Status logout(vorn_State* state);
vorn_Status web_login_token(vorn_State* state, std::string& token);
vorn_Status add_fingerprint(vorn_State* state, std::string const& fingerprint);
std::string self_fullname(vorn_State* state);
std::string self_handle(vorn_State* state);
vorn_Status set_self_fullname(vorn_State* state, std::string const& fullname);
vorn_Status set_self_handle(vorn_State* state, std::string const& handle);
vorn_Status set_self_email(vorn_State* state, std::string const& email, std::string const& password);
vorn_Status change_password(vorn_State* state, std::string const& old_password,
                            std::string const& new_password);
vorn_Status use_ghost_code(vorn_State* state, std::string const& code, bool was_link);
vorn_Status check_ghost_code(vorn_State* state, std::string const& code, bool& exists);
vorn_Status plain_invite_contact(vorn_State* state, std::string const& contact,
                                 surface::vorn::PlainInvitation& invitation);
vorn_Status send_invite(vorn_State* state, std::string const& recipient, std::string const& message,
                        std::string const& ghost_code, std::string const& type, bool user_cancel);
vorn_Status performed_social_post(vorn_State* state, std::string const& medium);
vorn_Status link_transactions(vorn_State* state, std::vector<surface::vorn::LinkTransaction>& transactions);
vorn_Status link_transaction_by_id(vorn_State* state, uint32_t id,
                                   surface::vorn::LinkTransaction& transaction);
// A vector of pairs and not a map: the order is kept, and the type does not rule out the same
// first text twice.
std::vector<std::pair<std::string, std::string>> fetch_features(vorn_State* state);
vorn_Status peer_transactions(vorn_State* state, std::vector<surface::vorn::PeerTransaction>& transactions);
vorn_Status peer_transaction_by_id(vorn_State* state, uint32_t id,
                                   surface::vorn::PeerTransaction& transaction);
// No folder is passed. For a hosted state the caller writes the device's folder to download_dir on
// the state just before this call.
vorn_Status accept_transaction(vorn_State* state, uint32_t id);
vorn_Status reject_transaction(vorn_State* state, uint32_t id);
vorn_Status pause_transaction(vorn_State* state, uint32_t id);
vorn_Status resume_transaction(vorn_State* state, uint32_t id);
vorn_Status cancel_transaction(vorn_State* state, uint32_t id);
vorn_Status delete_transaction(vorn_State* state, uint32_t id);
vorn_Status user_by_id(vorn_State* state, uint32_t id, surface::vorn::User& user);
vorn_Status user_by_meta_id(vorn_State* state, std::string const& meta_id, surface::vorn::User& user);
vorn_Status user_by_email(vorn_State* state, std::string const& email, surface::vorn::User& user);
vorn_Status user_by_handle(vorn_State* state, std::string const& handle, surface::vorn::User& user);
vorn_Status users_search(vorn_State* state, std::string const& text, std::vector<surface::vorn::User>& users);
// The map holds one user for each key, so an email listed twice cannot give two entries under the
// same text.
vorn_Status users_by_emails(vorn_State* state, std::vector<std::string> const& emails,
                            std::unordered_map<std::string, surface::vorn::User>& users);
vorn_Status swaggers(vorn_State* state, std::vector<surface::vorn::User>& users);
// Gives ids alone, where swaggers fills in whole users; user_by_id turns one id into its user.
vorn_Status favorites(vorn_State* state, std::vector<uint32_t>& ids);
vorn_Status favorite(vorn_State* state, uint32_t id);
vorn_Status unfavorite(vorn_State* state, uint32_t id);
// Lends the picture's bytes: data and size are set together on success, and the caller copies them
// at once and does not free them.
vorn_Status avatar(vorn_State* state, uint32_t id, unsigned char const*& data, std::size_t& size);
// The bytes are counted by size and need no closing zero. The caller's buffer is gone soon after
// the return, so whatever is to be kept must be copied before then.
vorn_Status update_avatar(vorn_State* state, unsigned char const* data, std::size_t size);
vorn_Status upload_address_book(vorn_State* state,
                                std::vector<pelorin::kestrums::meta::AddressBookContact> const& contacts);
vorn_Status devices(vorn_State* state, std::vector<pelorin::kestrums::meta::Device>& devices);
vorn_Status update_device(vorn_State* state, vorn_OptionalText const& name, vorn_OptionalText const& model,
                          vorn_OptionalText const& os);
}  // namespace vorn::embedded
