/*
 * Runs other programs for a test, either in the background through ChildProcess, with their output
 * in a log, or to their end through run(), which collects output and exit code. Both look the
 * program up with findProgram() and hand over to spawn(), where the fork happens. The parent then
 * closes its copies of the child's pipe ends, writes the input and closes that pipe too, so that
 * the child reads end of file. The child's end is noticed by polling waitpid() every 5 ms, and
 * statusCode() turns the result into one number.
 */
#include <test_desktop/ChildProcess.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace test_desktop {

namespace {

using Clock = std::chrono::steady_clock;

// Folds a wait status into one number as a shell does: exit(3) gives 3, death by SIGTERM (15)
// gives 143, by SIGKILL (9) 137.
int statusCode(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return -1;
}

// The descriptors a child gets as 0, 1 and 2, and the one it keeps.
struct ChildFds {
  int in = -1;
  int out = -1;
  int err = -1;
  // -1 when the child keeps nothing beyond 0, 1 and 2.
  int keep = -1;
};

// The current environment with `extra` (NAME=VALUE entries) set on top; the strings live in
// `storage`. Made before the fork: the child may not allocate.
std::vector<char*> environmentWith(std::vector<std::string> const& extra, std::vector<std::string>* storage) {
  std::vector<char*> env;
  if (extra.empty()) {
    for (char** e = environ; *e; ++e) {
      env.push_back(*e);
    }
    env.push_back(nullptr);
    return env;
  }
  for (char** e = environ; *e; ++e) {
    std::string const entry(*e);
    // The '=' belongs to the compared name: an extra "HOME=/b" replaces "HOME=/a" but leaves
    // "HOMEDIR=/a" alone.
    std::string const name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (auto const& x : extra) {
      replaced = replaced || x.compare(0, name.size(), name) == 0;
    }
    if (!replaced) {
      storage->push_back(entry);
    }
  }
  storage->insert(storage->end(), extra.begin(), extra.end());
  // Pointers are taken only once `storage` has its final size: growing it moves the strings and
  // would leave earlier pointers dangling.
  for (auto& s : *storage) {
    env.push_back(s.data());
  }
  env.push_back(nullptr);
  return env;
}

// Forks and execs. Between fork and exec only async-signal-safe calls run: the test program has
// threads (Qt, D-Bus), and any of them may hold a lock at the fork.
pid_t spawn(std::string const& path, std::vector<std::string> const& argv, ChildFds const& fds,
            std::string* error, std::vector<std::string> const& environment = {}) {
  std::vector<std::string> env_storage;
  std::vector<char*> const env = environmentWith(environment, &env_storage);
  std::vector<char*> args;
  for (auto const& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t const parent = getpid();
  pid_t const pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    // The kernel ends the child when the test program dies, however it dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test program died between fork() and prctl(), its death signal would never come; the
    // child sees that it has another parent and leaves by itself.
    if (getppid() != parent) {
      _exit(127);
    }
    // A fresh signal mask: Qt may block signals in the forking thread.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // The copies dup2() makes do not carry close-on-exec, so 0, 1 and 2 survive execve() although
    // the pipes and the log were opened with O_CLOEXEC.
    dup2(fds.in, 0);
    dup2(fds.out, 1);
    dup2(fds.err, 2);
    // Closes what other code opened without close-on-exec; an inherited write end of a pipe, for
    // one, would keep its reader from seeing end of file.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != fds.keep) {
        close(fd);
      }
    }
    if (fds.keep >= 0) {
      fcntl(fds.keep, F_SETFD, 0);
    }
    execve(path.c_str(), args.data(), env.data());
    // Reached only when execve() failed: the parent gets a valid pid and later exit code 127, not
    // an error from spawn().
    _exit(127);
  }
  return pid;
}

}  // namespace

std::string findProgram(std::string const& name) {
  if (name.find('/') != std::string::npos) {
    return access(name.c_str(), X_OK) == 0 ? name : std::string();
  }
  char const* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) {
      end = dirs.size();
    }
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    struct stat st {};
    // An empty PATH entry (end == start, as in "/bin::/usr/bin") is skipped, and S_ISREG rules out
    // directories, which can pass X_OK as well.
    if (end > start && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::unique_ptr<ChildProcess> ChildProcess::start(Options const& options, std::string* error) {
  std::string const path = options.argv.empty() ? std::string() : findProgram(options.argv[0]);
  if (path.empty()) {
    *error = "program not found: " + (options.argv.empty() ? std::string("(none)") : options.argv[0]);
    return nullptr;
  }
  int in_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  // Standard output and error share this descriptor; O_APPEND keeps what an earlier start wrote to
  // the same log.
  int const log = open(options.log_path.empty() ? "/dev/null" : options.log_path.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ChildFds fds{in_pipe[0], log, log, options.keep_fd};
  pid_t const pid = spawn(path, options.argv, fds, error, options.environment);
  close(in_pipe[0]);
  if (log >= 0) {
    close(log);
  }
  if (pid < 0) {
    close(in_pipe[1]);
    return nullptr;
  }
  // A short input fits in the pipe's buffer, so this never blocks on a child that does not read.
  if (!options.stdin_data.empty()) {
    ssize_t const written = write(in_pipe[1], options.stdin_data.data(), options.stdin_data.size());
    (void)written;
  }
  close(in_pipe[1]);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, options.argv[0]));
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // The kernel hands out a child's status once, so it is kept and later calls answer from it.
  if (status_) {
    return status_;
  }
  auto const deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t const r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = statusCode(status);
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      status_ = -1;  // reaped elsewhere; nothing left to end
      return status_;
    }
    // Checked after waitpid(), so a timeout of 0 still looks once without sleeping; running()
    // relies on that.
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  // No signal goes out once a status is stored: the pid of a reaped child may belong to another
  // process.
  if (status_) {
    return *status_;
  }
  kill(pid_, SIGTERM);
  if (auto s = wait(grace)) {
    return *s;
  }
  kill(pid_, SIGKILL);
  return wait(std::chrono::milliseconds(5000)).value_or(-1);
}

RunResult run(std::vector<std::string> const& argv, std::chrono::milliseconds timeout,
              std::string const& stdin_data, std::vector<std::string> const& environment) {
  RunResult result;
  std::string const path = argv.empty() ? std::string() : findProgram(argv[0]);
  if (path.empty()) {
    result.err = "program not found: " + (argv.empty() ? std::string("(none)") : argv[0]);
    return result;
  }
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  std::string error;
  pid_t const pid = spawn(path, argv, ChildFds{in[0], out[1], err[1], -1}, &error, environment);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    result.err = error;
    return result;
  }
  if (!stdin_data.empty()) {
    ssize_t const written = write(in[1], stdin_data.data(), stdin_data.size());
    (void)written;
  }
  close(in[1]);
  auto const deadline = Clock::now() + timeout;
  // Both pipes are watched together: reading one to its end first could block a child that has
  // filled the other.
  pollfd pfds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than 1 ms left rounds down to 0 and ends the loop, so poll() never gets a negative
    // timeout, which would wait without limit.
    if (left.count() <= 0) {
      break;
    }
    int const n = poll(pfds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (pfds[i].fd < 0 || pfds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      ssize_t const got = read(pfds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(pfds[i].fd);
        // poll() ignores negative descriptors, so a finished pipe can stay in the array.
        pfds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& p : pfds) {
    if (p.fd >= 0) {
      close(p.fd);
    }
  }
  // A program that closed its output may still run: it gets what is left of the time-out.
  int status = 0;
  for (;;) {
    pid_t const r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      break;
    }
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait collects the child, usually with exit code
      // 137.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exit_code = statusCode(status);
  return result;
}

}  // namespace test_desktop
