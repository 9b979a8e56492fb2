/*
 * Turns a metrics event into one line of JSON and posts it over HTTP. _send() removes from the
 * event the members that the client supplies itself, appends the cached common text and the
 * current timestamp, and hands the line to _post(), which takes the URL and request configuration
 * from a cache kept per destination. Both caches are rebuilt when _settings_generation() changes.
 * Errors in building or posting the line are logged and the event is dropped, while
 * ravlo::Terminate passes through.
 */
#include <metrics/reporters/JSONReporter.h>

#include <metrics/Timing.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <sstream>

#include <boost/any.hpp>

#include <vesk/assert.h>
#include <vesk/log.h>
#include <vesk/os.h>

namespace pelorin::metrics {

namespace {

constexpr char const* json_component = "pelorin.metrics.JSONReporter";

// Indexed by the numeric value of JSONKey, so the order must follow the enumeration: value 7 gives
// "event". A new key needs its text at the matching position and a larger array size; a size
// beyond the listed texts would leave null pointers at the end.
constexpr std::array<char const*, 49> key_texts = {
    "attempt_number",
    "aws_error_code",
    "by_user",
    "bytes_transfered",
    "connection_method",
    "device_id",
    "duration",
    "event",
    "existing",
    "exit_reason",
    "fail_reason",
    "fallback",
    "features",
    "file_count",
    "ghost",
    "ghost_code",
    "link",
    "http_status",
    "how_ended",
    "initialization_time",
    "language",
    "limit",
    "medium",
    "message",
    "message_length",
    "method",
    "user",
    "onboarding",
    "operation",
    "plan",
    "proxy_type",
    "recipient",
    "referral_code",
    "reminder",
    "screenshot",
    "sender",
    "status",
    "timestamp",
    "file_size",
    "transaction",
    "type",
    "transfer_method",
    "url",
    "user_agent",
    "version",
    "who",
    "quota",
    "used_storage",
    "extensions",
};
constexpr std::array<char const*, 2> transaction_type_texts = {"link", "peer"};
constexpr std::array<char const*, 3> transfer_method_texts = {"peer-to-peer", "cloud-buffering",
                                                              "ghost-buffering"};
constexpr std::array<char const*, 5> exit_reason_texts = {"finished", "exhausted", "error", "terminated",
                                                          "unknown"};

// The text of an enumeration value, or the end of the process when the value has none: only a
// cast in the caller's code can make such a value.
template <typename Enum, std::size_t N>
std::string lookup(std::array<char const*, N> const& texts, Enum value, char const* message, char const* file,
                   int line) {
  auto index = static_cast<int>(value);
  // With the five exit reasons, index 4 gives "unknown" and index 5 ends the process.
  if (index < 0 || static_cast<std::size_t>(index) >= N)
    vesk::_abort(vesk::sprintf(message, index), file, line);
  return texts[static_cast<std::size_t>(index)];
}

// The transaction library's status printer, under its plain C name. The library is not linked:
// the host process loads it, and the printer is looked up among the loaded libraries.
using StatusPrinter = std::ostream& (*)(std::ostream&, std::int32_t);
constexpr char const* status_printer_symbol = "traxa_print_transaction_status";

StatusPrinter status_printer() {
  // Kept once found; looked for again at each use until then, should the library come later.
  static std::atomic<StatusPrinter> found{nullptr};
  auto printer = found.load(std::memory_order_acquire);
  if (!printer) {
    // The cast checks nothing: StatusPrinter must match the C function's real signature.
    printer = reinterpret_cast<StatusPrinter>(dlsym(RTLD_DEFAULT, status_printer_symbol));
    if (!printer)
      throw vesk::Error(
          vesk::sprintf("transaction status printer %s not found: the transaction library is not loaded",
                        status_printer_symbol));
    // Threads that get here together store the same address, so no lock is needed.
    found.store(printer, std::memory_order_release);
  }
  return printer;
}

// The client's version and system; the same for every event of the process.
vesk::json::Object const& client_object() {
  // Built on the first call, so the system version is asked for once; if building throws, the next
  // call tries again.
  static vesk::json::Object const client = [] {
    vesk::json::Object version{{"major", 0}, {"minor", 9}, {"subminor", 44}};
    return vesk::json::Object{{"version", version},
                              {"os", std::string("OS X")},
                              {"os_version", vesk::system::platform::os_version()}};
  }();
  return client;
}

// Keeps an unset identity or plan visible as "unknown" instead of an empty string.
std::string or_unknown(std::string text) { return text.empty() ? std::string("unknown") : text; }

}  // namespace

// The expected status is kept here and copied into each destination's request configuration.
JSONReporter::JSONReporter(std::string const& name, ravlo::http::StatusCode expected)
    : Reporter(name), _expected_status(expected) {}

// Ends polling while the caches that _send() uses still exist, since Reporter's destructor runs
// only after they are gone. A derived destructor may already have made the same call.
JSONReporter::~JSONReporter() { _end_polling(); }

std::string JSONReporter::_key_str(JSONKey key) const {
  return lookup(key_texts, key, "invalid metrics JSON key: %s", __FILE__, __LINE__);
}

std::string JSONReporter::_transaction_type_str(TransactionType type) const {
  return lookup(transaction_type_texts, type, "invalid transaction type: %s", __FILE__, __LINE__);
}

std::string JSONReporter::_transfer_method_str(TransferMethod method) const {
  return lookup(transfer_method_texts, method, "invalid trasnfer method: %s", __FILE__, __LINE__);
}

std::string JSONReporter::_transfer_exit_reason_str(TransferExitReason reason) const {
  return lookup(exit_reason_texts, reason, "invalid exit reason: %s", __FILE__, __LINE__);
}

std::string JSONReporter::_status_string(bool success) const { return success ? "succeed" : "failed"; }

std::string JSONReporter::_transaction_status_str(kestrums::Transaction::Status status) const {
  std::ostringstream text;
  status_printer()(text, static_cast<std::int32_t>(status));
  // A printer that reports failure through the stream state becomes an exception here instead of
  // an empty or partial text.
  if (!text)
    throw vesk::Error(vesk::sprintf("unable to print transaction status %d", static_cast<int>(status)));
  return text.str();
}

// Returns the members shared by all events as JSON text without the outer braces, ready to be
// spliced into an event, and records their names in _common_keys for _send().
std::string const& JSONReporter::_common_members() {
  // Read before the settings and stored last: a change or an exception during the rebuild leaves
  // the numbers unequal, so the next call builds again.
  auto const generation = _settings_generation();
  if (generation == _common_generation) return _common_text;
  vesk::json::Object common{
      {"pelorin", client_object()},
      {_key_str(JSONKey::version), client_version()},
      {_key_str(JSONKey::user), or_unknown(metric_sender_id())},
      {_key_str(JSONKey::device_id), or_unknown(metric_device_id())},
      {_key_str(JSONKey::plan), or_unknown(metric_sender_plan())},
  };
  // Without a language the key stays out of _common_keys too, so an event's own language member
  // survives.
  if (auto language = metric_sender_language(); !language.empty())
    common[_key_str(JSONKey::language)] = language;
  vesk::json::Object features;
  for (auto const& [key, value] : metric_features()) features[key] = value;
  common[_key_str(JSONKey::features)] = features;
  _common_keys.clear();
  for (auto const& member : common) _common_keys.push_back(member.first);
  // The timestamp is not part of the cached text, but an event's own one must still be removed
  // because _send() appends a fresh value.
  _common_keys.push_back(_key_str(JSONKey::timestamp));
  auto text = vesk::json::to_string(common);
  // Strips the braces: {"a":1} has 7 characters, and the 5 from position 1 are "a":1.
  _common_text = text.substr(1, text.size() - 2);
  _common_generation = generation;
  return _common_text;
}

// Renders the time in whole seconds since the epoch, dropping the fraction, and reuses the text
// for events within the same second.
std::string const& JSONReporter::_timestamp() {
  auto const now = std::chrono::system_clock::now().time_since_epoch();
  auto const second = static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  if (second != _timestamp_second) {
    _timestamp_text = vesk::json::to_string(static_cast<double>(second));
    _timestamp_second = second;
  }
  return _timestamp_text;
}

void JSONReporter::_send(std::string const& destination, vesk::json::Object object) {
  // Outside the try block, so an event without a string under this key throws to the caller
  // instead of being logged.
  auto const event = boost::any_cast<std::string>(object.at(_key_str(JSONKey::event)));
  try {
    VESK_TRACE(json_component, "%s: sending metric: %s", *this, event);
    // The common members replace the event's own of the same name.
    auto const& common = _common_members();
    // Without this the line could carry the same name twice. The object is the function's own
    // copy, so the caller's event keeps its members.
    for (auto const& key : _common_keys) object.erase(key);
    auto text = vesk::json::to_string(object);
    text.pop_back();  // the closing brace
    // An event left with no members is just "{" here, and a comma after it would break the JSON.
    // The common text is never empty, so the later comma needs no test.
    if (!object.empty()) text += ',';
    text += common;
    text += ",\"";
    text += _key_str(JSONKey::timestamp);
    text += "\":";
    text += _timestamp();
    text += "}\n";
    VESK_DUMP(json_component, "%s: json to be sent: %s", *this,
              vesk::json::pretty_print(vesk::json::read(text)));
    _post(destination, text);
  } catch (ravlo::http::RequestError const& error) {
    VESK_WARN(json_component, "%s: unable to post metric %s: %s", *this, event, error.what());
  } catch (ravlo::Terminate const&) {
    // Must stand before the catch-all, which would otherwise log the termination as a failed post
    // and carry on.
    throw;
  } catch (...) {
    _log_unsent(event);
  }
}

// Call it only while an exception is being handled: the error text comes from
// vesk::exception_string(), which is handed no exception.
void JSONReporter::_log_unsent(std::string const& event) const {
  VESK_ERR(json_component, "%s: unable to post metric %s: %s", *this, event, vesk::exception_string());
}

// Each cached configuration holds the proxy that was current when it was made, so all are
// discarded and rebuilt on next use.
void JSONReporter::proxy(ravlo::network::Proxy const& proxy) {
  Reporter::proxy(proxy);
  _destinations.clear();
}

// The result refers into _destinations, so do not keep it past a call that may clear the cache.
JSONReporter::Destination const& JSONReporter::_destination(std::string const& destination) {
  auto const generation = _settings_generation();
  if (generation != _destinations_generation) {
    _destinations.clear();
    _destinations_generation = generation;
  }
  auto found = _destinations.find(destination);
  if (found != _destinations.end()) return found->second;
  Destination made;
  made.url = _url(destination);
  auto& configuration = made.configuration;
  // The bare count is taken as milliseconds, whatever unit post_timeout is declared in.
  configuration.timeout = boost::posix_time::milliseconds(timing().post_timeout.count());
  configuration.version = 1;
  configuration.keep_alive = true;
  configuration.proxy = _current_proxy();
  configuration.expected_status = _expected_status;
  configuration.header_add("User-Agent", user_agent());
  // Stored only once complete, so an exception from _url() or the setup leaves no half-filled
  // entry behind.
  return _destinations.emplace(destination, std::move(made)).first->second;
}

void JSONReporter::_post(std::string const& destination, std::string const& text) {
  auto const& place = _destination(destination);
  VESK_TRACE(json_component, "%s: send event to %s", *this, place.url);
  // Leaves out the line end that _send() put last.
  VESK_DUMP(json_component, "%s: data: %s", *this, std::string_view(text).substr(0, text.size() - 1));

  ravlo::http::Request request(place.url, ravlo::http::Method::POST, "application/json", place.configuration);
  request << text;
  request.flush();
  // Holds the caller until the request is done, so that its errors surface inside the try block of
  // _send().
  ravlo::wait(request);
}

}  // namespace pelorin::metrics
