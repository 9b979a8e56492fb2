/*
 * Runs a PostgreSQL server of the tests' own out of a temporary folder and hands out databases in
 * it. The first call of shared() builds the cluster (initdb, settings, start), and its destructor
 * at the program's end stops the server and removes the folder. The server's programs go through
 * run_as_owner(), while databases are made and dropped through administer(), over the socket in
 * the folder. Failures are thrown as std::runtime_error.
 */
#include "test_postgres/Cluster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace test_postgres {

namespace fs = std::filesystem;

namespace {

// The server's programs (Debian's postgresql-15), named by the build.
std::string server_program(char const* name) { return std::string(PELORIN_POSTGRES_BINDIR) + "/" + name; }

std::string quoted(std::string const& identifier) { return "\"" + identifier + "\""; }

}  // namespace

bool testing_postgresql() {
  char const* store = std::getenv("PELORIN_TEST_STORE");
  return store != nullptr && std::string(store) == "postgresql";
}

Cluster& Cluster::shared() {
  static Cluster cluster;
  return cluster;
}

Cluster::Cluster() {
  std::string base = (fs::temp_directory_path() / "pelorin-pg-XXXXXX").string();
  if (::mkdtemp(base.data()) == nullptr) throw std::runtime_error("cannot make the cluster's folder");
  _folder = base;
  // PostgreSQL refuses to run as root, so under root the folder and the server go to nobody. The
  // chown must come before initdb, which makes the data folder as that user.
  if (::geteuid() == 0) {
    passwd const* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("no user nobody to run the test server as");
    _as_nobody = true;
    _uid = nobody->pw_uid;
    _gid = nobody->pw_gid;
    if (::chown(_folder.c_str(), _uid, _gid) != 0)
      throw std::runtime_error("cannot give the cluster's folder away");
  }
  // Other users' programs (the network service run as a user of its own) reach the socket in it;
  // the cluster's data folder inside stays its owner's alone.
  if (::chmod(_folder.c_str(), 0711) != 0)
    throw std::runtime_error("cannot open the cluster's folder to its clients");
  run_as_owner({server_program("initdb"), "--pgdata=" + _folder + "/data", "--username=pelorin",
                "--auth=trust", "--encoding=UTF8", "--locale=C.UTF-8", "--no-sync", "--no-instructions"});
  // Tests need no durability: the cluster goes with the program.
  std::ofstream(_folder + "/data/postgresql.conf", std::ios::app)
      << "listen_addresses = ''\nunix_socket_directories = '" << _folder
      << "'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\nmax_connections = 200\n";
  // The settings are on disk by now, as the temporary stream closed at the end of its statement.
  // Being appended, they win over the same settings earlier in the file.
  start();
}

Cluster::~Cluster() {
  // A destructor must not throw, and a server that fails to stop does not keep the folder from
  // being removed.
  try {
    stop();
  } catch (...) {
  }
  std::error_code error;
  fs::remove_all(_folder, error);
}

// Runs one command to its end, through setpriv if the cluster belongs to nobody, and throws unless
// it exits with 0. The command needs its full path, since posix_spawn does not search PATH.
void Cluster::run_as_owner(std::initializer_list<std::string> command) const {
  std::vector<std::string> words;
  if (_as_nobody)
    words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(_uid), "--regid=" + std::to_string(_gid),
             "--clear-groups", "--"};
  words.insert(words.end(), command);
  std::vector<char*> argv;
  // These pointers lead into words, which must not change from here until the spawn.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server's own chatter goes to its log; the test's output stays readable.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int const spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + words.front());
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(*command.begin() + " failed; see " + _folder + "/log");
}

void Cluster::start() {
  run_as_owner({server_program("pg_ctl"), "--pgdata=" + _folder + "/data", "--log=" + _folder + "/log",
                "--wait", "--silent", "start"});
}

void Cluster::stop() {
  run_as_owner({server_program("pg_ctl"), "--pgdata=" + _folder + "/data", "--mode=fast", "--wait",
                "--silent", "stop"});
}

std::string Cluster::connection_string(std::string const& database) const {
  return "host=" + _folder + " user=pelorin dbname=" + database;
}

// Runs one statement over a connection of its own to the postgres database. Only PGRES_COMMAND_OK
// counts as success, so a statement that returns rows throws.
void Cluster::administer(std::string const& sql) const {
  PGconn* connection = PQconnectdb(connection_string("postgres").c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    std::string const message = PQerrorMessage(connection);
    PQfinish(connection);
    throw std::runtime_error("cannot reach the test server: " + message);
  }
  PGresult* result = PQexec(connection, sql.c_str());
  bool const ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  // Copied now, since PQclear frees the text.
  std::string const message = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(connection);
  if (!ok) throw std::runtime_error(sql + ": " + message);
}

void Cluster::create_database_named(std::string const& database) {
  administer("CREATE DATABASE " + quoted(database));
}

std::string Cluster::create_database() {
  std::string const name = "test_" + std::to_string(++_databases);
  create_database_named(name);
  return connection_string(name);
}

// Takes the name after the last '=', which works because connection_string() puts dbname last:
// "host=/tmp/x user=pelorin dbname=test_3" gives test_3. FORCE ends the sessions still open in
// that database, which would otherwise make the drop fail.
void Cluster::drop_database(std::string const& connection_string) {
  std::string const name = connection_string.substr(connection_string.rfind('=') + 1);
  administer("DROP DATABASE IF EXISTS " + quoted(name) + " WITH (FORCE)");
}

}  // namespace test_postgres
