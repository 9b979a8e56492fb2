// Problem and crash reports, metrics, and the settings the program hands over:
// proxies, the download folder, the network's reachability, feature flags.

#include "Backend.h"
#include "Embedded.h"
#include "Service.h"

#include <vesk/log.h>

#include <boost/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace vorn::detail {

namespace {

constexpr char const* reports_component = "vorn.Reports";
constexpr std::size_t report_file_limit = 10 * 1024 * 1024;
constexpr std::size_t text_limit = 64 * 1024;
// report_file_limit holds for each file, not for their sum, so a report that passes the checks can
// carry up to 5 x 10 MiB = 50 MiB.
constexpr std::size_t report_files = 5;

// The whole file, read now: the caller may delete it right after the call.
std::string read_report_file(std::string const& path) {
  struct stat info;
  // Only a regular file goes on to be opened. A directory has no content to send, and opening a
  // named pipe could block until something writes to it.
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    throw Failure(vorn::status::file_error, "no file at " + path);
  // Checked before the read, so that an oversized file is never loaded into memory.
  if (static_cast<uint64_t>(info.st_size) > report_file_limit)
    throw Failure(vorn::status::too_large, path + " is too large for a report");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(vorn::status::file_error, "cannot read " + path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file may have grown between stat and the end of the read, so what was really read is
  // measured again. Exactly 10 MiB still passes.
  if (content.size() > report_file_limit)
    throw Failure(vorn::status::too_large, path + " is too large for a report");
  return content;
}

// Answers 0 when nobody is signed in. The id is copied out under the mutex, which is free again by
// the time the caller uses it.
uint32_t current_user(vorn_State& state) {
  std::lock_guard lock(state.mutex);
  return state.session ? state.session->user_id : 0;
}

// Limits are in bytes. An empty event is refused, an empty method is not. The data is measured as
// serialized JSON, so quotes, braces and escapes count too: one key a with the value b makes 9
// bytes, not 2.
vorn_Status check_metric(std::string const& event, std::string const& method,
                         boost::json::object const& data) {
  if (event.empty() || event.size() > 256 || method.size() > 256) return vorn::status::invalid_argument;
  if (boost::json::serialize(data).size() > text_limit) return vorn::status::too_large;
  return vorn::status::success;
}

}  // namespace

// Applies check_metric itself, so the limits also hold for a caller that did not come through
// vorn_send_generic_metric. A metric sent while signed out is stored under user 0.
vorn_Status store_metric(vorn_State& state, std::string const& event, std::string const& method,
                         boost::json::object const& data) {
  if (vorn_Status const status = check_metric(event, method, data); status != vorn::status::success)
    return status;
  auto connection = database(state);
  insert_metric(*connection, current_user(state), event, method, boost::json::serialize(data), now(state));
  return vorn::status::success;
}

// Checks nothing and looks nothing up: the user, the time and JSON text within the limits are the
// caller's to supply, as store_metric does.
void insert_metric(Connection& connection, uint32_t user, std::string const& event, std::string const& method,
                   std::string const& data, double time) {
  Statement(connection, "INSERT INTO metrics (user_id, event, method, data, created) VALUES (?, ?, ?, ?, ?)")
      .with(user, event, method, data, time)
      .run();
}

vorn_Status store_report(vorn_State& state, std::string const& kind, std::string const& user,
                         std::string const& message,
                         std::vector<std::pair<std::string, std::string>> const& files) {
  auto connection = database(state);
  // One transaction spans the report row and its file rows, so that other connections see the
  // report with all its files or not at all.
  WriteTransaction transaction(*connection);
  Statement(*connection, "INSERT INTO reports (kind, \"user\", message, created) VALUES (?, ?, ?, ?)")
      .with(kind, user, message, now(state))
      .run();
  // Read before the files are stored: those are inserts too, and could change which row
  // last_insert_id names.
  int64_t const report = connection->last_insert_id();
  // The content is bound as a blob with its length because a log may hold any bytes, zeros
  // included. With no files, the report row stands alone.
  for (auto const& [name, content] : files)
    Statement(*connection, "INSERT INTO report_files (report_id, name, content) VALUES (?, ?, ?)")
        .bind(1, report)
        .bind(2, name)
        .bind_blob(3, content.data(), content.size())
        .run();
  transaction.commit();
  VESK_INFO(reports_component, "%s report %d stored with %d files", kind, report, files.size());
  return vorn::status::success;
}

// The gate in front of store_report, which checks nothing itself. It repeats the limits of the
// public calls on the data as it arrives and answers with a status before anything is written. The
// kinds are those that vorn_send_last_crash_logs and vorn_send_user_report send, so a new kind
// there must be added here.
vorn_Status store_checked_report(vorn_State& state, std::string const& kind, std::string const& user,
                                 std::string const& message,
                                 std::vector<std::pair<std::string, std::string>> const& files) {
  if (kind != "crash" && kind != "crash+current" && kind != "user") return vorn::status::invalid_argument;
  if (message.size() > text_limit || user.size() > 1024 || files.size() > report_files)
    return vorn::status::too_large;
  for (auto const& [name, content] : files) {
    if (name.size() > 1024 || content.size() > report_file_limit) return vorn::status::too_large;
  }
  return store_report(state, kind, user, message, files);
}

}  // namespace vorn::detail

using namespace vorn::detail;

vorn_Status vorn_send_last_crash_logs(vorn_State* state, std::string const& user,
                                      std::string const& crash_path, std::string const& state_log_path,
                                      std::string const& extra_path, bool include_current_log) {
  return run(state, "vorn_send_last_crash_logs", [&] {
    if (user.size() > 1024) return vorn::status::too_large;
    std::vector<std::pair<std::string, std::string>> files;
    // The crash log is required: an empty path makes read_report_file throw, and the backend is
    // never asked. The other two files are left out when their path is empty, but a path that is
    // given and cannot be read fails the whole report.
    files.emplace_back("crash", read_report_file(crash_path));
    if (!state_log_path.empty()) files.emplace_back("state_log", read_report_file(state_log_path));
    if (!extra_path.empty()) files.emplace_back("extra", read_report_file(extra_path));
    // include_current_log changes only the kind of the report; the list of files is the same
    // either way.
    return state->backend->report(*state, include_current_log ? "crash+current" : "crash", user, "", files);
  });
}

vorn_Status vorn_send_user_report(vorn_State* state, std::string const& user, std::string const& message,
                                  std::vector<std::string> const& files) {
  return run(state, "vorn_send_user_report", [&] {
    // Checked before any file is read, so that a refused report costs no disk reads or memory.
    if (message.size() > text_limit || user.size() > 1024 || files.size() > report_files)
      return vorn::status::too_large;
    std::vector<std::pair<std::string, std::string>> attached;
    // The name is what follows the last slash: /tmp/a.txt gives a.txt. Without a slash rfind
    // answers npos, and npos + 1 wraps to 0, which keeps the whole path. Files with equal names
    // are all kept, since the list is not keyed by name.
    for (auto const& path : files)
      attached.emplace_back(path.substr(path.rfind('/') + 1), read_report_file(path));
    return state->backend->report(*state, "user", user, message, attached);
  });
}

vorn_Status vorn_send_generic_metric(vorn_State* state, std::string const& event, std::string const& method,
                                     std::unordered_map<std::string, std::string> const& data) {
  return run(state, "vorn_send_generic_metric", [&] {
    // Built only so that check_metric can measure the data as JSON; the backend is handed the
    // original map.
    boost::json::object object;
    for (auto const& [key, value] : data) object[key] = value;
    if (vorn_Status const status = check_metric(event, method, object); status != vorn::status::success)
      return status;
    return state->backend->generic_metric(*state, event, method, data);
  });
}

vorn_Status vorn_invitation_message_sent_metric(vorn_State* state, bool success, std::string const& code,
                                                vorn_InviteMessageMethod method, std::string const& reason,
                                                bool reminder) {
  return run(state, "vorn_invitation_message_sent_metric", [&] {
    auto const value = static_cast<int32_t>(method);
    // An enum can carry a number outside its enumerators, so the range is checked on the integer.
    // The bound is sms: a method numbered above it is refused until this line changes. The reason
    // is passed on unchecked.
    if (code.empty() || value < 0 || value > static_cast<int32_t>(vorn_InviteMessageMethod::sms))
      return vorn::status::invalid_argument;
    return state->backend->invitation_message_metric(*state, success, code, value, reason, reminder);
  });
}

vorn_Status vorn_send_to_self_limit_metric(vorn_State* state, uint64_t quota) {
  return run(state, "vorn_send_to_self_limit_metric",
             [&] { return state->backend->send_to_self_limit_metric(*state, quota); });
}

vorn_Status vorn_file_transfer_limit_metric(vorn_State* state, uint64_t limit, uint64_t size) {
  return run(state, "vorn_file_transfer_limit_metric",
             [&] { return state->backend->file_transfer_limit_metric(*state, limit, size); });
}

vorn_Status vorn_set_proxy(vorn_State* state, vorn_ProxyType type, std::string const& host, uint16_t port,
                           std::string const& user, std::string const& password) {
  return run(state, "vorn_set_proxy", [&] {
    // The number of the type is the key into proxies, so there is one proxy per type and setting
    // it again replaces the former one. Host and port are required, while user and password may be
    // empty.
    auto const kind = static_cast<int32_t>(type);
    if (kind < 0 || kind > static_cast<int32_t>(vorn_ProxyType::socks) || host.empty() || port == 0)
      return vorn::status::invalid_argument;
    std::lock_guard lock(state->mutex);
    state->proxies[kind] = Proxy{host, port, user, password};
    return vorn::status::success;
  });
}

vorn_Status vorn_unset_proxy(vorn_State* state, vorn_ProxyType type) {
  return run(state, "vorn_unset_proxy", [&] {
    std::lock_guard lock(state->mutex);
    // erase answers how many entries it removed, so unsetting a proxy twice gives success and then
    // not_found. A type out of range was never stored and gives not_found as well.
    return state->proxies.erase(static_cast<int32_t>(type)) ? vorn::status::success : vorn::status::not_found;
  });
}

vorn_Status vorn_set_output_dir(vorn_State* state, std::string const& path, bool fallback) {
  return run(state, "vorn_set_output_dir", [&] {
    struct stat info;
    // The empty check must come first, since front() on an empty string is undefined. An absolute
    // path keeps its meaning if the process changes its working directory.
    if (path.empty() || path.front() != '/') return vorn::status::invalid_argument;
    // The directory must exist already; it is not created here. The file system is asked before
    // the mutex is taken, so a slow disk does not hold up other threads.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return vorn::status::file_error;
    std::lock_guard lock(state->mutex);
    // Path and fallback change under one lock, so a reader holding the mutex never sees the new
    // path with the old flag.
    state->download_dir = path;
    state->download_fallback = fallback;
    VESK_INFO(reports_component, "received files go to %s%s", path, fallback ? " (fallback)" : "");
    return vorn::status::success;
  });
}

vorn_Status vorn_set_direct_delivery(vorn_State* state, bool enabled) {
  return run(state, "vorn_set_direct_delivery", [&] {
    {
      // The inner scope releases the mutex before settings_changed, so the backend is not called
      // with it held and finds the new value in place.
      std::lock_guard lock(state->mutex);
      state->direct_delivery = enabled;
    }
    // A state in network mode starts or stops its listener at its next poll, which asks the service.
    state->backend->settings_changed();
    VESK_INFO(reports_component, "direct delivery %s", enabled ? "on" : "off");
    return vorn::status::success;
  });
}

std::vector<std::pair<std::string, std::string>> vorn::embedded::fetch_features(vorn_State* state) {
  return run_value<std::vector<std::pair<std::string, std::string>>>(state, "vorn_fetch_features", {}, [&] {
    auto connection = database(*state);
    std::vector<std::pair<std::string, std::string>> features;
    // The key is the table's primary key, so each feature appears once, and the order is the same
    // from call to call.
    Statement query(*connection, "SELECT key, value FROM features ORDER BY key");
    while (query.step()) features.emplace_back(query.text(0), query.text(1));
    return features;
  });
}

vorn_Status vorn_internet_connection(vorn_State* state, bool reachable) {
  return run(state, "vorn_internet_connection", [&] {
    // Filled under the mutex and acted on after its release, so neither the backend nor
    // queue_connection is called with it held.
    bool changed = false, signed_in = false, connected = false;
    {
      std::lock_guard lock(state->mutex);
      // Compared before the new value overwrites the old one. Repeated calls with the same value
      // therefore do nothing further: of two calls with false in a row, only the first can queue a
      // connection event, and only for a signed-in, connected state.
      changed = state->reachable != reachable;
      state->reachable = reachable;
      signed_in = state->session.has_value();
      connected = state->connection == vorn::testing::Connection::connected;
    }
    // Back on the network: the service is asked at the next poll, whatever the wait was.
    if (changed && reachable) state->backend->network_back(*state);
    // Coming back is reported by the next poll that reaches the service.
    if (changed && signed_in && connected && !reachable)
      queue_connection(*state, false, true, "the network is unreachable");
    return vorn::status::success;
  });
}
