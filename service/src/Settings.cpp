/*
 * Turns the command line and an optional file of "name = value" lines into checked settings, a
 * request for help or one error message. Both sources are first gathered as text by name, the
 * flags are laid over the file's values, and only the merged map is converted and checked. So a
 * required setting may come from either source, and a number in the file that a flag replaces is
 * never parsed. The reading and checking steps return the error text, empty on success, and the
 * first failure ends the work.
 */
#include "Settings.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <map>

namespace pelorin::service {

namespace {

// The settings' names, as flags (with "--") and as keys of the settings file.
constexpr char const* setting_names[] = {"database",    "data-folder",  "listen",           "public-url",
                                         "certificate", "key",          "request-deadline", "away-after",
                                         "ping-period", "bulk-niceness"};

// "config" is not among the names, so a settings file cannot name a further file.
bool known(std::string const& name) {
  for (char const* each : setting_names)
    if (name == each) return true;
  return false;
}

// Stripping "\r" as well lets files with CRLF line ends read the same.
std::string trimmed(std::string const& text) {
  auto const first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  auto const last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Reads "name = value" lines; blank lines and lines starting with "#" are skipped.
std::string read_file(std::string const& path, std::map<std::string, std::string>& values) {
  std::ifstream in(path);
  if (!in) return "cannot read the settings file " + path;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string const text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    // The first "=" splits the line, so a value may hold more of them: "database = host=db
    // port=5432" gives "database" and "host=db port=5432".
    auto const equals = text.find('=');
    std::string const where = path + ":" + std::to_string(number);
    if (equals == std::string::npos) return where + ": expected \"name = value\"";
    std::string const name = trimmed(text.substr(0, equals));
    if (!known(name)) return where + ": unknown setting \"" + name + "\"";
    // A name given twice keeps its last value. A "#" after the value is part of it, as only whole
    // lines are skipped.
    values[name] = trimmed(text.substr(equals + 1));
  }
  return {};
}

std::string read_seconds(std::string const& name, std::string const& text, double& seconds) {
  double value = 0;
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse must use up the whole text: "30s" stops at the "s" and is refused. The finiteness
  // check is needed because from_chars accepts "inf" and "nan". On failure the caller's number is
  // left as it was.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
    return "--" + name + " wants a number of seconds above 0, not \"" + text + "\"";
  seconds = value;
  return {};
}

std::string read_niceness(std::string const& text, int& niceness) {
  int value = 0;
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 || value > 19)
    return "--bulk-niceness wants a whole number from 0 to 19, not \"" + text + "\"";
  niceness = value;
  return {};
}

// Splits at the last colon: "[::]:8443" gives host "::" and port 8443. Both parts are checked
// before either is stored, so a refused text leaves the settings' address unchanged.
std::string read_listen(std::string const& text, Settings& settings) {
  std::string const bad = "--listen wants host:port (e.g. 127.0.0.1:8443 or [::]:8443), not \"" + text + "\"";
  auto const colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return bad;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return bad;
    // The brackets only mark where an IPv6 host ends, so the host is stored without them;
    // host_and_port puts them back.
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // Without brackets "::1:8443" could be an address alone or an address and a port, so it is
    // refused.
    return bad;
  }
  std::string const port = text.substr(colon + 1);
  unsigned value = 0;
  auto const [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535) return bad;
  settings.listen_host = host;
  settings.listen_port = static_cast<unsigned short>(value);
  return {};
}

std::string checked(std::map<std::string, std::string> const& values, Settings& settings) {
  // A missing name reads as empty text. Where the difference matters, the code below asks
  // values.count first: a missing optional number keeps the value the settings started with, while
  // an empty one is an error.
  auto const value = [&](char const* name) {
    auto const found = values.find(name);
    return found == values.end() ? std::string() : found->second;
  };
  settings.database = value("database");
  if (settings.database.empty()) return "--database is required (a libpq connection string)";
  settings.data_folder = value("data-folder");
  if (settings.data_folder.empty()) return "--data-folder is required (the service's own folder)";
  if (values.count("listen"))
    if (auto error = read_listen(value("listen"), settings); !error.empty()) return error;
  settings.public_url = value("public-url");
  if (!settings.public_url.empty() && https_url_host(settings.public_url).empty())
    return "--public-url wants an https://host[:port] address, not \"" + settings.public_url + "\"";
  settings.certificate = value("certificate");
  settings.key = value("key");
  // The two differ in emptiness exactly when one is given without the other.
  if (settings.certificate.empty() != settings.key.empty())
    return "--certificate and --key go together: give both, or neither for a generated pair";
  if (values.count("request-deadline"))
    if (auto error =
            read_seconds("request-deadline", value("request-deadline"), settings.request_deadline_seconds);
        !error.empty())
      return error;
  if (values.count("away-after"))
    if (auto error = read_seconds("away-after", value("away-after"), settings.away_after_seconds);
        !error.empty())
      return error;
  if (values.count("ping-period"))
    if (auto error = read_seconds("ping-period", value("ping-period"), settings.ping_period_seconds);
        !error.empty())
      return error;
  if (values.count("bulk-niceness"))
    if (auto error = read_niceness(value("bulk-niceness"), settings.bulk_niceness); !error.empty())
      return error;
  return {};
}

}  // namespace

SettingsResult read_settings(std::vector<std::string> const& arguments) {
  SettingsResult result;
  std::map<std::string, std::string> flags;
  std::string config;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string const& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      result.help = true;
      return result;
    }
    if (argument.rfind("--", 0) != 0) {
      result.error = "unexpected argument \"" + argument + "\" (see --help)";
      return result;
    }
    std::string name = argument.substr(2);
    std::string value;
    // "--name=value" splits at the first "=", so "--database=host=db" keeps "host=db" as its
    // value.
    if (auto const equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < arguments.size()) {
      // Advancing the index keeps the loop from reading the value as a flag. It is taken as it
      // stands, even if it starts with "--".
      value = arguments[++i];
    } else {
      result.error = "--" + name + " wants a value";
      return result;
    }
    // Only remembered here and read after the loop, so flags win wherever "--config" stands among
    // them.
    if (name == "config") {
      config = value;
    } else if (known(name)) {
      flags[name] = value;
    } else {
      result.error = "unknown setting --" + name + " (see --help)";
      return result;
    }
  }
  std::map<std::string, std::string> values;
  if (!config.empty()) {
    result.error = read_file(config, values);
    if (!result.error.empty()) return result;
  }
  for (auto const& [name, value] : flags) values[name] = value;
  Settings settings;
  result.error = checked(values, settings);
  // Settings are handed over only when every check passed; otherwise the result carries just the
  // error.
  if (result.error.empty()) result.settings = std::move(settings);
  return result;
}

// The defaults in brackets are plain text here, so a changed default or setting name must be
// edited here too.
std::string usage() {
  return "usage: pelorin-service [--config FILE] --database CONNINFO --data-folder FOLDER [settings]\n"
         "  --config FILE            \"name = value\" lines with the names below; flags win\n"
         "  --database CONNINFO      the PostgreSQL database (a libpq connection string or URI)\n"
         "  --data-folder FOLDER     the service's own folder (payloads, generated TLS pair); made 0700\n"
         "  --listen HOST:PORT       the address to listen on [127.0.0.1:8443]; port 0 picks a free one\n"
         "  --public-url URL         how clients reach the service [https://<listen address>]\n"
         "  --certificate FILE       the certificate chain (PEM) [a pair generated in FOLDER/tls]\n"
         "  --key FILE               its private key (PEM)\n"
         "  --request-deadline SECS  the time each read and write must complete in [30]\n"
         "  --away-after SECS        a client silent this long is away [30]\n"
         "  --ping-period SECS       notification connections are pinged this often [30]\n"
         "  --bulk-niceness N        nice values the bulk work runs below the I/O and polls, 0-19 [10]\n";
}

// A colon in the host marks an IPv6 address: "::1" and 8443 give "[::1]:8443".
std::string host_and_port(std::string const& host, unsigned short port) {
  std::string const shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

// Empty means no usable host, which is how checked() refuses a public URL. The scheme must be in
// lower case.
std::string https_url_host(std::string const& url) {
  std::string const scheme = "https://";
  if (url.rfind(scheme, 0) != 0) return {};
  std::string const rest = url.substr(scheme.size());
  if (!rest.empty() && rest.front() == '[') {
    auto const close = rest.find(']');
    // "[::1]:8443" gives "::1"; an unclosed or empty bracket gives no host.
    return close == std::string::npos || close == 1 ? std::string() : rest.substr(1, close - 1);
  }
  // "example.org:8443/a" is cut at the colon; with no delimiter the whole rest is the host.
  return rest.substr(0, rest.find_first_of(":/?#"));
}

}  // namespace pelorin::service
