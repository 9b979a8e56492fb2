#pragma once

// The program's settings: command-line flags, or a settings file of "name = value" lines with the
// flags' names (flags win over the file). Read once at the start.

#include <optional>
#include <string>
#include <vector>

namespace pelorin::service {

struct Settings {
  std::string database;     // libpq connection string; never logged (it may hold a password)
  std::string data_folder;  // the payloads and the generated TLS pair
  std::string listen_host = "127.0.0.1";
  unsigned short listen_port = 8443;  // 0: a free port
  std::string public_url;             // empty: https://<listen address>
  std::string certificate;            // PEM files; both empty: the generated pair
  std::string key;
  double request_deadline_seconds = 30;
  double away_after_seconds = 30;
  double ping_period_seconds = 30;
  // How far above the service's own nice value the threads of the bulk work run (password checks,
  // file data, the calls that write), so that the I/O threads and the polls come first: 0 to 19.
  int bulk_niceness = 10;
};

// What reading the command line found: settings to run with, a request for help, or why not.
struct SettingsResult {
  std::optional<Settings> settings;
  bool help = false;
  std::string error;  // one line for stderr
};

SettingsResult read_settings(std::vector<std::string> const& arguments);

// The usage text of --help.
std::string usage();

// "host:port" with the host bracketed when it is an IPv6 address.
std::string host_and_port(std::string const& host, unsigned short port);

// The host of an "https://host[:port][/path]" URL; empty when the URL is not one.
std::string https_url_host(std::string const& url);

}  // namespace pelorin::service
