/*
 * Starts child programs, exchanges lines with them over pipes and measures what they cost. A
 * Child's figures come from wait4(), so they are there only once ended(), wait() or stop() has
 * reaped the process, whereas ProcessTree reads /proc and measures processes that are still
 * running. ended() is the hinge: wait(), stop() and the destructor go through it, and it remembers
 * the end so that a pid is not waited for twice. http() and port_open() question servers on the
 * loopback through connect_local(). line(), output_of() and http() answer nullopt when they have
 * no result.
 */
#include "Processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace network_bench {

namespace {

double seconds(timeval const& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

}  // namespace

Child::Child(std::vector<std::string> arguments, Options const& options) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // A copy, so that the additions reach the child without changing this process. The lambda counts
  // the entries up to the null pointer that ends them.
  std::vector<std::string> environment(
      environ, environ + [] {
        std::size_t count = 0;
        while (environ[count]) ++count;
        return count;
      }());
  for (auto const& added : options.environment) {
    // The name keeps its "=", so "PATH=/x" replaces "PATH=..." but leaves "PATH_INFO=..." alone.
    // Each addition must contain a "=": without one the name would be empty, and every entry
    // starts with that.
    std::string const name = added.substr(0, added.find('=') + 1);
    std::erase_if(environment, [&](std::string const& entry) { return entry.starts_with(name); });
    environment.push_back(added);
  }
  // Collected only now, since adding to or erasing from the vector could move the strings these
  // pointers lead to.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of other children; one that inherited the write end would hold
  // this child's input open after close_input(). The copies dup2 makes do not carry the flag and
  // so reach the child.
  if (options.pipes && (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)) return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string const log = options.log.empty() ? "/dev/null" : options.log.string();
  if (options.pipes) {
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
  }
  // Output and errors are opened separately on the same log, and O_APPEND keeps them from writing
  // over each other.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the order they were added, so a relative log path is still resolved against
  // this process's folder.
  if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
  int const spawned = ::posix_spawnp(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) _pid = -1;
  // The child has its own copies of these two ends. If the parent kept from_child[1] open, line()
  // would never see the end of the output.
  if (options.pipes) {
    ::close(to_child[0]);
    ::close(from_child[1]);
    _input = to_child[1];
    _output = from_child[0];
  }
}

// The child is stopped while its pipes are still open, and only then are they closed.
Child::~Child() {
  if (started() && !ended()) stop();
  if (_input >= 0) ::close(_input);
  if (_output >= 0) ::close(_output);
}

// Does not block: wait4() with WNOHANG returns 0 while the child runs. Once it is reaped its
// number may be given to another process, so `_ended` answers from then on. A child that did not
// start counts as ended, and one ended by a signal has status -1.
bool Child::ended() {
  if (!started()) return true;
  if (_ended) return true;
  int status = 0;
  if (::wait4(_pid, &status, WNOHANG, &_usage) != _pid) return false;
  _ended = true;
  _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

double Child::cpu_seconds() const { return seconds(_usage.ru_utime) + seconds(_usage.ru_stime); }

// Linux gives ru_maxrss in KiB: 204,800 becomes 200 MiB.
double Child::peak_mib() const { return static_cast<double>(_usage.ru_maxrss) / 1024; }

// One read may bring more than a line: from "ready 5\nsent" the call answers "ready 5" and keeps
// "sent" in `_buffered` for the next one. The buffer is searched before the time is checked, so a
// line already there is found even with a limit of 0.
std::optional<std::string> Child::line(std::chrono::milliseconds limit) {
  auto const end = Clock::now() + limit;
  for (;;) {
    if (auto const newline = _buffered.find('\n'); newline != std::string::npos) {
      std::string line = _buffered.substr(0, newline);
      _buffered.erase(0, newline + 1);
      return line;
    }
    // Worked out anew in each round, so that many small reads together stay within the limit.
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (_output < 0 || left <= 0) return std::nullopt;
    pollfd watched{_output, POLLIN, 0};
    // Both a timeout and an interrupting signal go round again, and the check above ends the loop
    // when the time is up.
    if (::poll(&watched, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t const read = ::read(_output, buffer, sizeof buffer);
    // At the end of the output an unfinished line stays in the buffer and is not returned.
    if (read <= 0) return std::nullopt;
    _buffered.append(buffer, static_cast<std::size_t>(read));
  }
}

// A write that fails or falls short closes the input, after which further calls do nothing.
void Child::say(std::string const& line) {
  std::string const text = line + "\n";
  if (_input >= 0 && ::write(_input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    close_input();
}

void Child::close_input() {
  if (_input >= 0) ::close(_input);
  // The -1 keeps the destructor from closing the same number again, when it might already belong
  // to another file.
  _input = -1;
}

// SIGTERM first, so that the child can end in order, then SIGKILL after the limit. That one cannot
// be ignored, so the wait after it may block, and it fills `_usage` as ended() would.
int Child::stop(std::chrono::milliseconds limit) {
  if (ended()) return _status;
  ::kill(_pid, SIGTERM);
  if (!wait(limit)) {
    ::kill(_pid, SIGKILL);
    int status = 0;
    ::wait4(_pid, &status, 0, &_usage);
    _ended = true;
    _status = -1;
  }
  return _status;
}

// wait4() knows no time limit, hence the look every 5 ms. The child is checked before the clock,
// so one that has already ended gives true even with a limit of 0.
bool Child::wait(std::chrono::milliseconds limit) {
  auto const end = Clock::now() + limit;
  while (!ended()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The child's output goes through a file, so a long one cannot fill a pipe and stall it. The log
// takes both streams, so the answer contains the error output too. A non-zero status or more than
// a minute gives nullopt.
std::optional<std::string> output_of(std::vector<std::string> const& arguments) {
  char pattern[] = "/tmp/bench-output-XXXXXX";
  int const file = ::mkstemp(pattern);
  if (file < 0) return std::nullopt;
  ::close(file);
  std::optional<std::string> answer;
  {
    // The inner block ends the child, stopping it if it still runs, before its file is removed.
    Child child(arguments, {.log = pattern});
    if (child.wait(std::chrono::minutes(1)) && child.status() == 0) {
      std::ifstream in(pattern);
      answer = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  ::unlink(pattern);
  return answer;
}

namespace {

struct Stat {
  pid_t parent = 0;
  double cpu = 0;  // its own and its reaped children's, seconds
};

std::optional<Stat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The name stands in parentheses and may itself contain spaces and parentheses, as in "12 (a) b)
  // S 1", so only the last one ends it. A process that is gone leaves the text empty and gives
  // nullopt.
  auto const name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  // After the name: state (field 3), parent (4), ..., utime (14), stime, cutime, cstime (17).
  std::istringstream fields(text.substr(name_end + 2));
  std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
  // The first word is field 3, so field n is words[n - 3]: the parent is words[1], and cstime,
  // field 17, is words[14], which takes 15 words.
  if (words.size() < 15) return std::nullopt;
  // The times are in clock ticks; at 100 a second, 250 ticks are 2.5 seconds.
  double const tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  Stat stat;
  stat.parent = std::stoi(words[1]);
  for (int field = 14; field <= 17; ++field)
    stat.cpu += std::stod(words[static_cast<std::size_t>(field - 3)]) / tick;
  return stat;
}

std::map<pid_t, Stat> tree_stats(pid_t root) {
  std::map<pid_t, Stat> all;
  for (auto const& entry : fs::directory_iterator("/proc")) {
    std::string const name = entry.path().filename().string();
    // Only the folders of processes have names made of digits. One that ends between the listing
    // and the read is left out.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (auto stat = read_stat(std::stoi(name))) all.emplace(std::stoi(name), *stat);
  }
  std::map<pid_t, Stat> tree;
  // With the root gone the tree is empty, and the sums over it are 0.
  if (!all.count(root)) return tree;
  tree.emplace(root, all[root]);
  // The map runs in order of pid, and a child can have a lower number than its parent. With root
  // 900, its child 950 and that one's child 300, the first pass adds 950, the second 300, and the
  // third finds nothing and ends the loop. emplace stands left of the ||, so it runs even when
  // `grew` is already true.
  for (bool grew = true; grew;) {
    grew = false;
    for (auto const& [pid, stat] : all)
      if (!tree.count(pid) && tree.count(stat.parent)) grew = tree.emplace(pid, stat).second || grew;
  }
  return tree;
}

}  // namespace

std::vector<pid_t> ProcessTree::of(pid_t root) {
  std::vector<pid_t> pids;
  for (auto const& [pid, stat] : tree_stats(root)) pids.push_back(pid);
  return pids;
}

// A descendant that has ended and been reaped still counts, through its parent's cutime and
// cstime. The cost of a span is the difference between two calls.
double ProcessTree::cpu_seconds(pid_t root) {
  double total = 0;
  for (auto const& [pid, stat] : tree_stats(root)) total += stat.cpu;
  return total;
}

// The largest single process, not the sum. VmHWM is in KiB, and stod skips the blanks and stops at
// the unit: "VmHWM: 20480 kB" gives 20 MiB.
double ProcessTree::peak_mib(pid_t root) {
  double largest = 0;
  for (pid_t pid : of(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmHWM:")) largest = std::max(largest, std::stod(line.substr(6)) / 1024);
  }
  return largest;
}

// Writing 5 to clear_refs sets a process's peak back to its present resident size, so a later
// peak_mib() covers only the time since. Processes started afterwards begin with a peak of their
// own.
void ProcessTree::reset_peaks(pid_t root) {
  for (pid_t pid : of(root)) std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

namespace {

// The caller owns the socket and closes it; -1 means that nothing accepted the connection.
int connect_local(unsigned short port) {
  int const socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

}  // namespace

bool port_open(unsigned short port) {
  int const socket = connect_local(port);
  if (socket < 0) return false;
  ::close(socket);
  return true;
}

std::optional<std::string> http(std::string const& method, unsigned short port, std::string const& path,
                                std::string const& header) {
  int const socket = connect_local(port);
  if (socket < 0) return std::nullopt;
  // The 10 seconds hold for each recv, not for the whole answer. One that runs out returns -1 and
  // ends the reading with what has come so far.
  timeval limit{10, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // With HTTP/1.0 and no keep-alive the server closes the connection after its answer, so reading
  // to the end yields the whole body without parsing a length.
  std::string const request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                              (header.empty() ? "" : header + "\r\n") + "Content-Length: 0\r\n\r\n";
  std::string answer;
  // Without MSG_NOSIGNAL, a server that had already closed the connection would end this process
  // with SIGPIPE.
  if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[8192];
    for (ssize_t read; (read = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(read));
  }
  ::close(socket);
  auto const body = answer.find("\r\n\r\n");
  // The status must follow the first space: in "HTTP/1.1 200 OK" both searches give 8, while a "
  // 200 " further on in an error page gives a later position and is refused.
  if (!answer.starts_with("HTTP/1.") || answer.find(" 200 ") != answer.find(' ') || body == std::string::npos)
    return std::nullopt;
  return answer.substr(body + 4);
}

}  // namespace network_bench
