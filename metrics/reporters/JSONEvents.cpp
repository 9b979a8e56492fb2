// The object that the JSON reporter posts for each kind of metric event.
#include <metrics/reporters/JSONReporter.h>

#include <vesk/log.h>

namespace pelorin::metrics {

namespace {

// Keeps the order and any duplicates. An empty list gives an empty array, so a "created" event has
// its extensions member even when there are no extensions.
vesk::json::Array texts(std::vector<std::string> const& values) {
  return vesk::json::Array(values.begin(), values.end());
}

}  // namespace

// Builds the part of an event that is its own; _send() adds the common members afterwards. Each
// value keeps its exact C++ type inside its boost::any, so the type a hook passes is the one that
// the JSON writer meets.
vesk::json::Object JSONReporter::_event(std::string const& name,
                                        std::initializer_list<std::pair<JSONKey, boost::any>> members) const {
  vesk::json::Object object{{_key_str(JSONKey::event), name}};
  // Assignment by key: if a key is listed twice the later value wins, and a member keyed
  // JSONKey::event would replace the name set above.
  for (auto const& [key, value] : members) object[_key_str(key)] = value;
  return object;
}

// Transfer events.

void JSONReporter::_transaction_accepted(std::string const& transaction_id, bool onboarding) {
  _send(_transactions_destination,
        _event("accepted", {{JSONKey::transaction, transaction_id}, {JSONKey::onboarding, onboarding}}));
}

void JSONReporter::_transaction_connected(std::string const& transaction_id,
                                          std::string const& connection_method, int attempt_number) {
  _send(_transactions_destination, _event("connected", {{JSONKey::transaction, transaction_id},
                                                        {JSONKey::connection_method, connection_method},
                                                        {JSONKey::attempt_number, attempt_number}}));
}

// Shares the event name "created" with the peer hook below; the type member tells the two apart.
// This one has a screenshot member but no recipient or ghost. The parameter order differs too:
// extensions come before onboarding here and after it there.
void JSONReporter::_link_transaction_created(std::string const& transaction_id, std::string const& sender_id,
                                             long long file_count, long long total_size,
                                             unsigned int message_length, bool screenshot,
                                             std::vector<std::string> extensions, bool onboarding) {
  // total_size is sent under the file_size key, which the quota and size limit events use for
  // their own file_size argument.
  _send(_transactions_destination,
        _event("created", {{JSONKey::transaction, transaction_id},
                           {JSONKey::sender, sender_id},
                           {JSONKey::file_count, file_count},
                           {JSONKey::file_size, total_size},
                           {JSONKey::message_length, message_length},
                           {JSONKey::screenshot, screenshot},
                           {JSONKey::onboarding, onboarding},
                           {JSONKey::type, _transaction_type_str(TransactionType::link)},
                           {JSONKey::extensions, texts(extensions)}}));
}

// Adds the recipient and the ghost flag to what a link transaction reports, and has no screenshot
// member.
void JSONReporter::_peer_transaction_created(std::string const& transaction_id, std::string const& sender_id,
                                             std::string const& recipient_id, long long file_count,
                                             long long total_size, unsigned int message_length, bool ghost,
                                             bool onboarding, std::vector<std::string> extensions) {
  _send(_transactions_destination,
        _event("created", {{JSONKey::transaction, transaction_id},
                           {JSONKey::sender, sender_id},
                           {JSONKey::recipient, recipient_id},
                           {JSONKey::file_count, file_count},
                           {JSONKey::file_size, total_size},
                           {JSONKey::message_length, message_length},
                           {JSONKey::ghost, ghost},
                           {JSONKey::type, _transaction_type_str(TransactionType::peer)},
                           {JSONKey::onboarding, onboarding},
                           {JSONKey::extensions, texts(extensions)}}));
}

// Turns the status into text first, because that is the step that can throw; the object is built
// only once the text is there.
void JSONReporter::_transaction_ended(std::string const& transaction_id, kestrums::Transaction::Status status,
                                      std::string const& info, bool onboarding, bool by_user) {
  std::string how_ended;
  try {
    // The try block covers this lookup alone, as _send() logs its own failures. how_ended is
    // declared outside it so that the text outlives the block.
    how_ended = _transaction_status_str(status);
  } catch (std::exception const&) {
    // Without the transaction library's printer the event cannot be told: it is dropped like a
    // failed post, and the polling thread goes on.
    _log_unsent("ended");
    // The logging call above has to stay inside the handler, since it reports the exception being
    // handled at that moment.
    return;
  }
  _send(_transactions_destination, _event("ended", {{JSONKey::transaction, transaction_id},
                                                    {JSONKey::how_ended, how_ended},
                                                    {JSONKey::message, info},
                                                    {JSONKey::onboarding, onboarding},
                                                    {JSONKey::by_user, by_user}}));
}

void JSONReporter::_transaction_deleted(std::string const& transaction_id) {
  _send(_transactions_destination, _event("deleted", {{JSONKey::transaction, transaction_id}}));
}

// Carries the transaction, transfer method and attempt number that _transaction_transfer_end()
// also sends, so the two events of one attempt can be matched.
void JSONReporter::_transaction_transfer_begin(std::string const& transaction_id, TransferMethod method,
                                               float initialization_time, int attempt_number) {
  // The method becomes text while the object is being built, before _send() is entered, so the
  // failure logging there does not cover it: a value outside the table ends the process.
  _send(_transactions_destination,
        _event("transfer_begin", {{JSONKey::transaction, transaction_id},
                                  {JSONKey::transfer_method, _transfer_method_str(method)},
                                  {JSONKey::initialization_time, initialization_time},
                                  {JSONKey::attempt_number, attempt_number}}));
}

void JSONReporter::_transaction_transfer_end(std::string const& transaction_id, TransferMethod method,
                                             float duration, unsigned long long bytes_transferred,
                                             TransferExitReason exit_reason, std::string const& message,
                                             int attempt_number) {
  // Two enumerations are turned into text here, the method and the exit reason, and both must lie
  // within their tables.
  _send(_transactions_destination,
        _event("transfer_end", {{JSONKey::transaction, transaction_id},
                                {JSONKey::transfer_method, _transfer_method_str(method)},
                                {JSONKey::duration, duration},
                                {JSONKey::bytes_transfered, bytes_transferred},
                                {JSONKey::exit_reason, _transfer_exit_reason_str(exit_reason)},
                                {JSONKey::message, message},
                                {JSONKey::attempt_number, attempt_number}}));
}

// The HTTP status has a key of its own, http_status, because the status key holds the text of an
// outcome in the user events. attempt_number is unsigned here but a plain int in the transfer
// events, under the same key.
void JSONReporter::_aws_error(std::string const& transaction_id, std::string const& operation,
                              std::string const& url, unsigned int attempt_number, int http_status,
                              std::string const& aws_error_code, std::string const& message) {
  _send(_transactions_destination, _event("aws_error", {{JSONKey::transaction, transaction_id},
                                                        {JSONKey::operation, operation},
                                                        {JSONKey::url, url},
                                                        {JSONKey::attempt_number, attempt_number},
                                                        {JSONKey::http_status, http_status},
                                                        {JSONKey::aws_error_code, aws_error_code},
                                                        {JSONKey::message, message}}));
}

// User events.

void JSONReporter::_user_favorite(std::string const& who) {
  _send(_users_destination, _event("app/favorite", {{JSONKey::who, who}}));
}

// The sign-in, Facebook and sign-out events share one form: a status, and the reason of a failure.
#define PELORIN_METRICS_OUTCOME_EVENT(hook, event_name)                             \
  void JSONReporter::hook(bool success, std::string const& fail_reason) {           \
    auto object = _event(event_name, {{JSONKey::status, _status_string(success)}}); \
    if (!success) object[_key_str(JSONKey::fail_reason)] = fail_reason;             \
    _send(_users_destination, std::move(object));                                   \
  }
// user_login(false, "timeout") gives the event "app/login" with the status text for false and the
// fail_reason "timeout". With success true, fail_reason is left out even if the caller passed one.
PELORIN_METRICS_OUTCOME_EVENT(_user_login, "app/login")
PELORIN_METRICS_OUTCOME_EVENT(_facebook_connect, "app/facebook_connect")
PELORIN_METRICS_OUTCOME_EVENT(_user_logout, "app/logout")
#undef PELORIN_METRICS_OUTCOME_EVENT

void JSONReporter::_user_register(bool success, std::string const& fail_reason, std::string const& method,
                                  boost::optional<std::string> ghost_code,
                                  boost::optional<std::string> referral_code) {
  // The method becomes part of the event name and is not sent as a member: "facebook" gives
  // "app/facebook_register", an empty method "app/register".
  auto const name = method.empty() ? std::string("app/register") : vesk::sprintf("app/%s_register", method);
  auto object = _event(name, {{JSONKey::status, _status_string(success)}});
  // Tests the outcome, not the text: a failure with an empty reason still gets the member.
  if (!success) object[_key_str(JSONKey::fail_reason)] = fail_reason;
  // An unset optional leaves the member out, while one that holds an empty string sends an empty
  // text. The same goes for the referral code.
  if (ghost_code) object[_key_str(JSONKey::ghost_code)] = *ghost_code;
  if (referral_code) object[_key_str(JSONKey::referral_code)] = *referral_code;
  _send(_users_destination, std::move(object));
}

void JSONReporter::_user_unfavorite(std::string const& who) {
  _send(_users_destination, _event("app/unfavorite", {{JSONKey::who, who}}));
}

// The empty list leaves an object with just the event name; everything else in the post comes from
// _send().
void JSONReporter::_user_heartbeat() { _send(_users_destination, _event("app/heartbeat", {})); }

void JSONReporter::_user_first_launch() { _send(_users_destination, _event("app/first_launch", {})); }

// Sends the id passed in. The device id among the sender information is a separate value, read
// when the event is sent, so the order of this call and metric_device_id() does not fix which one
// goes out.
void JSONReporter::_user_changed_device_id(std::string const& existing) {
  _send(_users_destination, _event("app/change_device_id", {{JSONKey::existing, existing}}));
}

// Formatted through the type's own printer, so the object holds a text instead of an enumeration
// value.
void JSONReporter::_user_proxy(ravlo::network::ProxyType type) {
  _send(_users_destination, _event("app/proxy", {{JSONKey::proxy_type, vesk::sprintf("%s", type)}}));
}

void JSONReporter::_user_crashed() { _send(_users_destination, _event("app/crashed", {})); }

// Reports the flag alone; the directory itself is not part of the event.
void JSONReporter::_user_changed_download_dir(bool fallback) {
  _send(_users_destination, _event("app/changed_download_dir", {{JSONKey::fallback, fallback}}));
}

void JSONReporter::_user_added_ghost_code(std::string const& code, bool link) {
  _send(_users_destination,
        _event("app/add_ghost_code", {{JSONKey::ghost_code, code}, {JSONKey::link, link}}));
}

// Unlike the sign-in events, this one sends fail_reason on success as well, with whatever text the
// caller gave, so a reader must go by status.
void JSONReporter::_user_used_ghost_code(bool success, std::string const& code, bool link,
                                         std::string const& fail_reason) {
  _send(_users_destination, _event("app/use_ghost_code", {{JSONKey::ghost_code, code},
                                                          {JSONKey::link, link},
                                                          {JSONKey::fail_reason, fail_reason},
                                                          {JSONKey::status, _status_string(success)}}));
}

// The event name is fixed whatever the method is; the method travels as a member, in contrast to
// _user_register(). fail_reason is sent on success too.
void JSONReporter::_user_sent_invitation_message(bool success, std::string const& code,
                                                 std::string const& method, std::string const& fail_reason,
                                                 bool reminder) {
  auto object = _event("app/send_sms_ghost_code", {{JSONKey::ghost_code, code},
                                                   {JSONKey::method, method},
                                                   {JSONKey::fail_reason, fail_reason},
                                                   {JSONKey::status, _status_string(success)}});
  // Present only when true, so a missing member means that the message was no reminder.
  if (reminder) object[_key_str(JSONKey::reminder)] = true;
  _send(_users_destination, std::move(object));
}

// All three parameters have the same type, so the compiler does not notice a swapped pair: the
// order is file size, used storage, quota.
void JSONReporter::_link_quota_exceeded(unsigned long long file_size, unsigned long long used_storage,
                                        unsigned long long quota) {
  _send(_users_destination, _event("app/quota_exceeded", {{JSONKey::file_size, file_size},
                                                          {JSONKey::used_storage, used_storage},
                                                          {JSONKey::quota, quota}}));
}

// Posted, like the other limit events, to the users destination and not with the transfer events.
void JSONReporter::_send_to_self_limit_reached(unsigned long long limit) {
  _send(_users_destination, _event("app/send_to_self_limited", {{JSONKey::limit, limit}}));
}

// The limit comes first here, whereas _link_quota_exceeded() starts with the file size; both are
// unsigned long long, so a mix-up would compile.
void JSONReporter::_file_transfer_limit_reached(unsigned long long limit, unsigned long long file_size) {
  _send(_users_destination,
        _event("app/transfer_size_limited", {{JSONKey::limit, limit}, {JSONKey::file_size, file_size}}));
}

// The ghost key holds a text here but a bool in the "created" event of a peer transaction, so its
// type depends on the event.
void JSONReporter::_ghost_download_limit_reached(std::string const& ghost) {
  _send(_users_destination, _event("app/ghost_download_limited", {{JSONKey::ghost, ghost}}));
}

void JSONReporter::_performed_social_post(std::string const& medium) {
  _send(_users_destination, _event("app/social_post", {{JSONKey::medium, medium}}));
}

// The user-interface event.

void JSONReporter::_ui(std::string const& event, std::string const& method, Additional const& extras) {
  // Filled by hand instead of through _event(), because the keys of the extras are free texts from
  // the caller and not JSONKey values.
  vesk::json::Object object;
  for (auto const& [key, value] : extras) object[key] = value;
  // Logged before the event and method are added, so the object printed here holds just the
  // extras.
  VESK_TRACE("pelorin.metrics.JSONReporter", "%s: send ui metric: %s(%s) with extra arguments %s", *this,
             event, method, object);
  // Set after the extras, so that an extra using the same key as the event or the method cannot
  // replace it.
  object[_key_str(JSONKey::event)] = event;
  object[_key_str(JSONKey::method)] = method;
  _send(_ui_destination, std::move(object));
}

}  // namespace pelorin::metrics
