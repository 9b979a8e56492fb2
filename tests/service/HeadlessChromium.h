#pragma once

// A real browser for the tests: headless Chromium (Debian's package), driven over its DevTools
// pipe as a user would use it: it opens a page, clicks an element with the mouse, and saves the
// download that starts. Every wait is bounded; a step that fails throws std::runtime_error.

#include <boost/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace service_test {

class HeadlessChromium {
 public:
  // Why Chromium cannot run here; empty when it can.
  static std::string unavailable();

  // Starts Chromium with a profile of its own in `profile`, saving downloads into `downloads`,
  // trusting the certificate whose public key has this SHA-256 (base64, as Chromium's
  // --ignore-certificate-errors-spki-list takes it) and no other unknown one.
  HeadlessChromium(std::filesystem::path const& profile, std::filesystem::path const& downloads,
                   std::string const& spki_sha256);
  ~HeadlessChromium();
  HeadlessChromium(HeadlessChromium const&) = delete;
  HeadlessChromium& operator=(HeadlessChromium const&) = delete;

  // Opens the address in a new tab and waits until it has loaded; the page's HTML as it shows.
  std::string open(std::string const& url);
  // Clicks the middle of the first element of the page that matches the CSS selector, and waits
  // for the download it starts to complete; where it was saved.
  std::filesystem::path click_and_download(std::string const& selector);

  // What Chromium wrote on its standard error, for a failure's message.
  std::string log() const;

 private:
  boost::json::object call(std::string const& method, boost::json::object params = {}, bool in_page = true);
  boost::json::object wait_for(std::function<bool(boost::json::object const&)> const& wanted);
  // Closes the browser (ends it when it does not close) and the pipe.
  void stop();

  pid_t _pid = -1;
  int _to = -1;    // Chromium reads commands here (its fd 3)
  int _from = -1;  // and writes answers and events here (its fd 4)
  std::string _received;
  int64_t _last_id = 0;
  std::string _session;  // the tab's
  std::filesystem::path _log;
  std::chrono::seconds _limit{60};
};

// The base64 SHA-256 of a PEM certificate's public key (its SubjectPublicKeyInfo); empty when the
// file cannot be read.
std::string spki_sha256_of(std::filesystem::path const& certificate_pem);

}  // namespace service_test
