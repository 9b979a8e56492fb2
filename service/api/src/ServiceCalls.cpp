// The calls of the network mode, answered by the state the service keeps for the device.

#include "ServiceCalls.h"

#include "DirectBroker.h"
#include "Files.h"
#include "HostedMover.h"
#include "Wire.h"

#include <boost/json.hpp>

#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace json = boost::json;

namespace vorn::detail {

namespace {

json::value const& member(json::object const& in, char const* key) {
  auto const* found = in.if_contains(key);
  if (found == nullptr) throw std::invalid_argument(std::string("missing ") + key);
  return *found;
}

std::string text(json::object const& in, char const* key) {
  auto const& value = member(in, key);
  if (!value.is_string()) throw std::invalid_argument(std::string(key) + " is not a text");
  return std::string(value.get_string());
}

vorn_OptionalText optional_text(json::object const& in, char const* key) {
  auto const* value = in.if_contains(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return text(in, key);
}

uint64_t number(json::object const& in, char const* key,
                uint64_t most = std::numeric_limits<uint64_t>::max()) {
  auto const& value = member(in, key);
  uint64_t result = 0;
  if (value.is_uint64())
    result = value.get_uint64();
  else if (value.is_int64() && value.get_int64() >= 0)
    result = static_cast<uint64_t>(value.get_int64());
  else
    throw std::invalid_argument(std::string(key) + " is not a count");
  if (result > most) throw std::invalid_argument(std::string(key) + " is out of range");
  return result;
}

uint32_t id(json::object const& in, char const* key = "id") {
  return static_cast<uint32_t>(number(in, key, std::numeric_limits<uint32_t>::max()));
}

bool flag(json::object const& in, char const* key) {
  auto const& value = member(in, key);
  if (!value.is_bool()) throw std::invalid_argument(std::string(key) + " is not true or false");
  return value.get_bool();
}

std::vector<std::string> texts(json::object const& in, char const* key) {
  return json::value_to<std::vector<std::string>>(member(in, key));
}

template <typename Record>
json::array records(std::vector<Record> const& list) {
  json::array out;
  for (auto const& record : list) out.push_back(json::value_from(record));
  return out;
}

vorn_Status login(vorn_State& state, json::object const& in, json::object&) {
  return vorn_login(&state, text(in, "email"), text(in, "password"), optional_text(in, "push_token"),
                    optional_text(in, "country"), optional_text(in, "device_model"),
                    optional_text(in, "device_name"), optional_text(in, "language"));
}

vorn_Status register_account(vorn_State& state, json::object const& in, json::object&) {
  return vorn_register(&state, text(in, "fullname"), text(in, "email"), text(in, "password"),
                       optional_text(in, "push_token"), optional_text(in, "country"),
                       optional_text(in, "device_model"), optional_text(in, "device_name"),
                       optional_text(in, "language"));
}

vorn_Status facebook_connect(vorn_State& state, json::object const& in, json::object&) {
  return vorn_facebook_connect(&state, text(in, "access_token"), optional_text(in, "email"),
                               optional_text(in, "push_token"), optional_text(in, "country"),
                               optional_text(in, "device_model"), optional_text(in, "device_name"),
                               optional_text(in, "language"));
}

vorn_Status logout(vorn_State& state, json::object const&, json::object&) { return vorn_logout(&state); }

vorn_Status self(vorn_State& state, json::object const&, json::object& out) {
  out["email"] = vorn_self_email(&state);
  out["fullname"] = vorn_self_fullname(&state);
  out["handle"] = vorn_self_handle(&state);
  return vorn::status::success;
}

vorn_Status facebook_already_registered(vorn_State& state, json::object const& in, json::object& out) {
  bool registered = false;
  vorn_Status const status = vorn_facebook_already_registered(&state, text(in, "facebook_id"), registered);
  out["registered"] = registered;
  return status;
}

vorn_Status account_status_for_email(vorn_State& state, json::object const& in, json::object& out) {
  surface::vorn::AccountStatus status{};
  vorn_Status const result = vorn_account_status_for_email(&state, text(in, "email"), status);
  out["account_status"] = static_cast<int32_t>(status);
  return result;
}

vorn_Status add_facebook_account(vorn_State& state, json::object const& in, json::object&) {
  return vorn_add_facebook_account(&state, text(in, "access_token"));
}

vorn_Status web_login_token(vorn_State& state, json::object const&, json::object& out) {
  std::string token;
  vorn_Status const status = vorn_web_login_token(&state, token);
  out["token"] = token;
  return status;
}

vorn_Status add_fingerprint(vorn_State& state, json::object const& in, json::object&) {
  return vorn_add_fingerprint(&state, text(in, "fingerprint"));
}

vorn_Status use_ghost_code(vorn_State& state, json::object const& in, json::object&) {
  return vorn_use_ghost_code(&state, text(in, "code"), flag(in, "was_link"));
}

vorn_Status check_ghost_code(vorn_State& state, json::object const& in, json::object& out) {
  bool exists = false;
  vorn_Status const status = vorn_check_ghost_code(&state, text(in, "code"), exists);
  out["exists"] = exists;
  return status;
}

vorn_Status plain_invite_contact(vorn_State& state, json::object const& in, json::object& out) {
  surface::vorn::PlainInvitation invitation;
  vorn_Status const status = vorn_plain_invite_contact(&state, text(in, "contact"), invitation);
  out["invitation"] = json::value_from(invitation);
  return status;
}

vorn_Status send_invite(vorn_State& state, json::object const& in, json::object&) {
  return vorn_send_invite(&state, text(in, "recipient"), text(in, "message"), text(in, "ghost_code"),
                          text(in, "type"), flag(in, "user_cancel"));
}

vorn_Status performed_social_post(vorn_State& state, json::object const& in, json::object&) {
  return vorn_performed_social_post(&state, text(in, "medium"));
}

vorn_Status set_self_fullname(vorn_State& state, json::object const& in, json::object&) {
  return vorn_set_self_fullname(&state, text(in, "fullname"));
}

vorn_Status set_self_handle(vorn_State& state, json::object const& in, json::object&) {
  return vorn_set_self_handle(&state, text(in, "handle"));
}

vorn_Status set_self_email(vorn_State& state, json::object const& in, json::object&) {
  return vorn_set_self_email(&state, text(in, "email"), text(in, "password"));
}

vorn_Status change_password(vorn_State& state, json::object const& in, json::object&) {
  return vorn_change_password(&state, text(in, "old_password"), text(in, "new_password"));
}

vorn_Status update_avatar(vorn_State& state, json::object const& in, json::object&) {
  std::string const bytes = wire::base64_decode(text(in, "avatar"));
  return vorn_update_avatar(&state, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
}

vorn_Status avatar(vorn_State& state, json::object const& in, json::object& out) {
  unsigned char const* data = nullptr;
  std::size_t size = 0;
  vorn_Status const status = vorn_avatar(&state, id(in), data, size);
  if (status == vorn::status::success)
    out["avatar"] = wire::base64_encode(std::string_view(reinterpret_cast<char const*>(data), size));
  return status;
}

template <vorn_Status (*find)(vorn_State*, std::string const&, surface::vorn::User&)>
vorn_Status user_by_text(vorn_State& state, json::object const& in, json::object& out) {
  surface::vorn::User user;
  vorn_Status const status = find(&state, text(in, "key"), user);
  if (status == vorn::status::success) out["user"] = json::value_from(user);
  return status;
}

vorn_Status user_by_id(vorn_State& state, json::object const& in, json::object& out) {
  surface::vorn::User user;
  vorn_Status const status = vorn_user_by_id(&state, id(in), user);
  if (status == vorn::status::success) out["user"] = json::value_from(user);
  return status;
}

vorn_Status users_search(vorn_State& state, json::object const& in, json::object& out) {
  std::vector<surface::vorn::User> users;
  vorn_Status const status = vorn_users_search(&state, text(in, "text"), users);
  out["users"] = records(users);
  return status;
}

vorn_Status users_by_emails(vorn_State& state, json::object const& in, json::object& out) {
  std::unordered_map<std::string, surface::vorn::User> users;
  vorn_Status const status = vorn_users_by_emails(&state, texts(in, "emails"), users);
  json::object found;
  for (auto const& [email, user] : users) found[email] = json::value_from(user);
  out["users"] = std::move(found);
  return status;
}

vorn_Status swaggers(vorn_State& state, json::object const&, json::object& out) {
  std::vector<surface::vorn::User> users;
  vorn_Status const status = vorn_swaggers(&state, users);
  out["users"] = records(users);
  return status;
}

vorn_Status favorites(vorn_State& state, json::object const&, json::object& out) {
  std::vector<uint32_t> ids;
  vorn_Status const status = vorn_favorites(&state, ids);
  out["ids"] = json::value_from(ids);
  return status;
}

vorn_Status favorite(vorn_State& state, json::object const& in, json::object&) {
  return vorn_favorite(&state, id(in));
}

vorn_Status unfavorite(vorn_State& state, json::object const& in, json::object&) {
  return vorn_unfavorite(&state, id(in));
}

vorn_Status upload_address_book(vorn_State& state, json::object const& in, json::object&) {
  return vorn_upload_address_book(
      &state,
      json::value_to<std::vector<pelorin::kestrums::meta::AddressBookContact>>(member(in, "contacts")));
}

vorn_Status devices(vorn_State& state, json::object const&, json::object& out) {
  std::vector<pelorin::kestrums::meta::Device> list;
  vorn_Status const status = vorn_devices(&state, list);
  out["devices"] = records(list);
  return status;
}

vorn_Status update_device(vorn_State& state, json::object const& in, json::object&) {
  return vorn_update_device(&state, optional_text(in, "name"), optional_text(in, "model"),
                            optional_text(in, "os"));
}

vorn_Status report(vorn_State& state, json::object const& in, json::object&) {
  std::vector<std::pair<std::string, std::string>> files;
  auto const& list = member(in, "files");
  if (!list.is_array()) throw std::invalid_argument("files is not a list");
  for (json::value const& file : list.get_array()) {
    if (!file.is_object()) throw std::invalid_argument("a file is not an object");
    files.emplace_back(text(file.get_object(), "name"),
                       wire::base64_decode(text(file.get_object(), "content")));
  }
  return store_checked_report(state, text(in, "kind"), text(in, "user"), text(in, "message"), files);
}

vorn_Status fetch_features(vorn_State& state, json::object const&, json::object& out) {
  json::array features;
  for (auto const& [key, value] : vorn_fetch_features(&state)) features.push_back(json::array{key, value});
  out["features"] = std::move(features);
  return vorn::status::success;
}

vorn_Status peer_transactions(vorn_State& state, json::object const&, json::object& out) {
  std::vector<surface::vorn::PeerTransaction> list;
  vorn_Status const status = vorn_peer_transactions(&state, list);
  out["transactions"] = records(list);
  return status;
}

vorn_Status peer_transaction_by_id(vorn_State& state, json::object const& in, json::object& out) {
  surface::vorn::PeerTransaction record;
  vorn_Status const status = vorn_peer_transaction_by_id(&state, id(in), record);
  if (status == vorn::status::success) out["transaction"] = json::value_from(record);
  return status;
}

vorn_Status link_transactions(vorn_State& state, json::object const&, json::object& out) {
  std::vector<surface::vorn::LinkTransaction> list;
  vorn_Status const status = vorn_link_transactions(&state, list);
  out["transactions"] = records(list);
  return status;
}

vorn_Status link_transaction_by_id(vorn_State& state, json::object const& in, json::object& out) {
  surface::vorn::LinkTransaction record;
  vorn_Status const status = vorn_link_transaction_by_id(&state, id(in), record);
  if (status == vorn::status::success) out["transaction"] = json::value_from(record);
  return status;
}

// A failure of a call that answers an id: the status the state logged is not kept, so the device
// learns only that it was refused.
template <typename Body>
vorn_Status answer_id(json::object& out, Body const& body) {
  try {
    out["id"] = body();
    return vorn::status::success;
  } catch (Failure const& failure) {
    return failure.status;
  }
}

vorn_Status send_files(vorn_State& state, json::object const& in, json::object& out) {
  Recipient recipient;
  recipient.id = id(in, "recipient_id");
  recipient.text = text(in, "recipient");
  recipient.device = text(in, "device");
  Manifest const manifest = manifest_from_json(member(in, "manifest").as_object());
  {
    // The device's choice of what is copied ahead of acceptance, within the service's own limit.
    std::lock_guard lock(state.mutex);
    state.buffering = flag(in, "buffering");
    state.buffer_limit = std::min<uint64_t>(number(in, "buffer_limit"), largest_buffered_transfer);
  }
  return answer_id(out, [&] { return send(state, recipient, manifest, text(in, "message")); });
}

vorn_Status create_link_transaction(vorn_State& state, json::object const& in, json::object& out) {
  Manifest const manifest = manifest_from_json(member(in, "manifest").as_object());
  return answer_id(out,
                   [&] { return create_link(state, manifest, text(in, "message"), flag(in, "screenshot")); });
}

// The received files go to the device's own download folder: the service keeps its name for the
// device and never opens it.
vorn_Status accept_transaction(vorn_State& state, json::object const& in, json::object&) {
  {
    std::lock_guard lock(state.mutex);
    state.download_dir = text(in, "download_dir");
  }
  return vorn_accept_transaction(&state, id(in));
}

template <vorn_Status (*act)(vorn_State*, uint32_t)>
vorn_Status on_transaction(vorn_State& state, json::object const& in, json::object&) {
  return act(&state, id(in));
}

// The steps of moving data: their answers are whole objects, "status" among them.
vorn_Status answered(json::object answer, json::object& out) {
  out = std::move(answer);
  return static_cast<vorn_Status>(out.at("status").to_number<int64_t>());
}

// The direct round a step belongs to ("direct"), when it goes straight between the two devices.
std::optional<int64_t> direct_round(json::object const& in) {
  if (in.if_contains("direct") == nullptr) return std::nullopt;
  return static_cast<int64_t>(number(in, "direct", std::numeric_limits<int64_t>::max()));
}

vorn_Status upload_plan(vorn_State& state, json::object const& in, json::object& out) {
  return answered(hosted_upload_plan(state, id(in), in.contains("direct") && flag(in, "direct")), out);
}

vorn_Status download_plan(vorn_State& state, json::object const& in, json::object& out) {
  return answered(hosted_download_plan(state, id(in), direct_round(in)), out);
}

vorn_Status download_record(vorn_State& state, json::object const& in, json::object& out) {
  return answered(hosted_download_record(state, id(in), in, direct_round(in)), out);
}

vorn_Status direct_register(vorn_State& state, json::object const& in, json::object& out) {
  return answered(hosted_direct_register(state, in), out);
}

vorn_Status direct_ticket(vorn_State& state, json::object const& in, json::object& out) {
  return answered(hosted_direct_ticket(state, id(in)), out);
}

vorn_Status direct_end(vorn_State& state, json::object const& in, json::object& out) {
  return answered(hosted_direct_end(state, id(in), static_cast<int64_t>(number(in, "round", INT64_MAX)),
                                    flag(in, "failed")),
                  out);
}

vorn_Status download_finish(vorn_State& state, json::object const& in, json::object& out) {
  return answered(hosted_download_finish(state, id(in)), out);
}

vorn_Status transfer_failed(vorn_State& state, json::object const& in, json::object& out) {
  return answered(hosted_failed(state, id(in), text(in, "why"), flag(in, "source_missing")), out);
}

vorn_Status cleaned_temporaries(vorn_State& state, json::object const& in, json::object& out) {
  return answered(hosted_temporaries_cleaned(state, id(in)), out);
}

}  // namespace

ServiceCall find_service_call(std::string_view name) {
  static std::unordered_map<std::string_view, ServiceCall> const calls = {
      {"login", &login},
      {"register", &register_account},
      {"facebook_connect", &facebook_connect},
      {"logout", &logout},
      {"self", &self},
      {"facebook_already_registered", &facebook_already_registered},
      {"account_status_for_email", &account_status_for_email},
      {"add_facebook_account", &add_facebook_account},
      {"web_login_token", &web_login_token},
      {"add_fingerprint", &add_fingerprint},
      {"use_ghost_code", &use_ghost_code},
      {"check_ghost_code", &check_ghost_code},
      {"plain_invite_contact", &plain_invite_contact},
      {"send_invite", &send_invite},
      {"performed_social_post", &performed_social_post},
      {"set_self_fullname", &set_self_fullname},
      {"set_self_handle", &set_self_handle},
      {"set_self_email", &set_self_email},
      {"change_password", &change_password},
      {"update_avatar", &update_avatar},
      {"avatar", &avatar},
      {"user_by_id", &user_by_id},
      {"user_by_meta_id", &user_by_text<&vorn_user_by_meta_id>},
      {"user_by_email", &user_by_text<&vorn_user_by_email>},
      {"user_by_handle", &user_by_text<&vorn_user_by_handle>},
      {"users_search", &users_search},
      {"users_by_emails", &users_by_emails},
      {"swaggers", &swaggers},
      {"favorites", &favorites},
      {"favorite", &favorite},
      {"unfavorite", &unfavorite},
      {"upload_address_book", &upload_address_book},
      {"devices", &devices},
      {"update_device", &update_device},
      {"fetch_features", &fetch_features},
      {"report", &report},
      {"peer_transactions", &peer_transactions},
      {"peer_transaction_by_id", &peer_transaction_by_id},
      {"link_transactions", &link_transactions},
      {"link_transaction_by_id", &link_transaction_by_id},
      {"send_files", &send_files},
      {"create_link_transaction", &create_link_transaction},
      {"accept_transaction", &accept_transaction},
      {"reject_transaction", &on_transaction<&vorn_reject_transaction>},
      {"pause_transaction", &on_transaction<&vorn_pause_transaction>},
      {"resume_transaction", &on_transaction<&vorn_resume_transaction>},
      {"cancel_transaction", &on_transaction<&vorn_cancel_transaction>},
      {"delete_transaction", &on_transaction<&vorn_delete_transaction>},
      {"upload_plan", &upload_plan},
      {"download_plan", &download_plan},
      {"download_record", &download_record},
      {"download_finish", &download_finish},
      {"transfer_failed", &transfer_failed},
      {"temporaries_cleaned", &cleaned_temporaries},
      {"direct_register", &direct_register},
      {"direct_ticket", &direct_ticket},
      {"direct_end", &direct_end},
  };
  auto found = calls.find(name);
  return found == calls.end() ? nullptr : found->second;
}

json::object manifest_to_json(Manifest const& manifest) {
  json::array entries;
  for (Entry const& entry : manifest.entries)
    entries.push_back(json::object{{"path", entry.path},
                                   {"dir", entry.is_dir},
                                   {"size", entry.size},
                                   {"source", entry.source},
                                   {"mtime", entry.mtime}});
  return json::object{{"entries", std::move(entries)}};
}

Manifest manifest_from_json(json::object const& in) {
  auto refuse = [](std::string const& why) { return Failure(vorn::status::invalid_argument, why); };
  auto const* list = in.if_contains("entries");
  if (list == nullptr || !list->is_array()) throw refuse("no entries");
  Manifest manifest;
  std::unordered_set<std::string> paths;
  std::unordered_set<std::string> folders;
  std::size_t files = 0;
  for (json::value const& value : list->get_array()) {
    if (!value.is_object()) throw refuse("an entry is not an object");
    json::object const& item = value.get_object();
    Entry entry;
    entry.path = text(item, "path");
    entry.is_dir = flag(item, "dir");
    entry.size = number(item, "size", uint64_t{1} << 62);
    entry.source = text(item, "source");
    auto const& mtime = member(item, "mtime");
    if (!mtime.is_int64() && !mtime.is_uint64()) throw refuse("a time is not a number");
    entry.mtime = mtime.to_number<int64_t>();
    if (entry.is_dir && entry.size != 0) throw refuse("a folder with a size");
    // Every part one clean component, as the device's walk leaves it.
    std::size_t at = 0;
    for (;;) {
      std::size_t const slash = entry.path.find('/', at);
      std::string const part =
          entry.path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      if (part.empty() || sanitize_component(part) != part) throw refuse("a name that is not clean");
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    std::size_t const last = entry.path.rfind('/');
    if (last == std::string::npos) {
      manifest.names.push_back(entry.path);
    } else if (folders.count(entry.path.substr(0, last)) == 0 ||
               entry.path.substr(0, entry.path.find('/')) != manifest.names.back()) {
      throw refuse("an entry outside the folder sent before it");
    }
    if (!paths.insert(entry.path).second) throw refuse("a name sent twice");
    if (entry.is_dir) {
      folders.insert(entry.path);
      if (last == std::string::npos) manifest.has_dir = true;
    } else {
      if (++files > file_limit) throw Failure(vorn::status::too_large, "too many files");
      manifest.total += entry.size;
    }
    manifest.entries.push_back(std::move(entry));
  }
  if (manifest.entries.empty()) throw refuse("nothing to send");
  return manifest;
}

}  // namespace vorn::detail
