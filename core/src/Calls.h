#pragma once

// The calls a state in network mode makes on the service, each described once: its name (the
// request is POST /v1/call/<name>), what it does to the service's records, and the members of its
// arguments and of its answer. The client's forwarder and the service's dispatch are both made
// from these descriptions (a call's answer also holds "status"; its members are there on success).

#include "Wire.h"

#include <vorn/records.h>

#include <volune/Account.h>
#include <volune/AddressBookContact.h>
#include <volune/Device.h>

#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::calls {

// The metrics reporter's posts: "<prefix><destination>" (service/README.md, "Metric events").
inline constexpr std::string_view metrics_prefix = "/v1/metrics/";

enum class Effect {
  reads,     // changes nothing: its caller's next poll need not ask the service on its account
  changes,   // may change records: the next poll asks the service
  signs_in,  // opens a session (throttled by the service, answers the session)
};

using Text = std::string;
using OptionalText = std::optional<std::string>;

struct None {};
BOOST_DESCRIBE_STRUCT(None, (), ())

struct ById {
  uint32_t id = 0;
};
BOOST_DESCRIBE_STRUCT(ById, (), (id))

struct ByKey {
  Text key;
};
BOOST_DESCRIBE_STRUCT(ByKey, (), (key))

// The device's own words at a sign-in.
struct SignedIn {
  Text session;
  uint32_t user_id = 0;
  Text meta_id;
};
BOOST_DESCRIBE_STRUCT(SignedIn, (), (session, user_id, meta_id))

struct OneUser {
  surface::vorn::User user;
};
BOOST_DESCRIBE_STRUCT(OneUser, (), (user))

struct Users {
  std::vector<surface::vorn::User> users;
};
BOOST_DESCRIBE_STRUCT(Users, (), (users))

// The moving of file data answers the service's whole plan object.
using Plan = boost::json::object;

#define VORN_CALL(Type, wire_name, call_effect, ArgsType, AnswerType) \
  struct Type {                                                       \
    static constexpr char const* name = wire_name;                    \
    static constexpr Effect effect = Effect::call_effect;             \
    using Args = ArgsType;                                            \
    using Answer = AnswerType;                                        \
  };

struct LoginArgs {
  Text email;
  Text password;
  OptionalText push_token, country, device_model, device_name, language;
};
BOOST_DESCRIBE_STRUCT(LoginArgs, (),
                      (email, password, push_token, country, device_model, device_name, language))
VORN_CALL(Login, "login", signs_in, LoginArgs, SignedIn)

struct RegisterArgs {
  Text fullname;
  Text email;
  Text password;
  OptionalText push_token, country, device_model, device_name, language;
};
BOOST_DESCRIBE_STRUCT(RegisterArgs, (),
                      (fullname, email, password, push_token, country, device_model, device_name, language))
VORN_CALL(Register, "register", signs_in, RegisterArgs, SignedIn)

struct FacebookConnectArgs {
  Text access_token;
  OptionalText email, push_token, country, device_model, device_name, language;
};
BOOST_DESCRIBE_STRUCT(FacebookConnectArgs, (),
                      (access_token, email, push_token, country, device_model, device_name, language))
VORN_CALL(FacebookConnect, "facebook_connect", signs_in, FacebookConnectArgs, SignedIn)

VORN_CALL(Logout, "logout", changes, None, None)

struct SelfAnswer {
  Text email, fullname, handle;
};
BOOST_DESCRIBE_STRUCT(SelfAnswer, (), (email, fullname, handle))
VORN_CALL(Self, "self", reads, None, SelfAnswer)

struct FacebookIdArgs {
  Text facebook_id;
};
BOOST_DESCRIBE_STRUCT(FacebookIdArgs, (), (facebook_id))
struct Registered {
  bool registered = false;
};
BOOST_DESCRIBE_STRUCT(Registered, (), (registered))
VORN_CALL(FacebookAlreadyRegistered, "facebook_already_registered", reads, FacebookIdArgs, Registered)

struct EmailArgs {
  Text email;
};
BOOST_DESCRIBE_STRUCT(EmailArgs, (), (email))
struct AccountStatusAnswer {
  int32_t account_status = 0;
};
BOOST_DESCRIBE_STRUCT(AccountStatusAnswer, (), (account_status))
VORN_CALL(AccountStatusForEmail, "account_status_for_email", reads, EmailArgs, AccountStatusAnswer)

struct AccessTokenArgs {
  Text access_token;
};
BOOST_DESCRIBE_STRUCT(AccessTokenArgs, (), (access_token))
VORN_CALL(AddFacebookAccount, "add_facebook_account", changes, AccessTokenArgs, None)

struct TokenAnswer {
  Text token;
};
BOOST_DESCRIBE_STRUCT(TokenAnswer, (), (token))
VORN_CALL(WebLoginToken, "web_login_token", changes, None, TokenAnswer)

struct FingerprintArgs {
  Text fingerprint;
};
BOOST_DESCRIBE_STRUCT(FingerprintArgs, (), (fingerprint))
VORN_CALL(AddFingerprint, "add_fingerprint", changes, FingerprintArgs, None)

struct UseGhostCodeArgs {
  Text code;
  bool was_link = false;
};
BOOST_DESCRIBE_STRUCT(UseGhostCodeArgs, (), (code, was_link))
VORN_CALL(UseGhostCode, "use_ghost_code", changes, UseGhostCodeArgs, None)

struct CodeArgs {
  Text code;
};
BOOST_DESCRIBE_STRUCT(CodeArgs, (), (code))
struct Exists {
  bool exists = false;
};
BOOST_DESCRIBE_STRUCT(Exists, (), (exists))
VORN_CALL(CheckGhostCode, "check_ghost_code", reads, CodeArgs, Exists)

struct ContactArgs {
  Text contact;
};
BOOST_DESCRIBE_STRUCT(ContactArgs, (), (contact))
struct InvitationAnswer {
  surface::vorn::PlainInvitation invitation;
};
BOOST_DESCRIBE_STRUCT(InvitationAnswer, (), (invitation))
VORN_CALL(PlainInviteContact, "plain_invite_contact", changes, ContactArgs, InvitationAnswer)

struct SendInviteArgs {
  Text recipient, message, ghost_code, type;
  bool user_cancel = false;
};
BOOST_DESCRIBE_STRUCT(SendInviteArgs, (), (recipient, message, ghost_code, type, user_cancel))
VORN_CALL(SendInvite, "send_invite", changes, SendInviteArgs, None)

struct MediumArgs {
  Text medium;
};
BOOST_DESCRIBE_STRUCT(MediumArgs, (), (medium))
VORN_CALL(PerformedSocialPost, "performed_social_post", changes, MediumArgs, None)

struct FullnameArgs {
  Text fullname;
};
BOOST_DESCRIBE_STRUCT(FullnameArgs, (), (fullname))
VORN_CALL(SetSelfFullname, "set_self_fullname", changes, FullnameArgs, None)

struct HandleArgs {
  Text handle;
};
BOOST_DESCRIBE_STRUCT(HandleArgs, (), (handle))
VORN_CALL(SetSelfHandle, "set_self_handle", changes, HandleArgs, None)

struct SetEmailArgs {
  Text email, password;
};
BOOST_DESCRIBE_STRUCT(SetEmailArgs, (), (email, password))
VORN_CALL(SetSelfEmail, "set_self_email", changes, SetEmailArgs, None)

struct ChangePasswordArgs {
  Text old_password, new_password;
};
BOOST_DESCRIBE_STRUCT(ChangePasswordArgs, (), (old_password, new_password))
VORN_CALL(ChangePassword, "change_password", changes, ChangePasswordArgs, None)

// An avatar's bytes in base64 (wire::base64_encode).
struct AvatarBytes {
  Text avatar;
};
BOOST_DESCRIBE_STRUCT(AvatarBytes, (), (avatar))
VORN_CALL(UpdateAvatar, "update_avatar", changes, AvatarBytes, None)
VORN_CALL(Avatar, "avatar", reads, ById, AvatarBytes)

VORN_CALL(UserById, "user_by_id", reads, ById, OneUser)
VORN_CALL(UserByMetaId, "user_by_meta_id", reads, ByKey, OneUser)
VORN_CALL(UserByEmail, "user_by_email", reads, ByKey, OneUser)
VORN_CALL(UserByHandle, "user_by_handle", reads, ByKey, OneUser)

struct SearchArgs {
  Text text;
};
BOOST_DESCRIBE_STRUCT(SearchArgs, (), (text))
VORN_CALL(UsersSearch, "users_search", reads, SearchArgs, Users)

struct EmailsArgs {
  std::vector<Text> emails;
};
BOOST_DESCRIBE_STRUCT(EmailsArgs, (), (emails))
struct UsersByEmail {
  std::unordered_map<Text, surface::vorn::User> users;
};
BOOST_DESCRIBE_STRUCT(UsersByEmail, (), (users))
VORN_CALL(UsersByEmails, "users_by_emails", reads, EmailsArgs, UsersByEmail)

VORN_CALL(Swaggers, "swaggers", reads, None, Users)

struct Ids {
  std::vector<uint32_t> ids;
};
BOOST_DESCRIBE_STRUCT(Ids, (), (ids))
VORN_CALL(Favorites, "favorites", reads, None, Ids)
VORN_CALL(Favorite, "favorite", changes, ById, None)
VORN_CALL(Unfavorite, "unfavorite", changes, ById, None)

struct AddressBookArgs {
  std::vector<pelorin::kestrums::meta::AddressBookContact> contacts;
};
BOOST_DESCRIBE_STRUCT(AddressBookArgs, (), (contacts))
VORN_CALL(UploadAddressBook, "upload_address_book", changes, AddressBookArgs, None)

struct DevicesAnswer {
  std::vector<pelorin::kestrums::meta::Device> devices;
};
BOOST_DESCRIBE_STRUCT(DevicesAnswer, (), (devices))
VORN_CALL(Devices, "devices", reads, None, DevicesAnswer)

struct UpdateDeviceArgs {
  OptionalText name, model, os;
};
BOOST_DESCRIBE_STRUCT(UpdateDeviceArgs, (), (name, model, os))
VORN_CALL(UpdateDevice, "update_device", changes, UpdateDeviceArgs, None)

// Each feature a [key, value] pair.
struct FeaturesAnswer {
  std::vector<std::pair<Text, Text>> features;
};
BOOST_DESCRIBE_STRUCT(FeaturesAnswer, (), (features))
VORN_CALL(FetchFeatures, "fetch_features", reads, None, FeaturesAnswer)

// A report's file, its content in base64.
struct ReportFile {
  Text name, content;
};
BOOST_DESCRIBE_STRUCT(ReportFile, (), (name, content))
struct ReportArgs {
  Text kind, user, message;
  std::vector<ReportFile> files;
};
BOOST_DESCRIBE_STRUCT(ReportArgs, (), (kind, user, message, files))
VORN_CALL(Report, "report", changes, ReportArgs, None)

struct PeerList {
  std::vector<surface::vorn::PeerTransaction> transactions;
};
BOOST_DESCRIBE_STRUCT(PeerList, (), (transactions))
struct OnePeer {
  surface::vorn::PeerTransaction transaction;
};
BOOST_DESCRIBE_STRUCT(OnePeer, (), (transaction))
struct LinkList {
  std::vector<surface::vorn::LinkTransaction> transactions;
};
BOOST_DESCRIBE_STRUCT(LinkList, (), (transactions))
struct OneLink {
  surface::vorn::LinkTransaction transaction;
};
BOOST_DESCRIBE_STRUCT(OneLink, (), (transaction))
VORN_CALL(PeerTransactions, "peer_transactions", reads, None, PeerList)
VORN_CALL(PeerTransactionById, "peer_transaction_by_id", reads, ById, OnePeer)
VORN_CALL(LinkTransactions, "link_transactions", reads, None, LinkList)
VORN_CALL(LinkTransactionById, "link_transaction_by_id", reads, ById, OneLink)

// The files walked by the device: ServiceCalls.h, manifest_to_json.
struct SendFilesArgs {
  bool buffering = true;
  uint64_t buffer_limit = 0;
  uint32_t recipient_id = 0;
  Text recipient, device, message;
  boost::json::object manifest;
};
BOOST_DESCRIBE_STRUCT(SendFilesArgs, (),
                      (buffering, buffer_limit, recipient_id, recipient, device, message, manifest))
struct Created {
  uint32_t id = 0;
};
BOOST_DESCRIBE_STRUCT(Created, (), (id))
VORN_CALL(SendFiles, "send_files", changes, SendFilesArgs, Created)

struct CreateLinkArgs {
  Text message;
  bool screenshot = false;
  boost::json::object manifest;
};
BOOST_DESCRIBE_STRUCT(CreateLinkArgs, (), (message, screenshot, manifest))
VORN_CALL(CreateLinkTransaction, "create_link_transaction", changes, CreateLinkArgs, Created)

// The download folder is the device's: the service keeps its name and never opens it.
struct AcceptArgs {
  uint32_t id = 0;
  Text download_dir;
};
BOOST_DESCRIBE_STRUCT(AcceptArgs, (), (id, download_dir))
VORN_CALL(AcceptTransaction, "accept_transaction", changes, AcceptArgs, None)
VORN_CALL(RejectTransaction, "reject_transaction", changes, ById, None)
VORN_CALL(PauseTransaction, "pause_transaction", changes, ById, None)
VORN_CALL(ResumeTransaction, "resume_transaction", changes, ById, None)
VORN_CALL(CancelTransaction, "cancel_transaction", changes, ById, None)
VORN_CALL(DeleteTransaction, "delete_transaction", changes, ById, None)

// Moving file data (service/README.md, "File data").
// `direct`: the step belongs to a direct round between the two devices (its number, for the
// recipient; for the sender, whether one is under way).
struct UploadPlanArgs {
  uint32_t id = 0;
  std::optional<bool> direct;
};
BOOST_DESCRIBE_STRUCT(UploadPlanArgs, (), (id, direct))
VORN_CALL(UploadPlan, "upload_plan", reads, UploadPlanArgs, Plan)
struct DownloadPlanArgs {
  uint32_t id = 0;
  std::optional<int64_t> direct;
};
BOOST_DESCRIBE_STRUCT(DownloadPlanArgs, (), (id, direct))
VORN_CALL(DownloadPlan, "download_plan", reads, DownloadPlanArgs, Plan)
struct DownloadRecordArgs {
  uint32_t id = 0;
  boost::json::array written;  // {idx, downloaded}
  std::optional<int64_t> direct;
};
BOOST_DESCRIBE_STRUCT(DownloadRecordArgs, (), (id, written, direct))
VORN_CALL(DownloadRecord, "download_record", changes, DownloadRecordArgs, Plan)
VORN_CALL(DownloadFinish, "download_finish", changes, ById, Plan)
struct TransferFailedArgs {
  uint32_t id = 0;
  Text why;
  bool source_missing = false;
};
BOOST_DESCRIBE_STRUCT(TransferFailedArgs, (), (id, why, source_missing))
VORN_CALL(TransferFailed, "transfer_failed", changes, TransferFailedArgs, Plan)
VORN_CALL(TemporariesCleaned, "temporaries_cleaned", changes, ById, Plan)

// Direct delivery between two devices, as the service brokers it (DirectBroker.h): a device's
// listener (its certificate's fingerprint, "" for none, and the addresses it is reached at), the
// one-time secret of an accepted transfer, the end of a direct round.
struct DirectRegisterArgs {
  Text fingerprint;
  boost::json::array candidates;
};
BOOST_DESCRIBE_STRUCT(DirectRegisterArgs, (), (fingerprint, candidates))
VORN_CALL(DirectRegister, "direct_register", changes, DirectRegisterArgs, Plan)
VORN_CALL(DirectTicket, "direct_ticket", changes, ById, Plan)
struct DirectEndArgs {
  uint32_t id = 0;
  int64_t round = 0;
  bool failed = false;
};
BOOST_DESCRIBE_STRUCT(DirectEndArgs, (), (id, round, failed))
VORN_CALL(DirectEnd, "direct_end", changes, DirectEndArgs, Plan)

#undef VORN_CALL

// The calls of the interface (vorn.h) that a state in network mode hands to its service.
using Interface = boost::mp11::mp_list<
    Login, Register, FacebookConnect, Logout, Self, FacebookAlreadyRegistered, AccountStatusForEmail,
    AddFacebookAccount, WebLoginToken, AddFingerprint, UseGhostCode, CheckGhostCode, PlainInviteContact,
    SendInvite, PerformedSocialPost, SetSelfFullname, SetSelfHandle, SetSelfEmail, ChangePassword,
    UpdateAvatar, Avatar, UserById, UserByMetaId, UserByEmail, UserByHandle, UsersSearch, UsersByEmails,
    Swaggers, Favorites, Favorite, Unfavorite, UploadAddressBook, Devices, UpdateDevice, FetchFeatures,
    Report, PeerTransactions, PeerTransactionById, LinkTransactions, LinkTransactionById, SendFiles,
    CreateLinkTransaction, AcceptTransaction, RejectTransaction, PauseTransaction, ResumeTransaction,
    CancelTransaction, DeleteTransaction>;
// The steps of moving file data, which the device's mover asks for.
using Moving = boost::mp11::mp_list<UploadPlan, DownloadPlan, DownloadRecord, DownloadFinish, TransferFailed,
                                    TemporariesCleaned, DirectRegister, DirectTicket, DirectEnd>;
// Every call the service answers.
using All = boost::mp11::mp_append<Interface, Moving>;

}  // namespace vorn::calls
