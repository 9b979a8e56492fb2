/*
 * Prepares what the network benchmarks run on: a folder, files with repeatable content, helper
 * programs and an nginx server to compare with. Everything written here lies under bench_root(),
 * whose first successful call settles the path for the rest of the process. nginx() uses run() for
 * the short openssl and curl commands, but spawns the server itself, since that has to keep
 * running. Its outcome is kept, a failed start included, so callers look at `failure` before they
 * use the port.
 */
#include "NetworkFixtures.h"

#include <test_service/ServiceProcess.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program. Passing it on gives the children the current
// environment, including what setenv() added.
extern char** environ;

namespace fs = std::filesystem;

namespace network_bench {

fs::path bench_root() {
  static fs::path const root = [] {
    char const* base = std::getenv("PELORIN_BENCH_DIR");
    // mkdtemp() writes over the six X in place, hence a string of its own that can be changed.
    // With PELORIN_BENCH_DIR=/data the folder is /data/network-bench- and six characters; /data
    // itself must exist already.
    std::string pattern =
        (fs::path(base && *base ? base : fs::temp_directory_path().c_str()) / "network-bench-XXXXXX")
            .string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("cannot make the benchmark folder");
    return fs::path(made);
  }();
  return root;
}

// A file of varied bytes of the given size (whole MiB), made once.
fs::path source_file(std::string const& name, uint64_t size) {
  // An existing file is taken by its name alone, without a look at its size, so one name must go
  // with one size.
  fs::path const path = bench_root() / "source" / name;
  if (!fs::exists(path)) {
    fs::create_directories(path.parent_path());
    // The fixed seed gives the same bytes in every run, which keeps runs comparable.
    std::mt19937_64 random(42);
    // 131,072 words of 8 bytes make 1 MiB. Blocks are written whole, so a size of 1.5 MiB would
    // give a file of 2 MiB.
    std::vector<uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (uint64_t written = 0; written < size; written += block.size() * 8) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<char const*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  return path;
}

// Runs a program found on the PATH and waits for it; its exit status, or -1 when it cannot start
// or was ended by a signal. `quiet` sends its output to /dev/null.
int run(std::vector<std::string> arguments, bool quiet) {
  // The pointers lead into `arguments`, which is this call's own copy and outlives the spawn. The
  // list must name at least the program and has to end in a null pointer.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int const spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp() returns an error number itself, and then there is no child to wait for.
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Nginx::~Nginx() {
  // The test matters beyond tidiness: kill() with -1 would signal every process this user may
  // signal. SIGQUIT lets nginx finish open requests, and the wait keeps it from outliving the
  // program.
  if (pid > 0) {
    ::kill(pid, SIGQUIT);
    ::waitpid(pid, nullptr, 0);
  }
}

Nginx& nginx() {
  static Nginx server = [] {
    Nginx made;
    made.folder = bench_root() / "nginx";
    fs::create_directories(made.folder / "files");
    fs::create_directories(made.folder / "temp");
    std::string const key = (made.folder / "key.pem").string(),
                      certificate = (made.folder / "certificate.pem").string();
    if (run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
             "-out", certificate}) != 0) {
      made.failure = "openssl cannot make a certificate";
      return made;
    }
    // Checked before nginx starts, as a missing curl would otherwise look like a server that never
    // answers.
    if (run({"curl", "--version"}) != 0) {
      made.failure = "curl cannot run";
      return made;
    }
    // Chosen here because the configuration has to name the port.
    made.port = test_service::free_port();
    std::string const temp = (made.folder / "temp").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before nginx reads it. Started as root, nginx would run its worker as another user, who
    // cannot enter the folder mkdtemp() made for its owner alone; "user root" prevents that.
    std::ofstream(made.folder / "nginx.conf")
        << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
        << "pid " << (made.folder / "nginx.pid").string() << ";\n"
        << "error_log " << (made.folder / "error.log").string() << " warn;\n"
        << "events { worker_connections 64; }\n"
        << "http {\n"
        << "  access_log off;\n  sendfile on;\n  client_max_body_size 0;\n"
        << "  client_body_temp_path " << temp << "/body;\n  proxy_temp_path " << temp << "/proxy;\n"
        << "  fastcgi_temp_path " << temp << "/fastcgi;\n  uwsgi_temp_path " << temp << "/uwsgi;\n"
        << "  scgi_temp_path " << temp << "/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << made.port << " ssl;\n"
        << "    ssl_certificate " << certificate << ";\n    ssl_certificate_key " << key << ";\n"
        << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
        << "    root " << (made.folder / "files").string() << ";\n"
        << "    location / { dav_methods PUT; dav_access user:rw; }\n  }\n}\n";
    // "daemon off" keeps nginx in the process spawned here, so that `pid` stays the one to signal
    // and wait for. -e sends even errors from before the configuration is read to the benchmark's
    // folder.
    std::vector<std::string> words{"nginx",
                                   "-e",
                                   (made.folder / "error.log").string(),
                                   "-p",
                                   made.folder.string(),
                                   "-c",
                                   (made.folder / "nginx.conf").string(),
                                   "-g",
                                   "daemon off;"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (made.folder / "stderr.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int const spawned = ::posix_spawnp(&made.pid, "nginx", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      made.pid = -1;
      made.failure = "nginx cannot run (is it installed?)";
      return made;
    }
    // Up once it answers; gone if it ended.
    std::string const url = "https://127.0.0.1:" + std::to_string(made.port) + "/";
    for (int attempt = 0; attempt < 100; ++attempt) {
      // With WNOHANG the call returns 0 while nginx runs and its pid once it has ended. It is then
      // reaped, so `pid` goes back to -1 to keep the destructor from signalling a number that may
      // belong to another process.
      if (::waitpid(made.pid, nullptr, WNOHANG) == made.pid) {
        made.pid = -1;
        std::ifstream log(made.folder / "stderr.log");
        made.failure = "nginx ended at its start: " + std::string(std::istreambuf_iterator<char>(log), {});
        return made;
      }
      // Without --fail, any complete HTTP answer counts, even an error for a folder that has no
      // index page.
      if (run({"curl", "-s", "-o", "/dev/null", "--cacert", certificate, url}) == 0) return made;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached after 100 attempts, at least 5 seconds of pauses. nginx may still be running, so
    // `pid` is kept for the destructor.
    made.failure = "nginx does not answer";
    return made;
  }();
  return server;
}

}  // namespace network_bench
