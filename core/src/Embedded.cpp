// The embedded back end: each call of the interface answered by its rule here, on the store; the
// service answers the calls of devices on other machines through the same functions.

#include "Embedded.h"

#include "Manifests.h"
#include "Wire.h"

#include <vesk/log.h>

#include <boost/json.hpp>

namespace vorn::detail {

namespace {

using namespace vorn::calls;
namespace here = vorn::embedded;

// The largest transfer the service copies ahead of acceptance, whatever a device asks.
constexpr uint64_t largest_buffered_transfer = 500ull * 1024 * 1024;

// The answer of a call that makes something: its id, or the status of its failure.
template <typename Body>
vorn_Status answer_id(Created& answer, Body const& body) {
  // Only a Failure becomes a status; any other exception passes on to the caller. The id is
  // assigned after body returns, so a body that throws leaves answer.id as it was.
  try {
    answer.id = body();
    return vorn::status::success;
  } catch (Failure const& failure) {
    return failure.status;
  }
}

// A sign-in's answer: the session it opened.
vorn_Status signed_in(vorn_State& state, vorn_Status status, SignedIn& out) {
  // A refused sign-in returns before the state is looked at, and out stays as the caller made it.
  if (status != vorn::status::success) return status;
  // The rule has already returned, and the session it opened is read from the state under the
  // mutex. Between the two another thread may have ended that session, so success without a
  // session becomes internal_error instead of a read through an empty one.
  std::lock_guard lock(state.mutex);
  if (!state.session) return vorn::status::internal_error;
  out.session = state.session->id;
  out.user_id = state.session->user_id;
  out.meta_id = state.session->meta_id;
  return status;
}

// The overloads of answer are told apart by their unnamed first parameter, the type of the call:
// Answers::perform passes its call object and overload resolution picks the rule. The object
// itself is not used. A call added to the interface without an overload that fits stops the build
// at its Answers layer.
vorn_Status answer(Login, vorn_State& state, LoginArgs const& in, SignedIn& out) {
  return signed_in(state,
                   here::login(&state, in.email, in.password, in.push_token, in.country, in.device_model,
                               in.device_name, in.language),
                   out);
}

vorn_Status answer(Register, vorn_State& state, RegisterArgs const& in, SignedIn& out) {
  return signed_in(state,
                   here::register_account(&state, in.fullname, in.email, in.password, in.push_token,
                                          in.country, in.device_model, in.device_name, in.language),
                   out);
}

vorn_Status answer(FacebookConnect, vorn_State& state, FacebookConnectArgs const& in, SignedIn& out) {
  return signed_in(state,
                   here::facebook_connect(&state, in.access_token, in.email, in.push_token, in.country,
                                          in.device_model, in.device_name, in.language),
                   out);
}

vorn_Status answer(Logout, vorn_State& state, None const&, None&) { return here::logout(&state); }

// These three rules return text and no status, so this call has no failure to report and answers
// success.
vorn_Status answer(Self, vorn_State& state, None const&, SelfAnswer& out) {
  out.email = here::self_email(&state);
  out.fullname = here::self_fullname(&state);
  out.handle = here::self_handle(&state);
  return vorn::status::success;
}

vorn_Status answer(FacebookAlreadyRegistered, vorn_State& state, FacebookIdArgs const& in, Registered& out) {
  return here::facebook_already_registered(&state, in.facebook_id, out.registered);
}

vorn_Status answer(AccountStatusForEmail, vorn_State& state, EmailArgs const& in, AccountStatusAnswer& out) {
  surface::vorn::AccountStatus status{};
  vorn_Status const result = here::account_status_for_email(&state, in.email, status);
  // The enum crosses as a plain int32_t. It is written on failure too, where it holds whatever the
  // rule left in status, which starts value-initialised; the returned status says whether the
  // number means something.
  out.account_status = static_cast<int32_t>(status);
  return result;
}

vorn_Status answer(AddFacebookAccount, vorn_State& state, AccessTokenArgs const& in, None&) {
  return here::add_facebook_account(&state, in.access_token);
}

vorn_Status answer(WebLoginToken, vorn_State& state, None const&, TokenAnswer& out) {
  return here::web_login_token(&state, out.token);
}

vorn_Status answer(AddFingerprint, vorn_State& state, FingerprintArgs const& in, None&) {
  return here::add_fingerprint(&state, in.fingerprint);
}

vorn_Status answer(UseGhostCode, vorn_State& state, UseGhostCodeArgs const& in, None&) {
  return here::use_ghost_code(&state, in.code, in.was_link);
}

vorn_Status answer(CheckGhostCode, vorn_State& state, CodeArgs const& in, Exists& out) {
  return here::check_ghost_code(&state, in.code, out.exists);
}

vorn_Status answer(PlainInviteContact, vorn_State& state, ContactArgs const& in, InvitationAnswer& out) {
  return here::plain_invite_contact(&state, in.contact, out.invitation);
}

vorn_Status answer(SendInvite, vorn_State& state, SendInviteArgs const& in, None&) {
  return here::send_invite(&state, in.recipient, in.message, in.ghost_code, in.type, in.user_cancel);
}

vorn_Status answer(PerformedSocialPost, vorn_State& state, MediumArgs const& in, None&) {
  return here::performed_social_post(&state, in.medium);
}

vorn_Status answer(SetSelfFullname, vorn_State& state, FullnameArgs const& in, None&) {
  return here::set_self_fullname(&state, in.fullname);
}

vorn_Status answer(SetSelfHandle, vorn_State& state, HandleArgs const& in, None&) {
  return here::set_self_handle(&state, in.handle);
}

vorn_Status answer(SetSelfEmail, vorn_State& state, SetEmailArgs const& in, None&) {
  return here::set_self_email(&state, in.email, in.password);
}

vorn_Status answer(ChangePassword, vorn_State& state, ChangePasswordArgs const& in, None&) {
  return here::change_password(&state, in.old_password, in.new_password);
}

vorn_Status answer(UpdateAvatar, vorn_State& state, AvatarBytes const& in, None&) {
  // The picture travels as base64 text, since JSON holds no raw bytes. The decoded string must
  // live until update_avatar returns, because the rule gets a pointer into it and not a copy.
  std::string const bytes = wire::base64_decode(in.avatar);
  return here::update_avatar(&state, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
}

vorn_Status answer(Avatar, vorn_State& state, ById const& in, AvatarBytes& out) {
  unsigned char const* data = nullptr;
  std::size_t size = 0;
  vorn_Status const status = here::avatar(&state, in.id, data, size);
  // On failure data may still be null and size 0, so nothing is encoded and out.avatar stays as it
  // was. On success the encoding makes its own text, and the answer no longer depends on the bytes
  // the rule pointed to.
  if (status == vorn::status::success)
    out.avatar = wire::base64_encode(std::string_view(reinterpret_cast<char const*>(data), size));
  return status;
}

vorn_Status answer(UserById, vorn_State& state, ById const& in, OneUser& out) {
  return here::user_by_id(&state, in.id, out.user);
}

// This lookup and the two after it share ByKey: the type of the call alone tells whether the key
// is a meta id, an email or a handle.
vorn_Status answer(UserByMetaId, vorn_State& state, ByKey const& in, OneUser& out) {
  return here::user_by_meta_id(&state, in.key, out.user);
}

vorn_Status answer(UserByEmail, vorn_State& state, ByKey const& in, OneUser& out) {
  return here::user_by_email(&state, in.key, out.user);
}

vorn_Status answer(UserByHandle, vorn_State& state, ByKey const& in, OneUser& out) {
  return here::user_by_handle(&state, in.key, out.user);
}

vorn_Status answer(UsersSearch, vorn_State& state, SearchArgs const& in, Users& out) {
  return here::users_search(&state, in.text, out.users);
}

vorn_Status answer(UsersByEmails, vorn_State& state, EmailsArgs const& in, UsersByEmail& out) {
  return here::users_by_emails(&state, in.emails, out.users);
}

vorn_Status answer(Swaggers, vorn_State& state, None const&, Users& out) {
  return here::swaggers(&state, out.users);
}

vorn_Status answer(Favorites, vorn_State& state, None const&, Ids& out) {
  return here::favorites(&state, out.ids);
}

vorn_Status answer(Favorite, vorn_State& state, ById const& in, None&) {
  return here::favorite(&state, in.id);
}

vorn_Status answer(Unfavorite, vorn_State& state, ById const& in, None&) {
  return here::unfavorite(&state, in.id);
}

vorn_Status answer(UploadAddressBook, vorn_State& state, AddressBookArgs const& in, None&) {
  return here::upload_address_book(&state, in.contacts);
}

vorn_Status answer(Devices, vorn_State& state, None const&, DevicesAnswer& out) {
  return here::devices(&state, out.devices);
}

vorn_Status answer(UpdateDevice, vorn_State& state, UpdateDeviceArgs const& in, None&) {
  return here::update_device(&state, in.name, in.model, in.os);
}

// Like the rules behind Self, fetch_features returns its value without a status, so the answer is
// success even with no features.
vorn_Status answer(FetchFeatures, vorn_State& state, None const&, FeaturesAnswer& out) {
  out.features = here::fetch_features(&state);
  return vorn::status::success;
}

// A report as a device sends it: its kind and sizes checked here.
vorn_Status answer(Report, vorn_State& state, ReportArgs const& in, None&) {
  // Contents arrive as base64 and are decoded here, so store_checked_report gets the real bytes
  // and their real sizes. Embedded::report below takes contents that are not encoded and goes to
  // store_report instead.
  std::vector<std::pair<std::string, std::string>> files;
  for (ReportFile const& file : in.files) files.emplace_back(file.name, wire::base64_decode(file.content));
  return store_checked_report(state, in.kind, in.user, in.message, files);
}

vorn_Status answer(PeerTransactions, vorn_State& state, None const&, PeerList& out) {
  return here::peer_transactions(&state, out.transactions);
}

vorn_Status answer(PeerTransactionById, vorn_State& state, ById const& in, OnePeer& out) {
  return here::peer_transaction_by_id(&state, in.id, out.transaction);
}

vorn_Status answer(LinkTransactions, vorn_State& state, None const&, LinkList& out) {
  return here::link_transactions(&state, out.transactions);
}

vorn_Status answer(LinkTransactionById, vorn_State& state, ById const& in, OneLink& out) {
  return here::link_transaction_by_id(&state, in.id, out.transaction);
}

// Files a device walked: the device's choice of what is copied ahead of acceptance holds within the
// service's own limit.
vorn_Status answer(SendFiles, vorn_State& state, SendFilesArgs const& in, Created& out) {
  Recipient const recipient{in.recipient_id, in.recipient, in.device};
  // The manifest is read before the state is touched: should this throw, the buffering choice on
  // the state is unchanged. It also stands outside answer_id, so an exception from it reaches the
  // caller and is not turned into a status.
  Manifest const manifest = manifest_from_json(in.manifest);
  {
    // The block ends the lock before detail::send is given the same state, so the send does not
    // run with the mutex held by this function.
    std::lock_guard lock(state.mutex);
    state.buffering = in.buffering;
    // The device can lower the limit but not raise it past the constant of 524288000 bytes: asked
    // for 100 MiB, the state gets 104857600; asked for 2 GiB, it gets 524288000. The value goes to
    // the send through the state, not as an argument, so it has to be set first.
    state.buffer_limit = std::min<uint64_t>(in.buffer_limit, largest_buffered_transfer);
  }
  return answer_id(out, [&] { return detail::send(state, recipient, manifest, in.message); });
}

// Unlike SendFiles, this leaves buffering and buffer_limit on the state as they are.
vorn_Status answer(CreateLinkTransaction, vorn_State& state, CreateLinkArgs const& in, Created& out) {
  Manifest const manifest = manifest_from_json(in.manifest);
  return answer_id(out, [&] { return detail::create_link(state, manifest, in.message, in.screenshot); });
}

// The received files go to the accepting device's download folder: a state the service keeps for a
// device on another machine keeps its name for the device and never opens it.
vorn_Status answer(AcceptTransaction, vorn_State& state, AcceptArgs const& in, None&) {
  // Set before the rule runs, so that accept_transaction already finds the new folder on the
  // state; it stays set if the rule then refuses. For a state that is not hosted, in.download_dir
  // is ignored and the state keeps its own folder.
  if (state.hosted) {
    std::lock_guard lock(state.mutex);
    state.download_dir = in.download_dir;
  }
  return here::accept_transaction(&state, in.id);
}

vorn_Status answer(RejectTransaction, vorn_State& state, ById const& in, None&) {
  return here::reject_transaction(&state, in.id);
}

vorn_Status answer(PauseTransaction, vorn_State& state, ById const& in, None&) {
  return here::pause_transaction(&state, in.id);
}

vorn_Status answer(ResumeTransaction, vorn_State& state, ById const& in, None&) {
  return here::resume_transaction(&state, in.id);
}

vorn_Status answer(CancelTransaction, vorn_State& state, ById const& in, None&) {
  return here::cancel_transaction(&state, in.id);
}

vorn_Status answer(DeleteTransaction, vorn_State& state, ById const& in, None&) {
  return here::delete_transaction(&state, in.id);
}

// One layer of the back end, answering a single call. The layers are stacked by inheritance, so
// each inherits the answers of those beneath it.
template <typename Base, typename Call>
class Answers : public Base {
 public:
  using Base::perform;
  // A perform declared here would hide the overloads inherited from Base; the using declaration
  // above keeps them reachable beside this one.
  vorn_Status perform(Call call, vorn_State& state, typename Call::Args const& args,
                      typename Call::Answer& out) override {
    // Ordinary name lookup in a template sees only what is declared above it, so the overloads of
    // answer must stay before this class.
    return answer(call, state, args, out);
  }
};

// The fold wraps Backend once for each call in the interface's list: for a list of Login and
// Register it gives Answers<Answers<Backend, Login>, Register>. The calls in the list are thereby
// answered through the overloads above, and the members below override the rest of what this back
// end does for itself.
class Embedded final : public boost::mp11::mp_fold<calls::Interface, Backend, Answers> {
 public:
  bool pass(vorn_State& state, Session const& session, bool) override { return local_pass(state, session); }
  // The store is asked at every poll.
  bool retry_due(std::chrono::steady_clock::time_point) override { return true; }
  // No back-off is kept: retry_due is true at any time, a failed attempt yields no waiting time,
  // retries_reset has nothing to clear and retry_after is 0. These belong together; a delay
  // introduced in one needs the others to follow.
  std::optional<std::chrono::steady_clock::duration> retry_failed(
      std::chrono::steady_clock::time_point) override {
    return std::nullopt;
  }
  void retries_reset() override {}
  // The stored session is ended only when there is one and notify is set; otherwise the store is
  // not touched.
  void end_session(vorn_State& state, std::optional<Session> const& session, bool notify) override {
    if (session && notify) end_stored_session(state, *session);
  }
  void stop(vorn_State&) override {}

  // Takes a manifest already built, and uses the buffering choice as it stands on the state. A
  // Failure leaves as an exception here, while the SendFiles answer turns it into a status.
  uint32_t send(vorn_State& state, Recipient const& recipient, Manifest const& manifest,
                std::string const& message) override {
    return detail::send(state, recipient, manifest, message);
  }
  uint32_t create_link(vorn_State& state, Manifest const& manifest, std::string const& message,
                       bool screenshot) override {
    return detail::create_link(state, manifest, message, screenshot);
  }
  vorn_Status report(vorn_State& state, std::string const& kind, std::string const& user,
                     std::string const& message,
                     std::vector<std::pair<std::string, std::string>> const& files) override {
    return store_report(state, kind, user, message, files);
  }

  vorn_Status generic_metric(vorn_State& state, std::string const& event, std::string const& method,
                             std::unordered_map<std::string, std::string> const& data) override {
    // The values are text, so a number given in data goes in as a JSON string. The limit metrics
    // below put in JSON numbers.
    boost::json::object object;
    for (auto const& [key, value] : data) object[key] = value;
    return store_metric(state, event, method, object);
  }
  // Here method is a number and a field of the object; it is not the method argument that
  // generic_metric hands to store_metric.
  vorn_Status invitation_message_metric(vorn_State& state, bool success, std::string const& code,
                                        int32_t method, std::string const& reason, bool reminder) override {
    boost::json::object object{
        {"success", success}, {"code", code}, {"method", method}, {"reason", reason}, {"reminder", reminder}};
    return store_metric(state, "invitation_message_sent", "", object);
  }
  vorn_Status send_to_self_limit_metric(vorn_State& state, uint64_t quota) override {
    return store_metric(state, "send_to_self_limit", "", boost::json::object{{"quota", quota}});
  }
  vorn_Status file_transfer_limit_metric(vorn_State& state, uint64_t limit, uint64_t size) override {
    return store_metric(state, "file_transfer_limit", "",
                        boost::json::object{{"limit", limit}, {"size", size}});
  }

  // Read through the store at each call; this class keeps no figure of its own that could grow
  // old.
  float progress(vorn_State& state, uint32_t id) override { return stored_progress(state, id); }
  void network_back(vorn_State&) override {}
  uint32_t retry_after() override { return 0; }
};

}  // namespace

// Embedded has internal linkage, so other files can get one only through this function. Each call
// makes a new object.
std::shared_ptr<Backend> make_embedded_backend() { return std::make_shared<Embedded>(); }

}  // namespace vorn::detail
