/*
 * Starts the service program as a child and watches over it for the tests. The constructor blocks
 * until the child prints its port, its output ends or 60 seconds pass; a failed start is not
 * thrown, so use_shared_service() asks listening(). Standard output is read for the fingerprint
 * and the port, while standard error goes to a temporary file that errors() and logged() read.
 * use_shared_service() keeps one service for the whole program and puts its address into the
 * environment.
 */
#include <test_service/ServiceProcess.h>

#include <test_postgres/Cluster.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

extern char** environ;

namespace test_service {

namespace {

// Reads `fd` line by line until `done` holds for a line, the output ends or `limit` passes.
template <class Done>
void read_lines(int fd, std::chrono::milliseconds limit, Done done) {
  // One deadline for all the lines together, not a new one for each.
  auto const end = std::chrono::steady_clock::now() + limit;
  std::string pending;
  for (;;) {
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return;
    char buffer[512];
    ssize_t const n = ::read(fd, buffer, sizeof buffer);
    // A last line without a newline is not passed to `done`.
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      std::string const line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (done(line)) return;
    }
  }
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed again, so the port is not reserved and should be used soon. Returns 0 on failure.
unsigned short free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  bool const bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (fd >= 0) ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

bool testing_network() {
  char const* store = std::getenv("PELORIN_TEST_STORE");
  return store != nullptr && std::string(store) == "network";
}

bool use_shared_service() {
  // Ends with the program: its folder goes when the service has gone.
  struct Shared {
    std::filesystem::path folder;
    std::unique_ptr<ServiceProcess> service;
    ~Shared() {
      // The service must end before its data folder is removed from under it.
      service.reset();
      std::error_code error;
      std::filesystem::remove_all(folder, error);
    }
  };
  static Shared shared;
  if (!shared.service) {
    std::string folder = (std::filesystem::temp_directory_path() / "pelorin-shared-service-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return false;
    shared.folder = folder;
    // Listening on port 0 lets the kernel pick, and port() gives what the service printed. If it
    // does not come up, the object stays, and later calls do not start another.
    shared.service = std::make_unique<ServiceProcess>(std::vector<std::string>{
        "--database", test_postgres::Cluster::shared().create_database(), "--data-folder",
        (shared.folder / "data").string(), "--listen", "127.0.0.1:0"});
  }
  if (!shared.service->listening()) return false;
  ::setenv("PELORIN_SERVICE_URL", ("https://127.0.0.1:" + std::to_string(shared.service->port())).c_str(), 1);
  ::setenv("PELORIN_SERVICE_FINGERPRINT", shared.service->fingerprint().c_str(), 1);
  return true;
}

ServiceProcess::ServiceProcess(std::vector<std::string> const& arguments) {
  std::string errors_path =
      (std::filesystem::temp_directory_path() / "pelorin-service-errors-XXXXXX").string();
  int const errors = ::mkstemp(errors_path.data());
  _errors_file = errors_path;
  int out[2];
  if (errors < 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 is not close-on-exec, so the child keeps its standard output while both
  // ends of the pipe close at the exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  std::vector<std::string> words{PELORIN_SERVICE_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(errors);
  // A pidfd becomes readable when the process ends, so wait() can poll it with a limit, which
  // waitpid does not offer.
  if (_pid > 0) _pidfd = static_cast<int>(::syscall(SYS_pidfd_open, _pid, 0));
  read_lines(out[0], std::chrono::seconds(60), [this](std::string const& line) {
    std::string const fingerprint = "fingerprint SHA-256 ", listening = "listening on ";
    if (line.rfind(fingerprint, 0) == 0) _fingerprint = line.substr(fingerprint.size());
    if (line.rfind(listening, 0) == 0)
      _port = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
    return _port != 0;
  });
  ::close(out[0]);
}

ServiceProcess::~ServiceProcess() {
  // Not collected yet: SIGKILL cannot be caught, and wait() then reaps the child.
  if (_pid > 0 && _status < 0) {
    ::kill(_pid, SIGKILL);
    wait();
  }
  if (_pidfd >= 0) ::close(_pidfd);
  std::filesystem::remove(_errors_file);
}

std::string ServiceProcess::errors() const {
  std::ifstream in(_errors_file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ServiceProcess::logged(std::string const& text, std::chrono::milliseconds limit) const {
  auto const end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at before the clock, so even a limit of 0 gives one look.
    if (errors().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ServiceProcess::signal(int number) const { ::kill(_pid, number); }

// Returns the exit code, 128 plus the signal's number (SIGKILL, 9, gives 137), or -1 if the
// program still runs after `limit`. The status is kept for later calls, because a child can be
// reaped only once.
int ServiceProcess::wait(std::chrono::milliseconds limit) {
  if (_status >= 0 || _pid <= 0) return _status;
  pollfd ended{_pidfd, POLLIN, 0};
  if (::poll(&ended, 1, static_cast<int>(limit.count())) <= 0) return -1;
  int status = 0;
  if (::waitpid(_pid, &status, 0) != _pid) return -1;
  _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return _status;
}

}  // namespace test_service
