/*
 * Starts a headless Chromium and steers it with DevTools messages over two pipes. The constructor
 * spawns it, allows downloads, opens a page and attaches to it, which gives the session that later
 * page calls name. call() sends a numbered message and uses wait_for() to find the answer with
 * that number; wait_for() also serves to await events. Failures come as exceptions, and stop()
 * ends the process and closes the pipes. A helper computes the key hash that lets Chromium accept
 * the service's certificate.
 */
#include "HeadlessChromium.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace service_test {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr char const* program = "chromium";

// Where a program of that name is on PATH; empty when nowhere.
std::string find_on_path(std::string const& name) {
  char const* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // For "/usr/bin:/bin" the first round takes characters 0 to 7 and goes on at 9; the second finds
  // no colon, ends at 13 and sets at to 14, which stops the loop.
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t const end = std::min(folders.find(':', at), folders.size());
    std::string const candidate = folders.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// A descriptor moved above the standard ones and the two Chromium's pipe takes (3 and 4), so that
// placing the pipe's ends there in the child never meets one of them.
int out_of_the_way(int fd) {
  int const moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

}  // namespace

std::string HeadlessChromium::unavailable() {
  if (find_on_path(program).empty()) return "chromium is not installed (./dev installs Debian's package)";
  return {};
}

HeadlessChromium::HeadlessChromium(fs::path const& profile, fs::path const& downloads,
                                   std::string const& spki_sha256)
    : _log(profile / "chromium.log") {
  fs::create_directories(profile);
  fs::create_directories(downloads);
  // Chromium reads from commands[0] and writes to answers[1]; the other two ends stay with the
  // test.
  int commands[2], answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipes for Chromium");
  for (int* fd : {&commands[0], &commands[1], &answers[0], &answers[1]}) *fd = out_of_the_way(*fd);
  _to = commands[1];
  _from = answers[0];

  // Root has no sandbox of its own here; nothing but the test's own pages is opened.
  std::vector<std::string> arguments{program,
                                     "--headless=new",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-dev-shm-usage",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profile.string(),
                                     "--ignore-certificate-errors-spki-list=" + spki_sha256,
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-extensions",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "about:blank"};
  // These pointers lead into the strings of arguments, which must not change until the process is
  // spawned. The null pointer ends the list.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A descriptor made by dup2 loses close-on-exec, so 3 and 4 survive into Chromium while the
  // pipes' original descriptors are closed there.
  posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
  posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Emptied at each start; log() reads this file.
  posix_spawn_file_actions_addopen(&actions, 2, _log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int const spawned = ::posix_spawnp(&_pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(commands[0]);
  ::close(answers[1]);
  // The parent has just closed the child's ends. If it kept answers[1], reading _from would never
  // report the end when Chromium is gone, and a crash would look like a time-out.
  if (spawned != 0) {
    _pid = -1;
    throw std::runtime_error("Chromium did not start");
  }
  try {
    // Sent without a session, as no page is attached yet. With eventsEnabled Chromium reports the
    // progress that click_and_download() waits for.
    call("Browser.setDownloadBehavior",
         {{"behavior", "allow"}, {"downloadPath", downloads.string()}, {"eventsEnabled", true}}, false);
    json::object const target = call("Target.createTarget", {{"url", "about:blank"}}, false);
    // With "flatten", the page's messages travel over the same pipe, marked by a sessionId,
    // instead of being wrapped in others.
    json::object const attached =
        call("Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, false);
    _session = json::value_to<std::string>(attached.at("sessionId"));
    // Turns on the page's events, among them the load event that open() waits for.
    call("Page.enable");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the process and pipes are cleaned up
    // here.
    stop();
    throw;
  }
}

HeadlessChromium::~HeadlessChromium() { stop(); }

// Can be called again: the process id and both descriptors are set to -1 at the end and skipped
// from then on.
void HeadlessChromium::stop() {
  if (_pid > 0) {
    try {
      call("Browser.close", {}, false);
    } catch (std::exception const&) {
      // It is ended below.
    }
    // A few seconds to close, then it is killed.
    int const exited = static_cast<int>(::syscall(SYS_pidfd_open, _pid, 0));
    // A pidfd becomes readable when its process ends, so poll waits up to 10 s for that. Without a
    // pidfd the process is killed at once. It is waited for only afterwards, so its id cannot have
    // gone to another process when the signal is sent.
    pollfd ended{exited, POLLIN, 0};
    if (exited < 0 || ::poll(&ended, 1, 10000) <= 0) ::kill(_pid, SIGKILL);
    if (exited >= 0) ::close(exited);
    ::waitpid(_pid, nullptr, 0);
    _pid = -1;
  }
  if (_to >= 0) ::close(_to);
  if (_from >= 0) ::close(_from);
  _to = _from = -1;
}

std::string HeadlessChromium::log() const {
  std::ifstream in(_log);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

json::object HeadlessChromium::call(std::string const& method, json::object params, bool in_page) {
  int64_t const id = ++_last_id;
  json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (in_page) message["sessionId"] = _session;
  std::string text = json::serialize(message);
  // A NUL byte marks the end of each message on the pipe, in both directions.
  text.push_back('\0');
  for (std::size_t at = 0; at < text.size();) {
    // A pipe may take only part of a long message, so the rest is written in further rounds.
    ssize_t const n = ::write(_to, text.data() + at, text.size() - at);
    if (n <= 0) throw std::runtime_error("Chromium stopped reading (" + method + ")");
    at += static_cast<std::size_t>(n);
  }
  // Events carry no "id" and may come before the answer; they are passed over.
  json::object const answer = wait_for([id](json::object const& m) {
    auto const* given = m.if_contains("id");
    return given != nullptr && given->is_int64() && given->get_int64() == id;
  });
  if (answer.contains("error"))
    throw std::runtime_error(method + " failed: " + json::serialize(answer.at("error")));
  return answer.contains("result") ? answer.at("result").as_object() : json::object();
}

json::object HeadlessChromium::wait_for(std::function<bool(json::object const&)> const& wanted) {
  // One deadline covers the whole wait, so a stream of unwanted messages cannot prolong it.
  auto const deadline = std::chrono::steady_clock::now() + _limit;
  for (;;) {
    // One read may bring several messages or part of one. Complete ones are taken off the front,
    // and a rest without its NUL waits for more. Messages that are not wanted are dropped for
    // good, so callers have to wait for things in the order they come; those after the match stay
    // for the next call.
    for (std::size_t end; (end = _received.find('\0')) != std::string::npos;) {
      json::value const message = json::parse(std::string_view(_received).substr(0, end));
      _received.erase(0, end + 1);
      if (message.is_object() && wanted(message.as_object())) return message.as_object();
    }
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{_from, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("Chromium did not answer in time");
    char buffer[65536];
    ssize_t const n = ::read(_from, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("Chromium ended");
    _received.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string HeadlessChromium::open(std::string const& url) {
  call("Page.navigate", {{"url", url}});
  wait_for(
      [](json::object const& m) { return m.contains("method") && m.at("method") == "Page.loadEventFired"; });
  // Node ids belong to the document now loaded, so the root is asked for afresh each time.
  json::object const document = call("DOM.getDocument");
  json::object const html = call("DOM.getOuterHTML", {{"nodeId", document.at("root").at("nodeId")}});
  return json::value_to<std::string>(html.at("outerHTML"));
}

fs::path HeadlessChromium::click_and_download(std::string const& selector) {
  json::object const document = call("DOM.getDocument");
  json::object const found =
      call("DOM.querySelector", {{"nodeId", document.at("root").at("nodeId")}, {"selector", selector}});
  // DevTools answers with node id 0 when nothing matches the selector.
  if (found.at("nodeId").to_number<int64_t>() == 0) throw std::runtime_error("no element " + selector);
  json::object const box = call("DOM.getBoxModel", {{"nodeId", found.at("nodeId")}});
  // The content box's corners, clockwise from the top left: its middle.
  json::array const& quad = box.at("model").at("content").as_array();
  // The eight numbers are four x, y pairs; 0 and 1 are the top left corner, 4 and 5 the bottom
  // right. Corners (10, 20) and (110, 50) give the middle (60, 35).
  double const x = (quad[0].to_number<double>() + quad[4].to_number<double>()) / 2;
  double const y = (quad[1].to_number<double>() + quad[5].to_number<double>()) / 2;
  // Pressing and releasing at the same point is what makes a click.
  for (char const* type : {"mousePressed", "mouseReleased"})
    call("Input.dispatchMouseEvent",
         {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
  // Reports of a download still under way are passed over; only its end, good or bad, stops the
  // wait.
  json::object const done = wait_for([](json::object const& m) {
    if (!m.contains("method") || m.at("method") != "Browser.downloadProgress") return false;
    auto const& state = m.at("params").at("state");
    return state == "completed" || state == "canceled";
  });
  json::object const& progress = done.at("params").as_object();
  if (progress.at("state") != "completed") throw std::runtime_error("the download was cancelled");
  return json::value_to<std::string>(progress.at("filePath"));
}

// An unreadable file or one without a PEM certificate gives an empty string, not an exception.
std::string spki_sha256_of(fs::path const& certificate_pem) {
  FILE* file = std::fopen(certificate_pem.c_str(), "r");
  if (file == nullptr) return {};
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return {};
  unsigned char* der = nullptr;
  // X509_get_X509_PUBKEY lends a pointer into the certificate, so the key is encoded before the
  // certificate is freed and is not freed by itself.
  int const size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  X509_free(certificate);
  if (size <= 0) return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(size), digest);
  OPENSSL_free(der);
  // Base64 makes 4 characters of every 3 bytes begun: 32 bytes give 4 * 11 = 44, and one more
  // holds the closing NUL, which the returned length leaves out.
  unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int const length = EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(length));
}

}  // namespace service_test
